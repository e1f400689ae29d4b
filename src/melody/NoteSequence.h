#pragma once

#include <array>
#include <cstdint>
#include <span>

// The melody being composed: the note numbers of the keys pressed so far, in order.
// Every note shares the length and instrument chosen when the file is written.
class NoteSequence {
public:
    static constexpr std::int16_t MaxNotes = 10001;

    // Appends the note of KeyTable[keyIndex]. Returns false, and stores nothing,
    // when the sequence already holds MaxNotes notes.
    [[nodiscard]] bool AppendKey(std::int16_t keyIndex);
    void Clear();
    // Taking back: forgets the last note, and puts a cleared melody back.
    void RemoveLast();
    void Restore(std::span<const std::uint8_t> notes);
    // Replaces removed notes from position on with notes, each one of KeyTable's. Returns
    // false, and changes nothing, when the sequence would then hold more than MaxNotes.
    [[nodiscard]] bool Replace(int position, int removed, std::span<const std::uint8_t> notes);

    std::int16_t count() const { return m_count; }
    bool isFull() const { return m_count >= MaxNotes; }
    std::span<const std::uint8_t> notes() const
    {
        return std::span(m_notes).first(static_cast<std::size_t>(m_count));
    }

private:
    std::array<std::uint8_t, MaxNotes> m_notes{};
    std::int16_t m_count = 0;
};
