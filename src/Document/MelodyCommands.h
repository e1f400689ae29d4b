#pragma once

// The steps that Ctrl+Z takes back, each a change of the document and nothing else: the
// views follow the document, whoever changed it.

#include "Melody.h"

#include <QUndoCommand>

#include <cstdint>
#include <vector>

class MelodyDocument;

class EnterNote : public QUndoCommand {
public:
    // The melody must have room for the note.
    EnterNote(MelodyDocument &document, int keyIndex);
    void redo() override;
    void undo() override;

private:
    MelodyDocument &m_document;
    int m_keyIndex;
};

class ClearMelody : public QUndoCommand {
public:
    explicit ClearMelody(MelodyDocument &document);
    void redo() override;
    void undo() override;

private:
    MelodyDocument &m_document;
    Melody m_before; // the melody as it was, kept only while the step is done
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
};
