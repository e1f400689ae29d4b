// Opening a melody in the window, by every way it offers, and saving a copy of it.
#include "MidiFile.h"
#include "StartedWindow.h"
#include "Vocabulary.h"

#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QMimeData>
#include <QUndoStack>
#include <QUrl>

#include <csignal>
#include <sys/resource.h>

namespace {

using Keys = QList<int>;

// The file our own writer writes for a melody.
QString writeMelody(const QString &path, const Keys &keys, int lengthIndex, int program)
{
    // lengthIndex counts through LengthTable from 0 for sixteenths to 4 for whole notes. A failure
    // here ends the whole run through qFatal, since without the file no test could mean anything.
    // The path is returned so that a call can stand inside contents().
    NoteSequence sequence;
    for (int key : keys) {
        if (!sequence.AppendKey(static_cast<std::int16_t>(key)))
            qFatal("too many notes");
    }
    const MelodySettings settings{QFile::encodeName(path).toStdString(),
                                  LengthTable[std::size_t(lengthIndex)].ticks,
                                  static_cast<std::int16_t>(program)};
    if (WriteMidiFile(settings, sequence).result != WriteResult::written)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The captions follow each other with nothing between them, as the note display shows them; key 0
// alone gives "ド".
QString captions(const Keys &keys)
{
    QString shown;
    for (int key : keys)
        shown += QString::fromUtf8(KeyTable[std::size_t(key)].caption.data());
    return shown;
}

// Returns the index of the length as LengthTable counts it, or -1 if none is chosen, which matches
// no expected index.
int checkedLength(const StartedWindow &w)
{
    for (int i = 0; i < 5; ++i) {
        if (w.option(i)->isChecked())
            return i;
    }
    return -1;
}

// Everything of the window that opening may change, and every file beside it.
struct Snapshot {
    QString shown;
    // A copy of its own, so that later changes in the window do not reach an earlier snapshot.
    std::vector<std::uint8_t> notes;
    int instrument, length, undoCount, undoIndex;
    // Contents by name; names from the start directory carry the folder in front, so that equal
    // names in the two places stay apart.
    QMap<QString, QByteArray> files;
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot(const StartedWindow &w)
{
    const auto notes = w.window->sequence().notes();
    // If the window has no such child, count and index are both -1 in every snapshot and compare
    // as equal.
    auto *undo = w.window->findChild<QUndoStack *>();
    Snapshot s{w.text1()->toPlainText(),
               {notes.begin(), notes.end()},
               w.combo1()->currentIndex(),
               checkedLength(w),
               undo ? undo->count() : -1,
               undo ? undo->index() : -1,
               {}};
    // Hidden files count too, so a temporary file left behind shows up as a difference.
    for (const QString &name : QDir(w.top.path()).entryList(QDir::Files | QDir::Hidden))
        s.files[name] = contents(w.top.filePath(name));
    for (const QString &name : QDir(w.path()).entryList(QDir::Files | QDir::Hidden))
        s.files[w.name + "/" + name] = contents(w.path() + "/" + name);
    return s;
}

// A melody in the window that differs from every file below in notes, length and instrument.
void enterSomething(StartedWindow &w)
{
    // Other tests repeat these values, the notes {6, 6, 1}, length 3 and instrument 100, as what
    // undo must bring back, so they have to change together.
    w.press({6, 6, 1});
    QTest::mouseClick(w.option(3), Qt::LeftButton);
    w.combo1()->setCurrentIndex(100);
}

// A failed comparison leaves only this function. The test is marked as failed, but its caller runs
// on unless it asks QTest::currentTestFailed.
void checkShows(const StartedWindow &w, const Keys &keys, int lengthIndex, int program)
{
    QCOMPARE(w.text1()->toPlainText(), captions(keys));
    QCOMPARE(w.window->sequence().count(), keys.size());
    QCOMPARE(w.combo1()->currentIndex(), program);
    QCOMPARE(checkedLength(w), lengthIndex);
}

// While it lives, closes any refusal box at once and keeps its text, so that a test that
// expects a file to open fails instead of waiting for a box that nobody answers.
struct RefusalWatch {
    // A message box runs an event loop of its own while the caller waits, and the timer keeps
    // firing in that loop, so the box is found within about 10 ms.
    RefusalWatch()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                refused = box->text();
                // Closing the box lets the call that opened it return to the test.
                box->reject();
            }
        });
        timer.start(10);
    }
    // As a member it stops together with the watch, so the lambda never runs with a dead this.
    QTimer timer;
    QString refused;
};

