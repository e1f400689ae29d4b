#pragma once

// The audio last written to the sound server, kept so that a key can be written over the
// part of it still queued: the new sound replaces the old from a frame not yet played, and
// fades in over it so that the notes that ring on do not click where they skip ahead.
// Plain C++ with no server, so that the splice can be tested on buffers made up for it.

#include "Synth.h"

#include <cstdint>
#include <vector>

namespace Audio {

class RecentAudio {
public:
    // More than the server ever holds of ours.
    static constexpr int Frames = 4096;
    // Over these frames the old sound gives way to the new one.
    static constexpr int Crossfade = 128;

    // Frames written after those before them.
    void append(const float *interleaved, int frames);
    // Frames written over the last `frames` written, from Crossfade up to Frames of them.
    // Their first Crossfade frames are faded in over what was there, in place, so that
    // what goes to the server is what the samples hold afterwards.
    void splice(float *interleaved, int frames);
    // Forgets the sound: what is written next follows silence.
    void clear();

    // A sample `back` frames before the end of what was written, up to Frames back.
    float at(int back, int channel) const;
    // The frames at the end of what was written that are silence to the ear: a voice
    // fading out stays active long after it is heard, and the samples tell.
    std::int64_t inaudibleFrames() const { return m_inaudibleFrames; }

private:
    void keep(const float *interleaved, int frames, int rewritten);

    std::vector<float> m_ring = std::vector<float>(Frames * Channels);
    std::int64_t m_end = Frames; // never below Frames, so never negative
    std::int64_t m_inaudibleFrames = 0;
};

} // namespace Audio
