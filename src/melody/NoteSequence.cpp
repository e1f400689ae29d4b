/*
 * Keeps the notes in a fixed array whose first m_count slots are the melody and whose remaining
 * slots stay zero.
 */
#include "NoteSequence.h"

#include "Vocabulary.h"

#include <algorithm>
#include <cassert>

bool NoteSequence::AppendKey(std::int16_t keyIndex)
{
    assert(keyIndex >= 0 && static_cast<std::size_t>(keyIndex) < KeyTable.size());
    // A count of 10000 still takes one note; 10001 refuses.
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
    // Zeroes the old tail first, so notes must not view this sequence.
    Clear();
    std::copy(notes.begin(), notes.end(), m_notes.begin());
    m_count = static_cast<std::int16_t>(notes.size());
}
