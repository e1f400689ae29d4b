#pragma once

// The steps that Ctrl+Z takes back: a note entered, and 「クリア」. Each changes the melody
// and the note display together, so that the display always shows the melody; choosing a
// length or an instrument is no step.

#include <QString>
#include <QUndoCommand>

#include <cstdint>
#include <vector>

class NoteSequence;
class QComboBox;
class QPlainTextEdit;

// How the note display shows a note: the caption of its key.
QString DisplayedCaption(std::uint8_t note);

// What the steps change: the melody, the display of its notes, and the instrument that
// 「クリア」 resets.
struct MelodyView {
    NoteSequence &sequence;
    QPlainTextEdit *display;
    QComboBox *instrument;
};

class EnterNote : public QUndoCommand {
public:
    // The melody must have room for the note.
    EnterNote(MelodyView view, int keyIndex);
    void redo() override;
    void undo() override;

private:
    MelodyView m_view;
    std::int16_t m_keyIndex;
};

class ClearMelody : public QUndoCommand {
public:
    explicit ClearMelody(MelodyView view);
    void redo() override;
    void undo() override;

private:
    MelodyView m_view;
    std::vector<std::uint8_t> m_notes; // the melody as it was, kept once
    int m_instrument = 0;
};
