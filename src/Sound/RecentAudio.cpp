/*
 * Keeps the latest audio in a ring and tracks how much of its end is inaudible. Both append() and
 * splice() store through keep(): the first adds behind the last frame, the second writes over the
 * last ones after blending its start with them.
 */
#include "RecentAudio.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Audio {

void RecentAudio::append(const float *interleaved, int frames)
{
    keep(interleaved, frames, 0);
}

void RecentAudio::splice(float *interleaved, int frames)
{
    for (int i = 0; i < Crossfade; ++i) {
        const float fadeIn = (static_cast<float>(i) + 0.5f) / Crossfade;
        for (int c = 0; c < Channels; ++c) {
            float &sample = interleaved[i * Channels + c];
            // m_end has not moved yet, so frames - i back is the old frame that this one replaces:
            // of 1000 frames, the first blends with the one 1000 back.
            sample = fadeIn * sample + (1 - fadeIn) * at(frames - i, c);
        }
    }
    keep(interleaved, frames, frames);
}

void RecentAudio::clear()
{
    std::fill(m_ring.begin(), m_ring.end(), 0.0f);
}

float RecentAudio::at(int back, int channel) const
{
    const auto frame = static_cast<std::size_t>((m_end - back) % Frames);
    return m_ring[frame * Channels + static_cast<std::size_t>(channel)];
}

// `rewritten` of the frames replace the last ones written, the rest are added after them.
void RecentAudio::keep(const float *interleaved, int frames, int rewritten)
{
    const float *end = interleaved + frames * Channels;
    // Points just past the last audible sample, or at interleaved when there is none. In that case
    // the quiet run goes on, less what is replaced: 500 quiet frames, 300 of them rewritten by 300
    // quiet ones, stay 500.
    const float *loud =
        std::find_if(std::make_reverse_iterator(end), std::make_reverse_iterator(interleaved),
                     [](float sample) { return std::abs(sample) > Inaudible; })
            .base();
    m_inaudibleFrames =
        loud == interleaved ? m_inaudibleFrames - rewritten + frames : (end - loud) / Channels;
    m_end -= rewritten;
    for (int i = 0; i < frames; ++i, ++m_end) {
        const auto frame = static_cast<std::size_t>(m_end % Frames) * Channels;
        for (int c = 0; c < Channels; ++c)
            m_ring[frame + static_cast<std::size_t>(c)] = interleaved[i * Channels + c];
    }
}

} // namespace Audio