// Opens path in the window, failing if it is refused.
void openMelody(StartedWindow &w, const QString &path)
{
    // Must exist before openFile is called, because a refusal would hold that call until its box
    // is closed. QVERIFY2 returns from this helper only, so callers look at currentTestFailed
    // themselves.
    RefusalWatch watch;
    w.window->openFile(path);
    QVERIFY2(watch.refused.isEmpty(), qPrintable("refused: " + watch.refused));
}

// Plays a whole drag as Qt would deliver it: enter, move, drop. Callers that expect a refusal pass
// entered and read the answer there.
void sendDrop(QWidget *target, const QList<QUrl> &urls, bool *entered = nullptr)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (entered)
        *entered = enter.isAccepted();
    // A widget that refuses the enter event gets no drop in a real drag either, so the sequence
    // ends here.
    if (!enter.isAccepted())
        return;
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
}

} // namespace

class OpenTest : public QObject {
    Q_OBJECT

private slots:
    void opensWhatOurWriterWrote_data();
    void opensWhatOurWriterWrote();
    void refusalChangesNothing_data();
    void refusalChangesNothing();
    void undoAndRedoOfAnOpen();
    void dropAnywhereOpens_data();
    void dropAnywhereOpens();
    void dropOfOtherThanOneLocalFileIsRefused();
    void openDialogShowsMidiFilesOfAnyCase();
    void copyWritesTheSameBytesElsewhere();
    void copyReplacesAFileOnlyWhenTold();
    void copyThatFailsShowsTheWriteErrorBox();
};

void OpenTest::opensWhatOurWriterWrote_data()
{
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("program");

    QTest::newRow("every key, sixteenths, first instrument")
        << Keys{0, 1, 2, 3, 4, 5, 6, 7} << 0 << 0;
    QTest::newRow("eighths") << Keys{7, 0} << 1 << 40;
    QTest::newRow("quarters") << Keys{3, 3, 3} << 2 << 73;
    QTest::newRow("halves") << Keys{5, 4} << 3 << 127;
    QTest::newRow("whole notes") << Keys{2} << 4 << 9;
    // 5 and 8 share no factor, so the keys run 0, 5, 2, 7, 4, 1, 6, 3 and repeat, up to the most
    // notes a melody can hold.
    Keys full;
    for (int i = 0; i < NoteSequence::MaxNotes; ++i)
        full << (i * 5) % 8;
    QTest::newRow("a full melody") << full << 1 << 19;
}

// The window ends as entering the notes by hand would leave it: the same display, the same
// choices, the same file written, and the next key at the end.
void OpenTest::opensWhatOurWriterWrote()
{
    QFETCH(Keys, keys);
    QFETCH(int, length);
    QFETCH(int, program);
    StartedWindow w;
    // The space and the Japanese letter check that the path keeps its encoding on the way to the
    // reader.
    const QString file = writeMelody(w.top.filePath("曲 1.mid"), keys, length, program);
    // Fills the window with other notes and choices first, so that the test cannot pass on values
    // that were already there.
    enterSomething(w);

    openMelody(w, file);
    if (QTest::currentTestFailed())
        return;
    checkShows(w, keys, length, program);
    // Writing the opened melody again must give the same bytes as the file it came from, which
    // also covers what the window does not show.
    w.action("CreateMidi")->trigger();
    QCOMPARE(w.written(), contents(file));

    // A full melody has no room for another note, so the extra key is tried only on the shorter
    // ones.
    if (keys.size() < NoteSequence::MaxNotes) {
        w.press({0});
        QCOMPARE(w.text1()->toPlainText(), captions(keys) + "ド");
        QVERIFY(w.text1()->textCursor().atEnd());
    }
}

