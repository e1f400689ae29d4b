#pragma once

// The steps that Ctrl+Z takes back: a note entered, 「クリア」, and a melody opened from a
// file. Each changes the melody and the note display together, so that the display always
// shows the melody; choosing a length or an instrument is no step, but opening a file sets
// both and so takes both back.

#include "Melody.h"

#include "Melody.h"

#include <QString>
#include <QUndoCommand>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class NoteSequence;
class QComboBox;
class QPlainTextEdit;
class QRadioButton;

// How the note display shows a note: the caption of its key.
QString DisplayedCaption(std::uint8_t note);

// What the steps change: the melody, the display of its notes, the instrument that
// 「クリア」 resets, and the length options, in LengthTable's order, that opening sets.
struct MelodyView {
    NoteSequence &sequence;
    QPlainTextEdit *display;
    QComboBox *instrument;
    std::array<QRadioButton *, 5> lengths;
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

// A melody read from a file takes the place of the one shown, with its instrument and, when
// it has notes, its length; undone, the melody, instrument and length from before return.
class OpenMelody : public QUndoCommand {
public:
    // notes fit the melody and are each one of KeyTable's; lengthTicks, when given, is one
    // of LengthTable's.
    OpenMelody(MelodyView view, Melody melody);
    void redo() override;
    void undo() override;

private:
    struct State {
        std::vector<std::uint8_t> notes;
        int instrument = 0;
        int length = -1; // the checked option's index; -1 leaves the options as they are
    };
    State current() const;
    void show(const State &state);

    MelodyView m_view;
    State m_opened;
    State m_before;
};
