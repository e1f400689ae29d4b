#pragma once

// Writing the melody as an audio file, for the window and the command line: what stops it
// before any work, the work itself into a temporary file that replaces the old one only
// when complete, and a face that runs it on a thread of its own.

#include "AudioFile.h"
#include "Melody.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The melody as it was when the user asked for the file.
struct AudioRequest {
    std::string path; // in the file system's own encoding
    Audio::FileType type = Audio::FileType::wav;
    Melody melody;
};

enum class AudioWriteResult { written, cancelled, failed };

struct AudioWriteOutcome {
    AudioWriteResult result = AudioWriteResult::failed;
    QString why;        // one sentence for the user, when failed
    std::string reason; // the system's or a library's words, when there are any
};

// Why there is nothing to render with, or an empty string. Cheap: it loads nothing.
QString SoundFontProblem(const std::string &soundFont);
// Why the file could not be written whole (its type's limit, the disk's free space), told
// before the work rather than after an hour of it; an empty string when it fits.
QString LimitProblem(const AudioRequest &request);

// Writes the file on the caller's thread; progress is told between blocks of the work.
AudioWriteOutcome WriteAudioFile(const AudioRequest &request, const std::string &soundFont,
                                 const std::atomic<bool> &cancel,
                                 const std::function<void(double fraction)> &progress = {});

// "残り約1分20秒", for a progress dialog.
QString TimeLeftText(int seconds);

class AudioWriter : public QObject {
    Q_OBJECT

public:
    explicit AudioWriter(std::string soundFont, QObject *parent = nullptr);
    ~AudioWriter() override; // cancels the work and waits for it: within moments

    const std::string &soundFont() const { return m_soundFont; }
    bool busy() const { return m_thread.joinable(); }

    // Starts the work unless some is under way.
    void start(AudioRequest request);
    // Stops the work at once; finished() then tells it was cancelled.
    void cancel();

signals:
    // Per mille done, and about how many seconds are left (-1 while unknown).
    void progressed(int perMille, int secondsLeft);
    void finished(AudioWriteResult result, const QString &why);

private:
    void join();

    const std::string m_soundFont;
    std::atomic<bool> m_cancel{false};
    std::thread m_thread;
};
