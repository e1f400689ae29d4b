/*
 * Edits a melody held in a fixed array, whose first m_count entries are the notes and whose other
 * entries are kept at zero. Appending and replacing return false when the result would not fit,
 * before anything is changed; bad indexes and ranges are the caller's to avoid and are only
 * asserted.
 */
#include "NoteSequence.h"

#include "Vocabulary.h"

#include <algorithm>
#include <cassert>

bool NoteSequence::AppendKey(std::int16_t keyIndex)
{
    assert(keyIndex >= 0 && static_cast<std::size_t>(keyIndex) < KeyTable.size());
    if (m_count > MaxNotes - 1)
        return false;
    m_notes[static_cast<std::size_t>(m_count)] = KeyTable[static_cast<std::size_t>(keyIndex)].note;
    ++m_count;
    return true;
}

void NoteSequence::Clear()
{
    m_notes.fill(0);
    m_count = 0;
}

void NoteSequence::RemoveLast()
{
    assert(m_count > 0);
    m_notes[static_cast<std::size_t>(--m_count)] = 0;
}

void NoteSequence::Restore(std::span<const std::uint8_t> notes)
{
    assert(notes.size() <= m_notes.size());
    // notes must not view this sequence's own array, which is zeroed here before the copy.
    Clear();
    std::copy(notes.begin(), notes.end(), m_notes.begin());
    m_count = static_cast<std::int16_t>(notes.size());
}

bool NoteSequence::Replace(int position, int removed, std::span<const std::uint8_t> notes)
{
    assert(position >= 0 && removed >= 0 && position + removed <= m_count);
    const int inserted = static_cast<int>(notes.size());
    const int count = m_count - removed + inserted;
    if (inserted > MaxNotes || count > MaxNotes)
        return false;
    const auto begin = m_notes.begin();
    const auto tail = begin + position + removed;
    // With 5 notes, replacing 2 at position 1 by 3 moves the last two from 3 to 4, back to front
    // since the ranges overlap; shrinking copies forwards and zeroes the places left over.
    const auto oldEnd = begin + m_count;
    // The notes after the range move once, to where they stand after it.
    if (inserted > removed)
        std::copy_backward(tail, oldEnd, oldEnd + (inserted - removed));
    else if (inserted < removed)
        std::fill(std::copy(tail, oldEnd, begin + position + inserted), oldEnd, std::uint8_t{0});
    std::copy(notes.begin(), notes.end(), begin + position);
    m_count = static_cast<std::int16_t>(count);
    return true;
}
