#include "MelodyCommands.h"

#include "NoteSequence.h"
#include "Vocabulary.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <cassert>

QString DisplayedCaption(std::uint8_t note)
{
    const std::string_view caption = CaptionOf(note);
    return QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
}

EnterNote::EnterNote(MelodyView view, int keyIndex)
    : m_view(view)
    , m_keyIndex(static_cast<std::int16_t>(keyIndex))
{}

void EnterNote::redo()
{
    [[maybe_unused]] const bool appended = m_view.sequence.AppendKey(m_keyIndex);
    assert(appended);
    // Appending at the end keeps a note as cheap at the ten-thousandth as at the first.
    m_view.display->moveCursor(QTextCursor::End);
    m_view.display->insertPlainText(
        DisplayedCaption(KeyTable[static_cast<std::size_t>(m_keyIndex)].note));
}

void EnterNote::undo()
{
    const auto caption = DisplayedCaption(m_view.sequence.notes().back());
    m_view.sequence.RemoveLast();
    QTextCursor cursor(m_view.display->document());
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor,
                        static_cast<int>(caption.size()));
    cursor.removeSelectedText();
}

ClearMelody::ClearMelody(MelodyView view)
    : m_view(view)
{}

void ClearMelody::redo()
{
    const auto notes = m_view.sequence.notes();
    m_notes.assign(notes.begin(), notes.end());
    m_instrument = m_view.instrument->currentIndex();
    m_view.sequence.Clear();
    m_view.display->clear();
    m_view.instrument->setCurrentIndex(0);
}

void ClearMelody::undo()
{
    m_view.sequence.Restore(m_notes);
    QString captions;
    for (std::uint8_t note : m_notes)
        captions += DisplayedCaption(note);
    m_view.display->setPlainText(captions);
    m_view.instrument->setCurrentIndex(m_instrument);
    m_notes.clear();
    m_notes.shrink_to_fit();
}
