// Any bytes at all through the reader: none may crash it, and a melody it accepts must be one
// the window can hold, which the writer writes and the reader takes back unchanged.
#include "MelodyChecks.h"

namespace {

bool namesANote(MidiReader::Problem problem)
{
    using MidiReader::Problem;
    return problem == Problem::noKeyForPitch || problem == Problem::unevenLength ||
           problem == Problem::overlapping || problem == Problem::severalChannels;
}

std::vector<std::uint8_t> written(const Melody &melody)
{
    return MidiLayout::FileBytes(melody.notes, melody.lengthTicks, melody.program);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const MidiReader::Result result = MidiReader::ParseMelody(std::span(data, size));
    if (!result.melody) {
        const MidiReader::Fault &fault = result.fault;
        require(namesANote(fault.problem) == (fault.note > 0), "a fault names a note");
        require(fault.note <= NoteSequence::MaxNotes, "the note named is one of the melody");
        require(!MidiReader::FaultText(fault).empty(), "every fault has a text");
        return 0;
    }

    requireHoldable(*result.melody);
    // Our own file of it reads back to the very same bytes.
    const std::vector<std::uint8_t> bytes = written(*result.melody);
    require(written(*MidiReader::ParseMelody(bytes).melody) == bytes, "the same bytes");
    return 0;
}
