#include "NoteDisplay.h"

#include "MelodyDocument.h"
#include "Vocabulary.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <array>
#include <span>

namespace {

// The captions of the eight keys, made once: a melody of ten thousand notes asks for them
// ten thousand times.
const QString &CaptionOfKey(std::uint8_t note)
{
    static const std::array<QString, 128> captions = [] {
        std::array<QString, 128> made;
        for (const Key &key : KeyTable)
            made[key.note] =
                QString::fromUtf8(key.caption.data(), static_cast<qsizetype>(key.caption.size()));
        return made;
    }();
    return captions[note & 0x7F];
}

} // namespace

QString DisplayedCaption(std::uint8_t note)
{
    return CaptionOfKey(note);
}

namespace {

QString CaptionsOf(std::span<const std::uint8_t> notes)
{
    QString captions;
    captions.reserve(static_cast<qsizetype>(notes.size()) * 2);
    for (std::uint8_t note : notes)
        captions += CaptionOfKey(note);
    return captions;
}

int CharactersOf(std::span<const std::uint8_t> notes)
{
    int characters = 0;
    for (std::uint8_t note : notes)
        characters += static_cast<int>(CaptionOfKey(note).size());
    return characters;
}

} // namespace

NoteDisplay::NoteDisplay(QPlainTextEdit *display, const MelodyDocument &document)
    : QObject(display)
    , m_display(display)
    , m_document(document)
{
    connect(&document, &MelodyDocument::notesChanged, this, &NoteDisplay::notesChanged);
    connect(&document, &MelodyDocument::selectionChanged, this, &NoteDisplay::showSelection);
    notesChanged(0, 0, static_cast<int>(document.notes().size()));
}

int NoteDisplay::characterOf(int index) const
{
    // Counted from the nearer end, so that an edit at either end costs its own captions.
    const auto shown = std::span(m_shown);
    const auto at = static_cast<std::size_t>(index);
    if (at > shown.size() / 2)
        return m_characters - CharactersOf(shown.subspan(at));
    return CharactersOf(shown.first(at));
}

void NoteDisplay::notesChanged(int position, int removed, int inserted)
{
    const auto at = static_cast<std::size_t>(position);
    const auto added = m_document.notes().subspan(at, static_cast<std::size_t>(inserted));
    const auto taken = std::span(m_shown).subspan(at, static_cast<std::size_t>(removed));
    const bool atEnd = at + taken.size() == m_shown.size();
    const bool whole = position == 0 && atEnd && removed > 0;

    QTextCursor cursor(m_display->document());
    const int from = characterOf(position);
    const int takenCharacters = CharactersOf(taken);
    if (whole) {
        // A melody in place of another: set anew.
        m_display->setPlainText(CaptionsOf(added));
    } else {
        // Every move of a cursor outside an edit block measures where its caret would be
        // drawn, which may shape the captions of its line, for a cursor that is thrown away.
        // Inside the block nothing is measured, and the text is laid out once, when it
        // closes, as before.
        cursor.beginEditBlock();
        cursor.setPosition(from);
        cursor.setPosition(from + takenCharacters, QTextCursor::KeepAnchor);
        cursor.insertText(CaptionsOf(added));
        cursor.endEditBlock();
    }
    m_characters += CharactersOf(added) - takenCharacters;
    m_shown.erase(m_shown.begin() + position, m_shown.begin() + position + removed);
    m_shown.insert(m_shown.begin() + position, added.begin(), added.end());
    keepGlyphs();
    if (whole || atEnd) {
        // Where entering the notes by hand would leave the caret and the view: at the end.
        m_display->moveCursor(QTextCursor::End);
    }
    showSelection(m_document.selection());
}

void NoteDisplay::keepGlyphs()
{
    // The captions are one paragraph, and by default its layout lets its glyphs go once the
    // lines are broken; then every rectangle of a mark, the caret or the repaint of a line
    // far from the last one painted shapes thousands of captions again. Kept, they cost a
    // few bytes a caption and are shaped once an edit.
    if (QTextLayout *layout = m_display->document()->firstBlock().layout())
        layout->setCacheEnabled(true);
}

void NoteDisplay::showSelection(Selection selection)
{
    const int count = static_cast<int>(m_shown.size());
    const int start = std::min(selection.start(), count);
    const int end = std::min(selection.end(), count);
    m_selectionMark.reset();
    if (start < end) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(m_display->document());
        mark.cursor.setPosition(characterOf(start));
        mark.cursor.setPosition(characterOf(end), QTextCursor::KeepAnchor);
        const QPalette palette = m_display->palette();
        mark.format.setBackground(palette.brush(QPalette::Highlight));
        mark.format.setForeground(palette.brush(QPalette::HighlightedText));
        m_selectionMark = mark;
    }
    updateMarks();
}

void NoteDisplay::setSoundingMark(std::optional<QTextEdit::ExtraSelection> mark)
{
    m_soundingMark = std::move(mark);
    updateMarks();
}

void NoteDisplay::updateMarks()
{
    QList<QTextEdit::ExtraSelection> marks;
    if (m_selectionMark)
        marks << *m_selectionMark;
    // The playback's mark over the selection's, where both fall on a note.
    if (m_soundingMark)
        marks << *m_soundingMark;
    if (marks.isEmpty() && m_display->extraSelections().isEmpty())
        return;
    m_display->setExtraSelections(marks);
}
