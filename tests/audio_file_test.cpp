// The melody written as an audio file, read back with libsndfile: what each type holds,
// that the lossless ones are the offline rendering itself, and that no failure or cancel
// ever leaves a half-written file or loses the earlier one.
#include "AudioAnalysis.h"
#include "AudioWriter.h"
#include "Engine.h"
#include "MidiLayout.h"
#include "ReleaseTail.h"
#include "Synth.h"
#include "Vocabulary.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sndfile.h>
#include <sys/resource.h>

using namespace AudioAnalysis;

namespace {

struct ReadBack {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<float> mono; // left and right mixed
    std::vector<short> pcm;  // interleaved, for the lossless types
};

ReadBack readBack(const QString &path)
{
    ReadBack file;
    SF_INFO info{};
    SNDFILE *sf = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!sf)
        return file;
    file.rate = info.samplerate;
    file.channels = info.channels;
    file.format = info.format;
    std::vector<float> stereo(static_cast<std::size_t>(info.frames * info.channels));
    stereo.resize(
        static_cast<std::size_t>(sf_readf_float(sf, stereo.data(), info.frames) * info.channels));
    sf_seek(sf, 0, SEEK_SET);
    file.pcm.resize(stereo.size());
    file.pcm.resize(
        static_cast<std::size_t>(sf_readf_short(sf, file.pcm.data(), info.frames) * info.channels));
    sf_close(sf);
    for (std::size_t i = 0; i + 1 < stereo.size(); i += 2)
        file.mono.push_back(stereo[i] + stereo[i + 1]);
    return file;
}

// ド ミ ソ ド↑ ラ: neighbours far apart, so that each slot tells its own note.
const std::vector<std::uint8_t> Tune{60, 64, 67, 72, 69};
constexpr std::uint8_t Eighth = 8;

AudioRequest request(const QString &path, Audio::FileType type,
                     std::vector<std::uint8_t> notes = Tune, std::uint8_t ticks = Eighth)
{
    return {QFile::encodeName(path).toStdString(), type, Melody{std::move(notes), ticks, 0}};
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

const QByteArray Earlier = "the earlier file, which must survive";

// Interleaved frames of one level in each channel.
std::vector<float> frames(long count, float left, float right)
{
    std::vector<float> samples;
    for (long i = 0; i < count; ++i)
        samples.insert(samples.end(), {left, right});
    return samples;
}
std::vector<float> frames(long count, float level)
{
    return frames(count, level, level);
}
std::vector<float> joined(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

using Blocks = std::vector<std::vector<float>>;

} // namespace

Q_DECLARE_METATYPE(Blocks)

class AudioFileTest : public QObject {
    Q_OBJECT

private slots:
    void eachTypeHoldsTheMelody_data();
    void eachTypeHoldsTheMelody();
    void losslessFilesAreTheRenderingItself_data();
    void losslessFilesAreTheRenderingItself();
    void failuresKeepTheEarlierFile_data();
    void failuresKeepTheEarlierFile();
    void fullDiskPartWay();
    void cancelStopsAtOnce();
    void replacesAFileThatExists();
    void limitsAreToldBeforeTheWork();
    void writerWorksOnItsOwnThread();
    void fileTypeFollowsTheName_data();
    void fileTypeFollowsTheName();
    void releaseEndsAtItsLastFrameHeard_data();
    void releaseEndsAtItsLastFrameHeard();
    void releaseStopsAtAFailedWrite();
};

void AudioFileTest::eachTypeHoldsTheMelody_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("format");
    // Lossy coders start a little late and end on a whole frame of their own.
    QTest::addColumn<double>("slack");
    QTest::newRow("WAV") << "wav" << int(Audio::FileType::wav) << 44100
                         << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 0.0;
    QTest::newRow("FLAC") << "flac" << int(Audio::FileType::flac) << 44100
                          << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << 0.0;
    QTest::newRow("Ogg Vorbis") << "ogg" << int(Audio::FileType::vorbis) << 44100
                                << (SF_FORMAT_OGG | SF_FORMAT_VORBIS) << 0.03;
    QTest::newRow("Opus") << "opus" << int(Audio::FileType::opus) << 48000
                          << (SF_FORMAT_OGG | SF_FORMAT_OPUS) << 0.03;
    QTest::newRow("MP3") << "mp3" << int(Audio::FileType::mp3) << 44100
                         << (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III) << 0.06;
}

