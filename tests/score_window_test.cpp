// The score window as the main window opens and drives it: its key, what it follows, the main
// window's keys inside it, zoom, printing and sheet files from their dialogs.
#include "MelodyDocument.h"
#include "MidiLayout.h"
#include "MusicXmlReader.h"
#include "ScoreView.h"
#include "ScoreWindow.h"
#include "StartedWindow.h"

#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QStatusBar>
#include <QUrl>

#include <QFileDialog>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

// Qt lists hidden top-level widgets too, and a closed score window still exists as one. The
// visibility check leaves it out, so the count is of windows that are open at the moment.
QList<ScoreWindow *> scoreWindows()
{
    QList<ScoreWindow *> found;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<ScoreWindow *>(top); window && window->isVisible())
            found << window;
    }
    return found;
}

// A base of its own, because bases are built in the order they are listed and before any member.
// ScoreShown names it ahead of StartedWindow, so the sound exists when its address is passed on,
// and it is destroyed after the main window that uses it.
struct WithFakeSound {
    FakeSound sound;
};

// The main window with its score window open and active, the focus in the score.
struct ScoreShown : WithFakeSound, StartedWindow {
    // The order matters: focusWidget() belongs to the active window, so the score window has to be
    // active before the focus can be expected in its view. The focus may arrive an event later,
    // hence the retrying check.
    ScoreShown()
        : StartedWindow(&sound)
    {
        window->showScore();
        score = window->scoreWindow();
        QVERIFY(score && QTest::qWaitForWindowActive(score));
        view = score->view();
        QTRY_COMPARE(QApplication::focusWidget(), view);
    }
    // The description doubles as a readable dump of the view's state: note value, note count and
    // bar count, then the selected notes or the caret. A caret at the end adds nothing to the
    // text.
    QString described() const { return view->accessibleDescription(); }
    // Every command key goes where a person's key would: to the focused control.
    void type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        // The focus is looked up at every call, so the same helper drives the main window once a
        // test has moved the focus there. After using the main window's keys, a test that needs
        // the score puts the focus back first.
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
    // Grabs the viewport and not the whole view, so the picture has the coordinates that
    // noteRect() gives, and a note can be cut out of it by its rectangle.
    QImage picture() const { return view->viewport()->grab().toImage(); }
    // A command as the score window's menu bar holds it.
    QAction *menuCommand(const char *name) const
    {
        // Looks at the actions directly on the bar and not inside its menus. An unknown name ends
        // the program, so callers use the result without checking for null.
        for (QAction *action : score->menuBar()->actions()) {
            if (action->objectName() == QLatin1String(name))
                return action;
        }
        qFatal("no command %s on the score window's menu bar", name);
    }

    // The notes as the document holds them, and as the note display shows them.
    std::vector<std::uint8_t> notes() const
    {
        // A copy of its own, which later edits of the document can't change and which compares
        // directly with a Notes list.
        const auto held = window->document().notes();
        return {held.begin(), held.end()};
    }
    Selection selection() const { return window->document().selection(); }
    QPoint noteAt(int index) const { return view->noteRect(index).center(); }
    void click(int index, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        // The event goes to the viewport because noteRect() is in its coordinates. The position is
        // worked out at the moment of the click, so earlier scrolling or relayout doesn't matter,
        // but the note has to be in view.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, noteAt(index));
    }
    // An item of the 「編集」 menu, by its text.
    QAction *editItem(const QString &text) const
    {
        // The bar also holds plain commands, whose menu() is null, so that is tested before the
        // title is compared. As with menuCommand(), an unknown item is fatal and never returned as
        // null.
        for (QAction *menu : score->menuBar()->actions()) {
            if (menu->menu() && menu->text() == QStringLiteral("編集")) {
                for (QAction *item : menu->menu()->actions()) {
                    if (item->text() == text)
                        return item;
                }
            }
        }
        qFatal("no item %s in the edit menu", qPrintable(text));
    }

    // The main window hands this out; the fixture doesn't own it. Tests go on using score and view
    // after close() and another showScore(), so closing must leave the window alive.
    ScoreWindow *score = nullptr;
    ScoreView *view = nullptr;
};

using Notes = std::vector<std::uint8_t>;
// MIDI note numbers of the white keys from middle C up. In the tests the main window's key 0
// enters C4, key 4 enters G4 and key 7 enters C5.
constexpr std::uint8_t C4 = 60, D4 = 62, E4 = 64, F4 = 65, G4 = 67, A4 = 69, B4 = 71, C5 = 72;

} // namespace

// Qt Test runs each private slot as a test and feeds it from the slot of the same name ending in
// _data, where there is one. Every test builds its own main window, so melody, undo steps and
// selection start afresh. The clipboard is shared, which is why the tests that read it fill it
// first.
class ScoreWindowTest : public QObject {
    Q_OBJECT

private slots:
    void keyOpensItWhereverTheFocusIsAndRaisesIt_data();
    void keyOpensItWhereverTheFocusIsAndRaisesIt();
    void followsEveryChange();
    void newNoteAndSoundingNoteStayInView();
    void mainWindowKeysWorkInIt();
    void commandKeysOpenTheirDialogsOverTheWindowTheyCameFrom_data();
    void commandKeysOpenTheirDialogsOverTheWindowTheyCameFrom();
    void zoomKeysAndCtrlWheel();
    void printsA4ToTheFileTheDialogNames();
    void sheetDialogProposesTestPdfAndTheNameFollowsTheType();
    void sheetOfEmptyMelodyWarnsAsTheAudioFileDoes();
    void sheetThatCannotBeWrittenShowsTheErrorBoxAndLeavesNothing();
    void clicksAndArrowsMoveTheCaretAndTheSelection();
    void editsAtTheCaretUndoWithTheirSelection();
    void draggingAHeadMovesItsPitchAsOneStep();
    void copyOffersTextMusicXmlAndMidi();
    void pastesEachFormAndSaysWhyNot_data();
    void pastesEachFormAndSaysWhyNot();
    void editMenuShowsItsItemsAndKeys();
    void spacePlaysFromTheFirstSelectedNote();
    void theLimitHoldsForAPaste();
    void closingTheScoreLeavesTheKeysAppending();
};

