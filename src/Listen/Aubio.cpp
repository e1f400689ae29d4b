/*
 * Fills the AubioLibrary table that NoteTracker calls aubio through, one pointer for each name in
 * PIROLUNE_AUBIO_FUNCTIONS.
 */
#include "Aubio.h"

#include "LoadedLibrary.h"

namespace Listen {

const AubioLibrary *OpenAubio(std::string &why)
{
    return API::OpenOnce<AubioLibrary>(why, [](AubioLibrary &library, std::string &failure) {
        // Debian's libaubio5, whose headers we build with.
        constexpr const char *File = "libaubio.so.5";
        void *handle = API::OpenLibrary(File, failure);
        if (!handle)
            return false;
        bool resolved = true;
// Once one name fails, the && skips the lookups after it, so failure is left as the failed one set
// it.
#define PIROLUNE_RESOLVE(name)                                                                     \
    resolved = resolved && API::Resolve(handle, File, #name, library.name, failure);
        PIROLUNE_AUBIO_FUNCTIONS(PIROLUNE_RESOLVE)
#undef PIROLUNE_RESOLVE
        return resolved;
    });
}

} // namespace Listen
