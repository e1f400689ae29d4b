/*
 * Drives the main window through its keys, options, menu actions and document, then compares the
 * controls, the note count and the bytes of the saved file with fixed expectations. No window is
 * shared between tests. Tests that write trigger the CreateMidi action and read the file back as
 * hex or by size. Where an error box is expected, answerNextBox is set up before the trigger and
 * its record is read straight after. Two tests change process-wide state, the file-size limit and
 * the current directory, and put it right before their later checks, because a failed check
 * returns at once.
 */
#include "MelodyDocument.h"
#include "MidiLayout.h"
#include "StartedWindow.h"
#include "Vocabulary.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <span>
#include <sys/resource.h>
#include <vector>

namespace {

// The fixed opening of an expected file: the MThd chunk with format 1, one track and 16 ticks to a
// quarter note, then the MTrk tag. It is 18 bytes long; each test appends the four-byte track
// length and the events.
const QByteArray Head = QByteArray::fromHex("4d546864 00000006 0001 0001 0010 4d54726b");

// Saves the notes as a file of 8-tick notes with program 0 and opens it in the window. A failed
// QVERIFY returns only from this helper, so the calling test runs on and must check for itself
// that the notes arrived.
void openNotes(StartedWindow &w, std::span<const std::uint8_t> notes)
{
    const auto bytes = MidiLayout::FileBytes(notes, 8, 0);
    const QString path = w.path() + "/melody.mid";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(reinterpret_cast<const char *>(bytes.data()),
                       static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()));
    file.close();
    w.window->openFile(path);
}

// The note display as the user sees it, without the caret's blink.
QImage displayed(const StartedWindow &w)
{
    w.text1()->clearFocus();
    QApplication::processEvents();
    return w.text1()->grab().toImage();
}

// The edit made at the very start of a long melody, used as a test data column.
enum class StartEdit { keyBefore, removeFirst, replaceFirst, selectFirst };

} // namespace

// Qt Test runs the private slots in the order declared; a slot ending in _data fills the table of
// rows for the test of the same name.
class Form1Test : public QObject {
    Q_OBJECT

private slots:
    void startsWithTheDefaults();
    void controlsStandWhereTheLayoutPutsThem_data();
    void controlsStandWhereTheLayoutPutsThem();
    void captionsAndTabOrder();
    void keysRunTogetherInTheDisplay();
    void writingAtOnceGivesTheEmptyMelody();
    void writesTheMelodyWithTheChosenLengthAndInstrument();
    void clearResetsTheInstrumentButKeepsTheLength();
    void pathThatCannotBeCreatedShowsTheErrorBox();
    void writeThatFailsPartWayShowsTheWriteErrorBox();
    void fullMelodyRefusesTheNextKey();
    void removedStartDirectoryWritesNowhere();
    void editsLookAsTheMelodyOpenedAnew_data();
    void editsLookAsTheMelodyOpenedAnew();
};

