// What the synthesizer makes of a key and of a playback, rendered into memory with the
// user's General MIDI SoundFont: no device and no server.
#include "AudioAnalysis.h"
#include "Engine.h"
#include "MidiLayout.h"
#include "Synth.h"
#include "Vocabulary.h"

#include <QTest>

#include <cmath>

using namespace Audio;
using namespace AudioAnalysis;

namespace {

constexpr double Seconds = SampleRate;

std::unique_ptr<Synth> loadSynth()
{
    std::string why;
    auto synth = Synth::Load(DefaultSoundFont(), why);
    if (!synth)
        qFatal("cannot load the SoundFont: %s", why.c_str());
    return synth;
}

// Renders on and returns the frames, left and right mixed.
std::vector<float> render(Synth &synth, double seconds)
{
    const int frames = static_cast<int>(seconds * Seconds);
    std::vector<float> stereo(static_cast<std::size_t>(frames) * Channels);
    // In uneven slices, as a server asks for them.
    for (int done = 0, slice = 100; done < frames; done += slice, slice = slice * 7 % 1013 + 1)
        synth.render(&stereo[static_cast<std::size_t>(done) * Channels],
                     std::min(slice, frames - done));
    std::vector<float> mono(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = stereo[2 * i] + stereo[2 * i + 1];
    return mono;
}

// Two renderings of the same events are the same to the bit, so the first frame in which
// they differ is where their events part.
long firstDifference(const std::vector<float> &a, const std::vector<float> &b)
{
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i])
            return static_cast<long>(i);
    }
    return -1;
}

double rms(const std::vector<float> &samples, long from, long length)
{
    double sum = 0;
    for (long i = from; i < from + length; ++i)
        sum += double(samples[std::size_t(i)]) * samples[std::size_t(i)];
    return std::sqrt(sum / double(length));
}

// Whether the strongest partial is one of the note's first harmonics.
bool soundsAt(const std::vector<float> &samples, long from, int note)
{
    return AudioAnalysis::soundsAt(samples, from, note, Seconds);
}

QString describe(const std::vector<float> &samples, long from, int note)
{
    return QString("strongest %1 Hz for note %2 (%3 Hz)")
        .arg(strongestFrequency(samples, from, Seconds))
        .arg(note)
        .arg(frequencyOf(note));
}

constexpr long Block = 64; // events fall on the synthesizer's block boundaries

} // namespace

class SoundTest : public QObject {
    Q_OBJECT

private slots:
    void keySoundsAtItsPitchForItsLength_data();
    void keySoundsAtItsPitchForItsLength();
    void keyStruckAgainLastsItsOwnLength();
    void chosenProgramReachesTheSynthesizer_data();
    void chosenProgramReachesTheSynthesizer();
    void playbackPlaysTheSavedBytesInOrder_data();
    void playbackPlaysTheSavedBytesInOrder();
    void stoppedPlaybackFallsSilentAndKeysSoundOn();
    void missingSoundFontSaysWhy();
};

void SoundTest::keySoundsAtItsPitchForItsLength_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("ticks");
    QTest::newRow("ド, a sixteenth") << 0 << 4;
    QTest::newRow("ミ, a quarter") << 2 << 16;
    QTest::newRow("ソ, a whole note") << 4 << 64;
    QTest::newRow("ド↑, an eighth") << 7 << 8;
}

// The note starts at once, sounds at its pitch, and is let go exactly one length later:
// until then it renders as the same note held on, after that it no longer does.
void SoundTest::keySoundsAtItsPitchForItsLength()
{
    QFETCH(int, key);
    QFETCH(int, ticks);
    const int note = KeyTable[static_cast<std::size_t>(key)].note;
    const long start = 10 * Block;

    auto synth = loadSynth();
    auto held = loadSynth();
    auto rendered = render(*synth, double(start) / Seconds);
    auto reference = render(*held, double(start) / Seconds);
    QCOMPARE(firstAbove(rendered, 0), -1L);

    synth->playNote(static_cast<std::uint8_t>(note), 0, static_cast<std::uint8_t>(ticks));
    held->playNote(static_cast<std::uint8_t>(note), 0, 255);
    const auto after = render(*synth, 2.5);
    const auto heldOn = render(*held, 2.5);
    rendered.insert(rendered.end(), after.begin(), after.end());
    reference.insert(reference.end(), heldOn.begin(), heldOn.end());

    // The SoundFont's piano starts with a few milliseconds of silence of its own.
    const long onset = firstAbove(rendered, 0);
    QVERIFY2(onset >= start && onset < start + long(0.010 * Seconds),
             qPrintable(QString::number(onset)));
    QVERIFY2(soundsAt(rendered, onset, note), qPrintable(describe(rendered, onset, note)));

    const long release = start + FramesOf(ticks);
    const long letGo = firstDifference(rendered, reference);
    QVERIFY2(letGo >= release && letGo < release + Block,
             qPrintable(QString("let go at %1, due at %2").arg(letGo).arg(release)));
    QCOMPARE(FramesOf(16), long(0.5 * Seconds));
}

// Struck again while it sounds, a note starts afresh and lasts its own length: the end of
// the first stroke must not cut the second short.
void SoundTest::keyStruckAgainLastsItsOwnLength()
{
    const long again = long(0.25 * Seconds) / Block * Block;
    auto twice = loadSynth();
    auto reference = loadSynth();
    for (Synth *synth : {twice.get(), reference.get()}) {
        synth->playNote(64, 0, 16);
        render(*synth, double(again) / Seconds);
    }
    twice->playNote(64, 0, 16);
    reference->playNote(64, 0, 255);
    const auto rendered = render(*twice, 1.5);
    const auto heldOn = render(*reference, 1.5);

    const long letGo = firstDifference(rendered, heldOn);
    QVERIFY2(letGo >= FramesOf(16) && letGo < FramesOf(16) + Block,
             qPrintable(QString("let go %1 frames after the second stroke").arg(letGo)));
}

