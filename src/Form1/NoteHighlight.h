#pragma once

// Marks, in the note display, the note that the playback sounds, and keeps it in view.
// The mark is the note display's own, beside the selection's: neither the selection nor the
// text changes.

#include <cstdint>
#include <span>
#include <vector>

class NoteDisplay;
class QPlainTextEdit;

class NoteHighlight {
public:
    NoteHighlight(QPlainTextEdit *display, NoteDisplay &marks);

    // The melody that plays, as it was when the playback started.
    void begin(std::span<const std::uint8_t> notes);
    void show(int index);
    void clear();

private:
    QPlainTextEdit *m_display;
    NoteDisplay &m_marks;
    std::vector<int> m_starts; // where each note's caption starts, and where the last ends
};