void Form1Test::startsWithTheDefaults()
{
    StartedWindow w;
    QCOMPARE(w.window->windowTitle(), QString("Pirolune"));
    QVERIFY(w.text1()->toPlainText().isEmpty());
    QVERIFY(w.text1()->isReadOnly());
    QVERIFY(w.child<QLineEdit>("Text2")->isReadOnly());
    QCOMPARE(w.child<QLineEdit>("Text2")->text(), w.outputPath());
    QCOMPARE(w.combo1()->currentIndex(), 0);
    QCOMPARE(w.combo1()->currentText(), QString("AcousticGrandPiano"));
    QVERIFY(!w.combo1()->isEditable());
    QCOMPARE(w.combo1()->count(), 128);
    // The list order matters because the index goes into the file as the program number. Captions
    // are read as plain C strings, so the table entries must end in NUL.
    for (int i = 0; i < 128; ++i)
        QCOMPARE(w.combo1()->itemText(i), QString::fromUtf8(InstrumentList[std::size_t(i)].data()));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(w.option(i)->isChecked(), i == 2);
    QCOMPARE(w.window->sequence().count(), 0);
    // There is no focus widget until the window is active, so the focus check has to wait for it.
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    QCOMPARE(QApplication::focusWidget(), w.text1());
    QCOMPARE(w.text1()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(w.text1()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(!w.window->menuBar()->isNativeMenuBar());
}

void Form1Test::controlsStandWhereTheLayoutPutsThem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("Label2") << "Label2" << QRect(16, 16, 41, 17);
    // Keys stand 48 pixels apart and are 41 wide, leaving gaps of 7: key 0 starts at x 40 and key
    // 7 at 40 + 48 * 7 = 376.
    for (int i = 0; i < 8; ++i)
        QTest::addRow("Command2_%d", i)
            << QString("Command2_%1").arg(i) << QRect(40 + 48 * i, 40, 41, 113);
    QTest::newRow("Label1") << "Label1" << QRect(8, 168, 129, 17);
    QTest::newRow("Combo1") << "Combo1" << QRect(24, 192, 241, 20);
    QTest::newRow("Frame1") << "Frame1" << QRect(8, 224, 441, 57);
    // QWidget::geometry counts from the parent widget: measured from the window, y 24 to 49 would
    // cut across the keys, which start at y 40.
    QTest::newRow("Option1_0") << "Option1_0" << QRect(16, 24, 73, 25);
    QTest::newRow("Option1_1") << "Option1_1" << QRect(112, 24, 65, 25);
    QTest::newRow("Option1_2") << "Option1_2" << QRect(200, 24, 65, 25);
    QTest::newRow("Option1_3") << "Option1_3" << QRect(280, 24, 65, 25);
    QTest::newRow("Option1_4") << "Option1_4" << QRect(368, 24, 57, 25);
    QTest::newRow("Text1") << "Text1" << QRect(8, 296, 441, 137);
    QTest::newRow("Label3") << "Label3" << QRect(8, 448, 129, 17);
    QTest::newRow("Text2") << "Text2" << QRect(8, 464, 441, 25);
    QTest::newRow("client area") << "centralWidget" << QRect(0, 0, 456, 500);
}

void Form1Test::controlsStandWhereTheLayoutPutsThem()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);

    StartedWindow w;
    QWidget *widget = w.child<QWidget>(name);
    // Only the size is compared here, since the position of the central widget depends on the
    // height of the menu bar above it.
    if (name == "centralWidget")
        QCOMPARE(widget->size(), geometry.size());
    else
        QCOMPARE(widget->geometry(), geometry);
    // isVisible is true only when the ancestors are shown too, so this also covers the containers.
    QVERIFY(widget->isVisible());
    QVERIFY(widget->isEnabled());
}

void Form1Test::captionsAndTabOrder()
{
    StartedWindow w;
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(w.key(i)->text(), QString::fromUtf8(KeyTable[std::size_t(i)].caption.data()));
        QCOMPARE(w.key(i)->palette().color(QPalette::Button), QColor(Qt::white));
    }
    for (int i = 0; i < 5; ++i)
        QCOMPARE(w.option(i)->text(),
                 QString::fromUtf8(LengthTable[std::size_t(i)].caption.data()));
    QCOMPARE(w.child<QLabel>("Label1")->text(), QString("楽器(128種類)"));
    QCOMPARE(w.child<QLabel>("Label2")->text(), QString("鍵盤"));
    QCOMPARE(w.child<QLabel>("Label3")->text(), QString("保存先ファイル名"));
    // The trailing space belongs to the title and is compared with it.
    QCOMPARE(w.child<QGroupBox>("Frame1")->title(), QString("音符 "));

    QStringList menu;
    for (QAction *action : w.window->menuBar()->actions()) {
        // Both entries act at once when chosen; neither opens a submenu.
        QVERIFY(!action->menu());
        menu << action->text();
    }
    QCOMPARE(menu, (QStringList{"MIDIファイル作成", "クリア"}));

    QStringList chain;
    QWidget *widget = w.text1();
    // The focus chain is a ring, so the walk begins at Text1 and ends on coming back to it.
    // Widgets that Tab skips, nameless ones and Qt's internal ones with a qt_ name are left out.
    do {
        if (widget->focusPolicy() & Qt::TabFocus && !widget->objectName().isEmpty() &&
            !widget->objectName().startsWith("qt_"))
            chain << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != w.text1());
    // The options come in reverse, from 4 down to 0.
    QCOMPARE(chain, (QStringList{"Text1", "Command2_0", "Command2_1", "Command2_2", "Command2_3",
                                 "Command2_4", "Command2_5", "Command2_6", "Command2_7", "Combo1",
                                 "Option1_4", "Option1_3", "Option1_2", "Option1_1", "Option1_0",
                                 "Text2"}));
}

