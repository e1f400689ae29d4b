#pragma once

// A melody written as its keys' captions, as the note display shows it and as a user types it
// in a text: 「ドレミ」, 「ど れ み」, 「ソ、ラ、シ、ド↑」.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every caption in katakana or hiragana (ファ or ふぁ; ド↑ or ど↑ for the high C), with or
// without spaces, commas or line breaks between them. Nothing when anything else stands in
// the text, or it holds no caption at all.
std::optional<std::vector<std::uint8_t>> NotesOfCaptions(std::string_view text);

// The captions of notes, one after another.
std::string CaptionsOf(const std::vector<std::uint8_t> &notes);
