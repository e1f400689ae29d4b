#include "NoteTracker.h"

#include "Aubio.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

namespace Listen {

namespace {

constexpr double HopSeconds = double(NoteTracker::Hop) / NoteTracker::SampleRate;
constexpr int HoldHops = int(NoteTracker::HoldSeconds / HopSeconds + 0.999);
// Quieter than this is silence, whatever its pitch.
constexpr double SilenceDb = -50;
// YIN's confidence on a sung note is 0.8 and above; breath and noise stay far below.
constexpr double Confident = 0.7;
constexpr double Following = 0.5;
// A voice, a recorder or a whistle: from a man's low E to well above a whistle's top.
constexpr double LowestPitch = 38;
constexpr double HighestPitch = 100;
// Vibrato and wavering stay within this of the run's pitch; a step goes beyond it.
constexpr double Steady = 0.7;
// Held notes this far apart, with nothing between them, are two: a step, less what a
// choir's reading of its own pitch wanders.
constexpr double Step = 0.8;
// A held pitch has moved less than this over the last readings of the time it is counted
// in, however it came there. A run still moving after a glide's time is vibrato.
constexpr double Resting = 0.3;
constexpr int RestingHops = 8;
constexpr int LongestGlideHops = HoldHops + 4;
// Readings off the pitch for this long are a new pitch, not an octave slip of one frame.
constexpr int AwayHops = 3;
// A gap in the voice this short is the same note going on.
constexpr int GapHops = int(0.050 / HopSeconds);
// A note sung again falls from the level it had this far and comes back near it, either
// for long or as deep as a pause: a choir's own layers dip as deep for 60 ms, a whistle's
// tremolo for 30. A release under the next note falls and does not come back.
constexpr double DipDb = 9;
constexpr double RecoveredDb = 4;
constexpr int DipHops = int(0.075 / HopSeconds);
constexpr double DeepDipDb = 18;
// And it falls quickly, by this much in the last 80 ms, and comes back within 300 ms: a
// long note fading over hundreds of milliseconds, as a breath or a swell does, and
// swelling back, is the same note. A note already this far below its peak has faded, and
// what it has come to is the level a dip falls from.
constexpr double QuickFallDb = 6;
constexpr double FadedDb = 8;
constexpr int LongestDipHops = int(0.300 / HopSeconds);
// A busy server loses a stretch of the stream now and then and hands over exact zeros in
// its place, which no voice or room gives for more than a moment: a dip they make is the
// capture's, not a note sung again. A pause between two notes, even a quick one, is longer.
constexpr int DropoutMinFrames = NoteTracker::SampleRate / 1000;
constexpr int DropoutMaxFrames = NoteTracker::SampleRate / 50;
// The level is read over this many hops, so that it dips until the zeros have left them.
constexpr int LevelHops = 4;
constexpr int OnsetApartHops = int(0.150 / HopSeconds);
// The program's sound dies away for this long after it ends.
constexpr int QuietHops = int(0.050 / HopSeconds);

// The pitch moved by whole octaves to where it is Steady of the other, if it can be.
double octaveFolded(double pitch, double other)
{
    const double octaves = std::round((pitch - other) / 12);
    const double folded = pitch - 12 * octaves;
    return std::abs(folded - other) <= Steady ? folded : pitch;
}

double median(std::vector<double> values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

struct NoteTracker::Objects {
    const AubioLibrary &aubio;
    aubio_pitch_t *pitch = nullptr;      // yinfft: the pitch
    aubio_pitch_t *confidence = nullptr; // yin: whether there is one
    aubio_onset_t *onset = nullptr;
    fvec_t *input = nullptr;
    fvec_t *output = nullptr;

    explicit Objects(const AubioLibrary &aubio)
        : aubio(aubio)
    {
        pitch = aubio.new_aubio_pitch("yinfft", Window, Hop, SampleRate);
        confidence = aubio.new_aubio_pitch("yinfast", Window, Hop, SampleRate);
        onset = aubio.new_aubio_onset("hfc", 1024, Hop, SampleRate);
        input = aubio.new_fvec(Hop);
        output = aubio.new_fvec(1);
        if (!pitch || !confidence || !onset || !input || !output)
            return;
        aubio.aubio_pitch_set_unit(pitch, "midi");
        aubio.aubio_pitch_set_silence(pitch, SilenceDb);
        aubio.aubio_pitch_set_silence(confidence, SilenceDb);
        aubio.aubio_onset_set_silence(onset, SilenceDb);
        aubio.aubio_onset_set_threshold(onset, 0.3);
        aubio.aubio_onset_set_minioi_ms(onset, 150);
    }
    ~Objects()
    {
        if (pitch)
            aubio.del_aubio_pitch(pitch);
        if (confidence)
            aubio.del_aubio_pitch(confidence);
        if (onset)
            aubio.del_aubio_onset(onset);
        if (input)
            aubio.del_fvec(input);
        if (output)
            aubio.del_fvec(output);
    }
    bool made() const { return pitch && confidence && onset && input && output; }
};

std::unique_ptr<NoteTracker> NoteTracker::Make(std::string &why)
{
    const AubioLibrary *aubio = OpenAubio(why);
    if (!aubio)
        return nullptr;
    std::unique_ptr<NoteTracker> tracker(new NoteTracker(*aubio));
    if (!tracker->m_objects->made()) {
        why = "aubio could not set up its pitch and onset detection";
        return nullptr;
    }
    return tracker;
}

NoteTracker::NoteTracker(const AubioLibrary &aubio)
    : m_aubio(aubio)
    , m_objects(std::make_unique<Objects>(aubio))
{
    m_block.reserve(Hop);
    m_levels.fill(-120);
}

NoteTracker::~NoteTracker() = default;

void NoteTracker::setQuiet(bool quiet)
{
    m_quiet = quiet;
}

std::vector<HeardNote> NoteTracker::feed(std::span<const float> samples)
{
    std::vector<HeardNote> heard;
    for (float sample : samples) {
        m_block.push_back(sample);
        if (m_block.size() == Hop) {
            step(heard);
            m_block.clear();
        }
    }
    m_frames += static_cast<std::int64_t>(samples.size());
    return heard;
}

void NoteTracker::step(std::vector<HeardNote> &heard)
{
    const AubioLibrary &aubio = m_aubio;
    std::copy(m_block.begin(), m_block.end(), m_objects->input->data);

    for (float sample : m_block) {
        if (sample == 0.0f) {
            if (m_zeroFrames++ == 0)
                m_zerosFromHop = m_hops;
            continue;
        }
        if (m_zeroFrames >= DropoutMinFrames && m_zeroFrames <= DropoutMaxFrames)
            m_dropoutFromHop = m_zerosFromHop;
        m_zeroFrames = 0;
    }

    // The level over the last four hops, long enough for a low voice's period.
    m_recent.insert(m_recent.end(), m_block.begin(), m_block.end());
    if (m_recent.size() > LevelHops * Hop)
        m_recent.erase(m_recent.begin(), m_recent.end() - LevelHops * Hop);
    double energy = 0;
    for (float sample : m_recent)
        energy += double(sample) * sample;
    const double levelDb = 10 * std::log10(energy / double(m_recent.size()) + 1e-12);

    aubio.aubio_pitch_do(m_objects->pitch, m_objects->input, m_objects->output);
    const double read = m_objects->output->data[0];
    aubio.aubio_pitch_do(m_objects->confidence, m_objects->input, m_objects->output);
    const double confidence = aubio.aubio_pitch_get_confidence(m_objects->confidence);
    aubio.aubio_onset_do(m_objects->onset, m_objects->input, m_objects->output);
    // Onsets keep apart by as long as a quick note lasts: a sample's own attack wavers.
    const bool hfc = m_objects->output->data[0] > 0;
    const bool onset = hfc && m_hops - m_onsetHop >= OnsetApartHops;
    if (onset)
        m_onsetHop = m_hops;
    const bool dipped = m_noteOn && sungAgain(levelDb);
    m_levels[std::size_t(m_hops) % m_levels.size()] = levelDb;

    const std::int64_t hop = m_hops++;
    // The run's pitch, read once a hop: it holds until the run is cleared below, and a
    // cleared run is not asked for it.
    const double runPitch = m_run.empty() ? 0.0 : median(m_run);
    // A pitch already followed goes on with less confidence: a low choir is breathy.
    const bool following = !m_run.empty() && confidence >= Following &&
                           std::abs(octaveFolded(read, runPitch) - runPitch) <= Steady;
    const bool voiced = levelDb > SilenceDb && (confidence >= Confident || following) &&
                        read >= LowestPitch && read <= HighestPitch;
    m_reading = {levelDb, voiced, voiced ? read : 0.0};

    if (m_quiet)
        m_quietUntilHop = hop + QuietHops;

    // An onset may start a note of another pitch, whose run should begin there; only a
    // dip and a return make the same pitch a new note, whose run begins there. A run of
    // another pitch begun in the dip goes on: it began with its own note.
    const bool sameRun =
        !m_run.empty() && std::abs(octaveFolded(runPitch, m_notePitch) - m_notePitch) < Step;
    if (dipped)
        endNote();
    if (onset || (dipped && sameRun)) {
        m_run.clear();
        m_away.clear();
    }
    if (!voiced) {
        m_run.clear();
        m_away.clear();
        if (++m_unvoicedHops > GapHops)
            endNote();
        return;
    }
    if (m_unvoicedHops > GapHops)
        m_onsetHop = hop; // a voice out of silence begins a note just as an onset does
    m_unvoicedHops = 0;

    // An octave slip is the same note: the keys fold octaves anyway.
    const double pitch = m_run.empty() ? read : octaveFolded(read, runPitch);
    if (m_run.empty()) {
        m_run.push_back(pitch);
        m_runStart = hop;
        m_runCounted = false;
    } else if (std::abs(pitch - runPitch) > Steady) {
        if (m_away.empty())
            m_awayStart = hop;
        m_away.push_back(pitch);
        if (int(m_away.size()) < AwayHops)
            return;
        // A pitch of its own: a step, a glide's next part, or a new note.
        m_run.swap(m_away);
        m_away.clear();
        m_runStart = m_awayStart;
        m_runCounted = false;
    } else {
        m_away.clear();
        m_run.push_back(pitch);
    }

    if (m_runCounted || int(m_run.size()) < HoldHops)
        return;
    // A glide is within reach of its run's pitch all along, but it is not held until it
    // has come to rest: its middle would be a semitone's step read as the note before.
    // Only the last readings need be at rest, since an attack scoops up into its pitch.
    const auto last = std::span(m_run).last(RestingHops);
    const auto medianOf = [](std::span<const double> part) {
        return median({part.begin(), part.end()});
    };
    const double moved = medianOf(last.last(3)) - medianOf(last.first(3));
    if (std::abs(moved) > Resting && int(m_run.size()) < LongestGlideHops)
        return;
    m_runCounted = true;
    const double held = medianOf(last);
    // The same note wavering back, with no new onset, goes on.
    if (m_noteOn && std::abs(octaveFolded(held, m_notePitch) - m_notePitch) < Step)
        return;
    endNote();
    m_noteOn = true;
    m_notePitch = held;
    if (m_runStart <= m_quietUntilHop)
        return;
    heard.push_back({held, m_runStart * Hop, (hop + 1) * Hop});
}

bool NoteTracker::sungAgain(double levelDb)
{
    // Out of the level the note had into a dip long enough, then back up near where it
    // fell from.
    m_notePeakDb = std::max(m_notePeakDb, levelDb);
    if (!m_inDip) {
        const double lately = *std::max_element(m_levels.begin(), m_levels.end());
        const double fromDb = lately >= m_notePeakDb - FadedDb ? m_notePeakDb : lately;
        if (levelDb < fromDb - DipDb && levelDb < lately - QuickFallDb) {
            m_inDip = true;
            m_peakDb = fromDb;
            m_fellFromDb = lately;
            m_floorDb = levelDb;
            m_dipHops = 0;
            m_dipStartHop = m_hops;
        }
        return false;
    }
    ++m_dipHops;
    m_floorDb = std::min(m_floorDb, levelDb);
    if (levelDb < m_fellFromDb - RecoveredDb)
        return false;
    m_inDip = false;
    // The dip began as zeros came into the level's window, and they ended soon enough. Zeros
    // that come later, in the quiet of a dip begun by the singer, leave it one: a fading tail
    // in 16 bits is zero for half of each period.
    if (m_dropoutFromHop >= m_dipStartHop - LevelHops && m_dropoutFromHop <= m_dipStartHop)
        return false;
    return m_dipHops <= LongestDipHops &&
           (m_dipHops >= DipHops || m_peakDb - m_floorDb >= DeepDipDb);
}

void NoteTracker::endNote()
{
    m_noteOn = false;
    m_inDip = false;
    m_notePeakDb = -1000;
}

} // namespace Listen
