#include "MxlReader.h"

#include "FileLibraries.h"
#include "XmlPass.h"

#include <algorithm>
#include <memory>
#include <string_view>

namespace MxlReader {

namespace {

using MusicXmlReader::AttributeOf;
using MusicXmlReader::Fault;
using MusicXmlReader::Problem;
using MusicXmlReader::XmlPass;

constexpr std::size_t ReadChunk = 64 * 1024;
// A path is kept only to look it up or to show it.
constexpr std::size_t MaxNameText = 256;

Fault faultOf(Problem problem, std::string detail = {})
{
    Fault fault;
    fault.problem = problem;
    fault.detail = std::move(detail);
    return fault;
}

struct ArchiveCloser {
    void operator()(zip_t *archive) const { MusicXml::Zip().zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t *entry) const { MusicXml::Zip().zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

Archive openArchive(std::span<const std::uint8_t> bytes)
{
    zip_error_t error;
    MusicXml::Zip().zip_error_init(&error);
    zip_source_t *source =
        MusicXml::Zip().zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        MusicXml::Zip().zip_error_fini(&error);
        return nullptr;
    }
    zip_t *archive = MusicXml::Zip().zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive)
        MusicXml::Zip().zip_source_free(source); // still ours when the archive did not take it
    MusicXml::Zip().zip_error_fini(&error);
    return Archive(archive);
}

// A path relative to the archive's top that stays inside it: no leading slash, no "..".
bool staysInside(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return false;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        // Only a whole part equal to ".." is refused: "a/../b" fails at its second part, while
        // "a..b/c" passes.
        if (path.substr(0, slash) == "..")
            return false;
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return true;
}

// The whole of one entry, at most limit bytes of it. Its sizes in the headers are only a
// hint for the first allocation: the bytes are counted as they inflate.
std::optional<Fault> readEntry(zip_t *archive, zip_uint64_t index, std::size_t limit,
                               std::vector<std::uint8_t> &bytes)
{
    Entry entry(MusicXml::Zip().zip_fopen_index(archive, index, 0));
    if (!entry)
        return faultOf(Problem::brokenArchive);
    zip_stat_t stat;
    MusicXml::Zip().zip_stat_init(&stat);
    std::size_t capacity = ReadChunk;
    if (MusicXml::Zip().zip_stat_index(archive, index, 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_SIZE) != 0)
        // Room for the whole entry and one more read, which finds its end: a read past the
        // capacity would copy all that came before into a buffer twice its size.
        capacity = static_cast<std::size_t>(std::min<zip_uint64_t>(stat.size, limit)) + ReadChunk;
    bytes.clear();
    bytes.reserve(capacity);
    for (;;) {
        const std::size_t at = bytes.size();
        if (bytes.capacity() - at < ReadChunk)
            bytes.reserve(
                std::min(std::max(bytes.capacity() * 2, at + ReadChunk), limit + ReadChunk));
        bytes.resize(at + ReadChunk);
        const zip_int64_t got =
            MusicXml::Zip().zip_fread(entry.get(), bytes.data() + at, ReadChunk);
        if (got < 0)
            return faultOf(Problem::brokenArchive);
        bytes.resize(at + static_cast<std::size_t>(got));
        if (bytes.size() > limit)
            return faultOf(Problem::inflatedTooLarge);
        if (got == 0)
            return std::nullopt;
    }
}

// META-INF/container.xml: the first root file is the score.
class ContainerReader : private XmlPass {
public:
    ContainerReader()
        : XmlPass("META-INF/container.xml")
    {
        if (!m_parser)
            return;
        setElementHandlers(started, nullptr);
    }

    ContainerResult read(std::span<const std::uint8_t> bytes)
    {
        if (const auto fault = run(bytes))
            return {std::nullopt, *fault};
        if (!m_rootFile)
            return {std::nullopt, faultOf(Problem::noRootFile)};
        return {std::move(m_rootFile), {}};
    }

private:
    static void XMLCALL started(void *data, const XML_Char *name, const XML_Char **attributes)
    {
        auto &reader = static_cast<ContainerReader &>(passOf(data));
        if (reader.stopped() || reader.m_rootFile || std::string_view(name) != "rootfile")
            return;
        const std::string_view path = AttributeOf(attributes, "full-path");
        if (!path.empty())
            reader.m_rootFile = std::string(path.substr(0, MaxNameText));
    }

    std::optional<std::string> m_rootFile;
};

} // namespace

ContainerResult ParseContainer(std::span<const std::uint8_t> bytes)
{
    return ContainerReader().read(bytes);
}

Score ScoreOfArchive(std::span<const std::uint8_t> bytes)
{
    if (std::string why; !MusicXml::OpenZipLibrary(why))
        return {{}, faultOf(Problem::notArchive, why)};
    const Archive archive = openArchive(bytes);
    if (!archive)
        return {{}, faultOf(Problem::notArchive)};

    const zip_int64_t container =
        MusicXml::Zip().zip_name_locate(archive.get(), "META-INF/container.xml", 0);
    if (container < 0)
        return {{}, faultOf(Problem::noContainer)};
    std::vector<std::uint8_t> containerXml;
    if (auto fault = readEntry(archive.get(), static_cast<zip_uint64_t>(container),
                               MaxContainerSize, containerXml))
        return {{}, std::move(fault)};
    ContainerResult named = ParseContainer(containerXml);
    if (!named.rootFile)
        return {{}, std::move(named.fault)};

    const std::string &path = *named.rootFile;
    const zip_int64_t root =
        staysInside(path) ? MusicXml::Zip().zip_name_locate(archive.get(), path.c_str(), 0) : -1;
    if (root < 0)
        return {{}, faultOf(Problem::rootFileMissing, path)};
    Score score;
    score.fault = readEntry(archive.get(), static_cast<zip_uint64_t>(root),
                            MusicXmlReader::MaxXmlSize, score.xml);
    if (score.fault)
        score.xml = {}; // what was inflated of a refused score is no one's to keep
    return score;
}

MusicXmlReader::Result ParseMxl(std::span<const std::uint8_t> bytes)
{
    Score score = ScoreOfArchive(bytes);
    if (score.fault)
        return MusicXmlReader::Refused(std::move(*score.fault));
    return MusicXmlReader::ParseMusicXml(score.xml);
}

} // namespace MxlReader
