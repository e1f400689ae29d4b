#include "Notation.h"

#include <algorithm>
#include <cstdlib>

namespace Score {

int TicksOf(Value value)
{
    switch (value) {
    case Value::whole:
        return 64;
    case Value::half:
        return 32;
    case Value::quarter:
        return 16;
    case Value::eighth:
        return 8;
    case Value::sixteenth:
        return 4;
    }
    return 16;
}

Value ValueOfTicks(std::uint8_t ticks)
{
    switch (ticks) {
    case 4:
        return Value::sixteenth;
    case 8:
        return Value::eighth;
    case 32:
        return Value::half;
    case 64:
        return Value::whole;
    default:
        return Value::quarter;
    }
}

int Flags(Value value)
{
    return std::max(0, static_cast<int>(value) - 2);
}

int StaffStep(std::uint8_t pitch)
{
    // The diatonic step of each pitch class; a black key takes the natural below it.
    static constexpr std::array<int, 12> DiatonicStep{0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
    const int diatonic = (pitch / 12) * 7 + DiatonicStep[pitch % 12];
    constexpr int BottomLine = 5 * 7 + 2; // E4
    return diatonic - BottomLine;
}

namespace {

Stem StemOf(int step)
{
    return step < MiddleLine ? Stem::up : Stem::down;
}

// A beamed group takes one direction, from its note farthest from the middle line; when the
// farthest lie as far above as below, the stems go down, as engravers set them.
Stem GroupStem(std::span<const Event> group)
{
    int farthest = 0;
    for (const Event &event : group)
        farthest = std::max(farthest, std::abs(event.step - MiddleLine));
    bool below = false;
    bool above = false;
    for (const Event &event : group) {
        if (std::abs(event.step - MiddleLine) == farthest) {
            below = below || event.step < MiddleLine;
            above = above || event.step >= MiddleLine;
        }
    }
    return below && !above ? Stem::up : Stem::down;
}

void Beamed(std::span<Event> group, int levels)
{
    if (group.size() < 2)
        return;
    const Stem stem = GroupStem(group);
    for (std::size_t i = 0; i < group.size(); ++i) {
        const Beam beam = i == 0                  ? Beam::begin
                          : i + 1 == group.size() ? Beam::end
                                                  : Beam::continued;
        group[i].stem = stem;
        for (int level = 0; level < levels; ++level)
            group[i].beams[static_cast<std::size_t>(level)] = beam;
    }
}

// Notes of one value beamed within the beat; eighths that fill a half bar are beamed in
// fours instead. The notes start at the bar's start and run without a gap.
void BeamNotes(std::span<Event> notes, Value value)
{
    const int flags = Flags(value);
    if (flags == 0)
        return;
    const std::size_t perBeat = value == Value::eighth ? 2 : 4;
    std::size_t first = 0;
    while (first < notes.size()) {
        std::size_t size = perBeat;
        if (value == Value::eighth && first % 4 == 0 && first + 4 <= notes.size())
            size = 4;
        size = std::min(size, notes.size() - first);
        Beamed(notes.subspan(first, size), flags);
        first += size;
    }
}

} // namespace

Notation::Notation(std::span<const std::uint8_t> notes, std::uint8_t lengthTicks)
    : m_notes(notes)
    , m_value(ValueOfTicks(lengthTicks))
    , m_perMeasure(TicksPerBar / TicksOf(m_value))
{}

int Notation::measureCount() const
{
    return (noteCount() + m_perMeasure - 1) / m_perMeasure;
}

Measure Notation::measure(int measureIndex) const
{
    Measure measure;
    measure.number = measureIndex + 1;
    measure.last = measureIndex + 1 == measureCount();

    const int first = measureIndex * m_perMeasure;
    const int count = std::min(m_perMeasure, noteCount() - first);
    const int ticks = TicksOf(m_value);
    measure.events.reserve(static_cast<std::size_t>(count) + 4);
    for (int i = 0; i < count; ++i) {
        Event note;
        note.pitch = m_notes[static_cast<std::size_t>(first + i)];
        note.step = StaffStep(note.pitch);
        note.value = m_value;
        note.start = i * ticks;
        note.index = first + i;
        note.stem = m_value == Value::whole ? Stem::none : StemOf(note.step);
        measure.events.push_back(note);
    }
    BeamNotes(measure.events, m_value);

    // The rest of the last bar: at each point the longest rest that fits and starts on a
    // multiple of its own length, so that rests never hide a beat or the half bar.
    int position = count * ticks;
    while (position < TicksPerBar) {
        int length = TicksPerBar;
        while (position % length != 0 || position + length > TicksPerBar)
            length /= 2;
        Event rest;
        rest.rest = true;
        rest.value = ValueOfTicks(static_cast<std::uint8_t>(length));
        rest.start = position;
        measure.events.push_back(rest);
        position += length;
    }
    return measure;
}

} // namespace Score
