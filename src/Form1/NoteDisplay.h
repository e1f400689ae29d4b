#pragma once

// The note display (Text1) as the document's notes stand: a key's caption for each note, in
// order, with the document's selection marked over its captions. An edit costs the captions
// it changed, not the whole text, so that a key is as cheap at the ten-thousandth note as at
// the first.

#include <QObject>
#include <QString>
#include <QTextEdit>

#include <cstdint>
#include <optional>
#include <vector>

class MelodyDocument;
class QPlainTextEdit;
struct Selection;

// How the note display shows a note: the caption of its key.
QString DisplayedCaption(std::uint8_t note);

class NoteDisplay : public QObject {
    Q_OBJECT

public:
    NoteDisplay(QPlainTextEdit *display, const MelodyDocument &document);

    // The playback's mark over the characters from start to end, beside the selection's.
    void setSoundingMark(std::optional<QTextEdit::ExtraSelection> mark);

private:
    void notesChanged(int position, int removed, int inserted);
    void showSelection(Selection selection);
    // Where note index's caption starts in the text.
    int characterOf(int index) const;
    void updateMarks();
    void keepGlyphs();

    QPlainTextEdit *m_display;
    const MelodyDocument &m_document;
    std::vector<std::uint8_t> m_shown; // the notes whose captions the display holds
    int m_characters = 0;              // how many characters their captions take
    std::optional<QTextEdit::ExtraSelection> m_selectionMark;
    std::optional<QTextEdit::ExtraSelection> m_soundingMark;
};
