#pragma once

// The faults that a melody file of any kind may have, told in the same words whichever reader
// finds them: most are those of MelodyBuilder's rules, the rest happen to read alike in MIDI
// and MusicXML. Each reader keeps its own faults beside these, for what only its format has.

#include <cstdint>
#include <string>

enum class MelodyProblem {
    truncated,       // the file ends before the melody does
    overlapping,     // note `note` starts while the one before sounds
    severalVoices,   // note `note` is in another voice than the first
    noKeyForPitch,   // note `note` sounds `pitch`, which no key plays
    unknownLength,   // note `note` (or, for 0, the notes' one length) is none of the five
    unevenLength,    // note `note` is longer or shorter than those before it
    rest,            // a rest after note `note` and before the next
    severalPrograms, // two different programs
    tooManyNotes,    // more than NoteSequence::MaxNotes
};

struct MelodyFault {
    MelodyProblem problem = MelodyProblem::truncated;
    int note = 0;         // the 1-based number of the note concerned, 0 for none
    int pitch = 0;        // for noKeyForPitch: the MIDI number, maybe outside 0 to 127
    bool shorter = false; // for unevenLength: the note is shorter than the others, not longer

    bool operator==(const MelodyFault &) const = default;
};

// Why a file did not open, in one line of Japanese (UTF-8), naming the note where one is
// concerned: 「12番目の音符はF♯4で、どの鍵盤にもありません。」
std::string MelodyFaultText(const MelodyFault &fault);

// A note's name in English letters and the octave of middle C = 4, as "F♯4".
std::string NoteName(std::uint8_t pitch);
