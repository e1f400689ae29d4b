// Any bytes at all through the archive reader: none may crash it, no score it inflates may
// pass the bound, and a melody it accepts is one the window can hold. libzip is not
// instrumented, so the fuzzer sees little of what makes an archive valid: input that does not
// start as an archive is made into one, the container's text up to its first NUL and the
// score's bytes after it, so that what follows the opening is reached as easily.
#include "MelodyChecks.h"
#include "MxlReader.h"

#include <zlib.h>

#include <string_view>
#include <vector>

namespace {

void put16(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// A ZIP archive of stored entries.
std::vector<std::uint8_t> archiveOf(std::span<const std::uint8_t> data)
{
    const auto nul = std::find(data.begin(), data.end(), std::uint8_t{0});
    const std::span<const std::uint8_t> container(data.begin(), nul);
    const std::span<const std::uint8_t> score =
        nul == data.end() ? std::span<const std::uint8_t>() : std::span(nul + 1, data.end());
    const std::pair<std::string_view, std::span<const std::uint8_t>> entries[] = {
        {"META-INF/container.xml", container}, {"score.xml", score}};

    std::vector<std::uint8_t> archive, directory;
    for (const auto &entry : entries) {
        const std::string_view name = entry.first;
        const std::span<const std::uint8_t> bytes = entry.second;
        const auto size = static_cast<std::uint32_t>(bytes.size());
        const auto crc =
            static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
        const auto offset = static_cast<std::uint32_t>(archive.size());
        const auto header = [crc, size, length = name.size()](std::vector<std::uint8_t> &out) {
            put16(out, 20);   // version needed
            put16(out, 0);    // flags
            put16(out, 0);    // stored
            put16(out, 0);    // time
            put16(out, 0x21); // date
            put32(out, crc);
            put32(out, size);
            put32(out, size);
            put16(out, static_cast<std::uint32_t>(length));
            put16(out, 0); // no extra field
        };
        put32(archive, 0x04034b50);
        header(archive);
        archive.insert(archive.end(), name.begin(), name.end());
        archive.insert(archive.end(), bytes.begin(), bytes.end());
        put32(directory, 0x02014b50);
        put16(directory, 20); // made by
        header(directory);
        put16(directory, 0); // no comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, offset);
        directory.insert(directory.end(), name.begin(), name.end());
    }
    const auto directoryAt = static_cast<std::uint32_t>(archive.size());
    archive.insert(archive.end(), directory.begin(), directory.end());
    put32(archive, 0x06054b50);
    put32(archive, 0); // disks
    put16(archive, 2);
    put16(archive, 2);
    put32(archive, static_cast<std::uint32_t>(directory.size()));
    put32(archive, directoryAt);
    put16(archive, 0);
    return archive;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    std::vector<std::uint8_t> made;
    const bool archive = size >= 2 && data[0] == 'P' && data[1] == 'K';
    if (!archive)
        made = archiveOf(input);
    const MxlReader::Score score = MxlReader::ScoreOfArchive(archive ? input : made);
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
