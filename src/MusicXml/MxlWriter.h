#pragma once

// A compressed MusicXML file (.mxl): a ZIP archive with the mimetype entry first and
// stored, META-INF/container.xml naming the score, and the score itself, deflated. Built in
// memory, so that the bytes reach the disk the way every other file of ours does.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace MusicXml {

// The name of the score inside every archive we write.
inline constexpr std::string_view MxlRootFile = "score.musicxml";

struct Archive {
    std::vector<std::uint8_t> bytes;
    std::string error; // libzip's or libxml2's words when the archive could not be built
};

// The archive of a score that MusicXmlText wrote.
Archive MxlArchive(std::string_view musicXml);

} // namespace MusicXml
