/*
 * Turns a note index into a range of characters in the display and marks it, scrolling only when
 * its line is out of view. begin stores the offsets that show looks up, so it has to run first.
 * NoteDisplay holds the mark and sets it together with the selection's.
 */
#include "NoteHighlight.h"

#include "NoteDisplay.h"
#include "ScorePainter.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

NoteHighlight::NoteHighlight(QPlainTextEdit *display, NoteDisplay &marks)
    : m_display(display)
    , m_marks(marks)
{}

void NoteHighlight::begin(std::span<const std::uint8_t> notes)
{
    // Running sums from 0: captions of 1, 2 and 1 characters give 0, 1, 3, 4, so note 1 spans
    // characters 1 to 3.
    m_starts.assign(1, 0);
    m_starts.reserve(notes.size() + 1);
    for (std::uint8_t note : notes)
        m_starts.push_back(m_starts.back() + static_cast<int>(DisplayedCaption(note).size()));
}

void NoteHighlight::show(int index)
{
    // Notes taken back while the melody plays are no longer there to mark.
    const int characters = m_display->document()->characterCount() - 1;
    // The last entry is only an end, so index + 1 must exist too; before begin the list is empty
    // and any index clears the mark.
    if (index < 0 || static_cast<std::size_t>(index) + 1 >= m_starts.size() ||
        m_starts[static_cast<std::size_t>(index) + 1] > characters) {
        clear();
        return;
    }
    QTextEdit::ExtraSelection mark;
    mark.cursor = QTextCursor(m_display->document());
    mark.cursor.setPosition(m_starts[static_cast<std::size_t>(index)]);
    mark.cursor.setPosition(m_starts[static_cast<std::size_t>(index) + 1], QTextCursor::KeepAnchor);
    mark.format.setBackground(Score::SoundingColour);
    mark.format.setForeground(Qt::black);
    m_marks.setSoundingMark(mark);

    // The display scrolls by visual lines; bring the mark's line into view without moving
    // the user's cursor.
    const QTextBlock block = m_display->document()->findBlock(mark.cursor.anchor());
    const QTextLayout *layout = block.layout();
    if (!layout)
        return;
    const QTextLine line = layout->lineForTextPosition(mark.cursor.anchor() - block.position());
    if (!line.isValid())
        return;
    const int visualLine = block.firstLineNumber() + line.lineNumber();
    QScrollBar *bar = m_display->verticalScrollBar();
    const int linesShown =
        std::max(1, static_cast<int>(m_display->viewport()->height() / line.height()));
    if (visualLine < bar->value())
        bar->setValue(visualLine);
    else if (visualLine >= bar->value() + linesShown)
        bar->setValue(visualLine - linesShown + 1);
}

void NoteHighlight::clear()
{
    m_marks.setSoundingMark(std::nullopt);
}
