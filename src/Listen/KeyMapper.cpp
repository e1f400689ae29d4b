#include "KeyMapper.h"

#include "Vocabulary.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Listen {

namespace {

// The white notes of an octave from C, and each one's key below ド↑.
constexpr std::array<int, 7> WhiteSteps{0, 2, 4, 5, 7, 9, 11};
constexpr int HighC = 7;

bool isBlack(int semitone)
{
    const int step = ((semitone % 12) + 12) % 12;
    return std::find(WhiteSteps.begin(), WhiteSteps.end(), step) == WhiteSteps.end();
}

// A new note moves the tuning this far towards its own.
constexpr double Follow = 0.3;

} // namespace

Judgement KeyMapper::judge(double pitch) const
{
    const double tuned = pitch - m_offset / 100;
    const double nearest = std::round(tuned);
    Judgement judgement;
    int white = static_cast<int>(nearest);
    if (isBlack(white)) {
        // Between two white notes a semitone each way: the nearer of them.
        white += tuned >= nearest ? 1 : -1;
        judgement.refused = std::abs(tuned - nearest) * 100 <= RefusedCents;
    }
    judgement.cents = (tuned - white) * 100;
    const int step = ((white % 12) + 12) % 12;
    judgement.key = static_cast<int>(std::find(WhiteSteps.begin(), WhiteSteps.end(), step) -
                                     WhiteSteps.begin());
    if (judgement.key == 0 && m_lastKey) {
        // A C is the one of the two nearer the note before it, in the keys' own octave.
        const int before = KeyTable[static_cast<std::size_t>(*m_lastKey)].note;
        if (KeyTable[HighC].note - before < before - KeyTable[0].note)
            judgement.key = HighC;
    }
    return judgement;
}

Judgement KeyMapper::enter(double pitch)
{
    const Judgement judgement = judge(pitch);
    if (judgement.refused)
        return judgement;
    m_lastKey = judgement.key;
    // The note's own tuning, in cents from its white note, as sung.
    const double sung = m_offset + judgement.cents;
    m_offset = std::clamp(m_offset + Follow * (sung - m_offset), -MaxOffsetCents, MaxOffsetCents);
    return judgement;
}

} // namespace Listen
