#pragma once

// Where an edit of the melody happens, as in a text box: a caret between notes (0 before the
// first, the count after the last) and an anchor; the notes between the two are selected. And
// the edits made there, each a range of notes replaced by others, worked out without
// touching the melody so that one undo step can do and undo any of them.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct Selection {
    int anchor = 0;
    int caret = 0;

    int start() const { return std::min(anchor, caret); }
    int end() const { return std::max(anchor, caret); }
    bool empty() const { return anchor == caret; }
    int size() const { return end() - start(); }
    bool operator==(const Selection &) const = default;

    // The caret at position, nothing selected.
    static Selection at(int position) { return {position, position}; }
};

// The moves of the caret over a melody of count notes; extend keeps the anchor, as with Shift.
namespace Caret {
// One note left or right; without extend, a selection first collapses to its start or end.
Selection left(Selection selection, bool extend);
Selection right(Selection selection, int count, bool extend);
Selection home(Selection selection, bool extend);
Selection end(Selection selection, int count, bool extend);
Selection all(int count);
// A click on note index: it alone is selected, or, extending, the selection reaches it.
Selection clickNote(Selection selection, int index, bool extend);
} // namespace Caret

// A range of notes replaced by others, and where the caret and selection stand afterwards.
struct NoteEdit {
    int position = 0;
    int removed = 0;
    std::vector<std::uint8_t> inserted;
    Selection after;
};

namespace Edits {
// The selection replaced by notes, or notes inserted at the caret; the caret after them.
NoteEdit replace(Selection selection, std::span<const std::uint8_t> notes);
// Delete: the selection, or the note after the caret; nothing at the end.
std::optional<NoteEdit> removeForward(Selection selection, int count);
// BackSpace: the selection, or the note before the caret; nothing at the start.
std::optional<NoteEdit> removeBackward(Selection selection);
// Every selected note a step up (steps 1) or down (-1) the eight keys, the selection kept;
// nothing when none is selected or any would leave the eight.
std::optional<NoteEdit> transpose(Selection selection, std::span<const std::uint8_t> notes,
                                  int steps);
} // namespace Edits

// The note a step up or down the eight keys from note, or nothing past either end.
std::optional<std::uint8_t> StepOf(std::uint8_t note, int steps);
