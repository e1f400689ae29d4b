#include "MelodyBuilder.h"

#include "NoteSequence.h"
#include "Vocabulary.h"

namespace {

constexpr std::int64_t WriterTicksPerQuarter = TicksPerQuarter;
constexpr std::int64_t QuartersInWhole = 4;

} // namespace

MelodyFault MelodyBuilder::faultOf(MelodyProblem problem, int note, int pitch, bool shorter)
{
    return {problem, note, pitch, shorter};
}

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

void MelodyBuilder::takeVoice(std::string_view voice)
{
    m_hasVoice = true;
    m_voice = voice;
}

void MelodyBuilder::rest(std::string_view voice)
{
    if (count() > 0 && inVoice(voice))
        m_restAfter = true;
}

std::optional<MelodyFault> MelodyBuilder::follow(Duration valueOfLast)
{
    if (m_restAfter)
        return MelodyBuilder::faultOf(MelodyProblem::rest, lastNumber());
    return value(valueOfLast);
}

std::optional<MelodyFault> MelodyBuilder::value(Duration valueOfLast)
{
    const auto ticks = ValueOf(valueOfLast);
    if (!ticks)
        return MelodyBuilder::faultOf(MelodyProblem::unknownLength, lastNumber());
    if (auto fault = sameValue(valueOfLast))
        return fault;
    m_ticks = ticks;
    return std::nullopt;
}

std::optional<MelodyFault> MelodyBuilder::lastSounds(Duration sound)
{
    if (count() == 1 && !m_value) {
        m_ticks = ValueHolding(sound);
        return std::nullopt;
    }
    if (m_value && MelodyBuilder::compare(sound, *m_value) > 0)
        return MelodyBuilder::faultOf(MelodyProblem::unevenLength, lastNumber());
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
        return MelodyBuilder::faultOf(MelodyProblem::severalPrograms);
    if (!m_ticks && m_value)
        m_ticks = ValueOf(*m_value);
    if (count() > 0 && !m_ticks)
        return MelodyBuilder::faultOf(MelodyProblem::unknownLength);
    m_melody.program = m_program.value_or(0);
    if (m_ticks)
        m_melody.lengthTicks = *m_ticks;
    return std::nullopt;
}
