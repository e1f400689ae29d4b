#pragma once

// aubio, opened when listening starts rather than with the program: it brings FFmpeg's
// libraries with it, whose loading would delay the window for a feature most never use.
// Only its headers are used at build time.

#include <aubio/aubio.h>

#include <string>

namespace Listen {

// clang-format off
#define PIROLUNE_AUBIO_FUNCTIONS(X)                                                             \
    X(new_aubio_pitch) X(del_aubio_pitch) X(aubio_pitch_do) X(aubio_pitch_set_unit)              \
    X(aubio_pitch_set_silence) X(aubio_pitch_set_tolerance) X(aubio_pitch_get_confidence)      \
    X(new_aubio_onset) X(del_aubio_onset) X(aubio_onset_do) X(aubio_onset_set_threshold)        \
    X(aubio_onset_set_silence) X(aubio_onset_set_minioi_ms) X(new_fvec) X(del_fvec)
// clang-format on

struct AubioLibrary {
#define PIROLUNE_DECLARE(name) decltype(&::name) name = nullptr;
    PIROLUNE_AUBIO_FUNCTIONS(PIROLUNE_DECLARE)
#undef PIROLUNE_DECLARE
};

// Opens the library once, from any thread; null, and why, when it cannot be had.
const AubioLibrary *OpenAubio(std::string &why);

} // namespace Listen
