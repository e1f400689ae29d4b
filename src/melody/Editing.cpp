/*
 * Computes where the caret goes and what an edit would change, as plain functions that return a
 * new selection or a NoteEdit and leave the melody to the caller. Positions lie between notes, so
 * note i sits between positions i and i + 1. The edits expect a selection that already lies within
 * the melody. Transposing passes the selected notes through StepOf one by one.
 */
#include "Editing.h"

#include "Vocabulary.h"

namespace Caret {

Selection left(Selection selection, bool extend)
{
    // Collapsing is the whole move: from anchor 2 and caret 5 the caret lands on 2, not 4.
    if (!extend && !selection.empty())
        return Selection::at(selection.start());
    const int caret = std::max(0, selection.caret - 1);
    return {extend ? selection.anchor : caret, caret};
}

Selection right(Selection selection, int count, bool extend)
{
    if (!extend && !selection.empty())
        return Selection::at(selection.end());
    const int caret = std::min(count, selection.caret + 1);
    return {extend ? selection.anchor : caret, caret};
}

Selection home(Selection selection, bool extend)
{
    return {extend ? selection.anchor : 0, 0};
}

Selection end(Selection selection, int count, bool extend)
{
    return {extend ? selection.anchor : count, count};
}

Selection all(int count)
{
    return {0, count};
}

// An extending click takes in the clicked note on either side: with the anchor at 2, note 4 puts
// the caret at 5 and note 0 puts it at 0.
Selection clickNote(Selection selection, int index, bool extend)
{
    if (!extend)
        return {index, index + 1};
    // The anchor stays where it was; the caret goes to the far side of the note clicked.
    return {selection.anchor, index >= selection.anchor ? index + 1 : index};
}

} // namespace Caret

namespace Edits {

NoteEdit replace(Selection selection, std::span<const std::uint8_t> notes)
{
    // Replacing notes 1 and 2 by three others removes 2 at position 1 and leaves the caret at 4.
    const int after = selection.start() + static_cast<int>(notes.size());
    return {
        selection.start(), selection.size(), {notes.begin(), notes.end()}, Selection::at(after)};
}

std::optional<NoteEdit> removeForward(Selection selection, int count)
{
    if (!selection.empty())
        return NoteEdit{selection.start(), selection.size(), {}, Selection::at(selection.start())};
    if (selection.caret >= count)
        return std::nullopt;
    return NoteEdit{selection.caret, 1, {}, Selection::at(selection.caret)};
}

std::optional<NoteEdit> removeBackward(Selection selection)
{
    if (!selection.empty())
        return NoteEdit{selection.start(), selection.size(), {}, Selection::at(selection.start())};
    if (selection.caret <= 0)
        return std::nullopt;
    return NoteEdit{selection.caret - 1, 1, {}, Selection::at(selection.caret - 1)};
}

std::optional<NoteEdit> transpose(Selection selection, std::span<const std::uint8_t> notes,
                                  int steps)
{
    if (selection.empty())
        return std::nullopt;
    // As many notes go in as come out, so the selection still fits afterwards.
    NoteEdit edit{selection.start(), selection.size(), {}, selection};
    for (std::uint8_t note : notes.subspan(static_cast<std::size_t>(selection.start()),
                                           static_cast<std::size_t>(selection.size()))) {
        const auto moved = StepOf(note, steps);
        if (!moved)
            return std::nullopt;
        edit.inserted.push_back(*moved);
    }
    return edit;
}

} // namespace Edits

std::optional<std::uint8_t> StepOf(std::uint8_t note, int steps)
{
    for (std::size_t i = 0; i < KeyTable.size(); ++i) {
        if (KeyTable[i].note != note)
            continue;
        // Signed, so that a step down from index 0 gives -1 and is refused instead of wrapping
        // around.
        const auto to = static_cast<std::ptrdiff_t>(i) + steps;
        if (to < 0 || to >= static_cast<std::ptrdiff_t>(KeyTable.size()))
            return std::nullopt;
        return KeyTable[static_cast<std::size_t>(to)].note;
    }
    return std::nullopt;
}