void OpenTest::refusalChangesNothing_data()
{
    QTest::addColumn<QByteArray>("bytes"); // the file's, or "(none)" or "(directory)"
    QTest::addColumn<QString>("why");      // a part of the second line

    // The rows that use this add their own bytes after it. The spaces only group the digits, as
    // fromHex skips them.
    const QByteArray head = QByteArray::fromHex("4d546864 00000006 0001 0001 0010 4d54726b");
    QTest::newRow("no such file") << QByteArray("(none)") << "";
    QTest::newRow("a directory") << QByteArray("(directory)") << "";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("not MIDI") << QByteArray("ドレミ\n") << "";
    QTest::newRow("cut short") << head + QByteArray::fromHex("00000017 00c049") << "";
    // F♯4 as the second note, which no key plays.
    QTest::newRow("a pitch no key plays")
        << head +
               QByteArray::fromHex("00000017 00c00000 903c7f10 803c7f00 90427f10 80427f10 ff2f00")
        << "F♯4";
    // Saved as refused.mid like every other row, yet the message is about the chord, so a score
    // must be known by its contents and not by its name.
    QTest::newRow("a score with a chord")
        << QByteArray("<score-partwise><part-list><score-part id=\"P1\"/></part-list><part id="
                      "\"P1\"><measure><attributes><divisions>1</divisions></attributes><note>"
                      "<pitch><step>C</step><octave>4</octave></pitch><duration>1</duration>"
                      "</note><note><chord/><pitch><step>E</step><octave>4</octave></pitch>"
                      "<duration>1</duration></note></measure></part></score-partwise>")
        << "1番目の音符は和音です。";
}

void OpenTest::refusalChangesNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, why);
    StartedWindow w;
    enterSomething(w);
    const QString file = w.top.filePath("refused.mid");
    // The two markers stand for cases that bytes cannot express: a directory in the file's place,
    // or nothing there at all.
    if (bytes == "(directory)") {
        QVERIFY(QDir(w.top.path()).mkdir("refused.mid"));
    } else if (bytes != "(none)") {
        // Closed at the end of this block, so the bytes are on disk before the window reads them.
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    // Taken after the file is made, so that the file belongs to both snapshots.
    const Snapshot before = snapshot(w);

    // Has to be set up before openFile, which does not return until the box is answered.
    const auto seen = answerNextBox();
    w.window->openFile(file);
    QCOMPARE(seen->title, QString("エラー"));
    QCOMPARE(seen->icon, QMessageBox::Critical);
    QCOMPARE(seen->buttons.size(), 1);
    const QStringList lines = seen->text.split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QString("ファイルを開けません。"));
    // Every refusal has to say something on its second line, and where the row names a part, that
    // part must be in it.
    QVERIFY2(!lines[1].isEmpty() && lines[1].contains(why), qPrintable(lines[1]));
    QVERIFY(snapshot(w) == before);

    // Nothing is half done: the user goes on where they were.
    w.press({0});
    QCOMPARE(w.text1()->toPlainText(), before.shown + "ド");
}