void ScoreWindowTest::keyOpensItWhereverTheFocusIsAndRaisesIt_data()
{
    // The object name of the control that gets the focus. The key must work from a text field, a
    // combo box and buttons alike, and some of these handle keys themselves.
    QTest::addColumn<QString>("focus");
    for (const char *name : {"Text1", "Text2", "Combo1", "Command2_3", "Option1_0"})
        QTest::newRow(name) << name;
}

void ScoreWindowTest::keyOpensItWhereverTheFocusIsAndRaisesIt()
{
    QFETCH(QString, focus);
    StartedWindow w;
    // Entered before the score window exists, so the description checked below can't come from a
    // change signal: opening has to read the melody that is already there.
    w.press({0, 1});
    auto *target = w.child<QWidget>(focus);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(scoreWindows().size(), 1);
    ScoreWindow *score = scoreWindows().constFirst();
    QCOMPARE(score->windowTitle(), QString("楽譜"));
    QCOMPARE(score->view()->accessibleName(), QString("楽譜"));
    // It shows the melody as it was before it opened.
    QCOMPARE(score->view()->accessibleDescription(), QString("4分音符、音符2個、1小節"));

    // Again from the main window: the same window comes to the front, no second one.
    QVERIFY(QTest::qWaitForWindowActive(score));
    // The score has to lose the activation first. Otherwise the last wait would succeed even if
    // the second key press raised nothing.
    w.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    target->setFocus();
    QTest::keyClick(target, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(scoreWindows(), QList<ScoreWindow *>{score});
    QVERIFY(QTest::qWaitForWindowActive(score));

    // Closed and opened again, it shows what was entered meanwhile.
    score->close();
    // With the two notes from before this makes five quarter notes, one more than a 4/4 bar holds,
    // so the reopened score shows two bars.
    w.press({2, 3, 4});
    w.window->showScore();
    QCOMPARE(score->view()->accessibleDescription(), QString("4分音符、音符5個、2小節"));
}

void ScoreWindowTest::followsEveryChange()
{
    ScoreShown s;
    QCOMPARE(s.described(), QString("4分音符、音符0個、0小節"));
    // Kept for the comparison after the clear. The instrument and the note length have to be back
    // at their starting values by then, or the pictures would differ for another reason.
    const QImage empty = s.picture();

    s.press({0, 1, 2, 3, 4});
    QCOMPARE(s.described(), QString("4分音符、音符5個、2小節"));
    s.type(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(s.described(), QString("4分音符、音符4個、1小節"));
    s.type(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(s.described(), QString("4分音符、音符5個、2小節"));

    // Every note's value, and so the bars, follow the length.
    QTest::mouseClick(s.option(1), Qt::LeftButton);
    // The bar count is rounded up. Five quarters are 1 1/4 bars and show as 2, five eighths are
    // 5/8 of a bar and show as 1, five whole notes fill 5.
    QCOMPARE(s.described(), QString("8分音符、音符5個、1小節"));
    QTest::mouseClick(s.option(4), Qt::LeftButton);
    QCOMPARE(s.described(), QString("全音符、音符5個、5小節"));
    // Back to the quarter note, which the descriptions and the empty picture further down rely on.
    QTest::mouseClick(s.option(2), Qt::LeftButton);

    // The instrument's name stands before the first system.
    const QImage piano = s.picture();
    // The description doesn't name the instrument, so this change is checked on the picture. Going
    // back to entry 0 must restore the very same image, which shows that nothing else was left
    // changed.
    s.combo1()->setCurrentIndex(40);
    QTRY_VERIFY(s.picture() != piano);
    s.combo1()->setCurrentIndex(0);
    QTRY_COMPARE(s.picture(), piano);

    // 「クリア」, and its undo.
    s.window->findChild<QAction *>("AllClear")->trigger();
    QCOMPARE(s.described(), QString("4分音符、音符0個、0小節"));
    QTRY_COMPARE(s.picture(), empty);
    s.type(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(s.described(), QString("4分音符、音符5個、2小節"));

    // An opened file, length and all.
    const QString file = s.path() + "/opened.mid";
    {
        // Kept apart from the header so that the track's length can be computed from it below.
        const QByteArray notes = QByteArray::fromHex("00c028"
                                                     "00903c7f 08803c7f"
                                                     "00903e7f 08803e7f"
                                                     "00ff2f00");
        QByteArray bytes = QByteArray::fromHex("4d546864 00000006 0000 0001 0010 4d54726b");
        // Appends the track length as four bytes, highest first, as a MIDI file wants it. The 23
        // bytes above give 00 00 00 17 in hex, and a change to the notes needs no count corrected
        // by hand.
        for (int shift : {24, 16, 8, 0})
            bytes += char(notes.size() >> shift);
        // The surrounding block ends the life of this QFile, which flushes and closes it before
        // openFile() reads the same path.
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes + notes) > 0);
    }
    s.window->openFile(file);
    QCOMPARE(s.text1()->toPlainText(), QString("ドレ"));
    // The file brings its own note length: the value changes from quarter to eighth, and two
    // eighths need one bar.
    QCOMPARE(s.described(), QString("8分音符、音符2個、1小節"));
}

void ScoreWindowTest::newNoteAndSoundingNoteStayInView()
{
    ScoreShown s;
    // Small enough that 120 notes can't all be seen at once, so the view has to scroll to pass.
    s.score->resize(500, 300);
    QTRY_COMPARE(s.view->viewport()->height() < 300, true);
    // Taken once, after the resize has arrived. noteRect() moves with the scrolling while this
    // rectangle stays, so containment means that the note is visible now.
    const QRect inView = s.view->viewport()->rect();
    for (int i = 0; i < 120; ++i) {
        s.type(Qt::Key_1);
        QVERIFY2(inView.contains(s.view->noteRect(i)), qPrintable(QString::number(i)));
    }
    // Makes sure the loop tested something: had all the notes fitted, every check in it would have
    // passed without any scrolling.
    QVERIFY(s.view->verticalScrollBar()->value() > 0);

    // The playback marks the sounding note in colour, wherever it is.
    s.type(Qt::Key_Space);
    QCOMPARE(s.sound.played.size(), std::size_t(1));
    // The view stands at the last note after the typing, so note 0 makes it scroll back and the
    // next two make it follow forward again. The playback began at the first note, so the indexes
    // it reports are those of the score.
    for (int note : {0, 60, 119}) {
        emit s.sound.noteSounding(note);
        QCOMPARE(s.view->sounding(), note);
        const QRect rect = s.view->noteRect(note);
        QVERIFY(inView.contains(rect));
        const QImage seen = s.picture().copy(rect);
        int coloured = 0;
        for (int y = 0; y < seen.height(); ++y) {
            for (int x = 0; x < seen.width(); ++x) {
                const QColor c = seen.pixelColor(x, y);
                // Strong red with weak blue. White paper fails on blue and black ink fails on red,
                // so neither is counted; the highlight has to fill more than a quarter of the
                // note's rectangle.
                coloured += c.red() > 200 && c.blue() < 160;
            }
        }
        QVERIFY2(coloured > rect.width() * rect.height() / 4, qPrintable(QString::number(note)));
    }
    s.type(Qt::Key_Escape);
    QVERIFY(!s.sound.isPlaying());
    // -1 stands for no note sounding, so stopping also has to take the mark away.
    QCOMPARE(s.view->sounding(), -1);

    // Opened again on what was entered meanwhile, it shows where the notes are entered.
    s.view->verticalScrollBar()->setValue(0);
    // The view was scrolled to the top just before, so it can't pass by having stayed at the end.
    // 80 notes join the 120, which makes 199 the index of the last one.
    s.score->close();
    for (int i = 0; i < 80; ++i)
        QTest::mouseClick(s.key(2), Qt::LeftButton);
    s.window->showScore();
    QVERIFY(inView.contains(s.view->noteRect(199)));
}

void ScoreWindowTest::mainWindowKeysWorkInIt()
{
    ScoreShown s;
    // The note keys as the main window takes them; a key held down enters one note.
    s.type(Qt::Key_A);
    s.type(Qt::Key_K);
    s.type(Qt::Key_3);
    // Press and release are sent apart so that an auto-repeat can come between them, as from a key
    // that is held. The last argument of the QKeyEvent marks it as a repeat.
    QTest::keyPress(s.view, Qt::Key_S);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, "s", true);
    QApplication::sendEvent(s.view, &repeat);
    QTest::keyRelease(s.view, Qt::Key_S);
    QCOMPARE(s.text1()->toPlainText(), QString("ドド↑ミレ"));
    QCOMPARE(s.described(), QString("4分音符、音符4個、1小節"));
    // Four sounds for four notes: the repeated S neither enters a note nor plays one.
    QCOMPARE(s.sound.keys.size(), std::size_t(4));

    s.type(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(s.text1()->toPlainText(), QString("ドド↑ミ"));
    // Ctrl+Shift+Z redoes, as Ctrl+Y does in followsEveryChange().
    s.type(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(s.text1()->toPlainText(), QString("ドド↑ミレ"));

    // Space starts the playback when it is silent and stops it when it runs; Esc stops it as well.
    // The third Space starts it again so that Esc has something to stop.
    s.type(Qt::Key_Space);
    QVERIFY(s.sound.isPlaying());
    QCOMPARE(s.sound.played.back().notes, (std::vector<std::uint8_t>{60, 72, 64, 62}));
    s.type(Qt::Key_Space);
    QVERIFY(!s.sound.isPlaying());
    s.type(Qt::Key_Space);
    s.type(Qt::Key_Escape);
    QVERIFY(!s.sound.isPlaying());
    // The focus never left the score.
    QCOMPARE(QApplication::focusWidget(), s.view);
}

void ScoreWindowTest::commandKeysOpenTheirDialogsOverTheWindowTheyCameFrom_data()
{
    QTest::addColumn<bool>("inScore");
    // Key and modifiers travel as plain int and are cast back in the test. An empty title means
    // that the title isn't compared, as for the print dialog, whose text is Qt's own.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("title"); // of our own dialogs
    const int ctrl = Qt::ControlModifier;
    const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    for (bool inScore : {true, false}) {
        const char *where = inScore ? "score: " : "main: ";
        QTest::addRow("%sCtrl+P", where) << inScore << int(Qt::Key_P) << ctrl << "QPrintDialog"
                                         << "";
        QTest::addRow("%sCtrl+O", where) << inScore << int(Qt::Key_O) << ctrl << "QFileDialog"
                                         << "開く";
        QTest::addRow("%sCtrl+Shift+S", where)
            << inScore << int(Qt::Key_S) << ctrlShift << "QFileDialog"
            << "コピーを保存";
    }
}

void ScoreWindowTest::commandKeysOpenTheirDialogsOverTheWindowTheyCameFrom()
{
    QFETCH(bool, inScore);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, type);
    QFETCH(QString, title);
    ScoreShown s;
    s.press({0});
    // The score window stays open in the "main" rows too; only the activation and the focus move.
    // The key must then act for the window it was typed in.
    if (!inScore) {
        s.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        s.text1()->setFocus();
    }
    QWidget *over = nullptr;
    QString shown;
    QString seen;
    // Has to be set up before the key: the dialog is answered while type() is still running, so
    // the captured values can be checked right after it. If no dialog came, shown would stay empty
    // and the first comparison would fail.
    whenShown<QDialog>([&over, &shown, &seen](QDialog *dialog) {
        over = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        shown = dialog->metaObject()->className();
        seen = dialog->windowTitle();
        // Rejected, so nothing may have been opened, saved or printed. The last two checks hold
        // the test to that: the melody is still one note and the folder is empty.
        dialog->reject();
    });
    s.type(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(shown, type);
    if (!title.isEmpty())
        QCOMPARE(seen, title);
    if (key == Qt::Key_P)
        QCOMPARE(over, inScore ? static_cast<QWidget *>(s.score) : s.window.get());
    QCOMPARE(s.text1()->toPlainText(), QString("ド"));
    QCOMPARE(entries(s.path()), QStringList{});
}

void ScoreWindowTest::zoomKeysAndCtrlWheel()
{
    ScoreShown s;
    const double normal = s.view->scale();
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int direction; // against the scale before it
    };
    // Run in order on one view, each step starting from the scale the last one left. Three steps
    // in and one out leave it above normal, so Ctrl+0 has something to reset.
    const Step steps[] = {
        {Qt::Key_Plus, Qt::ControlModifier, +1},
        {Qt::Key_Equal, Qt::ControlModifier, +1}, // plus as a US keyboard types it
        {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, +1},
        {Qt::Key_Minus, Qt::ControlModifier, -1},
        {Qt::Key_0, Qt::ControlModifier, 0},
    };
    for (const Step &step : steps) {
        const double before = s.view->scale();
        s.type(step.key, step.modifiers);
        const double after = s.view->scale();
        if (step.direction > 0)
            QVERIFY2(after > before,
                     qPrintable(QKeySequence(step.key | step.modifiers).toString()));
        else if (step.direction < 0)
            QVERIFY(after < before);
        else
            QCOMPARE(after, normal);
    }
    QCOMPARE(s.text1()->toPlainText(), QString()); // zoom keys are no note keys

    const auto wheel = [&s](int delta, Qt::KeyboardModifiers modifiers) {
        // Sent to the viewport, where a real wheel event arrives. A delta of 120 is one notch of
        // an ordinary mouse wheel; positive zooms in.
        const QPointF at = s.view->viewport()->rect().center();
        QWheelEvent event(at, s.view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(s.view->viewport(), &event);
    };
    wheel(120, Qt::ControlModifier);
    QVERIFY(s.view->scale() > normal);
    // One notch out undoes one notch in, so the factors have to be exact inverses and not, say,
    // plus and minus the same amount.
    wheel(-120, Qt::ControlModifier);
    QCOMPARE(s.view->scale(), normal);
    // Without Ctrl the wheel belongs to scrolling, and the scale has to stay.
    wheel(-120, Qt::NoModifier);
    QCOMPARE(s.view->scale(), normal);
}

void ScoreWindowTest::printsA4ToTheFileTheDialogNames()
{
    ScoreShown s;
    s.press({0, 2, 4, 7});
    const QString pdf = s.path() + "/printed.pdf";
    QPageSize size;
    // Starts as the wrong value on purpose, so the check for portrait can't pass unless the
    // dialog's printer was really read.
    QPageLayout::Orientation orientation = QPageLayout::Landscape;
    whenShown<QPrintDialog>([&](QPrintDialog *dialog) {
        size = dialog->printer()->pageLayout().pageSize();
        orientation = dialog->printer()->pageLayout().orientation();
        // With a .pdf file name QPrinter writes a PDF itself, so the test needs no printer on the
        // machine.
        dialog->printer()->setOutputFileName(pdf);
        dialog->done(QDialog::Accepted);
    });
    s.type(Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(size.id(), QPageSize::A4);
    QCOMPARE(orientation, QPageLayout::Portrait);
    const QByteArray printed = contents(pdf);
    QVERIFY2(printed.startsWith("%PDF"), printed.left(8).constData());
    // A4 is 210 mm wide, and 210 / 25.4 * 72 gives 595.3 points, the third number of the page box.
    QVERIFY(printed.contains("/MediaBox [0 0 595"));

    // A printer that cannot start: the error box, and nothing written.
    s.score->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s.score));
    s.view->setFocus();
    whenShown<QPrintDialog>([&s](QPrintDialog *dialog) {
        // printed.pdf is a file from the first half of the test, so a path that treats it as a
        // folder can't be created.
        dialog->printer()->setOutputFileName(s.path() + "/printed.pdf/page.pdf");
        dialog->done(QDialog::Accepted);
    });
    // Asked for before the key, since the box opens and is answered within type(). The returned
    // object is filled in at that point and read afterwards.
    const auto seen = answerNextBox();
    s.type(Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(seen->title, QString("エラー"));
    QCOMPARE(seen->icon, QMessageBox::Critical);
    QCOMPARE(seen->text, QString("印刷できませんでした。"));
    QCOMPARE(seen->buttons, QStringList{"OK"});
    // The first print is still the only entry, so the failed one left no partial file.
    QCOMPARE(entries(s.path()), QStringList{"printed.pdf"});
}

void ScoreWindowTest::sheetDialogProposesTestPdfAndTheNameFollowsTheType()
{
    ScoreShown s;
    s.press({0, 4});
    const auto file = [&s](const QString &name) {
        return s.path() + "/" + name;
    };
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        // Compared as canonical paths, because a temporary folder may be reached through a
        // symbolic link and the two spellings would then differ.
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(s.path()).canonicalPath());
        QCOMPARE(dialog->selectedFiles(), QStringList{file("test.pdf")});
        QCOMPARE(dialog->nameFilters(),
                 (QStringList{"PDF (*.pdf)", "SVG (*.svg)", "PNG (*.png)", "MusicXML (*.musicxml)",
                              "圧縮MusicXML (*.mxl)"}));
        // Found by the object names that Qt's own file dialog gives its parts, so this works with
        // that dialog and not with a native one.
        auto *types = dialog->findChild<QComboBox *>("fileTypeCombo");
        types->setFocus();
        // One press of Down goes from PDF to the next type, SVG. The proposed name has to change
        // its extension along with it, before anything is accepted.
        QTest::keyClick(types, Qt::Key_Down);
        QCOMPARE(dialog->selectedFiles(), QStringList{file("test.svg")});
        accept(dialog);
    });
    s.menuCommand("CreateSheet")->trigger();
    QVERIFY(contents(file("test.svg")).contains("<svg"));

    // A name of its own: its extension wins over the type still chosen.
    whenShown<QFileDialog>([](QFileDialog *dialog) {
        // The type list isn't touched here, so the .png in the name is what decides the format.
        // The signature at the start of the file proves that the content follows it, not just the
        // name.
        dialog->findChild<QLineEdit *>("fileNameEdit")->setText("曲.png");
        accept(dialog);
    });
    s.menuCommand("CreateSheet")->trigger();
    QVERIFY(contents(file("曲.png")).startsWith("\x89PNG"));

    // From the main window's note display menu's command too, and the default type.
    whenShown<QFileDialog>([](QFileDialog *dialog) { accept(dialog); });
    s.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
    s.action("CreateSheet")->trigger();
    // The proposal is test.pdf again, although SVG was chosen earlier: the choice isn't carried
    // over to the next dialog.
    QVERIFY(contents(file("test.pdf")).startsWith("%PDF"));
    QCOMPARE(entries(s.path()), (QStringList{"test.pdf", "test.svg", "曲.png"}));
}

