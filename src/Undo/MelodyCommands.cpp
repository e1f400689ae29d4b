/*
 * Carries out and takes back the changes to the melody, bringing the note display along in the
 * same call. A redo that wipes or replaces the melody first saves what stood there, and its undo
 * puts that back and drops the copy, so the two must alternate, redo first, as QUndoStack calls
 * them. Entering a note saves nothing: its undo reads the last note of the melody, which must
 * still be the one it appended.
 */
#include "MelodyCommands.h"

#include "NoteSequence.h"
#include "Vocabulary.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextCursor>

#include <cassert>
#include <span>

// Indices found in LengthTable are used on the length buttons, so the two must have the same size.
static_assert(std::tuple_size_v<decltype(MelodyView::lengths)> == LengthTable.size());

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
    // The append stands outside the assert, which NDEBUG removes along with whatever it contains.
    [[maybe_unused]] const bool appended = m_view.sequence.AppendKey(m_keyIndex);
    assert(appended);
    // Appending at the end keeps a note as cheap at the ten-thousandth as at the first.
    m_view.display->moveCursor(QTextCursor::End);
    // insertPlainText would overwrite selected text; the move to the end has dropped any
    // selection.
    m_view.display->insertPlainText(
        DisplayedCaption(KeyTable[static_cast<std::size_t>(m_keyIndex)].note));
}

void EnterNote::undo()
{
    // Read before the note is removed, as the caption's length tells how much text to cut: ド↑
    // takes two characters.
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

namespace {

QString CaptionsOf(std::span<const std::uint8_t> notes)
{
    QString captions;
    for (std::uint8_t note : notes)
        captions += DisplayedCaption(note);
    return captions;
}

} // namespace

void ClearMelody::undo()
{
    m_view.sequence.Restore(m_notes);
    m_view.display->setPlainText(CaptionsOf(m_notes));
    m_view.instrument->setCurrentIndex(m_instrument);
    // clear alone would keep the memory allocated; shrink_to_fit asks for it to be given back.
    m_notes.clear();
    m_notes.shrink_to_fit();
}

OpenMelody::OpenMelody(MelodyView view, Melody melody)
    : m_view(view)
{
    m_opened.notes = std::move(melody.notes);
    m_opened.instrument = melody.program;
    // A melody of no notes tells no length: the one chosen stays.
    for (std::size_t i = 0; !m_opened.notes.empty() && i < LengthTable.size(); ++i) {
        // Without a match the length stays -1, and show leaves the buttons alone.
        if (LengthTable[i].ticks == melody.lengthTicks)
            m_opened.length = static_cast<int>(i);
    }
}

void OpenMelody::redo()
{
    m_before = current();
    show(m_opened);
}

void OpenMelody::undo()
{
    show(m_before);
    m_before = {};
}

OpenMelody::State OpenMelody::current() const
{
    const auto notes = m_view.sequence.notes();
    State state{{notes.begin(), notes.end()}, m_view.instrument->currentIndex(), -1};
    for (std::size_t i = 0; i < m_view.lengths.size(); ++i) {
        if (m_view.lengths[i]->isChecked())
            state.length = static_cast<int>(i);
    }
    return state;
}

void OpenMelody::show(const State &state)
{
    m_view.sequence.Restore(state.notes);
    m_view.display->setPlainText(CaptionsOf(state.notes));
    // Where entering the notes by hand would leave the caret and the view: at the end.
    m_view.display->moveCursor(QTextCursor::End);
    m_view.instrument->setCurrentIndex(state.instrument);
    if (state.length >= 0)
        m_view.lengths[static_cast<std::size_t>(state.length)]->setChecked(true);
}