void Form1Test::keysRunTogetherInTheDisplay()
{
    StartedWindow w;
    w.press({0, 1, 2});
    QCOMPARE(w.text1()->toPlainText(), QString("ドレミ"));
    w.press({7});
    // Captions are joined without a separator, and the last key's caption has two characters, so
    // four notes show as five characters.
    QCOMPARE(w.text1()->toPlainText(), QString("ドレミド↑"));
    QCOMPARE(w.window->sequence().count(), 4);
}

void Form1Test::writingAtOnceGivesTheEmptyMelody()
{
    StartedWindow w;
    w.action("CreateMidi")->trigger();
    // The track holds 7 bytes: 3 for the program change and 4 for the end of track. Comparing hex
    // text makes a mismatch readable in the test log.
    QCOMPARE(w.written().toHex(), (Head + QByteArray::fromHex("00000007 00c00000 ff2f00")).toHex());
}

void Form1Test::writesTheMelodyWithTheChosenLengthAndInstrument()
{
    StartedWindow w;
    w.press({0, 2});
    QTest::mouseClick(w.option(0), Qt::LeftButton);
    w.combo1()->setCurrentIndex(73);
    w.action("CreateMidi")->trigger();
    // Index 73 is 0x49 and option 0 gives 4 ticks. Each note takes 8 bytes, on at delta 0 and off
    // at delta 4, and the end of track follows 4 ticks after the last off. The track length is 3 +
    // 2 * 8 + 4 = 23, or 0x17.
    const QByteArray expected =
        Head + QByteArray::fromHex("00000017 00c04900 903c7f04 803c7f00 90407f04 80407f04 ff2f00");
    QCOMPARE(w.written().toHex(), expected.toHex());

    // The melody stays for further editing; writing again writes it again.
    QCOMPARE(w.text1()->toPlainText(), QString("ドミ"));
    w.action("CreateMidi")->trigger();
    QCOMPARE(w.written().toHex(), expected.toHex());
}

void Form1Test::clearResetsTheInstrumentButKeepsTheLength()
{
    StartedWindow w;
    w.press({3, 4});
    QTest::mouseClick(w.option(4), Qt::LeftButton);
    w.combo1()->setCurrentIndex(127);
    w.action("AllClear")->trigger();

    QVERIFY(w.text1()->toPlainText().isEmpty());
    QCOMPARE(w.combo1()->currentIndex(), 0);
    QVERIFY(w.option(4)->isChecked());
    QCOMPARE(w.child<QLineEdit>("Text2")->text(), w.outputPath());

    // One key after clearing shows what was kept: the file holds this note alone, with program 0,
    // and its 0x40 = 64 ticks come from option 4, chosen before the clear.
    w.press({5});
    w.action("CreateMidi")->trigger();
    QCOMPARE(w.written().toHex(),
             (Head + QByteArray::fromHex("0000000f 00c00000 90457f40 80457f40 ff2f00")).toHex());
}

