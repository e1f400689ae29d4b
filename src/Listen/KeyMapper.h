#pragma once

// A heard pitch as a musician would hear it on the eight keys: octaves folded, the singer's
// own tuning followed, and only what is clearly off the scale refused. Plain C++.

#include <optional>

namespace Listen {

struct Judgement {
    int key = 0;          // the index in KeyTable of the nearest key
    double cents = 0;     // how far from it, after the singer's tuning
    bool refused = false; // near a black key: shown, not entered
};

class KeyMapper {
public:
    static constexpr double MaxOffsetCents = 50;
    static constexpr double RefusedCents = 30; // this near a black key is not a key's note

    // What pitch would be entered as now, and whether it would be.
    Judgement judge(double pitch) const;
    // Judges and, unless refused, counts pitch as entered: it follows the singer's tuning
    // and decides the next C.
    Judgement enter(double pitch);

    // The key entered just before, however it was entered; none at the start.
    void setLastKey(std::optional<int> key) { m_lastKey = key; }
    std::optional<int> lastKey() const { return m_lastKey; }
    double offsetCents() const { return m_offset; }

private:
    std::optional<int> m_lastKey;
    double m_offset = 0;
};

} // namespace Listen
