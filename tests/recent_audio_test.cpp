// The audio kept of what went to the server, and a key spliced into it, on buffers made up
// for the purpose: no synthesizer and no server. Beside the ring, each test keeps what the
// server would play, so that what the ring holds can be checked frame by frame.
#include "RecentAudio.h"

#include <QTest>

#include <cmath>
#include <numbers>

using Audio::Channels;
using Audio::RecentAudio;

namespace {

using Samples = std::vector<float>; // interleaved

float frameOf(const Samples &samples, long frame, int channel)
{
    return samples[static_cast<std::size_t>(frame * Channels + channel)];
}

long framesIn(const Samples &samples)
{
    return static_cast<long>(samples.size()) / Channels;
}

// Noise of its own for each seed, the same on every run, with every frame unlike the next:
// a sample read from a frame next to the right one tells.
Samples noise(long frames, unsigned seed)
{
    Samples samples(static_cast<std::size_t>(frames * Channels));
    std::uint32_t state = seed * 2654435761u + 1;
    for (float &sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<float>(state >> 8) / float(1 << 24) * 1.6f - 0.8f;
    }
    return samples;
}

// A note at the frequency from the phase, the right channel a little softer than the left.
Samples sine(long frames, double hertz, double phase, float amplitude)
{
    Samples samples(static_cast<std::size_t>(frames * Channels));
    for (long i = 0; i < frames; ++i) {
        const double value = std::sin(phase + 2 * std::numbers::pi * hertz * double(i) / 44100);
        samples[std::size_t(i * Channels)] = amplitude * float(value);
        samples[std::size_t(i * Channels + 1)] = 0.8f * amplitude * float(value);
    }
    return samples;
}

// The ring and what the server would play, written alike.
struct Written {
    RecentAudio recent;
    Samples played;

    // In uneven slices, as the server asks for them.
    void append(const Samples &samples)
    {
        for (long done = 0, slice = 100; done < framesIn(samples);
             done += slice, slice = slice * 7 % 1013 + 1) {
            const long frames = std::min(slice, framesIn(samples) - done);
            recent.append(&samples[std::size_t(done * Channels)], int(frames));
            played.insert(played.end(), samples.begin() + done * Channels,
                          samples.begin() + (done + frames) * Channels);
        }
    }
    // Returns what went to the server in place of the last frames.
    Samples splice(Samples samples)
    {
        recent.splice(samples.data(), int(framesIn(samples)));
        played.resize(played.size() - samples.size());
        played.insert(played.end(), samples.begin(), samples.end());
        return samples;
    }
    void clear()
    {
        recent.clear();
        std::fill(played.begin(), played.end(), 0.0f);
    }

