/*
 * Carries out the undo steps through the document's private editing functions, which tell the
 * views of each change. The undo stack calls redo() for the first run as well as for later ones,
 * so the notes that undo() needs are captured there and not in a constructor. undo() puts them
 * back and drops the copy, and the next redo() captures afresh.
 */
#include "MelodyCommands.h"

#include "MelodyDocument.h"

#include <utility>

ReplaceNotes::ReplaceNotes(MelodyDocument &document, NoteEdit edit, Selection before)
    : m_document(document)
    , m_edit(std::move(edit))
    , m_before(before)
{}

void ReplaceNotes::redo()
{
    const auto taken = m_document.notes().subspan(static_cast<std::size_t>(m_edit.position),
                                                  static_cast<std::size_t>(m_edit.removed));
    // The span looks into the document's own notes, so they are copied out before the next call
    // changes them.
    m_removed.assign(taken.begin(), taken.end());
    m_document.replaceNotes(m_edit.position, m_edit.removed, m_edit.inserted);
    m_document.select(m_edit.after);
}

void ReplaceNotes::undo()
{
    // The counts trade places: an edit at 5 that took 2 notes and put in 1 is undone by taking 1
    // at 5 and putting the 2 back.
    m_document.replaceNotes(m_edit.position, static_cast<int>(m_edit.inserted.size()), m_removed);
    m_removed.clear();
    m_removed.shrink_to_fit();
    m_document.select(m_before);
}

ClearMelody::ClearMelody(MelodyDocument &document)
    : m_document(document)
{}

void ClearMelody::redo()
{
    m_before = m_document.melody();
    m_selection = m_document.selection();
    // The length stays as chosen; the instrument goes back to the first.
    m_document.replace({{}, m_before.lengthTicks, 0});
    m_document.select({});
}

void ClearMelody::undo()
{
    Melody before = std::exchange(m_before, {});
    // A length chosen since stays.
    before.lengthTicks = m_document.lengthTicks();
    m_document.replace(before);
    m_document.select(m_selection);
}

OpenMelody::OpenMelody(MelodyDocument &document, Melody opened)
    : m_document(document)
    , m_opened(std::move(opened))
{}

void OpenMelody::redo()
{
    m_before = m_document.melody();
    m_selection = m_document.selection();
    // A copy, so that m_opened stays whole for a later redo.
    Melody shown = m_opened;
    // A melody of no notes tells no length: the one chosen stays.
    if (shown.notes.empty())
        shown.lengthTicks = m_before.lengthTicks;
    m_document.replace(shown);
    m_document.select(Selection::at(static_cast<int>(shown.notes.size())));
}

void OpenMelody::undo()
{
    m_document.replace(std::exchange(m_before, {}));
    m_document.select(m_selection);
}
