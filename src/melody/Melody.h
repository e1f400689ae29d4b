#pragma once
// A melody as a whole, as every reader gives it and every writer, view and player takes it:
// the notes, the one length they share and the instrument, in this order everywhere.
#include <cstdint>
#include <vector>

struct Melody {
    std::vector<std::uint8_t> notes; // each one of KeyTable's note numbers
    // One of LengthTable's, at the writer's 16 ticks per quarter note. A melody of no notes
    // read from a file tells no length: it keeps the default, and opening it keeps the
    // length chosen.
    std::uint8_t lengthTicks = 16;
    std::int16_t program = 0; // the General MIDI program, InstrumentList's index

    bool operator==(const Melody &) const = default;
};
