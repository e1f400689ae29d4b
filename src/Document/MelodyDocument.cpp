/*
 * Holds the melody's state and turns requests into changes that the views hear of by signal. Edits
 * of the notes pass through edit(), which checks the limit, and push(), whose stack runs the step
 * at once; the step calls back into replaceNotes() or replace() and then select(), which alter the
 * state and emit. Length and instrument have setters that work directly, without a step.
 */
#include "MelodyDocument.h"

#include "MelodyCommands.h"
#include "Vocabulary.h"

#include <cassert>
#include <utility>

MelodyDocument::MelodyDocument(QObject *parent)
    : QObject(parent)
    , m_lengthTicks(LengthTable[DefaultLengthIndex].ticks)
{}

MelodyDocument::~MelodyDocument() = default;

Melody MelodyDocument::melody() const
{
    return {{notes().begin(), notes().end()}, m_lengthTicks, m_program};
}

Melody MelodyDocument::selectedMelody() const
{
    if (m_selection.empty())
        return melody();
    const auto selected = notes().subspan(static_cast<std::size_t>(m_selection.start()),
                                          static_cast<std::size_t>(m_selection.size()));
    return {{selected.begin(), selected.end()}, m_lengthTicks, m_program};
}

bool MelodyDocument::enterKey(int keyIndex)
{
    assert(keyIndex >= 0 && static_cast<std::size_t>(keyIndex) < KeyTable.size());
    const std::uint8_t note = KeyTable[static_cast<std::size_t>(keyIndex)].note;
    return replaceSelection(std::span(&note, 1));
}

bool MelodyDocument::replaceSelection(std::span<const std::uint8_t> notes)
{
    return edit(Edits::replace(m_selection, notes));
}

bool MelodyDocument::removeForward()
{
    auto removal = Edits::removeForward(m_selection, m_sequence.count());
    // An empty optional ends here as false, so no step without effect lands on the undo stack.
    return removal && edit(std::move(*removal));
}

bool MelodyDocument::removeBackward()
{
    auto removal = Edits::removeBackward(m_selection);
    return removal && edit(std::move(*removal));
}

bool MelodyDocument::transposeSelection(int steps)
{
    auto moved = Edits::transpose(m_selection, notes(), steps);
    return moved && edit(std::move(*moved));
}

bool MelodyDocument::replaceNote(int index, std::uint8_t note)
{
    return edit({index, 1, {note}, m_selection});
}

bool MelodyDocument::edit(NoteEdit edit)
{
    // Counted as it would be after the edit, so a full melody can still be changed: taking 2 notes
    // and putting in 2 passes, taking 1 and putting in 2 does not.
    const int count = m_sequence.count() - edit.removed + static_cast<int>(edit.inserted.size());
    if (count > NoteSequence::MaxNotes)
        return false;
    // m_selection is still the one from before the edit here, since it changes only when push()
    // runs the step. The stack owns the step from then on.
    push(new ReplaceNotes(*this, std::move(edit), m_selection));
    return true;
}

void MelodyDocument::setSelection(Selection selection)
{
    const int count = m_sequence.count();
    // count itself is allowed, the place after the last note: with 8 notes, 12 becomes 8 and -1
    // becomes 0.
    selection.anchor = std::clamp(selection.anchor, 0, count);
    selection.caret = std::clamp(selection.caret, 0, count);
    select(selection);
}

void MelodyDocument::clear()
{
    // Sent before the push, so that listeners still find the old melody in the document.
    emit replacing();
    push(new ClearMelody(*this));
}

void MelodyDocument::open(Melody melody)
{
    emit replacing();
    push(new OpenMelody(*this, std::move(melody)));
    // Must follow the push: it copies the melody as it stands, which by then is the opened one.
    markSaved();
}

void MelodyDocument::restore(Melody melody)
{
    emit replacing();
    push(new OpenMelody(*this, std::move(melody)));
}

void MelodyDocument::setLengthTicks(std::uint8_t ticks)
{
    if (ticks == m_lengthTicks)
        return;
    m_lengthTicks = ticks;
    emit lengthChanged(ticks);
    emit changed();
}

void MelodyDocument::setProgram(std::int16_t program)
{
    if (program == m_program)
        return;
    m_program = program;
    emit programChanged(program);
    emit changed();
}

void MelodyDocument::markSaved()
{
    m_saved = melody();
    emit saved();
}

void MelodyDocument::push(QUndoCommand *step)
{
    // The stack runs the step's redo() at once; the step tells its own change.
    m_undo.push(step);
}

void MelodyDocument::replaceNotes(int position, int removed, std::span<const std::uint8_t> notes)
{
    // The call stands outside the assert, which vanishes with its expression under NDEBUG. edit()
    // has already checked that the notes fit.
    [[maybe_unused]] const bool replaced = m_sequence.Replace(position, removed, notes);
    assert(replaced);
    emit notesChanged(position, removed, static_cast<int>(notes.size()));
    emit changed();
}

void MelodyDocument::replace(const Melody &melody)
{
    const int removed = m_sequence.count();
    m_sequence.Restore(melody.notes);
    // Listeners to this signal still read the old instrument and length; changed() comes last,
    // when all three are in place.
    emit notesChanged(0, removed, m_sequence.count());
    if (melody.program != m_program) {
        m_program = melody.program;
        emit programChanged(m_program);
    }
    if (melody.lengthTicks != m_lengthTicks) {
        m_lengthTicks = melody.lengthTicks;
        emit lengthChanged(m_lengthTicks);
    }
    emit changed();
}

void MelodyDocument::select(Selection selection)
{
    // No clamping here, unlike setSelection(): the steps must pass a selection that fits the notes
    // they have just put in place.
    if (selection == m_selection)
        return;
    m_selection = selection;
    emit selectionChanged(selection);
}
