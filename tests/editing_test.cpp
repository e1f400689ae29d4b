// The caret, the selection and the edits made there, without a window: the plain model and
// the document that holds it, with undo and redo.

#include "Captions.h"
#include "Editing.h"
#include "MelodyDocument.h"
#include "NoteSequence.h"
#include "Vocabulary.h"

#include <QSignalSpy>
#include <QTest>

// Checks caret movement, melody edits and caption reading at three levels: the pure Caret
// functions, a bare NoteSequence, and a MelodyDocument with its undo stack. The table-driven tests
// run one row at a time, computing a selection or an edit and comparing it with the row's expected
// result. Document tests first type a starting melody key by key, then set a selection, edit, and
// walk the undo stack back and forth. The selection must be set before the edit, because undo is
// expected to bring back the one the edit was made with.
Q_DECLARE_METATYPE(Selection)

namespace {

using Notes = std::vector<std::uint8_t>;

constexpr std::uint8_t C4 = 60, D4 = 62, E4 = 64, F4 = 65, G4 = 67, A4 = 69, B4 = 71, C5 = 72;

// Keys by index, as the document takes them.
int keyOf(std::uint8_t note)
{
    for (std::size_t i = 0; i < KeyTable.size(); ++i) {
        if (KeyTable[i].note == note)
            return static_cast<int>(i);
    }
    return -1;
}

// Each key goes in at the caret and leaves the caret after it, so on a new document the notes end
// up in the order given. Every note is an undo step of its own. A failed QVERIFY leaves only this
// helper: the test is marked as failed, but its caller carries on with a shorter melody.
void enter(MelodyDocument &document, const Notes &notes)
{
    for (std::uint8_t note : notes)
        QVERIFY(document.enterKey(keyOf(note)));
}

// Copies the notes into a vector, so that they compare directly with the expected lists.
Notes notesOf(const MelodyDocument &document)
{
    return {document.notes().begin(), document.notes().end()};
}

} // namespace

// Qt Test calls the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test builds its own objects, so none depends on what another left
// behind.
class EditingTest : public QObject {
    Q_OBJECT

private slots:
    void caretMoves_data();
    void caretMoves();
    void edits_data();
    void edits();
    void sequenceReplacesRanges();
    void editsUndoWithTheirSelection();
    void keysAppendWhileTheCaretIsAtTheEnd();
    void theLimitHolds();
    void replacingTheMelodyPutsTheCaretAtTheEnd();
    void captionsReadAsNotes_data();
    void captionsReadAsNotes();
};

// A selection is written as {anchor, caret}, and at(n) puts both at n. Positions lie between
// notes, so five notes have six of them, 0 to 5. The anchor may be the larger, as in {4, 1}.
void EditingTest::caretMoves_data()
{
    QTest::addColumn<QString>("move");
    QTest::addColumn<Selection>("before");
    QTest::addColumn<Selection>("after");

    // Over a melody of five notes.
    QTest::newRow("left") << "left" << Selection::at(3) << Selection::at(2);
    QTest::newRow("left at the start stays") << "left" << Selection::at(0) << Selection::at(0);
    // With a range selected, a plain move goes to the edge of the range and not one step from the
    // caret: from {4, 1} left gives 1, not 0. The next row has the caret at the other end and must
    // give the same.
    QTest::newRow("left collapses to the start") << "left" << Selection{4, 1} << Selection::at(1);
    QTest::newRow("left collapses, anchor first") << "left" << Selection{1, 4} << Selection::at(1);
    // With shift only the caret moves and the anchor stays, so the same key widens {3, 3} to {3,
    // 2} but narrows {1, 4} to {1, 3}.
    QTest::newRow("shift+left extends") << "shift+left" << Selection{3, 3} << Selection{3, 2};
    QTest::newRow("shift+left shrinks") << "shift+left" << Selection{1, 4} << Selection{1, 3};
    QTest::newRow("right") << "right" << Selection::at(3) << Selection::at(4);
    QTest::newRow("right at the end stays") << "right" << Selection::at(5) << Selection::at(5);
    QTest::newRow("right collapses to the end") << "right" << Selection{1, 4} << Selection::at(4);
    QTest::newRow("shift+right") << "shift+right" << Selection{1, 4} << Selection{1, 5};
    QTest::newRow("shift+right stops at the end")
        << "shift+right" << Selection{1, 5} << Selection{1, 5};
    QTest::newRow("home") << "home" << Selection{2, 4} << Selection::at(0);
    QTest::newRow("shift+home") << "shift+home" << Selection{2, 4} << Selection{2, 0};
    QTest::newRow("end") << "end" << Selection::at(1) << Selection::at(5);
    QTest::newRow("shift+end") << "shift+end" << Selection::at(1) << Selection{1, 5};
    QTest::newRow("all") << "all" << Selection::at(2) << Selection{0, 5};
    // A click names a note, not a position: note 2 lies between positions 2 and 3, so it becomes
    // {2, 3}.
    QTest::newRow("click") << "click 2" << Selection::at(5) << Selection{2, 3};
    // The clicked note is always taken in. After the anchor, the caret goes to the note's far side
    // (note 3 gives 4); before it, to the near side (note 0 gives 0).
    QTest::newRow("shift+click after") << "shift+click 3" << Selection{1, 2} << Selection{1, 4};
    QTest::newRow("shift+click before") << "shift+click 0" << Selection{2, 3} << Selection{2, 0};
}