// One step: Ctrl+Z brings back the melody, instrument and length from before, Ctrl+Shift+Z
// opens the file again. Playback stops when a file opens.
void OpenTest::undoAndRedoOfAnOpen()
{
    // Declared before the window, so that it is destroyed after it and the window never holds a
    // dead pointer.
    FakeSound sound;
    StartedWindow w(&sound);
    // Key presses and focusWidget depend on the window being active.
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    const QString file = writeMelody(w.top.filePath("a.mid"), {4, 2, 0}, 0, 33);
    const QString empty = writeMelody(w.top.filePath("empty.mid"), {}, 0, 5);
    enterSomething(w);
    w.text1()->setFocus();
    QTest::keyClick(w.text1(), Qt::Key_Space);
    QVERIFY(sound.isPlaying());

    openMelody(w, file);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(!sound.isPlaying());
    checkShows(w, {4, 2, 0}, 0, 33);
    // Sent to whatever has the focus after opening, so that undo has to work without a click
    // first.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    checkShows(w, {6, 6, 1}, 3, 100);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z,
                    Qt::ControlModifier | Qt::ShiftModifier);
    checkShows(w, {4, 2, 0}, 0, 33);

    // A melody of no notes tells no length: the chosen one stays, also through undo.
    QTest::mouseClick(w.option(4), Qt::LeftButton);
    openMelody(w, empty);
    QVERIFY(!QTest::currentTestFailed());
    // The instrument still comes from the file, 5 here; only the length stays at the one just
    // clicked.
    checkShows(w, {}, 4, 5);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    // Length 4, not 0: the click came before the empty file was opened, so it belongs to the state
    // that undo returns to.
    checkShows(w, {4, 2, 0}, 4, 33);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    checkShows(w, {6, 6, 1}, 3, 100);
    // The next step back is the last key entered. Length and instrument stay as they are, so
    // choosing them made no steps of their own.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    checkShows(w, {6, 6}, 3, 100);
    w.action("CreateMidi")->trigger();
    QCOMPARE(w.written(), contents(writeMelody(w.top.filePath("b.mid"), {6, 6}, 3, 100)));
}

void OpenTest::dropAnywhereOpens_data()
{
    QTest::addColumn<QString>("target");
    // These are the object names by which the window's widgets are found.
    QTest::newRow("the note display") << "Text1";
    QTest::newRow("the path box") << "Text2";
    QTest::newRow("a key") << "Command2_3";
    QTest::newRow("a label") << "Label1";
    QTest::newRow("the instrument list") << "Combo1";
}

void OpenTest::dropAnywhereOpens()
{
    QFETCH(QString, target);
    StartedWindow w;
    const QString file = writeMelody(w.top.filePath("dropped ド.mid"), {1, 7}, 1, 12);
    enterSomething(w);
    const Snapshot before = snapshot(w);

    QWidget *widget = w.child<QWidget>(target);
    // A scroll area gets its drag events through the viewport, not through the frame around it.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(widget))
        widget = area->viewport();
    // Where a drag lands: the widget itself or the nearest one above it that takes drops.
    while (!widget->acceptDrops())
        widget = widget->parentWidget();
    RefusalWatch watch;
    sendDrop(widget, {QUrl::fromLocalFile(file)});
    // Opening may happen only after the drop event has returned, so the test waits for either
    // outcome. Two notes can only mean the new file, as there were three before.
    QTRY_VERIFY(w.window->sequence().count() == 2 || !watch.refused.isEmpty());
    QVERIFY2(watch.refused.isEmpty(), qPrintable("refused: " + watch.refused));
    checkShows(w, {1, 7}, 1, 12);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(snapshot(w) == before);
}

void OpenTest::dropOfOtherThanOneLocalFileIsRefused()
{
    StartedWindow w;
    const QString a = writeMelody(w.top.filePath("a.mid"), {1}, 1, 12);
    const QString b = writeMelody(w.top.filePath("b.mid"), {2}, 1, 12);
    const struct {
        const char *what;
        QList<QUrl> urls;
    } refused[] = {
        {"two files", {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}},
        {"a web address", {QUrl("https://example.org/a.mid")}},
        {"nothing", {}},
    };
    for (const auto &drag : refused) {
        // The two text widgets are tried as well as the window, since Qt's editable text widgets
        // may take dropped addresses as plain text.
        for (QWidget *target : {static_cast<QWidget *>(w.window.get()), w.text1()->viewport(),
                                static_cast<QWidget *>(w.text2())}) {
            // Starts as true, so that the check passes only if sendDrop really recorded a refusal.
            bool entered = true;
            sendDrop(target, drag.urls, &entered);
            QVERIFY2(!entered, drag.what);
        }
    }
    // Lets an open that was merely queued run now, before the melody is checked to be still empty.
    QApplication::processEvents();
    QCOMPARE(w.window->sequence().count(), 0);
}

