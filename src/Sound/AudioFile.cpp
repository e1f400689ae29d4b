#include "AudioFile.h"

#include "FileName.h"
#include "Libraries.h"
#include "Synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Audio {

namespace {

// Frames rendered between two looks at cancel: 93 ms of sound, a fraction of a
// millisecond of work.
constexpr int Chunk = 4096;
// FluidSynth's own block: the player starts the melody at the start of one.
constexpr int Block = 64;
// After the last note, this long below TailSilence means the sound has died away.
constexpr int QuietFrames = Chunk;

struct FileTypeName {
    FileType type;
    const char *extension;
};
constexpr FileTypeName Extensions[] = {
    {FileType::wav, "wav"},    {FileType::flac, "flac"}, {FileType::vorbis, "ogg"},
    {FileType::vorbis, "oga"}, {FileType::opus, "opus"}, {FileType::mp3, "mp3"},
};

int FormatOf(FileType type)
{
    switch (type) {
    case FileType::wav:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case FileType::flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case FileType::vorbis:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case FileType::opus:
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case FileType::mp3:
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }
    return 0;
}

bool IsPcm16(FileType type)
{
    return type == FileType::wav || type == FileType::flac;
}

// libsndfile writes through these, so that the bytes reach the caller's sink and never a
// file that libsndfile opened itself.
struct VirtualFile {
    ByteSink *sink;
    std::int64_t position = 0;
    std::int64_t length = 0;
    bool failed = false;

    static sf_count_t fileLength(void *self) { return static_cast<VirtualFile *>(self)->length; }
    static sf_count_t tell(void *self) { return static_cast<VirtualFile *>(self)->position; }
    static sf_count_t read(void *, sf_count_t, void *) { return 0; }
    static sf_count_t seek(sf_count_t offset, int whence, void *self)
    {
        auto *file = static_cast<VirtualFile *>(self);
        const std::int64_t to = whence == SEEK_SET   ? offset
                                : whence == SEEK_CUR ? file->position + offset
                                                     : file->length + offset;
        if (to < 0 || file->failed || !file->sink->seek(to)) {
            file->failed = file->failed || to >= 0;
            return -1;
        }
        file->position = to;
        return to;
    }
    static sf_count_t write(const void *bytes, sf_count_t count, void *self)
    {
        auto *file = static_cast<VirtualFile *>(self);
        if (file->failed || !file->sink->write(bytes, count)) {
            file->failed = true;
            return 0;
        }
        file->position += count;
        file->length = std::max(file->length, file->position);
        return count;
    }
};

} // namespace

std::optional<FileType> FileTypeOfName(std::string_view name)
{
    const std::optional<std::string> extension = API::LowerCaseExtension(name);
    if (!extension)
        return std::nullopt;
    for (const auto &[type, known] : Extensions) {
        if (*extension == known)
            return type;
    }
    return std::nullopt;
}

const char *ExtensionOf(FileType type)
{
    for (const auto &[known, extension] : Extensions) {
        if (known == type)
            return extension;
    }
    return "";
}

int SampleRateOf(FileType type)
{
    return type == FileType::opus ? 48000 : SampleRate;
}

std::int64_t MelodyFrames(std::size_t noteCount, std::uint8_t lengthTicks, int sampleRate)
{
    return FramesOf(static_cast<std::int64_t>(noteCount) * lengthTicks, sampleRate);
}

std::int64_t MostFrames(std::size_t noteCount, std::uint8_t lengthTicks, int sampleRate)
{
    return MelodyFrames(noteCount, lengthTicks, sampleRate) +
           static_cast<std::int64_t>(MaxTailSeconds * sampleRate);
}