void EditingTest::caretMoves()
{
    QFETCH(QString, move);
    QFETCH(Selection, before);
    QFETCH(Selection, after);
    constexpr int Count = 5;
    const bool shift = move.startsWith("shift+");
    // Drops the six characters of "shift+", so both forms share the branches below. Whatever
    // matches no name there is taken as a click, with the note index after the space: "click 2"
    // gives 2.
    const QString what = shift ? move.mid(6) : move;
    Selection moved;
    if (what == "left")
        moved = Caret::left(before, shift);
    else if (what == "right")
        moved = Caret::right(before, Count, shift);
    else if (what == "home")
        moved = Caret::home(before, shift);
    else if (what == "end")
        moved = Caret::end(before, Count, shift);
    else if (what == "all")
        moved = Caret::all(Count);
    else
        moved = Caret::clickNote(before, what.section(' ', 1).toInt(), shift);
    QCOMPARE(moved.anchor, after.anchor);
    QCOMPARE(moved.caret, after.caret);
}

void EditingTest::edits_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<Selection>("before");
    QTest::addColumn<Notes>("result");
    QTest::addColumn<Selection>("after");

    // Over ド レ ミ ファ ソ.
    QTest::newRow("key at the start")
        << "key A4" << Selection::at(0) << Notes{A4, C4, D4, E4, F4, G4} << Selection::at(1);
    QTest::newRow("key in the middle")
        << "key A4" << Selection::at(2) << Notes{C4, D4, A4, E4, F4, G4} << Selection::at(3);
    QTest::newRow("key at the end")
        << "key A4" << Selection::at(5) << Notes{C4, D4, E4, F4, G4, A4} << Selection::at(6);
    // {3, 1} covers notes 1 and 2 whichever end is the anchor. レ and ミ give way to one note, and
    // the caret lands after it, at 1 + 1 = 2.
    QTest::newRow("key over a selection")
        << "key C5" << Selection{3, 1} << Notes{C4, C5, F4, G4} << Selection::at(2);
    QTest::newRow("delete the next")
        << "delete" << Selection::at(0) << Notes{D4, E4, F4, G4} << Selection::at(0);
    QTest::newRow("delete at the end")
        << "delete" << Selection::at(5) << Notes{C4, D4, E4, F4, G4} << Selection::at(5);
    QTest::newRow("delete a selection")
        << "delete" << Selection{1, 4} << Notes{C4, G4} << Selection::at(1);
    QTest::newRow("backspace the last")
        << "backspace" << Selection::at(5) << Notes{C4, D4, E4, F4} << Selection::at(4);
    QTest::newRow("backspace at the start")
        << "backspace" << Selection::at(0) << Notes{C4, D4, E4, F4, G4} << Selection::at(0);
    QTest::newRow("backspace a selection")
        << "backspace" << Selection{0, 5} << Notes{} << Selection::at(0);
    // A step goes along the scale, not by a fixed number of semitones: D4 to E4 is two, E4 to F4
    // is one. The selection stays, so the key can be pressed again.
    QTest::newRow("up") << "up" << Selection{1, 3} << Notes{C4, E4, F4, F4, G4} << Selection{1, 3};
    // The move is all or nothing: レ could go down to ド, but it stays because ド cannot move.
    QTest::newRow("down") << "down" << Selection{0, 2} << Notes{C4, D4, E4, F4, G4}
                          << Selection{0, 2}; // ド has no step below: nothing changes
    QTest::newRow("down in the middle")
        << "down" << Selection{4, 2} << Notes{C4, D4, D4, E4, G4} << Selection{4, 2};
    QTest::newRow("up with nothing selected")
        << "up" << Selection::at(2) << Notes{C4, D4, E4, F4, G4} << Selection::at(2);
    // The caret ends after the last pasted note: start 1 plus two notes is 3.
    QTest::newRow("paste over a selection")
        << "paste" << Selection{1, 2} << Notes{C4, B4, C5, E4, F4, G4} << Selection::at(3);
}

