#pragma once

// The sound after an audio file's last note, written up to its last frame still heard:
// quiet frames are held back until a louder one follows them, and are never written when
// the file ends first. Plain C++, so that the trimming can be tested on made-up frames.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace Audio {

class ReleaseTail {
public:
    // Returns false when it failed.
    using Write = std::function<bool(const float *interleaved, std::int64_t frames)>;

    explicit ReleaseTail(Write write)
        : m_write(std::move(write))
    {}

    // Writes the frames held back and these up to the last one heard, and holds back the
    // quiet ones after it. False when a write failed.
    bool add(const float *interleaved, std::int64_t frames);
    // How long the sound has been quiet at the end of what was added.
    std::int64_t quietFrames() const;

private:
    Write m_write;
    std::vector<float> m_quiet; // interleaved
};

} // namespace Audio
