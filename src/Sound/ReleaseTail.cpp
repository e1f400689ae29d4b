/*
 * Cuts incoming audio after its last loud frame: the part before the cut is written behind the
 * quiet frames held so far, and the rest becomes the new held part.
 */
#include "ReleaseTail.h"

#include "AudioFile.h"
#include "Synth.h"

#include <cmath>

namespace Audio {

bool ReleaseTail::add(const float *interleaved, std::int64_t frames)
{
    std::int64_t lastLoud = -1;
    for (std::int64_t i = 0; i < frames * Channels; ++i) {
        if (std::abs(interleaved[i]) >= TailSilence)
            lastLoud = i / Channels;
    }
    const float *end = interleaved + frames * Channels;
    if (lastLoud < 0) {
        m_quiet.insert(m_quiet.end(), interleaved, end);
        return true;
    }
    const bool written = (m_quiet.empty() || m_write(m_quiet.data(), quietFrames())) &&
                         m_write(interleaved, lastLoud + 1);
    // Of 100 frames whose last loud one is number 59, 60 went to m_write and 40 are held here.
    m_quiet.assign(interleaved + (lastLoud + 1) * Channels, end);
    return written;
}

std::int64_t ReleaseTail::quietFrames() const
{
    return static_cast<std::int64_t>(m_quiet.size()) / Channels;
}

} // namespace Audio
