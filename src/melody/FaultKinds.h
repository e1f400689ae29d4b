#pragma once

// Every kind of fault a file has, each with the first place it was found and how many of it
// there are, so that a refusal names them all at once: a user who trims a score toward the
// rules should not be refused again for a reason that was there all along.

#include <algorithm>
#include <vector>

// Fault has a `problem` (its kind) and a `count`.
template <class Fault> class FaultKinds {
public:
    // The first of a kind is kept whole; later ones only add to its count.
    void add(Fault fault)
    {
        for (Fault &kind : m_kinds) {
            if (kind.problem == fault.problem) {
                kind.count += fault.count;
                return;
            }
        }
        m_kinds.push_back(std::move(fault));
    }

    bool empty() const { return m_kinds.empty(); }
    template <class Problem> bool has(Problem problem) const
    {
        return std::any_of(m_kinds.begin(), m_kinds.end(),
                           [problem](const Fault &kind) { return kind.problem == problem; });
    }
    const std::vector<Fault> &kinds() const { return m_kinds; }

    // Most telling first, by rank(problem), lower first.
    template <class Rank> std::vector<Fault> ranked(Rank rank) const
    {
        std::vector<Fault> sorted = m_kinds;
        std::stable_sort(sorted.begin(), sorted.end(), [&rank](const Fault &a, const Fault &b) {
            return rank(a.problem) < rank(b.problem);
        });
        return sorted;
    }

private:
    std::vector<Fault> m_kinds;
};
