/*
 * Checks count, pitches, length and program of a melody first, then writes it as MIDI, parses that
 * and compares the fields, ending the process at the first broken rule.
 */
#pragma once

// What every reader's fuzz target asks of a melody it accepted: one the window can hold,
// which the MIDI writer writes and the MIDI reader takes back unchanged.
#include "MidiLayout.h"
#include "MidiReader.h"
#include "NoteSequence.h"
#include "Vocabulary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Aborts rather than returning a result, so the fuzzer keeps the input as a crash; unlike assert,
// it also works in builds with NDEBUG.
inline void require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

inline bool isLength(std::uint8_t ticks)
{
    return std::any_of(LengthTable.begin(), LengthTable.end(),
                       [ticks](const NoteLength &length) { return length.ticks == ticks; });
}

inline void requireHoldable(const Melody &melody)
{
    // The limits come before the round trip, so the writer is given only melodies within them.
    require(melody.notes.size() <= static_cast<std::size_t>(NoteSequence::MaxNotes),
            "no more notes than a melody holds");
    require(std::all_of(melody.notes.begin(), melody.notes.end(),
                        [](std::uint8_t note) { return !CaptionOf(note).empty(); }),
            "every note has a key");
    require(isLength(melody.lengthTicks), "one of the five lengths");
    require(melody.program >= 0 && melody.program <= 127, "a General MIDI program");

    const auto bytes = MidiLayout::FileBytes(melody.notes, melody.lengthTicks, melody.program);
    const MidiReader::Result again = MidiReader::ParseMelody(bytes);
    // Must precede the comparisons below, which dereference the optional.
    require(again.melody.has_value(), "its MIDI file opens");
    require(again.melody->notes == melody.notes, "the same notes");
    require(again.melody->lengthTicks == melody.lengthTicks, "the same length");
    require(again.melody->program == melody.program, "the same program");
}
