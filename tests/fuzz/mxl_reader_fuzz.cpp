// Any bytes at all through the archive reader: none may crash it, no score it inflates may
// pass the bound, and a melody it accepts is one the window can hold.
#include "MelodyChecks.h"
#include "MxlReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const MxlReader::Score score = MxlReader::ScoreOfArchive(std::span(data, size));
    require(score.xml.size() <= MusicXmlReader::MaxXmlSize, "the inflated score is bounded");
    if (score.fault) {
        require(score.xml.empty(), "nothing is kept of a refused score");
        require(!MusicXmlReader::FaultText(*score.fault).empty(), "every fault has a text");
        return 0;
    }
    const MusicXmlReader::Result result = MusicXmlReader::ParseMusicXml(score.xml);
    if (result.melody)
        requireHoldable(*result.melody);
    else
        require(!MusicXmlReader::FaultText(result.fault).empty(), "every fault has a text");
    return 0;
}
