/*
 * Chooses plain or compressed output by file name, and writes a melody by passing the text from
 * MusicXmlText, through MxlArchive when compressed, to API::OutputFile.
 */
#include "MusicXmlWriterFile.h"

#include "FileName.h"
#include "MusicXmlWriter.h"
#include "MxlWriter.h"
#include "OutputFile.h"

namespace MusicXml {

std::optional<Packing> PackingOfPath(const std::string &path)
{
    // An empty optional equals none of the names below, so it falls through to nullopt.
    const std::optional<std::string> extension = API::LowerCaseExtension(path);
    if (extension == "musicxml" || extension == "xml")
        return Packing::plain;
    if (extension == "mxl")
        return Packing::compressed;
    return std::nullopt;
}

} // namespace MusicXml

WriteOutcome WriteMusicXmlFile(const std::string &path, MusicXml::Packing packing,
                               const Melody &melody)
{
    // Built whole in memory before the file is created, so that a failure leaves no trace.
    const std::string text = MusicXml::MusicXmlText(melody);
    if (text.empty())
        return {WriteResult::cannotCreate, "cannot write the score: out of memory"};
    // Declared outside the branch because bytes may point into it and is still read by the write
    // below.
    MusicXml::Archive archive;
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t *>(text.data()),
                                        text.size());
    if (packing == MusicXml::Packing::compressed) {
        archive = MusicXml::MxlArchive(text);
        if (!archive.error.empty())
            return {WriteResult::cannotCreate, "cannot build the archive: " + archive.error};
        bytes = archive.bytes;
    }

    API::OutputFile file;
    if (!file.create(path))
        return {WriteResult::cannotCreate, file.errorText()};
    // commit is tried only after write has succeeded; if either fails, the outcome is cannotWrite
    // with the file's own error text.
    if (!file.write(bytes) || !file.commit())
        return {WriteResult::cannotWrite, file.errorText()};
    return {WriteResult::written, {}};
}
