#include "AudioFile.h"

#include "FileName.h"
#include "Libraries.h"
#include "ReleaseTail.h"
#include "Synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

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

// The file that libsndfile writes through the sink, closed at the latest when it goes.
class SoundFile {
public:
    SoundFile(const FileLibrary &files, ByteSink &sink)
        : m_files(files)
        , m_virtualFile{&sink}
    {}
    ~SoundFile() { close(); }
    SoundFile(const SoundFile &) = delete;
    SoundFile &operator=(const SoundFile &) = delete;

    bool open(FileType type, int rate)
    {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = Channels;
        info.format = FormatOf(type);
        m_pcm16 = IsPcm16(type);
        m_file = m_files.sf_open_virtual(&m_io, SFM_WRITE, &info, &m_virtualFile);
        // A loud chord must not wrap around to the other extreme.
        if (m_file)
            m_files.sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return m_file != nullptr;
    }

    bool write(const float *frames, std::int64_t count)
    {
        if (!m_pcm16)
            return m_files.sf_writef_float(m_file, frames, count) == count;
        m_pcm.resize(static_cast<std::size_t>(count * Channels));
        for (std::size_t i = 0; i < m_pcm.size(); ++i)
            m_pcm[i] = static_cast<std::int16_t>(
                std::lrint(std::clamp(frames[i], -1.0f, 1.0f) * 32767.0f));
        return m_files.sf_writef_short(m_file, m_pcm.data(), count) == count;
    }

    // Finishes the file, headers and last pages and all; false when that failed.
    bool close()
    {
        if (!m_file)
            return true;
        return m_files.sf_close(std::exchange(m_file, nullptr)) == 0;
    }

    // The sink failed, which is not the file library's fault, and says why itself.
    bool sinkFailed() const { return m_virtualFile.failed; }
    std::string error() const { return m_files.sf_strerror(m_file); }

private:
    const FileLibrary &m_files;
    VirtualFile m_virtualFile;
    SF_VIRTUAL_IO m_io{&VirtualFile::fileLength, &VirtualFile::seek, &VirtualFile::read,
                       &VirtualFile::write, &VirtualFile::tell};
    SNDFILE *m_file = nullptr;
    bool m_pcm16 = false;
    std::vector<std::int16_t> m_pcm;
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
    SoundFile file(*files, sink);
    if (!file.open(job.type, rate)) {
        outcome.result = file.sinkFailed() ? RenderResult::cannotWrite : RenderResult::failed;
        outcome.why = files->sf_strerror(nullptr);
        return outcome;
    }
    const auto write = [&](const float *frames, std::int64_t count) {
        if (count <= 0)
            return true;
        outcome.frames += count;
        return file.write(frames, count);
    };
    ReleaseTail release(write);

    bool started = job.noteCount == 0;
    synth->onPlaybackNote = [&started](int) {
        started = true;
    };
    synth->play(job.midiFile);

    const std::int64_t melody = MelodyFrames(job.noteCount, job.lengthTicks, rate);
    const std::int64_t total = MostFrames(job.noteCount, job.lengthTicks, rate);
    std::vector<float> buffer(static_cast<std::size_t>(Chunk) * Channels);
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
        ok = write(buffer.data(), inMelody) &&
             release.add(buffer.data() + inMelody * Channels, count - inMelody);
        done += count;
        count = 0;
        if (progress)
            progress(std::min(done, total), total);
        if (done >= melody && (release.quietFrames() >= QuietFrames || done >= total))
            break;
    }

    if (!ok && outcome.why.empty())
        outcome.why = file.error();
    const bool closed = file.close();
    if (file.sinkFailed()) {
        outcome.result = RenderResult::cannotWrite;
        outcome.why.clear();
    } else if (cancel.load(std::memory_order_relaxed)) {
        outcome.result = RenderResult::cancelled;
    } else if (!ok || !closed) {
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
