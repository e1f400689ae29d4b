#include "Aubio.h"

#include <dlfcn.h>

#include <mutex>

namespace Listen {

const AubioLibrary *OpenAubio(std::string &why)
{
    static AubioLibrary library;
    static std::string failure;
    static bool opened = false;
    static std::once_flag once;
    std::call_once(once, [] {
        // Debian's libaubio5, whose headers we build with.
        void *handle = dlopen("libaubio.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            failure = dlerror();
            return;
        }
        bool resolved = true;
#define PIROLUNE_RESOLVE(name)                                                                     \
    if (resolved) {                                                                                \
        library.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                 \
        resolved = library.name != nullptr;                                                        \
        if (!resolved)                                                                             \
            failure = "no " #name " in libaubio";                                                  \
    }
        PIROLUNE_AUBIO_FUNCTIONS(PIROLUNE_RESOLVE)
#undef PIROLUNE_RESOLVE
        opened = resolved;
    });
    if (!opened) {
        why = failure;
        return nullptr;
    }
    return &library;
}

} // namespace Listen
