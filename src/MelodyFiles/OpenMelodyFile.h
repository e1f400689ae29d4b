#pragma once

// The one way a melody is opened from a file, whatever its kind: the window, a drop and the
// command line all come here. The file is read by API, bounded, and its bytes go to the
// reader that its first bytes name. Plain C++, so that tests reach it without Qt.

#include "Melody.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// A melody read from the file at path, or why not.
struct OpenOutcome {
    std::optional<Melody> melody;
    // Why not, in Japanese for the user: a line for each kind of fault the file has, most
    // telling first
    std::string why;
    std::string reason; // the system's words, when the file could not be read; else empty
};

// The kind of file its first bytes tell, whatever its name says: a file manager or a mail
// program may well hand over a score named .xml, .musicxml, .mxl or nothing at all.
enum class MelodyFileKind {
    midi,    // "MThd"
    archive, // a ZIP archive's first signature: compressed MusicXML
    xml,     // "<" after an optional byte order mark and white space
    unknown,
};
MelodyFileKind KindOfMelodyFile(std::span<const std::uint8_t> bytes);

// Opens a Standard MIDI File, a MusicXML score or a compressed one at path (in the file
// system's own encoding): read whole and bounded, by MusicXmlReader::MaxXmlSize, and by
// MidiReader::MaxFileSize for a MIDI file. Never blocks on a FIFO or device.
OpenOutcome OpenMelodyFile(const std::string &path);
// The same for bytes that came another way (the clipboard), with the same bounds and rules.
OpenOutcome OpenMelodyBytes(std::span<const std::uint8_t> bytes);