void EditingTest::edits()
{
    QFETCH(QString, edit);
    QFETCH(Selection, before);
    QFETCH(Notes, result);
    QFETCH(Selection, after);
    const Notes start{C4, D4, E4, F4, G4};

    MelodyDocument document;
    enter(document, start);
    document.setSelection(before);
    QCOMPARE(document.selection(), before);
    // Worked out while the document still holds the starting melody. A row such as "delete at the
    // end", with the same notes and selection before and after, expects the edit to return false.
    const bool changes = notesOf(document) != result || before != after;
    bool changed = false;
    if (edit.startsWith("key "))
        changed = document.enterKey(keyOf(edit == "key A4" ? A4 : C5));
    else if (edit == "delete")
        changed = document.removeForward();
    else if (edit == "backspace")
        changed = document.removeBackward();
    else if (edit == "up" || edit == "down")
        changed = document.transposeSelection(edit == "up" ? 1 : -1);
    else if (edit == "paste")
        changed = document.replaceSelection(Notes{B4, C5});
    QCOMPARE(changed, changes || result != start);
    QCOMPARE(notesOf(document), result);
    QCOMPARE(document.selection(), after);

    // One step each, which undo takes back with the selection, and redo does again.
    if (!changed)
        return;
    // The five typed keys lie below the edit on the stack, so a single undo must bring back
    // exactly those five notes.
    document.undoStack()->undo();
    QCOMPARE(notesOf(document), start);
    QCOMPARE(document.selection(), before);
    document.undoStack()->redo();
    QCOMPARE(notesOf(document), result);
    QCOMPARE(document.selection(), after);
}

void EditingTest::sequenceReplacesRanges()
{
    NoteSequence sequence;
    sequence.Restore(Notes{C4, D4, E4});
    // The arguments are the first index, how many notes to take out, and what to put there: D4
    // alone is replaced by three notes.
    QVERIFY(sequence.Replace(1, 1, Notes{A4, B4, C5}));
    QCOMPARE(Notes(sequence.notes().begin(), sequence.notes().end()), (Notes{C4, A4, B4, C5, E4}));
    QVERIFY(sequence.Replace(0, 4, Notes{G4}));
    QCOMPARE(Notes(sequence.notes().begin(), sequence.notes().end()), (Notes{G4, E4}));
    // Index 2 is just past the last of two notes. Replacing nothing with nothing there is still
    // accepted.
    QVERIFY(sequence.Replace(2, 0, Notes{}));
    QCOMPARE(sequence.count(), std::int16_t{2});

    // Parentheses make this MaxNotes - 2 copies of C4; braces would mean a list of two values. Put
    // between the two notes left, it fills the sequence exactly.
    const Notes full(NoteSequence::MaxNotes - 2, C4);
    QVERIFY(sequence.Replace(1, 0, full));
    QCOMPARE(sequence.count(), NoteSequence::MaxNotes);
    QVERIFY(!sequence.Replace(0, 0, Notes{D4}));
    // The limit applies to the resulting length, so one note for another still fits in a full
    // sequence.
    QVERIFY(sequence.Replace(0, 1, Notes{D4}));
    QCOMPARE(sequence.notes().front(), D4);
    QCOMPARE(sequence.notes().back(), E4);
}

void EditingTest::editsUndoWithTheirSelection()
{
    MelodyDocument document;
    enter(document, {C4, D4, E4, F4});
    document.setSelection({1, 3});
    QVERIFY(document.removeForward());
    // The removal left the caret at 1. Moving it adds no undo step, but the next edit remembers
    // it, so undoing that edit gives 0 and not 1.
    document.setSelection(Selection::at(0));
    QVERIFY(document.enterKey(keyOf(G4)));
    QCOMPARE(notesOf(document), (Notes{G4, C4, F4}));

    QUndoStack &undo = *document.undoStack();
    undo.undo();
    QCOMPARE(notesOf(document), (Notes{C4, F4}));
    QCOMPARE(document.selection(), Selection::at(0));
    undo.undo();
    QCOMPARE(notesOf(document), (Notes{C4, D4, E4, F4}));
    QCOMPARE(document.selection(), (Selection{1, 3}));
    undo.redo();
    undo.redo();
    QCOMPARE(notesOf(document), (Notes{G4, C4, F4}));
    QCOMPARE(document.selection(), Selection::at(1));
}

