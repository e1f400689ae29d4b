#include "FileLibraries.h"

#include <dlfcn.h>

#include <mutex>

namespace MusicXml {

namespace {

// The names of the libraries of Debian's libzip4 and libxml2, whose headers we build with.
constexpr const char *ZipFile = "libzip.so.4";
constexpr const char *XmlFile = "libxml2.so.2";

template <typename Functions, typename Resolve>
const Functions *openOnce(const char *file, std::string &why, Resolve resolve)
{
    static Functions functions;
    static std::string failure;
    static bool opened = false;
    static std::once_flag once;
    std::call_once(once, [&] {
        void *handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            failure = dlerror();
            return;
        }
        opened = resolve(handle, functions, failure);
    });
    if (!opened) {
        why = failure;
        return nullptr;
    }
    return &functions;
}

template <typename Function>
bool resolve(void *handle, const char *file, const char *name, Function &function, std::string &why)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function)
        why = std::string("no ") + name + " in " + file;
    return function != nullptr;
}

bool resolveZip(void *handle, ZipLibrary &zip, std::string &why)
{
    bool resolved = true;
#define PIROLUNE_RESOLVE(name)                                                                     \
    resolved = resolved && resolve(handle, ZipFile, #name, zip.name, why);
    PIROLUNE_ZIP_FUNCTIONS(PIROLUNE_RESOLVE)
#undef PIROLUNE_RESOLVE
    return resolved;
}

bool resolveXmlWriter(void *handle, XmlWriterLibrary &xml, std::string &why)
{
    bool resolved = true;
#define PIROLUNE_RESOLVE(name)                                                                     \
    resolved = resolved && resolve(handle, XmlFile, #name, xml.name, why);
    PIROLUNE_XML_WRITER_FUNCTIONS(PIROLUNE_RESOLVE)
#undef PIROLUNE_RESOLVE
    return resolved;
}

} // namespace

const ZipLibrary *OpenZipLibrary(std::string &why)
{
    return openOnce<ZipLibrary>(ZipFile, why, resolveZip);
}

const XmlWriterLibrary *OpenXmlWriterLibrary(std::string &why)
{
    return openOnce<XmlWriterLibrary>(XmlFile, why, resolveXmlWriter);
}

} // namespace MusicXml