void ScoreWindowTest::sheetOfEmptyMelodyWarnsAsTheAudioFileDoes()
{
    ScoreShown s;
    // Only a message box is prepared for, no file dialog: the warning has to come instead of the
    // dialog, before a name is asked for.
    const auto seen = answerNextBox();
    s.menuCommand("CreateSheet")->trigger();
    QCOMPARE(seen->title, QString("エラー"));
    QCOMPARE(seen->icon, QMessageBox::Warning);
    QCOMPARE(seen->text, QString("音符がありません。先に鍵盤で音符を入力してください。"));
    QCOMPARE(seen->buttons, QStringList{"OK"});
    QCOMPARE(entries(s.path()), QStringList{});
}

void ScoreWindowTest::sheetThatCannotBeWrittenShowsTheErrorBoxAndLeavesNothing()
{
    ScoreShown s;
    s.press({1});
    // A file where the sheet's folder should be: nothing can be created in it.
    {
        QFile plain(s.path() + "/plain");
        QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    // Null until the file dialog has been shown, so the QVERIFY after the command fails cleanly
    // when no dialog came, ahead of the lines that read through it.
    std::shared_ptr<SeenBox> seen;
    whenShown<QFileDialog>([&seen](QFileDialog *dialog) {
        dialog->findChild<QLineEdit *>("fileNameEdit")->setText("plain/test.pdf");
        // Set up inside the dialog's handler and right before accepting, so that the next box is
        // the one the failed write brings up.
        seen = answerNextBox();
        accept(dialog);
    });
    s.menuCommand("CreateSheet")->trigger();
    QVERIFY(seen);
    QCOMPARE(seen->title, QString("エラー"));
    QCOMPARE(seen->icon, QMessageBox::Critical);
    QVERIFY2(seen->text.contains("test.pdf"), qPrintable(seen->text));
    QCOMPARE(seen->buttons, QStringList{"OK"});
    QCOMPARE(entries(s.path()), QStringList{"plain"});
    // The file that stood in the way must be neither replaced nor written to.
    QCOMPARE(QFileInfo(s.path() + "/plain").size(), 0);
}

void ScoreWindowTest::clicksAndArrowsMoveTheCaretAndTheSelection()
{
    ScoreShown w;
    w.press({0, 1, 2, 3, 4});
    // A selection is a half-open range of note indexes, and at(n) is the empty one, a caret in
    // front of note n. With five notes at(5) is the end, where entering leaves the caret.
    QCOMPARE(w.selection(), Selection::at(5));

    // A click selects a note and sounds it; Shift+click reaches another.
    w.sound.keys.clear();
    w.click(2);
    // Indexes count from 0 and the description from 1, so index 2 is read out as the third note.
    // The range {2, 3} holds that one note.
    QCOMPARE(w.selection(), (Selection{2, 3}));
    QCOMPARE(w.described(), QStringLiteral("4分音符、音符5個、2小節、3番目の音符（ミ）を選択"));
    QCOMPARE(w.sound.keys.size(), std::size_t{1});
    QCOMPARE(w.sound.keys.back().note, int(E4));
    // The note under a Shift+click is included: from note 2 to note 4 gives the range {2, 5}.
    w.click(4, Qt::ShiftModifier);
    QCOMPARE(w.selection(), (Selection{2, 5}));
    QCOMPARE(w.described(), QStringLiteral("4分音符、音符5個、2小節、3〜5番目の音符を選択"));
    // The note display marks the same notes.
    const QList<QTextEdit::ExtraSelection> marks = w.text1()->extraSelections();
    QCOMPARE(marks.size(), 1);
    QCOMPARE(marks.front().cursor.selectedText(), QStringLiteral("ミファソ"));

    // With notes selected, Left doesn't step back from the range but collapses it to its start, 2.
    w.type(Qt::Key_Left);
    QCOMPARE(w.selection(), Selection::at(2));
    QCOMPARE(w.described(), QStringLiteral("4分音符、音符5個、2小節、3番目の音符の前"));
    // Shift keeps the caret's place as the fixed end, so the range grows from 2 to {2, 3}.
    // Shift+End does the same from 0 further down.
    w.type(Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(w.selection(), (Selection{2, 3}));
    w.type(Qt::Key_Home);
    QCOMPARE(w.selection(), Selection::at(0));
    w.type(Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(w.selection(), (Selection{0, 5}));
    // Esc drops the selection and puts the caret at the end, not at either edge of the old range;
    // here both happen to be 5 at the right. The mark in the note display goes with it.
    w.type(Qt::Key_Escape);
    QCOMPARE(w.selection(), Selection::at(5));
    QVERIFY(w.text1()->extraSelections().isEmpty());
    w.type(Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(w.selection(), (Selection{0, 5}));
    // A click away from every note puts the caret at the end.
    QTest::mouseClick(w.view->viewport(), Qt::LeftButton, {},
                      QPoint(w.view->viewport()->width() - 5, w.view->viewport()->height() - 5));
    QCOMPARE(w.selection(), Selection::at(5));
}

void ScoreWindowTest::editsAtTheCaretUndoWithTheirSelection()
{
    ScoreShown w;
    w.press({0, 1, 2, 3});
    w.view->setFocus();
    w.type(Qt::Key_Home);
    w.type(Qt::Key_Right);
    // A key inserts at the caret, in the display too, and the caret follows it.
    QTest::mouseClick(w.key(7), Qt::LeftButton);
    // Home and one Right put the caret at 1, so C5 lands between C4 and D4, and the caret moves on
    // to 2.
    QCOMPARE(w.notes(), (Notes{C4, C5, D4, E4, F4}));
    QCOMPARE(w.selection(), Selection::at(2));
    QCOMPARE(w.text1()->toPlainText(), QStringLiteral("ドド↑レミファ"));
    // type() sends keys to whatever has the focus, so the score gets it back after the click on
    // the main window's key.
    w.view->setFocus();
    w.click(3);
    w.type(Qt::Key_Right, Qt::ShiftModifier);
    // Up moves by a step of the scale and not by a semitone: E4 goes up one semitone to F4, while
    // F4 goes up two to G4. Both stay selected.
    w.type(Qt::Key_Up);
    QCOMPARE(w.notes(), (Notes{C4, C5, D4, F4, G4}));
    QCOMPARE(w.selection(), (Selection{3, 5}));
    // Delete takes the selected pair and leaves the caret at 3. Backspace, with nothing selected,
    // then takes the note before the caret, D4.
    w.type(Qt::Key_Delete);
    QCOMPARE(w.notes(), (Notes{C4, C5, D4}));
    w.type(Qt::Key_Backspace);
    QCOMPARE(w.notes(), (Notes{C4, C5}));
    QCOMPARE(w.text1()->toPlainText(), QStringLiteral("ドド↑"));

    // Each edit one step, which brings back the notes and where the selection was.
    w.type(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.notes(), (Notes{C4, C5, D4}));
    QCOMPARE(w.selection(), Selection::at(3));
    w.type(Qt::Key_Z, Qt::ControlModifier);
    // Undo restores the range that was selected when the notes were deleted, not just a caret, so
    // the next command acts on the same notes as before.
    QCOMPARE(w.notes(), (Notes{C4, C5, D4, F4, G4}));
    QCOMPARE(w.selection(), (Selection{3, 5}));
    w.type(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.notes(), (Notes{C4, C5, D4, E4, F4}));
    QCOMPARE(w.text1()->toPlainText(), QStringLiteral("ドド↑レミファ"));
    w.type(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(w.notes(), (Notes{C4, C5, D4, F4, G4}));
}

void ScoreWindowTest::draggingAHeadMovesItsPitchAsOneStep()
{
    ScoreShown w;
    w.press({2, 2});
    // Entering the two notes already left steps on the stack, so the later checks compare with
    // this index and not with zero.
    const int steps = w.window->document().undoStack()->index();
    w.sound.keys.clear();
    const QPoint from = w.noteAt(0);
    // Two staff steps up, half a space each.
    const int step = static_cast<int>(std::lround(w.view->scale() / 2));
    // A move has no button that caused it, so that argument is empty; the left button is given
    // among those held, which is what makes it a drag.
    const auto dragTo = [&w](QPoint to) {
        QMouseEvent move(QEvent::MouseMove, QPointF(to),
                         w.view->viewport()->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(w.view->viewport(), &move);
    };
    QTest::mousePress(w.view->viewport(), Qt::LeftButton, {}, from);
    // y grows downwards, so subtracting raises the head. Two steps take E4 over F4 to G4.
    dragTo(from - QPoint(0, 2 * step));
    // Heard as it goes, and the document as it was until the head is let go.
    QCOMPARE(w.sound.keys.back().note, int(G4));
    QCOMPARE(w.notes(), (Notes{E4, E4}));
    QTest::mouseRelease(w.view->viewport(), Qt::LeftButton, {}, from - QPoint(0, 2 * step));
    QCOMPARE(w.notes(), (Notes{G4, E4}));
    // One step for the whole drag, however many pitches it passed through. The undo that follows
    // brings the index back to the starting value, on which the last check relies.
    QCOMPARE(w.window->document().undoStack()->index(), steps + 1);
    w.type(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.notes(), (Notes{E4, E4}));

    // Esc during a drag puts the note back, and leaves no step.
    const QPoint second = w.noteAt(1);
    QTest::mousePress(w.view->viewport(), Qt::LeftButton, {}, second);
    dragTo(second + QPoint(0, 3 * step));
    // Three steps below E4 would be B3, yet C4 is heard: the drag stops at the lowest pitch.
    QCOMPARE(w.sound.keys.back().note, int(C4));
    w.type(Qt::Key_Escape);
    // The button is still down when Esc ends the drag, so this release arrives afterwards and must
    // not commit the pitch after all.
    QTest::mouseRelease(w.view->viewport(), Qt::LeftButton, {}, second + QPoint(0, 3 * step));
    QCOMPARE(w.notes(), (Notes{E4, E4}));
    QCOMPARE(w.window->document().undoStack()->index(), steps);
}

void ScoreWindowTest::copyOffersTextMusicXmlAndMidi()
{
    ScoreShown w;
    // Length and instrument are both moved off their defaults, so the copied data can't show 8 and
    // 40 unless it was made from the window's settings.
    w.option(1)->click();
    w.combo1()->setCurrentIndex(40);
    w.press({0, 1, 2, 3});
    w.view->setFocus();
    w.click(1);
    w.click(2, Qt::ShiftModifier);
    w.type(Qt::Key_C, Qt::ControlModifier);
    const QMimeData *data = QApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(data->text(), QStringLiteral("レミ"));
    const auto midi = MidiLayout::FileBytes(Notes{D4, E4}, 8, 40);
    QCOMPARE(data->data("audio/midi"),
             QByteArray(reinterpret_cast<const char *>(midi.data()), int(midi.size())));
    const QByteArray score = data->data("application/vnd.recordare.musicxml+xml");
    // Read back instead of compared as text, so the layout of the XML may change as long as the
    // melody, length and instrument survive.
    const auto read = MusicXmlReader::ParseMusicXml(std::span(
        reinterpret_cast<const std::uint8_t *>(score.constData()), std::size_t(score.size())));
    QVERIFY(read.melody);
    QCOMPARE(read.melody->notes, (Notes{D4, E4}));
    QCOMPARE(read.melody->lengthTicks, std::uint8_t{8});
    QCOMPARE(read.melody->program, std::int16_t{40});

    // Nothing selected: the whole melody. Cut takes the selection, as one step.
    w.type(Qt::Key_Escape);
    w.type(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->mimeData()->text(), QStringLiteral("ドレミファ"));
    w.click(0);
    w.type(Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(w.notes(), (Notes{D4, E4, F4}));
    QCOMPARE(QApplication::clipboard()->mimeData()->text(), QStringLiteral("ド"));
    w.type(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.notes(), (Notes{C4, D4, E4, F4}));
}

void ScoreWindowTest::pastesEachFormAndSaysWhyNot_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Notes>("pasted"); // empty: refused
    QTest::addColumn<QString>("why");

    const auto midi = [](const Notes &notes) {
        // Written with length 4 and program 20, unlike the window's 16 and 0, so the test would
        // notice if a paste took these over along with the pitches.
        const auto bytes = MidiLayout::FileBytes(notes, 4, 20);
        return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
    };
    const QByteArray score =
        "<?xml version=\"1.0\"?><score-partwise><part-list><score-part id=\"P1\"/></part-list>"
        "<part id=\"P1\"><measure number=\"1\"><attributes><divisions>1</divisions></attributes>"
        "<note><pitch><step>A</step><octave>4</octave></pitch><duration>1</duration></note>"
        "<note><pitch><step>B</step><octave>4</octave></pitch><duration>1</duration></note>"
        "</measure></part></score-partwise>";
    QTest::newRow("MusicXML") << "application/vnd.recordare.musicxml+xml" << score << Notes{A4, B4}
                              << "";
    // The same bytes under a plain text type: the paste has to recognise MusicXML by its content
    // before trying the text as note names.
    QTest::newRow("MusicXML as text") << "text/plain" << score << Notes{A4, B4} << "";
    QTest::newRow("MIDI") << "audio/midi" << midi({G4, G4, C5}) << Notes{G4, G4, C5} << "";
    QTest::newRow("MIDI, the other name") << "audio/x-midi" << midi({D4}) << Notes{D4} << "";
    // Spaces, the Japanese comma and line breaks may stand between the names, and the arrow raises
    // the note before it by an octave.
    QTest::newRow("katakana") << "text/plain" << QStringLiteral("ソ ラ、シ\nド↑").toUtf8()
                              << Notes{G4, A4, B4, C5} << "";
    // No separators here, and the last name takes two characters, so names can't be read off one
    // character at a time.
    QTest::newRow("hiragana") << "text/plain" << QStringLiteral("どれみふぁ").toUtf8()
                              << Notes{C4, D4, E4, F4} << "";
    QTest::newRow("words") << "text/plain" << QStringLiteral("こんにちは").toUtf8() << Notes{}
                           << "クリップボードの文字は音符の名前ではありません。";
    // Two notes at once, as an open would refuse them.
    QTest::newRow("a chord") << "audio/midi"
                             << QByteArray::fromHex("4d546864000000060001000100104d54726b00000014"
                                                    "00903c400090404010803c400080404000ff2f00")
                             << Notes{} << "";
    QTest::newRow("no melody at all")
        << "image/png" << QByteArray("\x89PNG") << Notes{} << "クリップボードに旋律がありません。";
}

void ScoreWindowTest::pastesEachFormAndSaysWhyNot()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, bytes);
    QFETCH(Notes, pasted);
    QFETCH(QString, why);

    ScoreShown w;
    w.press({0, 1, 2});
    w.view->setFocus();
    w.click(1);
    // Created with new and not deleted here, because setMimeData() hands it over to the clipboard.
    auto *data = new QMimeData;
    data->setData(type, bytes);
    QApplication::clipboard()->setMimeData(data);
    w.type(Qt::Key_V, Qt::ControlModifier);
    if (pasted.empty()) {
        // Nothing changes, and the status bar says why, as an open would.
        QCOMPARE(w.notes(), (Notes{C4, D4, E4}));
        const QLabel *said = w.score->statusBar()->findChild<QLabel *>("PasteRefused");
        QVERIFY(!said->text().isEmpty());
        // Some refusals leave the expected text empty, as for the chord; there it is enough that a
        // reason is shown.
        if (!why.isEmpty())
            QCOMPARE(said->text(), why);
        return;
    }
    // Only the pitches, over the selection; the instrument and length stay.
    Notes expected(pasted.size() + 2, C4);
    // Note 1 of C4 D4 E4 is the one selected, so the outer two stay around the pasted ones. G4 G4
    // C5 gives C4 G4 G4 C5 E4, with the caret behind the last pasted note at 1 + 3 = 4.
    std::copy(pasted.begin(), pasted.end(), expected.begin() + 1);
    expected.back() = E4;
    QCOMPARE(w.notes(), expected);
    QCOMPARE(w.selection(), Selection::at(1 + int(pasted.size())));
    QCOMPARE(w.window->program(), std::int16_t{0});
    QCOMPARE(w.window->lengthTicks(), std::uint8_t{16});
    // One undo is enough: replacing the selected note and inserting the others is a single step.
    w.type(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.notes(), (Notes{C4, D4, E4}));
}

void ScoreWindowTest::editMenuShowsItsItemsAndKeys()
{
    ScoreShown w;
    const QStringList items{"元に戻す", "やり直し", "切り取り",    "コピー",
                            "貼り付け", "削除",     "すべてを選択"};
    // Runs parallel to the texts above, matched by index, so an item added to one list needs its
    // key at the same place in the other.
    const QList<QKeySequence::StandardKey> keys{
        QKeySequence::Undo,  QKeySequence::Redo,   QKeySequence::Cut,      QKeySequence::Copy,
        QKeySequence::Paste, QKeySequence::Delete, QKeySequence::SelectAll};
    for (int i = 0; i < items.size(); ++i) {
        QAction *item = w.editItem(items[i]);
        // The first binding is the platform's main key for the command; value(0) gives an empty
        // sequence instead of failing where there is none.
        QCOMPARE(item->shortcut(), QKeySequence::keyBindings(keys[i]).value(0));
    }
    // The same items in the score's own menu.
    QVERIFY(w.editItem("削除")->isEnabled());
    // Cut needs selected notes, while delete is enabled even on an empty melody. Selecting a note
    // below is what enables cut.
    QVERIFY(!w.editItem("切り取り")->isEnabled());
    w.press({0});
    w.view->setFocus();
    w.click(0);
    QVERIFY(w.editItem("切り取り")->isEnabled());
    w.editItem("削除")->trigger();
    QVERIFY(w.notes().empty());
}

void ScoreWindowTest::spacePlaysFromTheFirstSelectedNote()
{
    ScoreShown w;
    w.press({0, 1, 2, 3});
    w.view->setFocus();
    w.click(2);
    w.type(Qt::Key_Space);
    QCOMPARE(w.sound.played.back().notes, (Notes{E4, F4}));
    w.sound.finish();
    // The note that sounds first is the melody's third.
    emit w.sound.noteSounding(0);
    // The player counts from the first note it was given. Playback began at note 2, so its note 0
    // is the score's note 2.
    QCOMPARE(w.view->sounding(), 2);
    w.type(Qt::Key_Escape);
    w.type(Qt::Key_Escape);
    // After the two Escs nothing is selected any more, and Space plays the whole melody although
    // the caret isn't at its start.
    w.type(Qt::Key_Space);
    QCOMPARE(w.sound.played.back().notes, (Notes{C4, D4, E4, F4}));
}

void ScoreWindowTest::theLimitHoldsForAPaste()
{
    ScoreShown w;
    // Set directly in the document, leaving room for one note. The two on the clipboard would go
    // one past the limit.
    w.window->document().replaceSelection(Notes(NoteSequence::MaxNotes - 1, C4));
    QApplication::clipboard()->setText(QStringLiteral("ドレ"));
    w.view->setFocus();
    const auto box = answerNextBox();
    w.type(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(box->text, QStringLiteral("これ以上音符を入力できません。"));
    // The paste is refused as a whole: the one note that would still have fitted isn't entered
    // either.
    QCOMPARE(w.window->sequence().count(), NoteSequence::MaxNotes - 1);
}

void ScoreWindowTest::closingTheScoreLeavesTheKeysAppending()
{
    ScoreShown w;
    w.press({0, 1, 2});
    w.view->setFocus();
    w.click(0);
    w.score->close();
    // Closing drops the selected first note and puts the caret at the end. Otherwise the next key
    // in the main window would work on a selection that no open score shows, and G4 would not be
    // appended.
    QCOMPARE(w.selection(), Selection::at(3));
    w.press({4});
    QCOMPARE(w.notes(), (Notes{C4, D4, E4, G4}));
}

// Builds the main() that creates the QApplication and runs the tests. The Q_OBJECT class stands in
// a .cpp file, so its moc output has to be included below it.
QTEST_MAIN(ScoreWindowTest)
#include "score_window_test.moc"