// The notes in order at their pitches, an eighth (0.25 s) apart from the first frame on,
// then the release until it has died away, and no more.
void AudioFileTest::eachTypeHoldsTheMelody()
{
    QFETCH(QString, extension);
    QFETCH(int, type);
    QFETCH(int, rate);
    QFETCH(int, format);
    QFETCH(double, slack);
    QTemporaryDir dir;
    const QString path = dir.filePath("melody." + extension);
    const auto fileType = static_cast<Audio::FileType>(type);
    const std::atomic<bool> cancel{false};
    const auto outcome = WriteAudioFile(request(path, fileType), Audio::DefaultSoundFont(), cancel);
    QCOMPARE(outcome.result, AudioWriteResult::written);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"melody." + extension});

    const ReadBack file = readBack(path);
    QCOMPARE(file.rate, rate);
    QCOMPARE(file.channels, 2);
    QCOMPARE(file.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), format);

    // The font's piano begins with a few milliseconds of silence of its own.
    const long onset = firstAbove(file.mono, 0);
    QVERIFY2(onset >= 0 && onset < long((0.010 + slack) * rate),
             qPrintable(QString::number(onset)));
    const double slot = 0.25 * rate;
    for (std::size_t i = 0; i < Tune.size(); ++i) {
        const long from = long(double(i) * slot + 0.03 * rate + slack * rate);
        QVERIFY2(soundsAt(file.mono, from, Tune[i], rate),
                 qPrintable(QString("note %1: strongest %2 Hz, not a harmonic of %3 Hz")
                                .arg(i)
                                .arg(strongestFrequency(file.mono, from, rate))
                                .arg(frequencyOf(Tune[i]))));
    }

    // After the last note the release goes on, and the file ends as it falls silent.
    const long melodyEnd = long(double(Tune.size()) * slot);
    const long frames = long(file.mono.size());
    const long lastHeard = lastAbove(file.mono, Audio::TailSilence);
    QVERIFY2(
        lastHeard > melodyEnd + long(0.1 * rate),
        qPrintable(QString("heard until %1, melody ends at %2").arg(lastHeard).arg(melodyEnd)));
    QVERIFY2(frames - lastHeard <= long(slack * rate) + 1,
             qPrintable(QString("%1 frames after the last heard one").arg(frames - lastHeard)));
    QVERIFY(frames < melodyEnd + long(Audio::MaxTailSeconds * rate) + long(slack * rate));

    // The size checked before the work is an upper bound of what was written.
    const auto bound =
        Audio::MaxFileBytes(fileType, melodyEnd + long(Audio::MaxTailSeconds * rate), rate);
    QVERIFY2(QFileInfo(path).size() <= bound,
             qPrintable(QString("%1 bytes, bound %2").arg(QFileInfo(path).size()).arg(bound)));
}

void AudioFileTest::losslessFilesAreTheRenderingItself_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("program");
    QTest::addColumn<int>("ticks");
    QTest::newRow("WAV, piano, eighths") << "wav" << int(Audio::FileType::wav) << 0 << 8;
    QTest::newRow("FLAC, Violin, quarters") << "flac" << int(Audio::FileType::flac) << 40 << 16;
}

