/*
 * Opens the sound libraries at run time and fills tables of function pointers from them.
 * OpenLibraries needs FluidSynth and libpulse together, while OpenFileLibrary needs libsndfile
 * alone. The function lists in the header drive both the struct members and the lookups here, so a
 * function added to a list is declared and resolved in one step.
 */
#include "Libraries.h"

#include "LoadedLibrary.h"

namespace Audio {

namespace {

// The names of the libraries of Debian's libfluidsynth3 and libpulse0, whose headers we
// build with.
constexpr const char *FluidSynthLibrary = "libfluidsynth.so.3";
constexpr const char *PulseLibrary = "libpulse.so.0";
constexpr const char *SndfileLibrary = "libsndfile.so.1";

} // namespace

const Libraries *OpenLibraries(std::string &why)
{
    return API::OpenOnce<Libraries>(why, [](Libraries &libraries, std::string &failure) {
        void *fluidsynth = API::OpenLibrary(FluidSynthLibrary, failure);
        // Pulse is not tried once FluidSynth has failed, so that the first cause is not
        // overwritten, and the one test of pulse below covers both.
        void *pulse = fluidsynth ? API::OpenLibrary(PulseLibrary, failure) : nullptr;
        if (!pulse)
            return false;
        bool resolved = true;
// Looks a function up by the spelling of its name and stores it in the member of that name. The
// test of resolved comes first, so that the lookups stop at the first failure and its reason
// stands.
#define PIROLUNE_RESOLVE_FLUIDSYNTH(name)                                                          \
    resolved =                                                                                     \
        resolved && API::Resolve(fluidsynth, FluidSynthLibrary, #name, libraries.name, failure);
#define PIROLUNE_RESOLVE_PULSE(name)                                                               \
    resolved = resolved && API::Resolve(pulse, PulseLibrary, #name, libraries.name, failure);
        PIROLUNE_FLUIDSYNTH_FUNCTIONS(PIROLUNE_RESOLVE_FLUIDSYNTH)
        PIROLUNE_PULSE_FUNCTIONS(PIROLUNE_RESOLVE_PULSE)
#undef PIROLUNE_RESOLVE_FLUIDSYNTH
#undef PIROLUNE_RESOLVE_PULSE
        return resolved;
    });
}

const FileLibrary *OpenFileLibrary(std::string &why)
{
    return API::OpenOnce<FileLibrary>(why, [](FileLibrary &library, std::string &failure) {
        void *sndfile = API::OpenLibrary(SndfileLibrary, failure);
        if (!sndfile)
            return false;
        bool resolved = true;
#define PIROLUNE_RESOLVE_SNDFILE(name)                                                             \
    resolved = resolved && API::Resolve(sndfile, SndfileLibrary, #name, library.name, failure);
        PIROLUNE_SNDFILE_FUNCTIONS(PIROLUNE_RESOLVE_SNDFILE)
#undef PIROLUNE_RESOLVE_SNDFILE
        return resolved;
    });
}

} // namespace Audio