// Ctrl+O from wherever the focus is opens a dialog in the start directory that shows MIDI
// files and MusicXML scores, whatever the case of their names, and then all files.
void OpenTest::openDialogShowsMidiFilesOfAnyCase()
{
    StartedWindow w;
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    writeMelody(w.path() + "/A.MID", {0}, 2, 0);
    writeMelody(w.path() + "/b.midi", {1}, 2, 0);
    writeMelody(w.path() + "/c.Smf", {2}, 2, 0);
    writeMelody(w.path() + "/d.mid.txt", {3}, 2, 0);
    writeMelody(w.path() + "/e.mid", {4, 5}, 0, 7);
    QVERIFY(QDir(w.path()).mkdir("f"));
    // Left empty, because the dialog's filter looks only at names.
    for (const char *name : {"g.MusicXML", "h.xml", "i.Mxl", "j.musicxml.bak"}) {
        QFile score(w.path() + "/" + name);
        QVERIFY(score.open(QIODevice::WriteOnly));
    }

    // Finds the list by the object name it has in Qt's own file dialog. Sorting makes the result
    // independent of the order in which the dialog shows the entries, with capitals before small
    // letters.
    const auto listed = [](QFileDialog *dialog) {
        auto *view = dialog->findChild<QListView *>("listView");
        QStringList names;
        for (int i = 0; i < view->model()->rowCount(view->rootIndex()); ++i)
            names << view->model()->index(i, 0, view->rootIndex()).data().toString();
        names.sort();
        return names;
    };
    QStringList shown, all;
    QString directory;
    // Registered before the key press, which does not return until the dialog closes; the captured
    // locals are therefore still alive when this runs.
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        directory = dialog->directory().absolutePath();
        // The dialog reads the directory in the background, so the count is awaited: four MIDI
        // files, three scores and the folder make 8. With all files, d.mid.txt and j.musicxml.bak
        // bring it to 10.
        QTRY_COMPARE_WITH_TIMEOUT(listed(dialog).size(), 8, 10000);
        shown = listed(dialog);
        dialog->selectNameFilter(dialog->nameFilters().last());
        QTRY_COMPARE_WITH_TIMEOUT(listed(dialog).size(), 10, 10000);
        all = listed(dialog);
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        name->setText("e.mid");
        QTest::keyClick(name, Qt::Key_Return);
    });
    // The path box takes typed text itself, so the shortcut has to get past it.
    w.text2()->setFocus();
    RefusalWatch watch;
    QTest::keyClick(w.text2(), Qt::Key_O, Qt::ControlModifier);
    QVERIFY2(watch.refused.isEmpty(), qPrintable("refused: " + watch.refused));
    QCOMPARE(directory, QDir(w.path()).absolutePath());
    QCOMPARE(shown, (QStringList{"A.MID", "b.midi", "c.Smf", "e.mid", "f", "g.MusicXML", "h.xml",
                                 "i.Mxl"}));
    QCOMPARE(all, (QStringList{"A.MID", "b.midi", "c.Smf", "d.mid.txt", "e.mid", "f", "g.MusicXML",
                               "h.xml", "i.Mxl", "j.musicxml.bak"}));
    checkShows(w, {4, 5}, 0, 7);
}

