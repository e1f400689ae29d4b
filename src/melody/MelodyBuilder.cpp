/*
 * Judges the notes a reader tells one by one, collecting faults instead of stopping at the first.
 * Values and rests are charged to the latest note added, so follow must come before the add of the
 * next note. The first value accepted becomes the one the others are compared with, and finish,
 * called before take, settles what needs the whole melody.
 */
#include "MelodyBuilder.h"

#include "NoteSequence.h"
#include "Vocabulary.h"

namespace {

constexpr std::int64_t WriterTicksPerQuarter = TicksPerQuarter;
constexpr std::int64_t QuartersInWhole = 4;

} // namespace

void MelodyBuilder::fault(MelodyProblem problem, int note, int pitch, bool shorter,
                          Spelling spelling)
{
    m_faults.add({problem, note, pitch, shorter, spelling});
}

// A note past the most a window holds is counted but not kept, so that a file of very many
// notes costs no more memory than the largest melody.
void MelodyBuilder::unusualNote(int pitch, const Spelling &spelling)
{
    if (m_count > MaxKept) {
        fault(MelodyProblem::tooManyNotes);
        return;
    }
    // The range checks come first because the cast would wrap: pitch 300 would be looked up as 44.
    if (pitch < 0 || pitch > MaxPitch || spelling.microtone() ||
        CaptionOf(static_cast<std::uint8_t>(pitch)).empty())
        fault(MelodyProblem::noKeyForPitch, lastNumber(), pitch, false, spelling);
    m_melody.notes.push_back(static_cast<std::uint8_t>(std::clamp(pitch, 0, MaxPitch)));
}

// Past a whole note no value matches, and the bound keeps the products far from overflowing.
std::optional<std::uint8_t> ValueOf(Duration duration)
{
    // With 480 units per quarter, 240 units make 240 * 16 / 480 = 8 ticks, while 100 units leave a
    // remainder and match nothing.
    if (duration.units < 0 || duration.units > QuartersInWhole * duration.perQuarter ||
        duration.units * WriterTicksPerQuarter % duration.perQuarter != 0)
        return std::nullopt;
    const std::int64_t ticks = duration.units * WriterTicksPerQuarter / duration.perQuarter;
    for (const NoteLength &length : LengthTable) {
        if (length.ticks == ticks)
            return length.ticks;
    }
    return std::nullopt;
}

std::optional<std::uint8_t> ValueHolding(Duration sound)
{
    if (sound.units > QuartersInWhole * sound.perQuarter)
        return std::nullopt;
    for (const NoteLength &length : LengthTable) {
        // A value that is no whole number of the reader's units is skipped. The first that fits is
        // returned, so it is the shortest only while LengthTable runs from short to long.
        const std::int64_t scaled = std::int64_t{length.ticks} * sound.perQuarter;
        if (scaled % WriterTicksPerQuarter == 0 && sound.units * WriterTicksPerQuarter <= scaled)
            return length.ticks;
    }
    return std::nullopt;
}

void MelodyBuilder::takeVoice(std::string_view voice)
{
    m_hasVoice = true;
    m_voice = voice;
}

void MelodyBuilder::rest(std::string_view voice)
{
    // Only noted here: follow turns it into a fault, so a rest after the last note is dropped.
    if (count() > 0 && inVoice(voice))
        m_restAfter = true;
}

void MelodyBuilder::follow(std::optional<Duration> valueOfLast)
{
    if (m_restAfter) {
        fault(MelodyProblem::rest, lastNumber());
        m_restAfter = false;
    }
    if (valueOfLast)
        value(*valueOfLast);
    else
        unvalued();
}

void MelodyBuilder::value(Duration valueOfLast)
{
    // An unknown value returns before sameValue, so it is not made the measure for the other
    // notes.
    const auto ticks = ValueOf(valueOfLast);
    if (!ticks) {
        fault(MelodyProblem::unknownLength, lastNumber());
        return;
    }
    sameValue(valueOfLast);
    if (!m_ticks)
        m_ticks = ticks;
}

void MelodyBuilder::lastSounds(Duration sound)
{
    if (count() == 1 && !m_value) {
        // When no value holds the sound, m_ticks stays empty for finish to judge.
        m_ticks = ValueHolding(sound);
        return;
    }
    if (m_value && MelodyBuilder::compare(sound, *m_value) > 0)
        fault(MelodyProblem::unevenLength, lastNumber());
}

void MelodyBuilder::program(std::int16_t program)
{
    if (m_program && *m_program != program)
        m_severalPrograms = true;
    m_program = program;
}

void MelodyBuilder::finish()
{
    if (m_severalPrograms)
        fault(MelodyProblem::severalPrograms);
    // Needed when only sameValue was called, which records a duration without matching it to a
    // value.
    if (!m_ticks && m_value)
        m_ticks = ValueOf(*m_value);
    // A file whose notes were refused one by one for their values has told enough already.
    if (count() > 0 && !m_ticks && !m_unvalued && !m_faults.has(MelodyProblem::unknownLength))
        fault(MelodyProblem::unknownLength);
    m_melody.program = m_program.value_or(0);
    if (m_ticks)
        m_melody.lengthTicks = *m_ticks;
}
