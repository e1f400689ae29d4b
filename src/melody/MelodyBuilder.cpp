#include "MelodyBuilder.h"

#include "NoteSequence.h"
#include "Vocabulary.h"

namespace {

constexpr std::int64_t WriterTicksPerQuarter = 16;
constexpr std::int64_t QuartersInWhole = 4;
constexpr int MaxPitch = 127;

MelodyFault faultOf(MelodyProblem problem, int note = 0)
{
    MelodyFault fault;
    fault.problem = problem;
    fault.note = note;
    return fault;
}

// Below zero when a is shorter than b. Times of one unit are compared as they stand, so
// that no time of a long file overflows; others are small enough to multiply out.
int compare(Duration a, Duration b)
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

} // namespace

// Past a whole note no value matches, and the bound keeps the products far from overflowing.
std::optional<std::uint8_t> ValueOf(Duration duration)
{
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
        const std::int64_t scaled = std::int64_t{length.ticks} * sound.perQuarter;
        if (scaled % WriterTicksPerQuarter == 0 && sound.units * WriterTicksPerQuarter <= scaled)
            return length.ticks;
    }
    return std::nullopt;
}

std::optional<MelodyFault> MelodyBuilder::add(int pitch)
{
    if (count() >= static_cast<std::size_t>(NoteSequence::MaxNotes))
        return faultOf(MelodyProblem::tooManyNotes);
    if (pitch < 0 || pitch > MaxPitch || CaptionOf(static_cast<std::uint8_t>(pitch)).empty()) {
        MelodyFault fault = faultOf(MelodyProblem::noKeyForPitch, lastNumber() + 1);
        fault.pitch = pitch;
        return fault;
    }
    m_melody.notes.push_back(static_cast<std::uint8_t>(pitch));
    return std::nullopt;
}

std::optional<MelodyFault> MelodyBuilder::voice(std::string_view voice, int number)
{
    if (!m_hasVoice) {
        m_hasVoice = true;
        m_voice = voice;
        return std::nullopt;
    }
    if (voice != m_voice)
        return faultOf(MelodyProblem::severalVoices, number);
    return std::nullopt;
}

void MelodyBuilder::rest(std::string_view voice)
{
    if (count() > 0 && inVoice(voice))
        m_restAfter = true;
}

std::optional<MelodyFault> MelodyBuilder::follow(Duration valueOfLast)
{
    if (m_restAfter)
        return faultOf(MelodyProblem::rest, lastNumber());
    return value(valueOfLast);
}

std::optional<MelodyFault> MelodyBuilder::value(Duration valueOfLast)
{
    const auto ticks = ValueOf(valueOfLast);
    if (!ticks)
        return faultOf(MelodyProblem::unknownLength, lastNumber());
    if (auto fault = sameValue(valueOfLast))
        return fault;
    m_ticks = ticks;
    return std::nullopt;
}

std::optional<MelodyFault> MelodyBuilder::sameValue(Duration valueOfLast)
{
    if (!m_value) {
        m_value = valueOfLast;
        return std::nullopt;
    }
    const int order = compare(valueOfLast, *m_value);
    if (order == 0)
        return std::nullopt;
    MelodyFault fault = faultOf(MelodyProblem::unevenLength, lastNumber());
    fault.shorter = order < 0;
    return fault;
}

std::optional<MelodyFault> MelodyBuilder::lastSounds(Duration sound)
{
    if (count() == 1 && !m_value) {
        m_ticks = ValueHolding(sound);
        return std::nullopt;
    }
    if (m_value && compare(sound, *m_value) > 0)
        return faultOf(MelodyProblem::unevenLength, lastNumber());
    return std::nullopt;
}

void MelodyBuilder::program(std::int16_t program)
{
    if (m_program && *m_program != program)
        m_severalPrograms = true;
    m_program = program;
}

std::optional<MelodyFault> MelodyBuilder::finish()
{
    if (m_severalPrograms)
        return faultOf(MelodyProblem::severalPrograms);
    if (!m_ticks && m_value)
        m_ticks = ValueOf(*m_value);
    if (count() > 0 && !m_ticks)
        return faultOf(MelodyProblem::unknownLength);
    m_melody.program = m_program.value_or(0);
    if (m_ticks)
        m_melody.lengthTicks = *m_ticks;
    return std::nullopt;
}
