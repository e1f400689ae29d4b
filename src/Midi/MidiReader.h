#pragma once

// Reading a Standard MIDI File back into a melody the window can hold and write again.
// A pure function of the bytes: no Qt and no system calls, so that tests and a fuzzer call
// it directly. Any bytes at all may come in; a file that is no such melody gives a fault
// that says why, never a crash, and the work is bounded by the size of the input.

#include "Melody.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace MidiReader {

// No melody the window can hold, whatever else its file carries, needs more bytes.
inline constexpr std::size_t MaxFileSize = 16 * 1024 * 1024;

enum class Problem {
    notMidi,           // no MThd header
    truncated,         // the file ends in the middle of a chunk or an event
    malformed,         // a length, number or event that no MIDI file holds
    unsupportedFormat, // format 2
    noTracks,          // a header that declares no track
    unsupportedTiming, // SMPTE time, or a division of 0
    noKeyForPitch,     // note `note` has `pitch`, which no key plays
    unevenLength,      // note `note` is longer or shorter than those before it
    unknownLength,     // the notes' length is none of the five
    overlapping,       // note `note` starts while another sounds
    severalChannels,   // note `note` is on another channel than the first
    severalPrograms,   // two program changes name different programs
    tooManyNotes,      // more than NoteSequence::MaxNotes
};

struct Fault {
    Problem problem = Problem::notMidi;
    int note = 0;           // the 1-based number of the note concerned, 0 for none
    std::uint8_t pitch = 0; // for noKeyForPitch
    bool shorter = false;   // for unevenLength: the note is shorter than the others, not longer
    int count = 1;          // how many faults of the kind the file has, this the first
};

struct Result {
    std::optional<Melody> melody; // set when the file opened
    // Why not, otherwise: each kind of fault the file has, most telling first. A file that is
    // no MIDI file, or a broken one, has only the fault it stopped at.
    std::vector<Fault> faults;
    Fault fault; // the first of faults
};

Result ParseMelody(std::span<const std::uint8_t> bytes);

// Why a file did not open, in one line of Japanese (UTF-8), naming the note where one is
// concerned: 「12番目の音符はF♯4で、どの鍵盤にもありません。」
std::string FaultText(const Fault &fault);
// Every kind a refused file has, a line each.
std::string RefusalText(const Result &result);

} // namespace MidiReader
