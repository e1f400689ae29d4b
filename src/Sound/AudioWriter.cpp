/*
 * Checks whether a melody can become an audio file, writes it, and runs that work on a worker
 * thread. WriteAudioFile() hands the engine a sink over a temporary file and commits it only after
 * a complete render, so each earlier return leaves the old file in place. AudioWriter calls it
 * from its thread and posts progress and the outcome back through Qt's event queue. The two sides
 * share the atomic cancel flag, and a joinable thread is what marks the writer as busy.
 */
#include "AudioWriter.h"

#include "FileSystem.h"
#include "MidiLayout.h"
#include "OutputFile.h"

#include <QFileInfo>

#include <chrono>
#include <cmath>

namespace {

// The engine's sink, over the file that is put in place only when complete.
class OutputFileSink : public Audio::ByteSink {
public:
    // Keeps only a reference, so the file must outlive the sink.
    explicit OutputFileSink(API::OutputFile &file)
        : m_file(file)
    {}
    bool write(const void *bytes, std::int64_t count) override
    {
        return m_file.write(
            {static_cast<const std::uint8_t *>(bytes), static_cast<std::size_t>(count)});
    }
    bool seek(std::int64_t offset) override { return m_file.seek(offset); }

private:
    API::OutputFile &m_file;
};

QString megabytes(std::int64_t bytes)
{
    // Rounds up, so a small need never reads as zero: 1 byte gives 1 MB, 1.5 MB gives 2 MB.
    return QString::number(std::ceil(double(bytes) / (1024 * 1024)), 'f', 0) +
           QStringLiteral(" MB");
}

} // namespace

QString SoundFontProblem(const std::string &soundFont)
{
    const QFileInfo font(QFile::decodeName(QByteArray::fromStdString(soundFont)));
    if (font.isFile() && font.isReadable())
        return {};
    return QStringLiteral("音声を作るための SoundFont がありません（%1）。\n"
                          "General MIDI の SoundFont（例: fluid-soundfont-gm）を入れてください。")
        .arg(font.filePath());
}

QString LimitProblem(const AudioRequest &request)
{
    const int rate = Audio::SampleRateOf(request.type);
    // The size is bounded from the longest possible release, so a melody close to a limit may be
    // turned down although its real file would have fitted.
    const std::int64_t frames =
        Audio::MostFrames(request.melody.notes.size(), request.melody.lengthTicks, rate);
    const std::int64_t bytes = Audio::MaxFileBytes(request.type, frames, rate);
    if (request.type == Audio::FileType::wav && bytes > Audio::MaxWavBytes) {
        return QStringLiteral(
                   "このメロディーは WAV ファイルの上限（4 GiB）に収まりません（約 %1）。"
                   "FLAC など他の形式を選んでください。")
            .arg(megabytes(bytes));
    }
    // When the free space cannot be learned, the check is skipped rather than blocking the work.
    const auto free = API::FreeBytesBeside(request.path);
    if (free && bytes > *free) {
        return QStringLiteral("ディスクの空きが足りません（必要 最大 %1、空き %2）。")
            .arg(megabytes(bytes), megabytes(*free));
    }
    return {};
}