// Ctrl+Shift+S writes what 「MIDIファイル作成」 writes, under the name chosen in a dialog in
// the start directory; the path box and 「MIDIファイル作成」 keep theirs.
void OpenTest::copyWritesTheSameBytesElsewhere()
{
    StartedWindow w;
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    enterSomething(w);
    QString directory, proposed;
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        directory = dialog->directory().absolutePath();
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        proposed = name->text();
        // Given without an extension; the file must still come out as コピー.mid.
        name->setText("コピー");
        QTest::keyClick(name, Qt::Key_Return);
    });
    QTest::keyClick(w.text1(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(directory, QDir(w.path()).absolutePath());
    QCOMPARE(proposed, QString("test.mid"));
    // No note entered by the S in the key.
    QCOMPARE(w.window->sequence().count(), 3);
    // The copy is the only file there, so saving it did not also write the usual output.
    QCOMPARE(QDir(w.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"コピー.mid"});
    QCOMPARE(w.text2()->text(), w.outputPath());

    w.action("CreateMidi")->trigger();
    QVERIFY(!w.written().isEmpty());
    QCOMPARE(contents(w.path() + "/コピー.mid"), w.written());
}

void OpenTest::copyReplacesAFileOnlyWhenTold()
{
    StartedWindow w;
    enterSomething(w);
    const QString old = w.path() + "/old.mid";
    QFile file(old);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("an earlier melody");
    file.close();

    // The order matters: the first round needs the old contents still in place, and the second
    // replaces them.
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        QString question;
        whenShown<QFileDialog>([&](QFileDialog *dialog) {
            // Registered from inside the dialog, because the question appears only after Return is
            // pressed below.
            whenShown<QMessageBox>([&](QMessageBox *box) {
                question = box->text();
                QTest::mouseClick(box->button(answer), Qt::LeftButton);
                // Told no, the dialog stays for another name; here the user gives up.
                if (answer == QMessageBox::No)
                    QTimer::singleShot(0, dialog, &QFileDialog::reject);
            });
            auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
            name->setText("old.mid");
            QTest::keyClick(name, Qt::Key_Return);
        });
        w.action("SaveCopy")->trigger();
        // Makes sure that the question came up at all and that it names the file at risk.
        QVERIFY2(question.contains("old.mid"), qPrintable(question));
        if (answer == QMessageBox::No)
            QCOMPARE(contents(old), QByteArray("an earlier melody"));
    }
    w.action("CreateMidi")->trigger();
    QCOMPARE(contents(old), w.written());
}

// A file-size limit makes the write fail part-way, as a full disk would, root or not.
void OpenTest::copyThatFailsShowsTheWriteErrorBox()
{
    StartedWindow w;
    // Every note needs bytes for its start and its end, so a hundred of them take the file well
    // past the 100-byte limit set below.
    for (int i = 0; i < 100; ++i)
        w.key(i % 8)->click();
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Without this the signal would end the test program at the limit instead of letting the write
    // fail.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Handed to answerNextBox and called once more after the trigger, so the limit is lifted even
    // if no box appears. A second call sets the same values again and changes nothing.
    const auto restore = [&saved, oldHandler] {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    };

    std::shared_ptr<SeenBox> seen;
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        seen = answerNextBox(restore);
        // Only the soft limit is lowered. The hard one stays as it was, which is what allows this
        // same process to raise the soft limit again.
        rlimit small = saved;
        small.rlim_cur = 100;
        ::setrlimit(RLIMIT_FSIZE, &small);
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        name->setText("big.mid");
        QTest::keyClick(name, Qt::Key_Return);
    });
    w.action("SaveCopy")->trigger();
    restore();
    // Still null if the dialog never appeared, so this has to come before the fields are read.
    QVERIFY(seen);
    QCOMPARE(seen->title, QString("エラー"));
    QCOMPARE(seen->text, QString("ファイルの書き込みに失敗しました。"));
    QCOMPARE(seen->icon, QMessageBox::Critical);
    // Neither a part of big.mid nor a temporary file may be left.
    QVERIFY(QDir(w.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QCOMPARE(w.window->sequence().count(), 100);
}

// Widgets need a full QApplication, which this main function creates.
QTEST_MAIN(OpenTest)
#include "open_test.moc"
