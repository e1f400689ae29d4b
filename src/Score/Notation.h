#pragma once

// The melody as a musician reads it: bars of 4/4, each note's value, stem and beams, and the
// rests that complete the last bar. Plain C++, so that the picture on the screen, the printed
// sheet and a MusicXML file all come from this one reading and can never disagree.
//
// Every note of a melody has the same value, so each bar holds the same number of notes and
// any bar is found without looking at the bars before it: reading one bar costs the same at
// the first note as at the 10001st.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Score {

enum class Value { whole, half, quarter, eighth, sixteenth };

// In the writer's ticks, 16 to the quarter note.
inline constexpr int TicksPerBar = 64;
int TicksOf(Value value);
// The value of one of LengthTable's lengths (4, 8, 16, 32 or 64 ticks).
Value ValueOfTicks(std::uint8_t ticks);
// 0 for a whole note, 1 for a half, ... 4 for a sixteenth: how many flags or beams it has
// is this less two.
int Flags(Value value);

// A note's place on the treble staff, in half staff spaces above the bottom line: E4 is 0,
// C4 -2 (on a ledger line below), B4 4 (the middle line), C5 5 (the third space).
int StaffStep(std::uint8_t pitch);
inline constexpr int MiddleLine = 4;

enum class Stem { none, up, down };
enum class Beam { none, begin, continued, end };

struct Event {
    bool rest = false;
    std::uint8_t pitch = 0; // a note's MIDI number; 0 for a rest
    int step = 0;           // StaffStep(pitch) for a note; 0 for a rest
    Value value = Value::quarter;
    int start = 0;  // ticks from the start of the bar
    int index = -1; // the note's index in the melody; -1 for a rest
    Stem stem = Stem::none;
    // Level 1 is the eighths' beam, level 2 the sixteenths'. A note of a value that has
    // flags and no beam (a lone one) is flagged.
    std::array<Beam, 2> beams{Beam::none, Beam::none};

    bool beamed() const { return beams[0] != Beam::none; }
    bool operator==(const Event &) const = default;
};

struct Measure {
    int number = 1; // counted from 1, as bar numbers are
    std::vector<Event> events;
    bool last = false; // ends with the final bar line
};

class Notation {
public:
    // notes must outlive the notation; lengthTicks is one of LengthTable's.
    Notation(std::span<const std::uint8_t> notes, std::uint8_t lengthTicks);

    Value value() const { return m_value; }
    int noteCount() const { return static_cast<int>(m_notes.size()); }
    int notesPerMeasure() const { return m_perMeasure; }
    // No bar at all for an empty melody.
    int measureCount() const;
    int measureOfNote(int noteIndex) const { return noteIndex / m_perMeasure; }
    // measureIndex from 0 to measureCount() - 1.
    Measure measure(int measureIndex) const;

private:
    std::span<const std::uint8_t> m_notes;
    Value m_value;
    int m_perMeasure;
};

} // namespace Score
