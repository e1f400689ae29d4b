/*
 * Loads the sound libraries at run time and fills tables of function pointers from the name lists
 * in the header. Each table is filled at most once and its outcome kept, so later callers get the
 * same table or the same reason. The handles are never closed, which keeps the pointers valid
 * until the program ends.
 */
#include "Libraries.h"

#include <dlfcn.h>

#include <mutex>

namespace Audio {

namespace {

// The names of the libraries of Debian's libfluidsynth3 and libpulse0, whose headers we
// build with.
constexpr const char *FluidSynthLibrary = "libfluidsynth.so.3";
constexpr const char *PulseLibrary = "libpulse.so.0";
constexpr const char *SndfileLibrary = "libsndfile.so.1";

bool open(const char *file, void *&handle, std::string &why)
{
    // RTLD_NOW makes a missing dependency or symbol fail here, where it can be reported, rather
    // than at a first call in the middle of playing.
    handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        why = dlerror();
    return handle != nullptr;
}

template <typename Function>
bool resolve(void *handle, const char *name, Function &function, std::string &why)
{
    // The type is deduced from the table's member, so the cast follows the signature in the
    // library's header.
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function)
        why = std::string("no ") + name + " in the sound libraries";
    return function != nullptr;
}

// Opens a set of functions once, from any thread: load fills them in, or says why it cannot.
template <typename Functions, typename Load> const Functions *openOnce(std::string &why, Load load)
{
    // These statics exist once for each table type and loader. A failure is remembered too:
    // installing the library afterwards helps only after a restart.
    static Functions functions;
    static std::string failure;
    static bool opened = false;
    static std::once_flag once;
    // Other threads wait here until the first has finished loading, so the results can be read
    // below without a lock.
    std::call_once(once, [&load] { opened = load(functions, failure); });
    if (!opened) {
        why = failure;
        return nullptr;
    }
    return &functions;
}

} // namespace

const Libraries *OpenLibraries(std::string &why)
{
    return openOnce<Libraries>(why, [](Libraries &libraries, std::string &failure) {
        void *fluidsynth = nullptr, *pulse = nullptr;
        if (!open(FluidSynthLibrary, fluidsynth, failure) || !open(PulseLibrary, pulse, failure))
            return false;
        bool resolved = true;
// For pa_strerror the pulse macro looks up "pa_strerror" and stores it in libraries.pa_strerror.
// Once a lookup fails, && skips the rest, so failure names the first missing function.
#define PIROLUNE_RESOLVE_FLUIDSYNTH(name)                                                          \
    resolved = resolved && resolve(fluidsynth, #name, libraries.name, failure);
#define PIROLUNE_RESOLVE_PULSE(name)                                                               \
    resolved = resolved && resolve(pulse, #name, libraries.name, failure);
        PIROLUNE_FLUIDSYNTH_FUNCTIONS(PIROLUNE_RESOLVE_FLUIDSYNTH)
        PIROLUNE_PULSE_FUNCTIONS(PIROLUNE_RESOLVE_PULSE)
#undef PIROLUNE_RESOLVE_FLUIDSYNTH
#undef PIROLUNE_RESOLVE_PULSE
        return resolved;
    });
}

const FileLibrary *OpenFileLibrary(std::string &why)
{
    return openOnce<FileLibrary>(why, [](FileLibrary &library, std::string &failure) {
        void *sndfile = nullptr;
        if (!open(SndfileLibrary, sndfile, failure))
            return false;
        bool resolved = true;
#define PIROLUNE_RESOLVE_SNDFILE(name)                                                             \
    resolved = resolved && resolve(sndfile, #name, library.name, failure);
        PIROLUNE_SNDFILE_FUNCTIONS(PIROLUNE_RESOLVE_SNDFILE)
#undef PIROLUNE_RESOLVE_SNDFILE
        return resolved;
    });
}

} // namespace Audio