// Sample for sample what the synthesizer renders of the same bytes from the first note on,
// as playback would play them.
void AudioFileTest::losslessFilesAreTheRenderingItself()
{
    QFETCH(QString, extension);
    QFETCH(int, type);
    QFETCH(int, program);
    QFETCH(int, ticks);
    QTemporaryDir dir;
    const QString path = dir.filePath("melody." + extension);
    AudioRequest asked =
        request(path, static_cast<Audio::FileType>(type), Tune, static_cast<std::uint8_t>(ticks));
    asked.melody.program = static_cast<std::int16_t>(program);
    const std::atomic<bool> cancel{false};
    QCOMPARE(WriteAudioFile(asked, Audio::DefaultSoundFont(), cancel).result,
             AudioWriteResult::written);
    const ReadBack file = readBack(path);
    QVERIFY(!file.pcm.empty());

    std::string why;
    auto synth = Audio::Synth::Load(Audio::DefaultSoundFont(), why);
    QVERIFY2(synth, why.c_str());
    bool started = false;
    synth->onPlaybackNote = [&started](int) {
        started = true;
    };
    synth->play(
        MidiLayout::FileBytes(Tune, static_cast<std::uint8_t>(ticks), asked.melody.program));
    std::vector<float> rendered(file.pcm.size());
    do
        synth->render(rendered.data(), 64);
    while (!started && synth->framesRendered() < 44100);
    QVERIFY(started);
    synth->render(rendered.data() + 128, int(rendered.size() / 2 - 64));

    for (std::size_t i = 0; i < file.pcm.size(); ++i) {
        const auto expected = short(std::lrint(std::clamp(rendered[i], -1.0f, 1.0f) * 32767.0f));
        if (file.pcm[i] != expected)
            QFAIL(qPrintable(QString("sample %1 of %2 is %3, rendered %4")
                                 .arg(i)
                                 .arg(file.pcm.size())
                                 .arg(file.pcm[i])
                                 .arg(expected)));
    }
}

void AudioFileTest::failuresKeepTheEarlierFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("why");
    QTest::addColumn<bool>("limitFileSize");
    QTest::newRow("a directory in the way") << "in the way"
                                            << "音声ファイルが作成出来ません。" << false;
    QTest::newRow("no such directory") << "missing/melody.wav"
                                       << "音声ファイルが作成出来ません。" << false;
    // A real fault part-way: the file may grow no more than its first block.
    QTest::newRow("a file-size limit part-way") << "melody.wav"
                                                << "音声ファイルの書き込みに失敗しました。" << true;
}

// The earlier file stays as it was and no temporary is left; the sentence says what failed.
void AudioFileTest::failuresKeepTheEarlierFile()
{
    QFETCH(QString, name);
    QFETCH(QString, why);
    QFETCH(bool, limitFileSize);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (name == "in the way")
        QVERIFY(QDir(dir.path()).mkdir(name));
    else if (!name.contains('/')) {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write(Earlier) == Earlier.size());
    }
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    rlimit saved{};
    if (limitFileSize) {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        rlimit limit = saved;
        limit.rlim_cur = 64 * 1024;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
    }
    const std::atomic<bool> cancel{false};
    const auto outcome =
        WriteAudioFile(request(path, Audio::FileType::wav), Audio::DefaultSoundFont(), cancel);
    if (limitFileSize)
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &saved) == 0);

    QCOMPARE(outcome.result, AudioWriteResult::failed);
    QCOMPARE(outcome.why, why);
    QVERIFY(!outcome.reason.empty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    if (!name.contains('/') && name != "in the way")
        QCOMPARE(contents(path), Earlier);
}

// A disk that fills part-way: run by CTest in a mount namespace of its own, over a small
// tmpfs that it names in PIROLUNE_SMALL_DISK.
void AudioFileTest::fullDiskPartWay()
{
    const QString disk = qEnvironmentVariable("PIROLUNE_SMALL_DISK");
    if (disk.isEmpty())
        QSKIP("needs a small file system: the audio_file_full_disk_test entry gives it one");
    const QString path = disk + "/melody.wav";
    {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write(Earlier) == Earlier.size());
    }
    // Four seconds of WAV are some 700 kB: more than the disk holds.
    const auto asked = request(path, Audio::FileType::wav, {60, 62, 64, 65}, 32);
    QVERIFY(LimitProblem(asked).startsWith("ディスクの空きが足りません"));

    const std::atomic<bool> cancel{false};
    const auto outcome = WriteAudioFile(asked, Audio::DefaultSoundFont(), cancel);
    QCOMPARE(outcome.result, AudioWriteResult::failed);
    QCOMPARE(outcome.why, QString("音声ファイルの書き込みに失敗しました。"));
    QCOMPARE(outcome.reason, std::string(std::strerror(ENOSPC)));
    QCOMPARE(QDir(disk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"melody.wav"});
    QCOMPARE(contents(path), Earlier);
}