    // The first frame back at which the ring holds other than what was played; 0 for none.
    int firstUnlikePlayed() const
    {
        const long held = std::min<long>(RecentAudio::Frames, framesIn(played));
        for (int back = 1; back <= held; ++back) {
            for (int c = 0; c < Channels; ++c) {
                if (recent.at(back, c) != frameOf(played, framesIn(played) - back, c))
                    return back;
            }
        }
        return 0;
    }
};

Samples concatenated(std::initializer_list<Samples> parts)
{
    Samples all;
    for (const Samples &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Frames of one level in both channels, or of two.
Samples level(long frames, float left, float right)
{
    Samples samples(static_cast<std::size_t>(frames * Channels));
    for (long i = 0; i < frames; ++i) {
        samples[std::size_t(i * Channels)] = left;
        samples[std::size_t(i * Channels + 1)] = right;
    }
    return samples;
}
Samples level(long frames, float both)
{
    return level(frames, both, both);
}

struct Step {
    bool splice; // or appended
    Samples samples;
};
using Steps = std::vector<Step>;

constexpr float Loud = 0.5f;

} // namespace

Q_DECLARE_METATYPE(Steps)

class RecentAudioTest : public QObject {
    Q_OBJECT

private slots:
    void holdsTheLastFramesWrittenAcrossTheRingsEnd_data();
    void holdsTheLastFramesWrittenAcrossTheRingsEnd();
    void spliceReplacesTheQueuedFramesFadingInOverThem_data();
    void spliceReplacesTheQueuedFramesFadingInOverThem();
    void spliceHasNoStepAtTheSeam_data();
    void spliceHasNoStepAtTheSeam();
    void countsTheInaudibleFramesAtTheEnd_data();
    void countsTheInaudibleFramesAtTheEnd();
};

void RecentAudioTest::holdsTheLastFramesWrittenAcrossTheRingsEnd_data()
{
    QTest::addColumn<long>("frames");
    QTest::newRow("less than the ring holds") << 1000L;
    QTest::newRow("as much as the ring holds") << long(RecentAudio::Frames);
    QTest::newRow("round the ring three times and more") << 3L * RecentAudio::Frames + 123;
}

void RecentAudioTest::holdsTheLastFramesWrittenAcrossTheRingsEnd()
{
    QFETCH(long, frames);
    Written written;
    written.append(noise(frames, 1));
    QCOMPARE(written.firstUnlikePlayed(), 0);
    // Before the first frame written, the ring holds silence.
    for (long back = frames + 1; back <= RecentAudio::Frames; ++back)
        QCOMPARE(written.recent.at(int(back), 0), 0.0f);
}

void RecentAudioTest::spliceReplacesTheQueuedFramesFadingInOverThem_data()
{
    QTest::addColumn<long>("before");
    QTest::addColumn<bool>("cleared");
    QTest::addColumn<long>("spliced");
    QTest::newRow("within the ring") << 2000L << false << 1000L;
    QTest::newRow("across the ring's end") << RecentAudio::Frames + 300L << false << 1000L;
    QTest::newRow("the shortest splice") << 3000L << false << long(RecentAudio::Crossfade);
    QTest::newRow("the whole ring") << 5000L << false << long(RecentAudio::Frames);
    // When queued silence was replaced, the splice fades in over silence, not over what
    // was written before it.
    QTest::newRow("after the ring was cleared") << 3000L << true << 1000L;
}

// The spliced frames go where the last ones written were, the first Crossfade of them
// faded in over the very frames they replace, and the ring holds what the server plays.
void RecentAudioTest::spliceReplacesTheQueuedFramesFadingInOverThem()
{
    QFETCH(long, before);
    QFETCH(bool, cleared);
    QFETCH(long, spliced);
    Written written;
    written.append(noise(before, 2));
    if (cleared) {
        written.clear();
        written.append(noise(200, 3));
    }
    const Samples replaced = written.played;
    const long seam = framesIn(replaced) - spliced;
    const Samples incoming = noise(spliced, 4);
    const Samples sent = written.splice(incoming);

    QCOMPARE(written.firstUnlikePlayed(), 0);
    QCOMPARE(framesIn(written.played), framesIn(replaced));
    for (long i = RecentAudio::Crossfade; i < spliced; ++i) {
        for (int c = 0; c < Channels; ++c)
            QCOMPARE(frameOf(sent, i, c), frameOf(incoming, i, c));
    }
    // How far each frame of the crossfade is from the old sound to the new: the same in
    // both channels, never back, from almost none of the new to almost all of it.
    double last = 0;
    for (long i = 0; i < RecentAudio::Crossfade; ++i) {
        std::optional<double> weight;
        for (int c = 0; c < Channels; ++c) {
            const double old = frameOf(replaced, seam + i, c);
            const double gap = frameOf(incoming, i, c) - old;
            if (std::abs(gap) < 0.05)
                continue;
            const double w = (frameOf(sent, i, c) - old) / gap;
            QVERIFY2(!weight || std::abs(*weight - w) < 1e-3,
                     qPrintable(QString("frame %1: %2 in one channel, %3 in the other")
                                    .arg(i)
                                    .arg(*weight)
                                    .arg(w)));
            weight = w;
        }
        if (!weight)
            continue;
        QVERIFY2(
            *weight > 0 && *weight < 1 && *weight >= last - 1e-3,
            qPrintable(
                QString("frame %1: %2 of the new sound, after %3").arg(i).arg(*weight).arg(last)));
        if (i < 2)
            QVERIFY2(*weight < 0.02, qPrintable(QString::number(*weight)));
        if (i >= RecentAudio::Crossfade - 2)
            QVERIFY2(*weight > 0.98, qPrintable(QString::number(*weight)));
        last = *weight;
    }

    // What follows goes after the spliced frames.
    written.append(noise(700, 5));
    QCOMPARE(written.firstUnlikePlayed(), 0);
}

void RecentAudioTest::spliceHasNoStepAtTheSeam_data()
{
    QTest::addColumn<Samples>("old");
    QTest::addColumn<Samples>("incoming");
    // A note that rings on skips ahead where the key goes in: at worst half a period.
    QTest::newRow("a note skips half a period")
        << sine(3000, 440, 0, Loud) << sine(1000, 440, std::numbers::pi, Loud);
    QTest::newRow("a loud note gives way to silence")
        << sine(3000, 110, 0, 2 * Loud) << level(1000, 0);
    QTest::newRow("silence gives way to a loud note")
        << level(3000, 0) << sine(1000, 110, std::numbers::pi / 2, 2 * Loud);
    QTest::newRow("one note gives way to another")
        << sine(3000, 523.25, 1, Loud) << sine(1000, 392, 2, Loud);
}

// Played through the seam, the sound moves no more from one frame to the next than the two
// sounds themselves do, and the fade from one to the other adds.
void RecentAudioTest::spliceHasNoStepAtTheSeam()
{
    QFETCH(Samples, old);
    QFETCH(Samples, incoming);
    Written written;
    written.append(old);
    written.splice(incoming);

    const auto largestStep = [](const Samples &samples, long from, long to, int channel) {
        float largest = 0;
        for (long i = from + 1; i < to; ++i)
            largest = std::max(
                largest, std::abs(frameOf(samples, i, channel) - frameOf(samples, i - 1, channel)));
        return largest;
    };
    const long seam = framesIn(old) - framesIn(incoming);
    for (int c = 0; c < Channels; ++c) {
        float apart = 0;
        for (long i = 0; i < framesIn(incoming); ++i)
            apart = std::max(apart, std::abs(frameOf(incoming, i, c) - frameOf(old, seam + i, c)));
        const float bound = std::max(largestStep(old, 0, framesIn(old), c),
                                     largestStep(incoming, 0, framesIn(incoming), c)) +
                            apart / RecentAudio::Crossfade * 1.01f;
        const float step =
            largestStep(written.played, seam - 10, seam + 2 * RecentAudio::Crossfade, c);
        QVERIFY2(step <= bound,
                 qPrintable(QString("channel %1: a step of %2 at the seam, at most %3")
                                .arg(c)
                                .arg(step)
                                .arg(bound)));
    }
}

void RecentAudioTest::countsTheInaudibleFramesAtTheEnd_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<long>("inaudible");
    const float quiet = Audio::Inaudible;
    QTest::newRow("nothing yet") << Steps{} << 0L;
    QTest::newRow("a note that died away in its block")
        << Steps{{false, concatenated({level(100, Loud), level(300, 0)})}} << 300L;
    QTest::newRow("silence on over the next blocks")
        << Steps{{false, concatenated({level(100, Loud), level(50, 0)})},
                 {false, level(70, quiet)},
                 {false, level(30, -quiet)}}
        << 150L;
    QTest::newRow("heard in the right channel only")
        << Steps{{false, concatenated({level(10, 0), level(1, 0, -2 * quiet), level(5, 0)})}} << 5L;
    QTest::newRow("heard in the left channel of the last frame")
        << Steps{{false, concatenated({level(10, 0), level(1, 2 * quiet, 0)})}} << 0L;
    QTest::newRow("a note spliced over silence")
        << Steps{{false, concatenated({level(10, Loud), level(1000, 0)})},
                 {true, concatenated({level(200, 0), level(1, Loud), level(299, 0)})}}
        << 299L;
    QTest::newRow("silence spliced over silence")
        << Steps{{false, concatenated({level(10, Loud), level(1000, 0)})}, {true, level(500, 0)}}
        << 1000L;
}

void RecentAudioTest::countsTheInaudibleFramesAtTheEnd()
{
    QFETCH(Steps, steps);
    QFETCH(long, inaudible);
    Written written;
    for (const Step &step : steps) {
        if (step.splice)
            written.splice(step.samples);
        else
            written.append(step.samples);
    }
    QCOMPARE(long(written.recent.inaudibleFrames()), inaudible);
}

QTEST_APPLESS_MAIN(RecentAudioTest)
#include "recent_audio_test.moc"
