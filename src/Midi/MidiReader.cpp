#include "MidiReader.h"

namespace MidiReader {

// The first cut refuses every file; the parser follows.
Result ParseMelody(std::span<const std::uint8_t>)
{
    return {std::nullopt, Fault{Problem::notMidi, 0, 0}};
}

std::string FaultText(const Fault &)
{
    return "MIDIファイルではありません。";
}

std::string NoteName(std::uint8_t)
{
    return {};
}

} // namespace MidiReader
