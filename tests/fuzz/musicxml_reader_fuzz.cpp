// Any bytes at all through the MusicXML reader: none may crash it or make it read beyond
// them, a fault names a note only within a melody's reach and always has a text, and a
// melody it accepts is one the window can hold.
#include "MelodyChecks.h"
#include "MusicXmlReader.h"

namespace {

void requireTold(const MusicXmlReader::Fault &fault)
{
    require(fault.note >= 0 && fault.note <= NoteSequence::MaxNotes, "a note of the melody");
    require(fault.line >= 0, "a line of the file");
    require(!MusicXmlReader::FaultText(fault).empty(), "every fault has a text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const MusicXmlReader::Result result = MusicXmlReader::ParseMusicXml(std::span(data, size));
    if (result.melody)
        requireHoldable(*result.melody);
    else
        requireTold(result.fault);
    return 0;
}
