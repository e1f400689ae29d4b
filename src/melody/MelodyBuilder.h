#pragma once

// The rules of a melody the window can hold, whatever file it comes from: one voice, notes
// that keys play, one value of the five for all of them, one instrument, at most
// NoteSequence::MaxNotes notes, and no rest between two notes (rests before the first and
// after the last are dropped). Each reader turns its format's notes into calls here, note
// by note and in the order its format tells them, and keeps only what its format alone has:
// how time is written, ties, chords, parts.

#include "FaultKinds.h"
#include "Melody.h"
#include "MelodyFault.h"
#include "NoteSequence.h"
#include "Vocabulary.h"

#include <algorithm>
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
    void reserve(std::size_t notes) { m_melody.notes.reserve(std::min(notes, MaxKept)); }

    // Each call below counts what breaks a rule among the faults and goes on, so that a file
    // is refused for every kind of fault it has at once; a note that breaks one still counts
    // among the notes, so that the later ones keep the numbers the user counts.

    // The note after the last one: too many, or a pitch no key plays (or a microtone, as
    // spelling tells).
    void add(int pitch, const Spelling &spelling = {});

    // The melody's voice is the first note's; note `number` must be in it. False when it is
    // not.
    bool voice(std::string_view voice, int number);
    // Whether voice is the melody's, or none is known yet.
    bool inVoice(std::string_view voice) const { return !m_hasVoice || voice == m_voice; }

    // Time passes in voice with no note of the melody sounding. Before the first note it is
    // dropped; after the last it is refused if another note follows (see follow).
    void rest(std::string_view voice);

    // Another note follows the last, which took valueOfLast (none when the reader has refused
    // its value for a reason of its own): no rest may come between them, and the last's
    // value must be one of the five and the others' (one by one, as a score tells them).
    void follow(std::optional<Duration> valueOfLast);
    // The reader refused the last note's value for a reason of its own (a dot, say), so
    // that no fault of the melody's values need be told for it.
    void unvalued() { m_unvalued = true; }
    // The last note took duration, and nothing follows it in the melody.
    void value(Duration valueOfLast);
    // The last note lasted duration, the same as those before it; which of the five that is
    // is asked only at finish, as a file that tells one length for all its notes does.
    void sameValue(Duration valueOfLast);
    // The last note is told only by its sound, which players and notation programs cut
    // short: it may fall short of the others' value but not pass it, and a lone note takes
    // the value that equals it or the shortest that holds it.
    void lastSounds(Duration sound);

    // An instrument the melody is played on; all must be one.
    void program(std::int16_t program);

    // Settles what is left for the melody as a whole: two instruments, or no value found.
    void finish();
    // Every kind of fault found, each with its first note and how many; none for a melody
    // that opens.
    const FaultKinds<MelodyFault> &faults() const { return m_faults; }
    // The melody, once finish has found no fault.
    Melody take() { return std::move(m_melody); }

    // The notes told so far, those refused included.
    std::size_t count() const { return m_count; }

private:
    static constexpr int MaxPitch = 127;
    static constexpr std::size_t MaxKept = static_cast<std::size_t>(NoteSequence::MaxNotes);

    int lastNumber() const { return static_cast<int>(m_count); }
    // Out of the way of the calls of every note, which rarely fail.
    [[gnu::cold]] void fault(MelodyProblem problem, int note = 0, int pitch = 0,
                             bool shorter = false, Spelling spelling = {});
    [[gnu::cold]] void unusualNote(int pitch, const Spelling &spelling);
    static int compare(Duration a, Duration b);
    void takeVoice(std::string_view voice);

    Melody m_melody;
    std::size_t m_count = 0;
    FaultKinds<MelodyFault> m_faults;
    bool m_hasVoice = false;
    std::string m_voice;
    bool m_restAfter = false;
    bool m_unvalued = false;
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

inline void MelodyBuilder::add(int pitch, const Spelling &spelling)
{
    ++m_count;
    if (m_count > MaxKept || pitch < 0 || pitch > MaxPitch || spelling.microtone() ||
        CaptionOf(static_cast<std::uint8_t>(pitch)).empty()) [[unlikely]]
        return unusualNote(pitch, spelling);
    m_melody.notes.push_back(static_cast<std::uint8_t>(pitch));
}

inline bool MelodyBuilder::voice(std::string_view voice, int number)
{
    if (!m_hasVoice) {
        takeVoice(voice);
        return true;
    }
    if (voice != m_voice) {
        fault(MelodyProblem::severalVoices, number);
        return false;
    }
    return true;
}

inline void MelodyBuilder::sameValue(Duration valueOfLast)
{
    if (m_value && valueOfLast.units == m_value->units &&
        valueOfLast.perQuarter == m_value->perQuarter) [[likely]]
        return;
    if (!m_value) {
        m_value = valueOfLast;
        return;
    }
    const int order = compare(valueOfLast, *m_value);
    if (order != 0)
        fault(MelodyProblem::unevenLength, lastNumber(), 0, order < 0);
}