void Form1Test::pathThatCannotBeCreatedShowsTheErrorBox()
{
    StartedWindow w;
    // A directory in the file's place makes creation fail even for root, which permission bits
    // would not.
    QVERIFY(QDir(w.path()).mkdir("test.mid"));
    w.press({0, 1});
    w.combo1()->setCurrentIndex(9);

    const auto seen = answerNextBox();
    w.action("CreateMidi")->trigger();
    QCOMPARE(seen->title, QString("エラー"));
    QCOMPARE(seen->text, QString("ファイルが作成出来ません。"));
    QCOMPARE(seen->icon, QMessageBox::Critical);
    QCOMPARE(seen->buttons.size(), 1);

    // The failed save must leave melody, instrument and length as they were.
    QCOMPARE(w.text1()->toPlainText(), QString("ドレ"));
    QCOMPARE(w.window->sequence().count(), 2);
    QCOMPARE(w.combo1()->currentIndex(), 9);
    QVERIFY(w.option(2)->isChecked());
    QVERIFY(QFileInfo(w.outputPath()).isDir());

    // The user goes on: once the way is clear, the same melody is written.
    QVERIFY(QDir(w.path()).rmdir("test.mid"));
    w.press({2});
    w.action("CreateMidi")->trigger();
    // An empty melody takes 29 bytes and each note 8 more, so three notes give 53.
    QCOMPARE(w.written().size(), 29 + 8 * 3);
}

// A file-size limit makes the write fail part-way, as a full disk would, root or not.
void Form1Test::writeThatFailsPartWayShowsTheWriteErrorBox()
{
    StartedWindow w;
    QFile old(w.outputPath());
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an earlier melody");
    old.close();
    // A hundred notes need 29 + 8 * 100 = 829 bytes, well past the limit of 100 set below.
    for (int i = 0; i < 100; ++i)
        w.press({i % 8});

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write returns
    // an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges.
    small.rlim_cur = 100;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Safe to run twice, as it sets the same saved values each time. It holds saved by reference
    // and must not outlive this test.
    const auto restore = [&saved, oldHandler] {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    };

    const auto seen = answerNextBox(restore);
    w.action("CreateMidi")->trigger();
    // Comes before the checks, because a failing one returns and would leave the limit in force
    // for later tests.
    restore();
    QCOMPARE(seen->title, QString("エラー"));
    QCOMPARE(seen->text, QString("ファイルの書き込みに失敗しました。"));
    QCOMPARE(seen->icon, QMessageBox::Critical);
    QCOMPARE(seen->buttons.size(), 1);
    QCOMPARE(w.written(), QByteArray("an earlier melody"));
    // Hidden files are listed too, so a leftover temporary file would show up.
    QCOMPARE(QDir(w.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"test.mid"});
    QCOMPARE(w.window->sequence().count(), 100);
}

void Form1Test::fullMelodyRefusesTheNextKey()
{
    StartedWindow w;
    // 10001 is the most notes a melody takes, so each of these clicks must be accepted without a
    // box.
    for (int i = 0; i < 10001; ++i)
        w.key(i % 8)->click();
    QCOMPARE(w.window->sequence().count(), 10001);
    const QString full = w.text1()->toPlainText();

    const auto seen = answerNextBox();
    QTest::mouseClick(w.key(3), Qt::LeftButton);
    QCOMPARE(seen->title, QString("エラー"));
    QCOMPARE(seen->text, QString("これ以上音符を入力できません。"));
    QCOMPARE(seen->icon, QMessageBox::Warning);
    QCOMPARE(seen->buttons.size(), 1);
    QCOMPARE(w.window->sequence().count(), 10001);
    QCOMPARE(w.text1()->toPlainText(), full);

    w.action("CreateMidi")->trigger();
    // A full melody can still be saved: 29 + 8 * 10001 = 80037 bytes.
    QCOMPARE(w.written().size(), 29 + 8 * 10001);
}

