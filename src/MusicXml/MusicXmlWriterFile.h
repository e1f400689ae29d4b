#pragma once

#include "MidiFile.h"

#include "Melody.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace MusicXml {

enum class Packing {
    plain,      // .musicxml: the score as it is
    compressed, // .mxl: the score in a ZIP archive
};

// The packing that a file name's extension names: .musicxml and .xml plain, .mxl
// compressed, in any case; none for any other name.
std::optional<Packing> PackingOfPath(const std::string &path);

} // namespace MusicXml

// Writes the melody as a MusicXML file at path (in the file system's own encoding), replacing
// what was there only once the whole file is on disk.
WriteOutcome WriteMusicXmlFile(const std::string &path, MusicXml::Packing packing,
                               const Melody &melody);
