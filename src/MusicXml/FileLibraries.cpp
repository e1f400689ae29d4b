/*
 * Fills one table of function pointers for libzip and one for libxml2's writer, by opening each
 * shared library and looking up the names that the header's X-macros list. API::OpenOnce gets a
 * lambda that is handed the table and a string for the reason, and that returns true only when the
 * library opened and each listed name was found.
 */
#include "FileLibraries.h"

#include "LoadedLibrary.h"

namespace MusicXml {

namespace {

// The names of the libraries of Debian's libzip4 and libxml2, whose headers we build with.
constexpr const char *ZipFile = "libzip.so.4";
constexpr const char *XmlFile = "libxml2.so.2";

bool resolveZip(void *handle, ZipLibrary &zip, std::string &why)
{
    bool resolved = true;
// The && skips the remaining lookups after the first name that fails, so no later lookup can
// replace its reason in why.
#define PIROLUNE_RESOLVE(name)                                                                     \
    resolved = resolved && API::Resolve(handle, ZipFile, #name, zip.name, why);
    PIROLUNE_ZIP_FUNCTIONS(PIROLUNE_RESOLVE)
#undef PIROLUNE_RESOLVE
    return resolved;
}

bool resolveXmlWriter(void *handle, XmlWriterLibrary &xml, std::string &why)
{
    bool resolved = true;
#define PIROLUNE_RESOLVE(name)                                                                     \
    resolved = resolved && API::Resolve(handle, XmlFile, #name, xml.name, why);
    PIROLUNE_XML_WRITER_FUNCTIONS(PIROLUNE_RESOLVE)
#undef PIROLUNE_RESOLVE
    return resolved;
}

} // namespace

const ZipLibrary *OpenZipLibrary(std::string &why)
{
    return API::OpenOnce<ZipLibrary>(why, [](ZipLibrary &zip, std::string &failure) {
        void *handle = API::OpenLibrary(ZipFile, failure);
        return handle && resolveZip(handle, zip, failure);
    });
}

const XmlWriterLibrary *OpenXmlWriterLibrary(std::string &why)
{
    return API::OpenOnce<XmlWriterLibrary>(why, [](XmlWriterLibrary &xml, std::string &failure) {
        void *handle = API::OpenLibrary(XmlFile, failure);
        return handle && resolveXmlWriter(handle, xml, failure);
    });
}

} // namespace MusicXml
