#pragma once

// The steps that Ctrl+Z takes back, each a change of the document and nothing else: the
// views follow the document, whoever changed it. Each brings back the caret and selection it
// found, and redone, the ones it left.

#include "Editing.h"
#include "Melody.h"

#include <QUndoCommand>

#include <cstdint>
#include <vector>

class MelodyDocument;

// Every edit of the notes: a range replaced by others. A key at the end is the design's entry
// of a note.
class ReplaceNotes : public QUndoCommand {
public:
    // The melody must have room for the edit.
    ReplaceNotes(MelodyDocument &document, NoteEdit edit, Selection before);
    void redo() override;
    void undo() override;

private:
    MelodyDocument &m_document;
    NoteEdit m_edit;
    Selection m_before;
    std::vector<std::uint8_t> m_removed; // the notes the edit took, kept while it is done
};

class ClearMelody : public QUndoCommand {
public:
    explicit ClearMelody(MelodyDocument &document);
    void redo() override;
    void undo() override;

private:
    MelodyDocument &m_document;
    Melody m_before; // the melody as it was, kept only while the step is done
    Selection m_selection;
};

// A melody read from a file takes the place of the one there, with its instrument and, when
// it has notes, its length; undone, the melody, instrument and length from before return.
class OpenMelody : public QUndoCommand {
public:
    OpenMelody(MelodyDocument &document, Melody opened);
    void redo() override;
    void undo() override;

private:
    MelodyDocument &m_document;
    Melody m_opened;
    Melody m_before;
    Selection m_selection;
};
