// What the window asks of sound, seen through a stand-in: each key's note, playback of the
// melody, and the mark on the note that plays.
#include "StartedWindow.h"
#include "Vocabulary.h"

#include <QScrollBar>

class Form1SoundTest : public QObject {
    Q_OBJECT

private slots:
    void keySoundsInTheChosenInstrumentAndLength_data();
    void keySoundsInTheChosenInstrumentAndLength();
    void playbackIsTheMelodyAsItWas();
    void clearStopsThePlayback();
    void soundingNoteIsMarkedAndKeptInView();
};

void Form1SoundTest::keySoundsInTheChosenInstrumentAndLength_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("option");
    QTest::addColumn<int>("program");
    QTest::addColumn<int>("ticks");
    QTest::newRow("ド, quarter, piano") << 0 << 2 << 0 << 16;
    QTest::newRow("ファ, sixteenth, Violin") << 3 << 0 << 40 << 4;
    QTest::newRow("ド↑, whole, Gunshot") << 7 << 4 << 127 << 64;
}

void Form1SoundTest::keySoundsInTheChosenInstrumentAndLength()
{
    QFETCH(int, key);
    QFETCH(int, option);
    QFETCH(int, program);
    QFETCH(int, ticks);
    FakeSound sound;
    StartedWindow w(&sound);
    QTest::mouseClick(w.option(option), Qt::LeftButton);
    w.combo1()->setCurrentIndex(program);
    w.press({key});
    QCOMPARE(sound.keys.size(), std::size_t(1));
    QCOMPARE(sound.keys[0], (FakeSound::Key{KeyTable[std::size_t(key)].note, program, ticks}));
    QVERIFY(sound.played.empty());
}

// Keys entered while the melody plays sound and are added; the playback goes on with the
// melody it started with, and the file can be written meanwhile.
void Form1SoundTest::playbackIsTheMelodyAsItWas()
{
    FakeSound sound;
    StartedWindow w(&sound);
    w.press({0, 2, 4});
    QTest::mouseClick(w.option(1), Qt::LeftButton);
    w.combo1()->setCurrentIndex(73);
    w.text1()->setFocus(); // the option just clicked took it
    QTest::keyClick(w.text1(), Qt::Key_Space);
    QCOMPARE(sound.played.size(), std::size_t(1));
    QCOMPARE(sound.played[0].notes, (std::vector<std::uint8_t>{60, 64, 67}));
    QCOMPARE(sound.played[0].ticks, 8);
    QCOMPARE(sound.played[0].program, 73);

    w.press({7});
    QCOMPARE(sound.keys.back(), (FakeSound::Key{72, 73, 8}));
    QCOMPARE(w.text1()->toPlainText(), QString("ドミソド↑"));
    QVERIFY(sound.isPlaying());
    w.action("CreateMidi")->trigger();
    QCOMPARE(w.written().size(), 29 + 8 * 4);
    QVERIFY(sound.isPlaying());
    QCOMPARE(sound.played.size(), std::size_t(1));
}

void Form1SoundTest::clearStopsThePlayback()
{
    FakeSound sound;
    StartedWindow w(&sound);
    w.press({1, 1});
    QTest::keyClick(w.text1(), Qt::Key_Space);
    QVERIFY(sound.isPlaying());
    w.action("AllClear")->trigger();
    QVERIFY(!sound.isPlaying());
    QCOMPARE(sound.stops, 1);
    QVERIFY(w.text1()->toPlainText().isEmpty());
}

// The mark is the caption of the note that sounds, never the user's selection, scrolled
// into view in a long melody, and gone when the playback ends.
void Form1SoundTest::soundingNoteIsMarkedAndKeptInView()
{
    FakeSound sound;
    StartedWindow w(&sound);
    QList<int> keys;
    for (int i = 0; i < 800; ++i)
        keys << (i % 2 ? 3 : 7); // ファ and ド↑: two characters each
    keys << 0;
    w.press(keys);
    QTextCursor selection = w.text1()->textCursor();
    selection.setPosition(0);
    selection.setPosition(1, QTextCursor::KeepAnchor);
    w.text1()->setTextCursor(selection);
    QScrollBar *bar = w.text1()->verticalScrollBar();
    bar->setValue(bar->maximum());

    QTest::keyClick(w.text1(), Qt::Key_Space);
    const auto marked = [&w] {
        const auto selections = w.text1()->extraSelections();
        return selections.size() == 1 ? selections[0].cursor.selectedText() + "@" +
                                            QString::number(selections[0].cursor.selectionStart())
                                      : QString();
    };
    const auto inView = [&w](int position) {
        QTextCursor at(w.text1()->document());
        at.setPosition(position);
        return w.text1()->viewport()->rect().contains(w.text1()->cursorRect(at));
    };

    emit sound.noteSounding(0);
    QCOMPARE(marked(), QString("ド↑@0"));
    QVERIFY(inView(0));
    emit sound.noteSounding(1);
    QCOMPARE(marked(), QString("ファ@2"));
    emit sound.noteSounding(800);
    QCOMPARE(marked(), QString("ド@1600"));
    QVERIFY(inView(1600));
    emit sound.noteSounding(400);
    QVERIFY(inView(800));

    // Neither the user's selection nor the text moved.
    QCOMPARE(w.text1()->textCursor().selectedText(), QString("ド"));
    QCOMPARE(w.text1()->toPlainText().size(), 1601);

    sound.finish();
    QCOMPARE(marked(), QString());
}

QTEST_MAIN(Form1SoundTest)
#include "form1_sound_test.moc"
