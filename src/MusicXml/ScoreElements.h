/*
 * Maps the element names of a score to small tags and back, at compile time too. TagOf turns a
 * name into its tag, and NameOf goes the other way through a table indexed by the tag's number.
 * The enumeration, the table and the switch in TagOf each list the names separately, and the
 * static_assert at the end stops the build when they drift apart. A new element therefore needs an
 * entry in all three.
 */
#pragma once

// The elements of a score that the melody is read from, by name; every other one is passed
// over. The score's reader keeps one handler for each.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace MusicXmlReader {

// The numbers serve as indexes into ElementNames, so the enumerators must stay consecutive from 0
// and in the table's order. other is 0 and pairs with the table's empty name.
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

// Counts up to the last enumerator, so a tag added after midiProgram has to take its place here,
// or the table would be too short for it.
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

// The index is not checked, so tag must be one of the enumerators; Tag::other gives the empty
// name.
constexpr std::string_view NameOf(Tag tag)
{
    return ElementNames[static_cast<std::size_t>(tag)];
}

// Tag::other for any element not named above. By length first, and against names the
// compiler sees, so that an element of a large score costs a comparison or two of a word.
constexpr Tag TagOf(std::string_view n)
{
    // The length picks the case, and the name is then compared only with those as long as itself:
    // "rest" has 4 letters and is tried against "note" and "step" before it matches. A new name
    // belongs in the case of its exact length, since in another one it could not match.
    switch (n.size()) {
    case 3:
        return n == "dot" ? Tag::dot : n == "tie" ? Tag::tie : Tag::other;
    case 4:
        return n == "note"   ? Tag::note
               : n == "step" ? Tag::step
               : n == "rest" ? Tag::rest
               : n == "part" ? Tag::part
               : n == "tied" ? Tag::tied
                             : Tag::other;
    case 5:
        return n == "pitch"   ? Tag::pitch
               : n == "voice" ? Tag::voice
               : n == "alter" ? Tag::alter
               : n == "chord" ? Tag::chord
               : n == "grace" ? Tag::grace
               : n == "sound" ? Tag::sound
                              : Tag::other;
    case 6:
        return n == "octave"   ? Tag::octave
               : n == "backup" ? Tag::backup
               : n == "tuplet" ? Tag::tuplet
               : n == "repeat" ? Tag::repeat
                               : Tag::other;
    case 7:
        return n == "measure"   ? Tag::measure
               : n == "forward" ? Tag::forward
               : n == "barline" ? Tag::barline
                                : Tag::other;
    case 8:
        return n == "duration" ? Tag::duration : Tag::other;
    case 9:
        return n == "notations"   ? Tag::notations
               : n == "divisions" ? Tag::divisions
               : n == "part-list" ? Tag::partList
               : n == "transpose" ? Tag::transpose
               : n == "chromatic" ? Tag::chromatic
                                  : Tag::other;
    case 10:
        return n == "attributes"   ? Tag::attributes
               : n == "score-part" ? Tag::scorePart
                                   : Tag::other;
    case 11:
        return n == "beat-repeat" ? Tag::beatRepeat : Tag::other;
    case 12:
        return n == "midi-program" ? Tag::midiProgram : Tag::other;
    case 13:
        return n == "octave-change" ? Tag::octaveChange : Tag::other;
    case 14:
        return n == "score-partwise"   ? Tag::scorePartwise
               : n == "score-timewise" ? Tag::scoreTimewise
               : n == "measure-repeat" ? Tag::measureRepeat
                                       : Tag::other;
    case 15:
        return n == "midi-instrument" ? Tag::midiInstrument : Tag::other;
    case 17:
        return n == "time-modification" ? Tag::timeModification : Tag::other;
    // Takes the lengths that no listed name has, such as 0 and 16, without comparing anything.
    default:
        return Tag::other;
    }
}

// The names above and the lookup agree.
static_assert([] {
    // Starts at 1 because entry 0 is the empty name, tested below. A name missing from the switch
    // comes back as Tag::other, and two swapped table entries come back as each other's tags, so
    // either stops the build. A table with too few names fails as well, as its last entries are
    // then empty.
    for (std::size_t k = 1; k < TagCount; ++k) {
        if (TagOf(ElementNames[k]) != static_cast<Tag>(k))
            return false;
    }
    // "notes" has the length of "pitch" and "voice", so it goes through a full row of comparisons
    // and must still end as other.
    return TagOf("") == Tag::other && TagOf("notes") == Tag::other;
}());

} // namespace MusicXmlReader
