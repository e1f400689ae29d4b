#pragma once

// The rules of a melody the window can hold, whatever file it comes from: one voice, notes
// that keys play, one value of the five for all of them, one instrument, at most
// NoteSequence::MaxNotes notes, and no rest between two notes (rests before the first and
// after the last are dropped). Each reader turns its format's notes into calls here, note
// by note and in the order its format tells them, and keeps only what its format alone has:
// how time is written, ties, chords, parts.

#include "Melody.h"
#include "MelodyFault.h"
#include "NoteSequence.h"
#include "Vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// A time in a reader's own unit: units of which perQuarter make a quarter note.
struct Duration {
    std::int64_t units = 0;
    std::int64_t perQuarter = 1;
};

// The value of the five that lasts exactly duration, in the writer's ticks.
std::optional<std::uint8_t> ValueOf(Duration duration);
// The shortest value of the five that holds a sound this long.
std::optional<std::uint8_t> ValueHolding(Duration sound);

class MelodyBuilder {
public:
    void reserve(std::size_t notes) { m_melody.notes.reserve(notes); }

    // The note after the last one, unless it is too many or sounds a pitch no key plays.
    [[nodiscard]] std::optional<MelodyFault> add(int pitch);

    // The melody's voice is the first note's; note `number` must be in it.
    [[nodiscard]] std::optional<MelodyFault> voice(std::string_view voice, int number);
    // Whether voice is the melody's, or none is known yet.
    bool inVoice(std::string_view voice) const { return !m_hasVoice || voice == m_voice; }

    // Time passes in voice with no note of the melody sounding. Before the first note it is
    // dropped; after the last it is refused if another note follows (see follow).
    void rest(std::string_view voice);

    // Another note follows the last, which took duration: no rest may come between them,
    // and the last's value must be one of the five and the others' (one by one, as a score
    // tells them).
    [[nodiscard]] std::optional<MelodyFault> follow(Duration valueOfLast);
    // The last note took duration, and nothing follows it in the melody.
    [[nodiscard]] std::optional<MelodyFault> value(Duration valueOfLast);
    // The last note lasted duration, the same as those before it; which of the five that is
    // is asked only at finish, as a file that tells one length for all its notes does.
    [[nodiscard]] std::optional<MelodyFault> sameValue(Duration valueOfLast);
    // The last note is told only by its sound, which players and notation programs cut
    // short: it may fall short of the others' value but not pass it, and a lone note takes
    // the value that equals it or the shortest that holds it.
    [[nodiscard]] std::optional<MelodyFault> lastSounds(Duration sound);

    // An instrument the melody is played on; all must be one.
    void program(std::int16_t program);

    // Any fault left for the melody as a whole: two instruments, or no value found.
    [[nodiscard]] std::optional<MelodyFault> finish();
    // The melody, once finish has found no fault.
    Melody take() { return std::move(m_melody); }

    std::size_t count() const { return m_melody.notes.size(); }
    std::uint8_t lastNote() const { return m_melody.notes.back(); }

private:
    static constexpr int MaxPitch = 127;

    int lastNumber() const { return static_cast<int>(count()); }
    // Out of the way of the calls of every note, which rarely fail.
    [[gnu::cold]] static MelodyFault faultOf(MelodyProblem problem, int note = 0, int pitch = 0,
                                             bool shorter = false);
    static int compare(Duration a, Duration b);
    void takeVoice(std::string_view voice);

    Melody m_melody;
    bool m_hasVoice = false;
    std::string m_voice;
    bool m_restAfter = false;
    std::optional<Duration> m_value; // the notes' one value, as first told
    std::optional<std::uint8_t> m_ticks;
    std::optional<std::int16_t> m_program;
    bool m_severalPrograms = false;
};

// The calls of every note are defined here, so that a reader of many notes pays no call for
// them.

// Below zero when a is shorter than b. Times of one unit are compared as they stand, so
// that no time of a long file overflows; others are small enough to multiply out.
inline int MelodyBuilder::compare(Duration a, Duration b)
{
    std::int64_t left = a.units;
    std::int64_t right = b.units;
    if (a.perQuarter != b.perQuarter && (__builtin_mul_overflow(a.units, b.perQuarter, &left) ||
                                         __builtin_mul_overflow(b.units, a.perQuarter, &right))) {
        const long double l = static_cast<long double>(a.units) / a.perQuarter;
        const long double r = static_cast<long double>(b.units) / b.perQuarter;
        return l < r ? -1 : l > r ? 1 : 0;
    }
    return left < right ? -1 : left > right ? 1 : 0;
}

inline std::optional<MelodyFault> MelodyBuilder::add(int pitch)
{
    if (count() >= static_cast<std::size_t>(NoteSequence::MaxNotes))
        return faultOf(MelodyProblem::tooManyNotes);
    if (pitch < 0 || pitch > MaxPitch || CaptionOf(static_cast<std::uint8_t>(pitch)).empty())
        return faultOf(MelodyProblem::noKeyForPitch, lastNumber() + 1, pitch);
    m_melody.notes.push_back(static_cast<std::uint8_t>(pitch));
    return std::nullopt;
}

inline std::optional<MelodyFault> MelodyBuilder::voice(std::string_view voice, int number)
{
    if (!m_hasVoice) {
        takeVoice(voice);
        return std::nullopt;
    }
    if (voice != m_voice)
        return faultOf(MelodyProblem::severalVoices, number);
    return std::nullopt;
}

inline std::optional<MelodyFault> MelodyBuilder::sameValue(Duration valueOfLast)
{
    if (m_value && valueOfLast.units == m_value->units &&
        valueOfLast.perQuarter == m_value->perQuarter) [[likely]]
        return std::nullopt;
    if (!m_value) {
        m_value = valueOfLast;
        return std::nullopt;
    }
    const int order = compare(valueOfLast, *m_value);
    if (order == 0)
        return std::nullopt;
    return faultOf(MelodyProblem::unevenLength, lastNumber(), 0, order < 0);
}
