#pragma once

// Reading a compressed MusicXML score (.mxl): a ZIP archive whose META-INF/container.xml
// names the score inside it. A pure function of the bytes over libzip, which reads the
// archive from memory and never touches the file system: a root file is looked up by its
// exact name among the archive's own entries. What an entry inflates to is counted as it is
// read, whatever its headers claim, so that a small archive that would inflate to gigabytes
// stops at MusicXmlReader::MaxXmlSize.

#include "MusicXmlReader.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace MxlReader {

// The container may say little more than where the score is.
inline constexpr std::size_t MaxContainerSize = 1024 * 1024;

// The root file that an archive's META-INF/container.xml names, or why none.
struct ContainerResult {
    std::optional<std::string> rootFile;
    MusicXmlReader::Fault fault;
};
ContainerResult ParseContainer(std::span<const std::uint8_t> bytes);

// The score's XML, inflated, or why not (and then no XML at all).
struct Score {
    std::vector<std::uint8_t> xml;
    std::optional<MusicXmlReader::Fault> fault;
};
Score ScoreOfArchive(std::span<const std::uint8_t> bytes);

// The melody of the archive's score.
MusicXmlReader::Result ParseMxl(std::span<const std::uint8_t> bytes);

} // namespace MxlReader
