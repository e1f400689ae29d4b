#include "MxlWriter.h"

#include "FileLibraries.h"
#include "XmlTextOut.h"

#include <memory>

namespace MusicXml {

namespace {

constexpr std::string_view MimeType = "application/vnd.recordare.musicxml";
constexpr const char *RootMediaType = "application/vnd.recordare.musicxml+xml";

// The container that names the score, written by libxml2 like the score itself.
std::string ContainerText()
{
    std::string text;
    XmlTextOut out(text);
    out.startDocument();
    out.start("container");
    out.start("rootfiles");
    out.start("rootfile");
    out.attribute("full-path", std::string(MxlRootFile));
    out.attribute("media-type", RootMediaType);
    if (!out.finish())
        return {};
    return text;
}

struct SourceFree {
    void operator()(zip_source_t *source) const { Zip().zip_source_free(source); }
};
using Source = std::unique_ptr<zip_source_t, SourceFree>;

std::string ErrorText(zip_error_t *error)
{
    return Zip().zip_error_strerror(error);
}

// Adds a member that reads from bytes, which must outlive the archive's zip_close.
bool AddMember(zip_t *archive, const char *name, std::string_view bytes, zip_int32_t method)
{
    zip_source_t *source = Zip().zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (!source)
        return false;
    const zip_int64_t index = Zip().zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        Zip().zip_source_free(source); // still ours when it was not added
        return false;
    }
    return Zip().zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) ==
           0;
}

} // namespace

Archive MxlArchive(std::string_view musicXml)
{
    if (std::string why; !OpenZipLibrary(why))
        return {{}, why};
    const std::string container = ContainerText();
    if (container.empty())
        return {{}, "cannot write META-INF/container.xml"};

    zip_error_t error;
    Zip().zip_error_init(&error);
    // The archive is written into this buffer, kept past zip_close to be read back.
    Source buffer(Zip().zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) {
        Archive failed{{}, ErrorText(&error)};
        Zip().zip_error_fini(&error);
        return failed;
    }
    Zip().zip_source_keep(buffer.get());
    zip_t *archive = Zip().zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
    if (!archive) {
        Zip().zip_source_free(buffer.get()); // the reference kept for an archive that never opened
        Archive failed{{}, ErrorText(&error)};
        Zip().zip_error_fini(&error);
        return failed;
    }
    Zip().zip_error_fini(&error);

    // Members are written in the order they are added: mimetype first, as readers look
    // for it at a fixed place, and stored, so that its text can be seen there.
    const bool added =
        AddMember(archive, "mimetype", MimeType, ZIP_CM_STORE) &&
        AddMember(archive, "META-INF/container.xml", container, ZIP_CM_DEFLATE) &&
        AddMember(archive, std::string(MxlRootFile).c_str(), musicXml, ZIP_CM_DEFLATE);
    if (!added || Zip().zip_close(archive) != 0) {
        Archive failed{{}, ErrorText(Zip().zip_get_error(archive))};
        Zip().zip_discard(archive);
        return failed;
    }

    Archive result;
    zip_stat_t stat;
    Zip().zip_stat_init(&stat);
    if (Zip().zip_source_open(buffer.get()) != 0)
        return {{}, ErrorText(Zip().zip_source_error(buffer.get()))};
    if (Zip().zip_source_stat(buffer.get(), &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
        result.bytes.resize(stat.size);
        const zip_int64_t read =
            Zip().zip_source_read(buffer.get(), result.bytes.data(), stat.size);
        if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
            result.bytes.clear();
            result.error = ErrorText(Zip().zip_source_error(buffer.get()));
        }
    } else {
        result.error = ErrorText(Zip().zip_source_error(buffer.get()));
    }
    Zip().zip_source_close(buffer.get());
    return result;
}

} // namespace MusicXml
