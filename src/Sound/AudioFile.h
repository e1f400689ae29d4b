#pragma once

// The melody rendered offline into an audio file: the file's bytes that playback plays,
// through the same synthesizer and settings, as fast as the machine renders. The bytes go
// to a sink that the caller provides, so that where and how they land (a temporary file
// put in place when complete) is the caller's business, not the engine's.

#include "Synth.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Audio {

enum class FileType { wav, flac, vorbis, opus, mp3 };

// The type that a file name's extension names (.wav .flac .ogg .oga .opus .mp3, in any
// case), or nothing.
std::optional<FileType> FileTypeOfName(std::string_view name);
// The extension to give a name of the type, without the dot.
const char *ExtensionOf(FileType type);
// Opus knows only 48 kHz; the others are written at the synthesizer's own rate.
int SampleRateOf(FileType type);

// Below this level the sound after the last note has died away.
inline constexpr float TailSilence = Inaudible;
inline constexpr double MaxTailSeconds = 5;

// The frames that the melody's notes fill at the rate, from the first note's start to the
// last one's end; the file holds these and then the sound's own release.
std::int64_t MelodyFrames(std::size_t noteCount, std::uint8_t lengthTicks, int sampleRate);
// The most frames the file can hold: the melody and the longest release kept after it.
std::int64_t MostFrames(std::size_t noteCount, std::uint8_t lengthTicks, int sampleRate);
// An upper bound for the file's size, so that the disk's free space can be checked first.
std::int64_t MaxFileBytes(FileType type, std::int64_t frames, int sampleRate);
// A RIFF file's sizes are 32-bit numbers.
inline constexpr std::int64_t MaxWavBytes = 0xFFFFFFFFLL;

// Where the file's bytes go. Each call returns false when it failed; the sink keeps why.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const void *bytes, std::int64_t count) = 0;
    virtual bool seek(std::int64_t offset) = 0;
};

struct RenderJob {
    std::vector<std::uint8_t> midiFile; // what playback would play
    std::size_t noteCount = 0;
    std::uint8_t lengthTicks = 16;
    FileType type = FileType::wav;
    std::string soundFont;
};

enum class RenderResult {
    written,     // the whole file went to the sink
    cancelled,   // stopped when asked; what the sink holds is to be dropped
    noSynth,     // the synthesizer or its SoundFont could not be had
    cannotWrite, // the sink failed
    failed,      // the file library refused or failed
};

struct RenderOutcome {
    RenderResult result = RenderResult::failed;
    std::string why; // in the libraries' words, when not written
    std::int64_t frames = 0;
};

// Renders and writes the whole file, block by block; between blocks it tells progress
// (frames done, and the most there will be) and stops at once once cancel is set.
RenderOutcome
RenderAudioFile(const RenderJob &job, ByteSink &sink, const std::atomic<bool> &cancel,
                const std::function<void(std::int64_t done, std::int64_t total)> &progress = {});

} // namespace Audio