// A program started in a directory that was removed must not guess another place to write.
void Form1Test::removedStartDirectoryWritesNowhere()
{
    QTemporaryDir top;
    const QString gone = top.filePath("gone");
    QVERIFY(QDir(top.path()).mkdir("gone"));
    QVERIFY(QDir::setCurrent(gone));
    QVERIFY(QDir(top.path()).rmdir("gone"));

    // Form1 is built directly, while the current directory no longer exists, so that it finds no
    // path to offer.
    Form1 window;
    window.show();
    auto *text2 = window.findChild<QLineEdit *>("Text2");
    QVERIFY(text2->text().isEmpty());

    const auto seen = answerNextBox();
    window.findChild<QAction *>("CreateMidi")->trigger();
    // Moves the process to a directory that exists before the remaining checks, any of which may
    // return early.
    QDir::setCurrent(QDir::tempPath());
    QCOMPARE(seen->text, QString("ファイルが作成出来ません。"));
    QCOMPARE(seen->icon, QMessageBox::Critical);
    QVERIFY(QDir(top.path()).isEmpty());
}

void Form1Test::editsLookAsTheMelodyOpenedAnew_data()
{
    QTest::addColumn<StartEdit>("edit");
    QTest::addColumn<bool>("takenBack");
    // Three edits, each with and without undo, and the selection row below make seven rows.
    for (bool takenBack : {false, true}) {
        const char *back = takenBack ? ", taken back" : "";
        QTest::addRow("key before the first%s", back) << StartEdit::keyBefore << takenBack;
        QTest::addRow("first deleted%s", back) << StartEdit::removeFirst << takenBack;
        QTest::addRow("first replaced%s", back) << StartEdit::replaceFirst << takenBack;
    }
    // This case enters and removes nothing, so it has no row that is taken back.
    QTest::addRow("first notes selected") << StartEdit::selectFirst << false;
}

// The display changes only the captions an edit at the start touched, and keeps the glyphs of
// the rest; what it shows must be what a display set anew shows: the same wrapped lines, marks,
// scroll and caret.
void Form1Test::editsLookAsTheMelodyOpenedAnew()
{
    QFETCH(StartEdit, edit);
    QFETCH(bool, takenBack);
    constexpr int Count = 4000; // captions past the length that text is shaped in at once
    std::vector<std::uint8_t> notes;
    // Since 3 and 8 share no factor, the keys run 0, 3, 6, 1, 4, 7, 2, 5 and repeat. Neighbours
    // always differ, so captions shifted by one place would be noticed.
    for (int i = 0; i < Count; ++i)
        notes.push_back(KeyTable[static_cast<std::size_t>(i * 3 % 8)].note);

    StartedWindow edited;
    openNotes(edited, notes);
    MelodyDocument &document = edited.window->document();
    QCOMPARE(document.sequence().count(), Count);
    // The picture is thrown away; the call gets the display laid out and painted before the edit,
    // so that the edit alters existing lines.
    displayed(edited);
    switch (edit) {
    case StartEdit::keyBefore:
        document.setSelection(Selection::at(0));
        QVERIFY(document.enterKey(4));
        break;
    case StartEdit::removeFirst:
        document.setSelection({0, 1});
        QVERIFY(document.removeForward());
        break;
    case StartEdit::replaceFirst:
        document.setSelection({0, 1});
        QVERIFY(document.enterKey(4));
        break;
    case StartEdit::selectFirst:
        document.setSelection({0, 3});
        break;
    }
    if (takenBack)
        document.undoStack()->undo();
    const QImage seen = displayed(edited);

    StartedWindow anew;
    // The second window opens the notes as they stand after the edit: 4001 with a key added, 3999
    // with one deleted, otherwise 4000. It gets the same selection, since marks and caret are
    // compared too.
    openNotes(anew, document.notes());
    anew.window->document().setSelection(document.selection());
    // Text, caret and scroll are compared before the pictures, so a failure names the part that
    // differs.
    QCOMPARE(anew.text1()->toPlainText(), edited.text1()->toPlainText());
    QCOMPARE(edited.text1()->textCursor().position(), anew.text1()->textCursor().position());
    QCOMPARE(edited.text1()->verticalScrollBar()->value(),
             anew.text1()->verticalScrollBar()->value());
    QCOMPARE(seen, displayed(anew));
}

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
