#pragma once

// The one melody the program edits: its notes, their length and the instrument, where the
// next edit happens (a caret and a selection, as in a text box), the steps that undo takes
// back, and what a file holds of it. Every view shows it and every command asks it for a
// change; none keeps a melody of its own. Every edit of the notes, 「クリア」 and opening a
// file are steps of undo, each bringing back the selection as it was; choosing a length or an
// instrument is not, but opening a file sets both and so takes both back. The caret starts
// after the last note and stays there unless the score moves it, so that keys append.

#include "Editing.h"
#include "Melody.h"
#include "NoteSequence.h"

#include <QObject>
#include <QUndoStack>

#include <cstdint>
#include <span>

class MelodyDocument : public QObject {
    Q_OBJECT

public:
    explicit MelodyDocument(QObject *parent = nullptr);
    ~MelodyDocument() override;

    const NoteSequence &sequence() const { return m_sequence; }
    std::span<const std::uint8_t> notes() const { return m_sequence.notes(); }
    std::uint8_t lengthTicks() const { return m_lengthTicks; }
    std::int16_t program() const { return m_program; }
    // The melody as it is now, to keep: what changes after it belongs to the next one.
    Melody melody() const;
    // What a file holds: the melody last written, copied or opened; none at start.
    const Melody &savedMelody() const { return m_saved; }
    Selection selection() const { return m_selection; }
    // The selected notes, or every note when none is selected: what a copy takes.
    Melody selectedMelody() const;

    QUndoStack *undoStack() { return &m_undo; }

    // Enters the note of KeyTable[keyIndex] in place of the selection, or at the caret, as one
    // step; false, and nothing changes, when the melody would pass NoteSequence::MaxNotes.
    bool enterKey(int keyIndex);
    // The same for any notes (a paste), each one of KeyTable's.
    bool replaceSelection(std::span<const std::uint8_t> notes);
    // Delete and BackSpace, and Up and Down on the selected notes; false when nothing changed.
    bool removeForward();
    bool removeBackward();
    bool transposeSelection(int steps);
    // Note index at another pitch, one of KeyTable's, the selection kept.
    bool replaceNote(int index, std::uint8_t note);
    // Moves the caret or the selection; no step of undo.
    void setSelection(Selection selection);
    // Takes every note away and the instrument back to the first, as one step.
    void clear();
    // Puts a melody read from a file in place of this one, with its instrument and, when it
    // has notes, its length, as one step; it is then what a file holds. The notes fit the
    // melody and are each one of KeyTable's.
    void open(Melody melody);
    // The same for a melody kept from an earlier run, which stays unsaved.
    void restore(Melody melody);
    // One of LengthTable's, and the instrument; neither is a step.
    void setLengthTicks(std::uint8_t ticks);
    void setProgram(std::int16_t program);
    // What the document holds now is in a file.
    void markSaved();

signals:
    // Notes from position on changed: removed of them went and inserted came in their place.
    void notesChanged(int position, int removed, int inserted);
    void selectionChanged(Selection selection);
    void lengthChanged(std::uint8_t ticks);
    void programChanged(std::int16_t program);
    // The notes, the length or the instrument changed, in any way; once per change.
    void changed();
    // What the document holds is in a file now: written, copied or opened.
    void saved();
    // A clear, an open or a restore is about to put another melody in place of this one.
    void replacing();

private:
    friend class ReplaceNotes;
    friend class ClearMelody;
    friend class OpenMelody;

    bool edit(NoteEdit edit);
    // The steps' own edits, each told as it is done.
    void replaceNotes(int position, int removed, std::span<const std::uint8_t> notes);
    void replace(const Melody &melody);
    void select(Selection selection);
    void push(QUndoCommand *step);

    NoteSequence m_sequence;
    std::uint8_t m_lengthTicks;
    std::int16_t m_program = 0;
    Melody m_saved;
    Selection m_selection;
    QUndoStack m_undo;
};