std::int64_t MaxFileBytes(FileType type, std::int64_t frames, int sampleRate)
{
    // Headers, tags and the last page or frame: far more than any of them needs.
    constexpr std::int64_t Slack = 64 * 1024;
    const std::int64_t pcm = frames * Channels * 2;
    // The most each codec spends at its highest rate, with its container's own framing.
    const auto atBitRate = [&](std::int64_t bitsPerSecond) {
        return (frames * bitsPerSecond / 8 + sampleRate - 1) / sampleRate * 101 / 100 + Slack;
    };
    switch (type) {
    case FileType::wav:
        return pcm + Slack;
    case FileType::flac:
        // A block that does not compress is stored as it is, behind a short frame header.
        return pcm + pcm / 100 + Slack;
    case FileType::vorbis:
    case FileType::opus:
        return atBitRate(512'000);
    case FileType::mp3:
        return atBitRate(320'000);
    }
    return pcm + Slack;
}

RenderOutcome RenderAudioFile(const RenderJob &job, ByteSink &sink, const std::atomic<bool> &cancel,
                              const std::function<void(std::int64_t, std::int64_t)> &progress)
{
    RenderOutcome outcome;
    const FileLibrary *files = OpenFileLibrary(outcome.why);
    if (!files)
        return outcome;
    const int rate = SampleRateOf(job.type);
    auto synth = Synth::Load(job.soundFont, outcome.why, rate);
    if (!synth) {
        outcome.result = RenderResult::noSynth;
        return outcome;
    }

    VirtualFile virtualFile{&sink};
    SF_VIRTUAL_IO io{&VirtualFile::fileLength, &VirtualFile::seek, &VirtualFile::read,
                     &VirtualFile::write, &VirtualFile::tell};
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = Channels;
    info.format = FormatOf(job.type);
    SNDFILE *file = files->sf_open_virtual(&io, SFM_WRITE, &info, &virtualFile);
    if (!file) {
        outcome.result = virtualFile.failed ? RenderResult::cannotWrite : RenderResult::failed;
        outcome.why = files->sf_strerror(nullptr);
        return outcome;
    }
    // A loud chord must not wrap around to the other extreme.
    files->sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    std::vector<std::int16_t> pcm;
    const auto writeFrames = [&](const float *frames, std::int64_t count) {
        if (count <= 0)
            return true;
        outcome.frames += count;
        if (!IsPcm16(job.type))
            return files->sf_writef_float(file, frames, count) == count;
        pcm.resize(static_cast<std::size_t>(count * Channels));
        for (std::size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<std::int16_t>(
                std::lrint(std::clamp(frames[i], -1.0f, 1.0f) * 32767.0f));
        return files->sf_writef_short(file, pcm.data(), count) == count;
    };

    bool started = job.noteCount == 0;
    synth->onPlaybackNote = [&started](int) {
        started = true;
    };
    synth->play(job.midiFile);

    const std::int64_t melody = MelodyFrames(job.noteCount, job.lengthTicks, rate);
    const std::int64_t total = MostFrames(job.noteCount, job.lengthTicks, rate);
    std::vector<float> buffer(static_cast<std::size_t>(Chunk) * Channels);
    // The frames after the last loud one, held back until the sound is loud again or the
    // file ends before them.
    std::vector<float> quiet;
    std::int64_t done = 0; // frames rendered since the first note's start
    bool ok = true;

    // The player starts at a block of its own after play(): the blocks before it are
    // silence that the file does not hold, so that the first note starts at its first frame.
    std::int64_t count = 0;
    while (!started) {
        if (cancel.load(std::memory_order_relaxed))
            break;
        synth->render(buffer.data(), Block);
        count = Block;
        if (synth->framesRendered() > rate) {
            outcome.why = "the melody did not start";
            ok = false;
            break;
        }
    }

    while (ok && !cancel.load(std::memory_order_relaxed)) {
        if (count == 0) {
            count = done < melody ? std::min<std::int64_t>(Chunk, melody - done) : Chunk;
            synth->renderFile(buffer.data(), static_cast<int>(count));
        }
        // The melody is written whole; after it, only up to the last frame still heard.
        const std::int64_t inMelody = std::clamp<std::int64_t>(melody - done, 0, count);
        ok = writeFrames(buffer.data(), inMelody);
        std::int64_t lastLoud = -1;
        for (std::int64_t i = inMelody * Channels; i < count * Channels; ++i) {
            if (std::abs(buffer[static_cast<std::size_t>(i)]) >= TailSilence)
                lastLoud = i / Channels;
        }
        const float *tail = buffer.data() + inMelody * Channels;
        if (lastLoud >= 0) {
            ok = ok &&
                 writeFrames(quiet.data(), static_cast<std::int64_t>(quiet.size()) / Channels) &&
                 writeFrames(tail, lastLoud + 1 - inMelody);
            quiet.assign(buffer.data() + (lastLoud + 1) * Channels,
                         buffer.data() + count * Channels);
        } else {
            quiet.insert(quiet.end(), tail,
                         static_cast<const float *>(buffer.data() + count * Channels));
        }
        done += count;
        count = 0;
        if (progress)
            progress(std::min(done, total), total);
        if (done >= melody &&
            (static_cast<std::int64_t>(quiet.size()) / Channels >= QuietFrames || done >= total))
            break;
    }

    if (!ok && outcome.why.empty())
        outcome.why = files->sf_strerror(file);
    const int closed = files->sf_close(file);
    if (virtualFile.failed) {
        outcome.result = RenderResult::cannotWrite;
        outcome.why.clear();
    } else if (cancel.load(std::memory_order_relaxed)) {
        outcome.result = RenderResult::cancelled;
    } else if (!ok || closed != 0) {
        outcome.result = RenderResult::failed;
        if (outcome.why.empty())
            outcome.why = files->sf_strerror(nullptr);
    } else {
        outcome.result = RenderResult::written;
        // The release ended before the most it could have lasted: the work is done.
        if (progress)
            progress(total, total);
    }
    return outcome;
}

} // namespace Audio
