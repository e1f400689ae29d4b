#pragma once

// The faults that a melody file of any kind may have, told in the same words whichever reader
// finds them: most are those of MelodyBuilder's rules, the rest happen to read alike in MIDI
// and MusicXML. Each reader keeps its own faults beside these, for what only its format has.

#include <cstdint>
#include <string>
#include <vector>

// A note as a score spells it, so that a refusal names the B♭4 the user sees, not the A♯4
// it sounds like. No step: the note is named by its pitch, with sharps.
struct Spelling {
    char step = 0;          // 'A' to 'G', or 0 for none
    std::int16_t cents = 0; // the alteration in hundredths of a semitone
    std::int8_t octave = 0; // the octave of the step, middle C's being 4

    bool microtone() const { return cents % 100 != 0; }
    bool operator==(const Spelling &) const = default;
};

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
    Spelling spelling;    // for noKeyForPitch, when the file spells its notes
    int count = 1;        // how many faults of this kind the file has, this the first

    bool operator==(const MelodyFault &) const = default;
};

// Why a file did not open, in one line of Japanese (UTF-8), naming the note where one is
// concerned: 「12番目の音符はF♯4で、どの鍵盤にもありません。」, and how many more there are
// when the file has several of the kind.
std::string MelodyFaultText(const MelodyFault &fault);

// A note's name in English letters and the octave of middle C = 4, as "F♯4".
std::string NoteName(std::uint8_t pitch);
// A note's name as spelt: "B♭4", "C𝄪4"; a microtone tells its alteration, as
// "C4を0.5半音上げた音".
std::string NoteName(const Spelling &spelling);

// "N notes are so (from the Mth)": for a kind told by the notes it is found on,
// 「和音の音符が3個あります（5番目から）。」.
std::string NotesFromText(const std::string &what, int count, int firstNote);

// "with N more" for a fault of a kind that the file has count times.
std::string CountedText(const std::string &first, int count, const std::string &more);

// The lines of a refusal, one a kind, joined for a message box; a file of very many kinds
// names the first few and how many more, so that the message stays readable.
std::string JoinedFaultLines(const std::vector<std::string> &lines);
