#pragma once

// The elements of a score that the melody is read from, by name; every other one is passed
// over. The score's reader keeps one handler for each.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace MusicXmlReader {

enum class Tag : std::uint8_t {
    other,
    scorePartwise,
    scoreTimewise,
    partList,
    scorePart,
    part,
    measure,
    note,
    grace,
    chord,
    pitch,
    step,
    alter,
    octave,
    unpitched,
    rest,
    duration,
    tie,
    voice,
    dot,
    timeModification,
    notations,
    tied,
    tuplet,
    attributes,
    divisions,
    transpose,
    chromatic,
    octaveChange,
    backup,
    forward,
    barline,
    repeat,
    measureRepeat,
    beatRepeat,
    sound,
    midiInstrument,
    midiProgram,
};

inline constexpr std::size_t TagCount = static_cast<std::size_t>(Tag::midiProgram) + 1;

// In Tag's order.
inline constexpr std::array<std::string_view, TagCount> ElementNames{
    "",
    "score-partwise",
    "score-timewise",
    "part-list",
    "score-part",
    "part",
    "measure",
    "note",
    "grace",
    "chord",
    "pitch",
    "step",
    "alter",
    "octave",
    "unpitched",
    "rest",
    "duration",
    "tie",
    "voice",
    "dot",
    "time-modification",
    "notations",
    "tied",
    "tuplet",
    "attributes",
    "divisions",
    "transpose",
    "chromatic",
    "octave-change",
    "backup",
    "forward",
    "barline",
    "repeat",
    "measure-repeat",
    "beat-repeat",
    "sound",
    "midi-instrument",
    "midi-program",
};

constexpr std::string_view NameOf(Tag tag)
{
    return ElementNames[static_cast<std::size_t>(tag)];
}

// Tag::other for any element not named above.
Tag TagOf(std::string_view name);

} // namespace MusicXmlReader