void SoundTest::chosenProgramReachesTheSynthesizer_data()
{
    QTest::addColumn<int>("program");
    QTest::newRow("AcousticGrandPiano") << 0;
    QTest::newRow("Violin") << 40;
    QTest::newRow("Flute") << 73;
}

void SoundTest::chosenProgramReachesTheSynthesizer()
{
    QFETCH(int, program);
    auto synth = loadSynth();
    auto piano = loadSynth();
    synth->playNote(67, static_cast<std::int16_t>(program), 16);
    piano->playNote(67, 0, 16);
    QCOMPARE(synth->keyProgram(), program);
    const auto rendered = render(*synth, 0.5);
    const auto pianoRendered = render(*piano, 0.5);
    const long onset = firstAbove(rendered, 0);
    QVERIFY(onset >= 0);
    QVERIFY2(soundsAt(rendered, onset, 67), qPrintable(describe(rendered, onset, 67)));
    QCOMPARE(firstDifference(rendered, pianoRendered) == -1, program == 0);
}

void SoundTest::playbackPlaysTheSavedBytesInOrder_data()
{
    QTest::addColumn<double>("before");
    QTest::newRow("on a fresh synthesizer") << 0.0;
    // Started part-way through one of FluidSynth's blocks, after keys have sounded.
    QTest::newRow("after a while, mid-block") << 1.0003;
}

// The playback is the file that would be saved, played by FluidSynth's own MIDI player:
// its notes come in order, one eighth (0.25 s at 120 beats a minute) apart.
void SoundTest::playbackPlaysTheSavedBytesInOrder()
{
    QFETCH(double, before);
    const std::vector<std::uint8_t> notes{60, 64, 67, 72, 62};
    auto synth = loadSynth();
    if (before > 0) {
        synth->playNote(69, 0, 8);
        render(*synth, before);
        QVERIFY(synth->framesRendered() % Block != 0);
    }
    const long start = synth->framesRendered();
    std::vector<std::pair<int, long>> heard;
    long ended = -1;
    synth->onPlaybackNote = [&](int index) {
        heard.emplace_back(index, synth->framesRendered() - start);
    };
    synth->onPlaybackEnd = [&] {
        ended = synth->framesRendered() - start;
    };

    synth->play(MidiLayout::FileBytes(notes, 8, 0));
    QVERIFY(synth->playing());
    const auto rendered = render(*synth, 2.0);

    QCOMPARE(long(heard.size()), long(notes.size()));
    // The player rounds its clock to the nearest tick, so a note may come half a tick early.
    const long slack = FramesOf(1) / 2 + Block;
    for (std::size_t k = 0; k < notes.size(); ++k) {
        QCOMPARE(heard[k].first, int(k));
        const long due = long(k) * FramesOf(8);
        QVERIFY2(
            std::abs(heard[k].second - due) <= slack,
            qPrintable(QString("note %1 at %2, due at %3").arg(k).arg(heard[k].second).arg(due)));
        // Judged in the middle of each note, when only it sounds.
        const long middle = heard[k].second + FramesOf(8) / 8;
        QVERIFY2(soundsAt(rendered, middle, notes[k]),
                 qPrintable(describe(rendered, middle, notes[k])));
    }
    // The file ends one note length after its last note.
    QVERIFY2(std::abs(ended - long(notes.size() + 1) * FramesOf(8)) <= slack,
             qPrintable(QString::number(ended)));
    QVERIFY(!synth->playing());
}

// Stopped, the playback's notes end at once, while a key's note on the same pitch sounds on
// to its own end.
void SoundTest::stoppedPlaybackFallsSilentAndKeysSoundOn()
{
    const auto melody = MidiLayout::FileBytes(std::vector<std::uint8_t>(8, 60), 16, 0);
    auto stopped = loadSynth();
    auto playingOn = loadSynth();
    auto keyAlone = loadSynth();
    for (Synth *synth : {stopped.get(), playingOn.get()}) {
        synth->play(melody);
        render(*synth, 0.3);
    }
    render(*keyAlone, 0.3);
    for (Synth *synth : {stopped.get(), playingOn.get(), keyAlone.get()}) {
        synth->playNote(60, 0, 64); // the same note as the playback's, struck by a key
        render(*synth, 0.1);
    }
    stopped->stop();
    QVERIFY(!stopped->playing());

    const auto key = render(*keyAlone, 2.0);
    const auto leftOf = [&key](Synth &synth) {
        auto samples = render(synth, 2.0);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] -= key[i];
        return samples;
    };
    const auto afterStop = leftOf(*stopped);
    const auto unstopped = leftOf(*playingOn);
    const long from = long(0.05 * Seconds), window = long(0.2 * Seconds);
    QVERIFY2(rms(afterStop, from, window) < 0.05 * rms(unstopped, from, window),
             qPrintable(QString("%1 left after the stop, %2 without it")
                            .arg(rms(afterStop, from, window))
                            .arg(rms(unstopped, from, window))));
    QVERIFY(rms(key, from, window) > 0.01);
}

void SoundTest::missingSoundFontSaysWhy()
{
    std::string why;
    QVERIFY(!Synth::Load("/nonexistent/default-GM.sf2", why));
    QCOMPARE(QString::fromStdString(why),
             QString("no General MIDI SoundFont at /nonexistent/default-GM.sf2"));
}

QTEST_APPLESS_MAIN(SoundTest)
#include "sound_test.moc"