// Cancel is seen before the next block: no progress after it, the earlier file kept, no
// temporary left.
void AudioFileTest::cancelStopsAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("melody.flac");
    {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write(Earlier) == Earlier.size());
    }
    std::atomic<bool> cancel{false};
    int callsAfterCancel = 0;
    double cancelledAt = 0;
    const std::vector<std::uint8_t> whole(40, 60); // forty whole notes: 80 s
    const auto outcome = WriteAudioFile(request(path, Audio::FileType::flac, whole, 64),
                                        Audio::DefaultSoundFont(), cancel, [&](double fraction) {
                                            if (cancel)
                                                ++callsAfterCancel;
                                            else if (fraction > 0.3) {
                                                cancelledAt = fraction;
                                                cancel = true;
                                            }
                                        });
    QCOMPARE(outcome.result, AudioWriteResult::cancelled);
    QVERIFY(cancelledAt > 0.3 && cancelledAt < 0.4);
    QCOMPARE(callsAfterCancel, 0);
    QVERIFY(outcome.why.isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"melody.flac"});
    QCOMPARE(contents(path), Earlier);
}

void AudioFileTest::replacesAFileThatExists()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("melody.mp3");
    {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write(Earlier) == Earlier.size());
        QVERIFY(earlier.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    }
    const std::atomic<bool> cancel{false};
    QCOMPARE(WriteAudioFile(request(path, Audio::FileType::mp3), Audio::DefaultSoundFont(), cancel)
                 .result,
             AudioWriteResult::written);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"melody.mp3"});
    QCOMPARE(readBack(path).rate, 44100);
    const auto modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                          QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFile(path).permissions() & modeBits,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

void AudioFileTest::limitsAreToldBeforeTheWork()
{
    QTemporaryDir dir;
    // The longest melody of the longest notes fits a WAV file: 5.6 hours are 3.5 GB.
    const std::vector<std::uint8_t> longest(10001, 60);
    const auto asked = request(dir.filePath("long.wav"), Audio::FileType::wav, longest, 64);
    const std::int64_t frames = Audio::MelodyFrames(longest.size(), 64, 44100);
    QCOMPARE(frames, std::int64_t(10001) * 2 * 44100);
    QVERIFY(Audio::MaxFileBytes(Audio::FileType::wav, frames, 44100) < Audio::MaxWavBytes);
    const QString problem = LimitProblem(asked);
    QVERIFY2(problem.isEmpty() || problem.startsWith("ディスクの空きが足りません"),
             qPrintable(problem));

    // Compressed types are bounded by their coders' highest rates, far below WAV's size.
    for (auto type : {Audio::FileType::vorbis, Audio::FileType::opus, Audio::FileType::mp3})
        QVERIFY(Audio::MaxFileBytes(type, frames, 44100) <
                Audio::MaxFileBytes(Audio::FileType::wav, frames, 44100) / 2);

    QVERIFY(SoundFontProblem(Audio::DefaultSoundFont()).isEmpty());
    const QString missing = SoundFontProblem(dir.filePath("none.sf2").toStdString());
    QVERIFY(missing.contains("SoundFont"));
    QVERIFY(missing.contains(dir.filePath("none.sf2")));
}

// Progress and the end come as queued signals on the thread that started it; destroyed
// while it works, the writer cancels and leaves nothing behind.
void AudioFileTest::writerWorksOnItsOwnThread()
{
    QTemporaryDir dir;
    {
        AudioWriter writer(Audio::DefaultSoundFont());
        QSignalSpy progressed(&writer, &AudioWriter::progressed);
        QSignalSpy finished(&writer, &AudioWriter::finished);
        writer.start(request(dir.filePath("melody.wav"), Audio::FileType::wav));
        QVERIFY(writer.busy());
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].value<AudioWriteResult>(), AudioWriteResult::written);
        QVERIFY(!writer.busy());
        QVERIFY(!progressed.isEmpty());
        QCOMPARE(progressed.last()[0].toInt(), 1000);
    }
    {
        AudioWriter writer(Audio::DefaultSoundFont());
        writer.start(request(dir.filePath("long.wav"), Audio::FileType::wav,
                             std::vector<std::uint8_t>(3000, 60), 64));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"melody.wav"});
}

