/*
 * Checks the melody vocabulary and the note sequence that the rest of the program builds on. The
 * first tests hold the constant tables of keys, lengths and instruments to the values a MIDI file
 * needs. The later ones drive a NoteSequence through appending, filling, clearing, taking back and
 * restoring, and after a change look at count() and notes(). A test makes its own sequence, so no
 * state passes between them and their order does not matter.
 */
#include "NoteSequence.h"
#include "Vocabulary.h"

#include <QTest>

class MelodyTest : public QObject {
    Q_OBJECT

private slots:
    void everyNumberFitsOneDataByte();
    void lengthRule_data();
    void lengthRule();
    void instrumentListIsGeneralMidiOrder();
    void appendedKeysBecomeNotesInOrder();
    void fullSequenceRefusesTheNextNote();
    void clearEmptiesTheSequence();
    void takingBackAndRestoring();
};

void MelodyTest::everyNumberFitsOneDataByte()
{
    // A MIDI data byte has its top bit clear, so a pitch must stay within 0 to 127. Ticks under
    // 128 also fit a delta time of a single byte.
    for (const Key &key : KeyTable)
        QVERIFY(key.note < 128);
    for (const NoteLength &length : LengthTable)
        QVERIFY(length.ticks < 128);
    QCOMPARE(KeyTable.front().note, 60);
    QCOMPARE(KeyTable.back().note, 72);
    QCOMPARE(KeyTable.back().caption, std::string_view("ド↑"));
}

void MelodyTest::lengthRule_data()
{
    QTest::addColumn<QList<bool>>("selected");
    QTest::addColumn<int>("ticks");

    QTest::newRow("sixteenth") << QList<bool>{true, false, false, false, false} << 4;
    QTest::newRow("eighth") << QList<bool>{false, true, false, false, false} << 8;
    QTest::newRow("quarter") << QList<bool>{false, false, true, false, false} << 16;
    QTest::newRow("half") << QList<bool>{false, false, false, true, false} << 32;
    QTest::newRow("whole") << QList<bool>{false, false, false, false, true} << 64;
    QTest::newRow("none selected") << QList<bool>{false, false, false, false, false} << 64;
    // Eighth, half and whole are all selected here; the lowest index wins, which gives 8 and not
    // 32 or 64.
    QTest::newRow("first of several wins") << QList<bool>{false, true, false, true, true} << 8;
}

void MelodyTest::lengthRule()
{
    QFETCH(QList<bool>, selected);
    QFETCH(int, ticks);
    // std::copy does not check its target, so a row may hold at most as many flags as LengthTable
    // has entries.
    std::array<bool, LengthTable.size()> states{};
    std::copy(selected.begin(), selected.end(), states.begin());
    QCOMPARE(LengthTicks(states), ticks);
}

void MelodyTest::instrumentListIsGeneralMidiOrder()
{
    QCOMPARE(InstrumentList.size(), std::size_t{128});
    QCOMPARE(InstrumentList[0], std::string_view("AcousticGrandPiano"));
    QCOMPARE(InstrumentList[40], std::string_view("Violin"));
    QCOMPARE(InstrumentList[81], std::string_view("Lead2(sawtooth"));
    QCOMPARE(InstrumentList[127], std::string_view("Gunshot"));
    for (std::string_view name : InstrumentList)
        QVERIFY(!name.empty());
}

void MelodyTest::appendedKeysBecomeNotesInOrder()
{
    NoteSequence sequence;
    QCOMPARE(sequence.count(), 0);
    for (std::int16_t key = 0; key < 8; ++key)
        QVERIFY(sequence.AppendKey(key));
    const std::vector<std::uint8_t> notes(sequence.notes().begin(), sequence.notes().end());
    QCOMPARE(notes, (std::vector<std::uint8_t>{60, 62, 64, 65, 67, 69, 71, 72}));
}

void MelodyTest::fullSequenceRefusesTheNextNote()
{
    NoteSequence sequence;
    for (int i = 0; i < NoteSequence::MaxNotes; ++i)
        QVERIFY(sequence.AppendKey(static_cast<std::int16_t>(i % 8)));
    QCOMPARE(sequence.count(), 10001);
    QVERIFY(sequence.isFull());
    // The last of 10001 notes has index 10000, and 10000 % 8 is 0, so it is pitch 60. The refused
    // key 7 is 72, so a note overwritten by mistake would show.
    QCOMPARE(sequence.notes().back(), KeyTable[10000 % 8].note);

    QVERIFY(!sequence.AppendKey(7));
    QCOMPARE(sequence.count(), 10001);
    QCOMPARE(sequence.notes().back(), KeyTable[10000 % 8].note);
}

void MelodyTest::clearEmptiesTheSequence()
{
    NoteSequence sequence;
    QVERIFY(sequence.AppendKey(3));
    QVERIFY(sequence.AppendKey(4));
    sequence.Clear();
    QCOMPARE(sequence.count(), 0);
    QVERIFY(sequence.notes().empty());
    // A key appended after clearing must land at the front, not behind the old notes.
    QVERIFY(sequence.AppendKey(0));
    QCOMPARE(sequence.notes().front(), 60);
}

// Undo takes the last note back and puts a cleared melody back, up to a full one.
void MelodyTest::takingBackAndRestoring()
{
    NoteSequence sequence;
    for (int i = 0; i < NoteSequence::MaxNotes; ++i)
        QVERIFY(sequence.AppendKey(static_cast<std::int16_t>(i % 8)));
    const std::vector<std::uint8_t> full(sequence.notes().begin(), sequence.notes().end());
    sequence.RemoveLast();
    QCOMPARE(sequence.count(), 10000);
    // The note taken back was 60; appending 72 in its place tells the new note from a leftover.
    QVERIFY(sequence.AppendKey(7));
    QCOMPARE(sequence.notes().back(), 72);

    sequence.Clear();
    sequence.Restore(full);
    QCOMPARE(sequence.count(), 10001);
    QVERIFY(std::equal(full.begin(), full.end(), sequence.notes().begin()));
    // Restoring a full melody must bring back the limit as well as the notes.
    QVERIFY(!sequence.AppendKey(0));

    for (const Key &key : KeyTable)
        QCOMPARE(CaptionOf(key.note), key.caption);
    // 61 lies between the first two keys, 60 and 62.
    QVERIFY(CaptionOf(61).empty());
}

// Supplies a main() that creates no application object; nothing in these tests needs an event
// loop.
QTEST_APPLESS_MAIN(MelodyTest)
#include "melody_test.moc"
