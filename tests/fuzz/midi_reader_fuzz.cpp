// Any bytes at all through the reader: none may crash it, and a melody it accepts must be one
// the window can hold, which the writer writes and the reader takes back unchanged.
#include "MidiLayout.h"
#include "MidiReader.h"
#include "NoteSequence.h"
#include "Vocabulary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

bool namesANote(MidiReader::Problem problem)
{
    using MidiReader::Problem;
    return problem == Problem::noKeyForPitch || problem == Problem::unevenLength ||
           problem == Problem::overlapping || problem == Problem::severalChannels;
}

bool isLength(std::uint8_t ticks)
{
    return std::any_of(LengthTable.begin(), LengthTable.end(),
                       [ticks](const NoteLength &length) { return length.ticks == ticks; });
}

std::vector<std::uint8_t> written(const MidiReader::Melody &melody)
{
    return MidiLayout::FileBytes(melody.notes, melody.lengthTicks.value_or(16), melody.program);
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

    const MidiReader::Melody &melody = *result.melody;
    require(melody.notes.size() <= static_cast<std::size_t>(NoteSequence::MaxNotes),
            "no more notes than a melody holds");
    require(std::all_of(melody.notes.begin(), melody.notes.end(),
                        [](std::uint8_t note) { return !CaptionOf(note).empty(); }),
            "every note has a key");
    require(melody.lengthTicks.has_value() == !melody.notes.empty(), "a length when notes");
    require(!melody.lengthTicks || isLength(*melody.lengthTicks), "one of the five lengths");
    require(melody.program >= 0 && melody.program <= 127, "a General MIDI program");

    const std::vector<std::uint8_t> bytes = written(melody);
    const MidiReader::Result again = MidiReader::ParseMelody(bytes);
    require(again.melody.has_value(), "our own file opens");
    require(again.melody->notes == melody.notes, "the same notes");
    require(again.melody->lengthTicks == melody.lengthTicks, "the same length");
    require(again.melody->program == melody.program, "the same program");
    require(written(*again.melody) == bytes, "the same bytes");
    return 0;
}