void AudioFileTest::fileTypeFollowsTheName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type"); // -1 for none
    QTest::newRow("wav") << "/a/test.wav" << int(Audio::FileType::wav);
    QTest::newRow("upper case") << "SONG.FLAC" << int(Audio::FileType::flac);
    QTest::newRow("ogg") << "x.ogg" << int(Audio::FileType::vorbis);
    QTest::newRow("oga") << "x.oga" << int(Audio::FileType::vorbis);
    QTest::newRow("opus") << "x.opus" << int(Audio::FileType::opus);
    QTest::newRow("mp3") << "曲.mp3" << int(Audio::FileType::mp3);
    QTest::newRow("midi") << "test.mid" << -1;
    QTest::newRow("none") << "wav" << -1;
    QTest::newRow("dot in the directory") << "/a.wav/song" << -1;
}

void AudioFileTest::fileTypeFollowsTheName()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    const auto found = Audio::FileTypeOfName(name.toStdString());
    QCOMPARE(found ? int(*found) : -1, type);
}

void AudioFileTest::releaseEndsAtItsLastFrameHeard_data()
{
    QTest::addColumn<Blocks>("blocks");
    QTest::addColumn<long>("written");
    QTest::addColumn<long>("quiet");
    constexpr float Heard = Audio::TailSilence;
    constexpr float Unheard = 0.99f * Audio::TailSilence;
    QTest::newRow("dies away within a block")
        << Blocks{joined({frames(100, 0.5f), frames(50, Unheard)})} << 100L << 50L;
    // A quiet moment that a louder frame follows is part of the sound, not its end.
    QTest::newRow("quiet across blocks, then heard again")
        << Blocks{joined({frames(10, -0.5f), frames(30, 0)}), frames(20, -Unheard),
                  joined({frames(5, Heard), frames(7, 0)})}
        << 65L << 7L;
    QTest::newRow("never heard") << Blocks{frames(40, Unheard), frames(40, 0)} << 0L << 80L;
    QTest::newRow("heard in the right channel only")
        << Blocks{joined({frames(3, 0), frames(1, 0, -Heard), frames(2, Unheard)})} << 4L << 2L;
    QTest::newRow("heard in the last frame") << Blocks{frames(8, 0), frames(6, 0.1f)} << 14L << 0L;
    QTest::newRow("an empty block") << Blocks{frames(5, 0.5f), {}, frames(3, 0)} << 5L << 3L;
}

// What is written is what was added, in order, cut after the last frame still heard; the
// quiet frames after it are held back and counted.
void AudioFileTest::releaseEndsAtItsLastFrameHeard()
{
    QFETCH(Blocks, blocks);
    QFETCH(long, written);
    QFETCH(long, quiet);
    std::vector<float> out;
    Audio::ReleaseTail release([&out](const float *interleaved, std::int64_t count) {
        out.insert(out.end(), interleaved, interleaved + count * Audio::Channels);
        return true;
    });
    std::vector<float> added;
    for (const auto &block : blocks) {
        QVERIFY(release.add(block.data(), long(block.size()) / Audio::Channels));
        added.insert(added.end(), block.begin(), block.end());
    }
    QCOMPARE(long(out.size()) / Audio::Channels, written);
    QVERIFY(std::equal(out.begin(), out.end(), added.begin()));
    QCOMPARE(long(release.quietFrames()), quiet);
}

// A write that fails is told at once; holding quiet frames back writes nothing to fail.
void AudioFileTest::releaseStopsAtAFailedWrite()
{
    int writes = 0;
    Audio::ReleaseTail release([&writes](const float *, std::int64_t) {
        ++writes;
        return false;
    });
    const auto quiet = frames(10, 0);
    const auto heard = frames(10, 0.5f);
    QVERIFY(release.add(quiet.data(), 10));
    QCOMPARE(writes, 0);
    QVERIFY(!release.add(heard.data(), 10));
    QCOMPARE(writes, 1);
}

QTEST_GUILESS_MAIN(AudioFileTest)
#include "audio_file_test.moc"