void EditingTest::keysAppendWhileTheCaretIsAtTheEnd()
{
    MelodyDocument document;
    QSignalSpy notes(&document, &MelodyDocument::notesChanged);
    enter(document, {C4, E4, G4});
    QCOMPARE(document.selection(), Selection::at(3));
    // Each key told as one note appended, so that a view adds its caption alone.
    QCOMPARE(notes.count(), 3);
    // Read as index, notes removed, notes added: the third key puts one note at index 2. Its undo
    // reports the same place with the last two numbers swapped.
    QCOMPARE(notes.at(2), (QList<QVariant>{2, 0, 1}));
    document.undoStack()->undo();
    QCOMPARE(notes.last(), (QList<QVariant>{2, 1, 0}));
    QCOMPARE(document.selection(), Selection::at(2));
}

void EditingTest::theLimitHolds()
{
    MelodyDocument document;
    QVERIFY(document.replaceSelection(Notes(NoteSequence::MaxNotes - 1, C4)));
    // Two more would make MaxNotes + 1. The paste is refused whole, not cut down to the one note
    // that would fit.
    QVERIFY(!document.replaceSelection(Notes{D4, E4}));
    QCOMPARE(document.sequence().count(), NoteSequence::MaxNotes - 1);
    document.setSelection({0, 1});
    // One note out and two in gives MaxNotes - 1 - 1 + 2, exactly the limit.
    QVERIFY(document.replaceSelection(Notes{D4, E4}));
    QCOMPARE(document.sequence().count(), NoteSequence::MaxNotes);
    QVERIFY(!document.enterKey(0));
    // Only the two accepted edits count; refused ones and the change of selection leave no step on
    // the stack.
    QCOMPARE(document.undoStack()->count(), 2);
}

void EditingTest::replacingTheMelodyPutsTheCaretAtTheEnd()
{
    MelodyDocument document;
    enter(document, {C4, D4, E4});
    document.setSelection({0, 2});
    // Opening is one undo step that replaces the whole melody, and its undo restores the notes and
    // the selection {0, 2}.
    document.open(Melody{{G4, A4}, 8, 5});
    QCOMPARE(document.selection(), Selection::at(2));
    QCOMPARE(document.lengthTicks(), std::uint8_t{8});
    document.undoStack()->undo();
    QCOMPARE(notesOf(document), (Notes{C4, D4, E4}));
    QCOMPARE(document.selection(), (Selection{0, 2}));

    document.clear();
    QCOMPARE(document.selection(), Selection::at(0));
    QCOMPARE(document.program(), std::int16_t{0});
    // Setting the length adds no undo step, so the undo that follows takes back the clear.
    document.setLengthTicks(32);
    document.undoStack()->undo();
    QCOMPARE(notesOf(document), (Notes{C4, D4, E4}));
    // A length chosen after the clear stays; the selection comes back.
    QCOMPARE(document.lengthTicks(), std::uint8_t{32});
    QCOMPARE(document.selection(), (Selection{0, 2}));
}

void EditingTest::captionsReadAsNotes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Notes>("notes"); // empty: not captions

    QTest::newRow("as the display shows them")
        << "ドレミファソラシド↑" << Notes{C4, D4, E4, F4, G4, A4, B4, C5};
    // ふぁ is two characters but a single note, just like ファ.
    QTest::newRow("hiragana") << "どれみふぁそらしど↑" << Notes{C4, D4, E4, F4, G4, A4, B4, C5};
    // The arrow belongs to the ド before it and raises that one alone.
    QTest::newRow("high C, then C") << "ド↑ド" << Notes{C5, C4};
    QTest::newRow("spaces, commas and lines")
        << "ド レ、ミ，ファ,ソ　ラ\r\nシ・ド" << Notes{C4, D4, E4, F4, G4, A4, B4, C4};
    // One character that is no caption rejects the whole text; the ドレミ in front is not kept.
    QTest::newRow("a word") << "ドレミの歌" << Notes{};
    QTest::newRow("a lone フ") << "フ" << Notes{};
    QTest::newRow("separators alone") << " 、\n" << Notes{};
    QTest::newRow("nothing") << "" << Notes{};
}

void EditingTest::captionsReadAsNotes()
{
    QFETCH(QString, text);
    QFETCH(Notes, notes);
    const auto read = NotesOfCaptions(text.toStdString());
    // Text that is no caption gives no value, which is turned into an empty list here to match the
    // rows with empty notes.
    QCOMPARE(read.value_or(Notes{}), notes);
    // Written back as the display writes them, they read as the same notes.
    if (read)
        QCOMPARE(NotesOfCaptions(CaptionsOf(*read)).value_or(Notes{}), notes);
}

// This main sets up a QCoreApplication, so the tests need no display. The moc file is included at
// the end because the Q_OBJECT class is defined in this source file and must be known first.
QTEST_GUILESS_MAIN(EditingTest)
#include "editing_test.moc"
