#pragma once

// Notes as they are sung: blocks of samples in, one note out for each steadily held pitch,
// at its start. Plain C++ over aubio (its YIN-FFT pitch, with YIN's own confidence beside
// it, and its onsets), so that it runs the same on a server's stream and on rendered audio.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Listen {

struct AubioLibrary;

// A note heard: its pitch as a fractional MIDI number, and the sample it began at.
struct HeardNote {
    double pitch = 0;
    std::int64_t startFrame = 0;
    std::int64_t heardFrame = 0; // where it had been held long enough to count
};

// What is heard now, for the meter and the name of the note.
struct Reading {
    double levelDb = -120;
    bool voiced = false;
    double pitch = 0; // when voiced
};

class NoteTracker {
public:
    static constexpr int SampleRate = 44100;
    static constexpr int Hop = 256;      // 5.8 ms: the step of every judgement
    static constexpr int Window = 2048;  // a man's low C needs this much to be read right
    static constexpr double HoldSeconds = 0.080; // a steady pitch counts after this long

    // Null, and why, when aubio cannot be had.
    static std::unique_ptr<NoteTracker> Make(std::string &why);
    ~NoteTracker();

    // Any number of samples, mono, at SampleRate; the notes that began to count in them.
    std::vector<HeardNote> feed(std::span<const float> samples);
    const Reading &reading() const { return m_reading; }
    std::int64_t frames() const { return m_frames; }

    // While quiet, nothing heard counts, nor does a note that sounded then and goes on
    // after: it is the program's own sound.
    void setQuiet(bool quiet);

private:
    explicit NoteTracker(const AubioLibrary &aubio);
    void step(std::vector<HeardNote> &heard);
    bool sungAgain(double levelDb);
    void endNote();

    struct Objects;
    const AubioLibrary &m_aubio;
    std::unique_ptr<Objects> m_objects;
    std::vector<float> m_block; // what is left of a hop
    std::vector<float> m_recent; // the last few hops, for the level
    std::int64_t m_frames = 0;
    std::int64_t m_hops = 0;
    Reading m_reading;
    bool m_quiet = false;
    std::int64_t m_quietUntilHop = -1; // notes that began before this are the program's

    // The run of steady pitch being heard, and the note it last gave.
    std::vector<double> m_run;
    std::int64_t m_runStart = 0;
    bool m_runCounted = false;
    std::vector<double> m_away; // readings off the run's pitch, which may start another
    std::int64_t m_awayStart = 0;
    int m_unvoicedHops = 1000;
    std::int64_t m_onsetHop = -1000;
    bool m_noteOn = false;
    double m_notePitch = 0;
    // The level of the note being sung, where a note sung again shows.
    double m_notePeakDb = -1000;
    double m_peakDb = 0;     // what the dip fell from
    double m_fellFromDb = 0; // the level just before it, which it comes back near
    double m_floorDb = 0;
    std::array<double, 14> m_levels{}; // the level over the last 80 ms
    bool m_inDip = false;
    int m_dipHops = 0;
    std::int64_t m_dipStartHop = 0;
    // The run of exact zeros going on, the hop it began in, and the hop the last run short
    // enough to be a loss of the capture's began in.
    std::int64_t m_zeroFrames = 0;
    std::int64_t m_zerosFromHop = 0;
    std::int64_t m_dropoutFromHop = -1000;

};

} // namespace Listen
