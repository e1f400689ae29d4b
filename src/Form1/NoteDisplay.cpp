#include "NoteDisplay.h"

#include "MelodyDocument.h"
#include "Vocabulary.h"

#include <QPlainTextEdit>
#include <QTextCursor>

#include <span>

QString DisplayedCaption(std::uint8_t note)
{
    const std::string_view caption = CaptionOf(note);
    return QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
}

namespace {

QString CaptionsOf(std::span<const std::uint8_t> notes)
{
    QString captions;
    for (std::uint8_t note : notes)
        captions += DisplayedCaption(note);
    return captions;
}

} // namespace

NoteDisplay::NoteDisplay(QPlainTextEdit *display, const MelodyDocument &document)
    : QObject(display)
    , m_display(display)
    , m_document(document)
{
    connect(&document, &MelodyDocument::notesChanged, this, &NoteDisplay::notesChanged);
    notesChanged(0, 0, static_cast<int>(document.notes().size()));
}

void NoteDisplay::notesChanged(int position, int removed, int inserted)
{
    const auto notes = m_document.notes();
    const auto at = static_cast<std::size_t>(position);
    const auto end = at + static_cast<std::size_t>(removed);
    if (end == m_shown.size() && removed == 0) {
        // Appended: only the new captions go in, after the last.
        const auto added = notes.subspan(at, static_cast<std::size_t>(inserted));
        m_display->moveCursor(QTextCursor::End);
        m_display->insertPlainText(CaptionsOf(added));
        m_shown.insert(m_shown.end(), added.begin(), added.end());
        return;
    }
    if (end == m_shown.size() && inserted == 0 && position > 0) {
        // Taken back from the end: only their captions go.
        const int characters = static_cast<int>(
            CaptionsOf(std::span(m_shown).subspan(at, static_cast<std::size_t>(removed))).size());
        QTextCursor cursor(m_display->document());
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, characters);
        cursor.removeSelectedText();
        m_shown.resize(at);
        return;
    }
    // Where entering the notes by hand would leave the caret and the view: at the end.
    m_shown.assign(notes.begin(), notes.end());
    m_display->setPlainText(CaptionsOf(notes));
    m_display->moveCursor(QTextCursor::End);
}