AudioWriteOutcome WriteAudioFile(const AudioRequest &request, const std::string &soundFont,
                                 const std::atomic<bool> &cancel,
                                 const std::function<void(double fraction)> &progress)
{
    API::OutputFile file;
    if (!file.create(request.path))
        return {AudioWriteResult::failed, QStringLiteral("音声ファイルが作成出来ません。"),
                file.errorText()};

    OutputFileSink sink(file);
    Audio::RenderJob job{MidiLayout::FileBytes(request.melody.notes, request.melody.lengthTicks,
                                               request.melody.program),
                         request.melody.notes.size(), request.melody.lengthTicks, request.type,
                         soundFont};
    const auto rendered =
        Audio::RenderAudioFile(job, sink, cancel, [&](std::int64_t done, std::int64_t total) {
            // The total is the most frames there can be, so a sound that dies away early may
            // finish with the fraction still below 1.
            if (progress)
                progress(double(done) / double(total));
        });
    // Dropping the file without commit() leaves the old one and removes the temporary.
    switch (rendered.result) {
    case Audio::RenderResult::written:
        break;
    case Audio::RenderResult::cancelled:
        return {AudioWriteResult::cancelled, {}, {}};
    case Audio::RenderResult::noSynth:
        return {AudioWriteResult::failed, QStringLiteral("音声を作るシンセサイザーが使えません。"),
                rendered.why};
    case Audio::RenderResult::cannotWrite:
        return {AudioWriteResult::failed, QStringLiteral("音声ファイルの書き込みに失敗しました。"),
                file.errorText()};
    case Audio::RenderResult::failed:
        return {AudioWriteResult::failed, QStringLiteral("音声ファイルを作れませんでした。"),
                rendered.why};
    }
    if (!file.commit())
        return {AudioWriteResult::failed, QStringLiteral("音声ファイルの書き込みに失敗しました。"),
                file.errorText()};
    return {AudioWriteResult::written, {}, {}};
}

QString TimeLeftText(int seconds)
{
    if (seconds < 0)
        return QStringLiteral("残り時間を計っています…");
    if (seconds < 60)
        return QStringLiteral("残り約%1秒").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("残り約%1分%2秒").arg(seconds / 60).arg(seconds % 60);
    // Seconds are dropped from an hour up: 3725 gives 1 hour and 125 / 60 = 2 minutes.
    return QStringLiteral("残り約%1時間%2分").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

AudioWriter::AudioWriter(std::string soundFont, QObject *parent)
    : QObject(parent)
    , m_soundFont(std::move(soundFont))
{}

AudioWriter::~AudioWriter()
{
    // Must come before join(), which would otherwise wait for the whole render.
    m_cancel = true;
    join();
}

void AudioWriter::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void AudioWriter::start(AudioRequest request)
{
    // Still busy after the work ends, until the queued call below has joined the thread; a request
    // made in between is ignored.
    if (busy())
        return;
    // Cleared before the thread exists, so that an earlier cancel cannot stop the new work.
    m_cancel = false;
    m_thread = std::thread([this, request = std::move(request)] {
        using Clock = std::chrono::steady_clock;
        const auto begun = Clock::now();
        auto told = begun;
        const auto outcome = WriteAudioFile(request, m_soundFont, m_cancel, [&](double fraction) {
            // A few times a second is enough for a person and keeps the window's queue short.
            const auto now = Clock::now();
            // The final report, at fraction 1, passes however recent the last one was.
            if (now - told < std::chrono::milliseconds(100) && fraction < 1)
                return;
            told = now;
            const double elapsed = std::chrono::duration<double>(now - begun).count();
            // Assumes a steady pace: 20 s spent at 0.25 gives 20 / 0.25 - 20 = 60 s left. Very
            // early figures would swing wildly, so they are told as unknown.
            const int left = fraction > 0.001 && elapsed > 0.3
                                 ? static_cast<int>(std::lround(elapsed / fraction - elapsed))
                                 : -1;
            const int perMille = static_cast<int>(fraction * 1000);
            QMetaObject::invokeMethod(
                this, [this, perMille, left] { emit progressed(perMille, left); },
                Qt::QueuedConnection);
        });
        if (outcome.result == AudioWriteResult::failed)
            qWarning("Cannot write %s: %s", request.path.c_str(), outcome.reason.c_str());
        // Queued to this object's thread, because a thread cannot join itself. Joining before the
        // signal makes busy() false inside its slots.
        QMetaObject::invokeMethod(
            this,
            [this, outcome] {
                // The thread has ended or is about to: one may start anew from the slot.
                join();
                emit finished(outcome.result, outcome.why);
            },
            Qt::QueuedConnection);
    });
}

void AudioWriter::cancel()
{
    m_cancel = true;
}
