#pragma once

// The note display (Text1) as the document's notes stand: a key's caption for each note, in
// order. A note entered or taken back at the end costs its own caption, not the whole text,
// so that a key is as cheap at the ten-thousandth note as at the first.

#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class MelodyDocument;
class QPlainTextEdit;

// How the note display shows a note: the caption of its key.
QString DisplayedCaption(std::uint8_t note);

class NoteDisplay : public QObject {
    Q_OBJECT

public:
    NoteDisplay(QPlainTextEdit *display, const MelodyDocument &document);

private:
    void notesChanged(int position, int removed, int inserted);

    QPlainTextEdit *m_display;
    const MelodyDocument &m_document;
    std::vector<std::uint8_t> m_shown; // the notes whose captions the display holds
};
