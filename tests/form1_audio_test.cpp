// Writing an audio file from the window: the command and its key, the save dialog, the
// progress dialog, and what the user sees when it fails or is cancelled. The writing is
// real: the user's SoundFont, rendered offline, no sound server.
#include "AudioDialogs.h"
#include "AudioWriter.h"
#include "Engine.h"
#include "StartedWindow.h"
#include "Vocabulary.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {

// Runs act on the next modal dialog of type T once it is up, from the loop it runs.
template <typename T> std::shared_ptr<bool> onNextModal(std::function<void(T *)> act)
{
    auto done = std::make_shared<bool>(false);
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [done, timer, act] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        *done = true;
        act(dialog);
    });
    timer->start();
    return done;
}

AudioProgressDialog *progressDialog(const StartedWindow &w)
{
    return w.window->findChild<AudioProgressDialog *>();
}

const QByteArray Earlier = "the earlier file, which must survive";

// The stand-in for sound must exist before the window that is given it.
struct WithFakeSound {
    FakeSound sound;
};

struct AudioWindow : WithFakeSound, StartedWindow {
    explicit AudioWindow(const std::string &soundFont = Audio::DefaultSoundFont())
        : StartedWindow(&sound)
        , writer(soundFont)
    {
        window->setAudioWriter(&writer);
    }
    // The command, answered in the save dialog with a name typed into it.
    void createAs(const QString &name)
    {
        onNextModal<QFileDialog>([name](QFileDialog *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit");
            edit->setText(name); // as an input method commits it
            accept(dialog);
        });
        action("CreateAudio")->trigger();
    }
    QString file(const QString &name) const { return path() + "/" + name; }

    AudioWriter writer;
};

} // namespace

class Form1AudioTest : public QObject {
    Q_OBJECT

private slots:
    void noteDisplayMenuHoldsTheCommandWithItsKey();
    void keyWorksWhereverTheFocusIs_data();
    void keyWorksWhereverTheFocusIs();
    void dialogStartsAtTestWavAndTypeFollowsFilterOrName();
    void asksBeforeReplacing();
    void noSoundFontSaysWhyBeforeAnyDialog();
    void writesTheMelodyAsItWasWhileTheWindowGoesOn();
    void failureShowsTheErrorBox();
    void cancelStopsAndShowsNothing();
    void closingTheWindowCancelsTheWriting();
};

void Form1AudioTest::noteDisplayMenuHoldsTheCommandWithItsKey()
{
    AudioWindow w;
    QStringList items;
    QTimer::singleShot(50, [&items] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator())
                items << action->text() + "|" + action->shortcut().toString();
        }
        menu->close();
    });
    emit w.text1()->customContextMenuRequested(QPoint(10, 10));
    QVERIFY2(items.contains("音声ファイル作成…|Ctrl+Shift+E"), qPrintable(items.join(", ")));
    QVERIFY(items.indexOf(QRegularExpression("^再生")) <
            items.indexOf("音声ファイル作成…|Ctrl+Shift+E"));
}

void Form1AudioTest::keyWorksWhereverTheFocusIs_data()
{
    QTest::addColumn<QString>("focus");
    for (const char *name : {"Text1", "Text2", "Combo1", "Command2_3", "Option1_2"})
        QTest::newRow(name) << name;
}

void Form1AudioTest::keyWorksWhereverTheFocusIs()
{
    QFETCH(QString, focus);
    AudioWindow w;
    QCOMPARE(w.action("CreateAudio")->text(), QString("音声ファイル作成…"));
    QCOMPARE(w.action("CreateAudio")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    w.press({0});
    auto *widget = w.child<QWidget>(focus);
    widget->setFocus();
    QCOMPARE(QApplication::focusWidget(), widget);
    const auto shown = onNextModal<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
    QTest::keyClick(widget, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(*shown);
    QCOMPARE(w.text1()->toPlainText(), QString("ド")); // the key entered no note
}

void Form1AudioTest::dialogStartsAtTestWavAndTypeFollowsFilterOrName()
{
    AudioWindow w;
    w.press({0, 4});
    onNextModal<QFileDialog>([&w](QFileDialog *dialog) {
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(w.path()).canonicalPath());
        QCOMPARE(dialog->selectedFiles(), QStringList{w.file("test.wav")});
        QCOMPARE(dialog->nameFilters(),
                 (QStringList{"WAV (*.wav)", "FLAC (*.flac)", "Ogg Vorbis (*.ogg *.oga)",
                              "Opus (*.opus)", "MP3 (*.mp3)"}));
        // The user picks FLAC in the list of types: the name follows.
        auto *types = dialog->findChild<QComboBox *>("fileTypeCombo");
        types->setFocus();
        QTest::keyClick(types, Qt::Key_Down);
        QCOMPARE(dialog->selectedNameFilter(), QString("FLAC (*.flac)"));
        QCOMPARE(dialog->selectedFiles(), QStringList{w.file("test.flac")});
        accept(dialog);
    });
    QSignalSpy finished(&w.writer, &AudioWriter::finished);
    w.action("CreateAudio")->trigger();
    QVERIFY(finished.wait(20000));
    QCOMPARE(contents(w.file("test.flac")).left(4), QByteArray("fLaC"));

    // A name's own extension wins over the filter still chosen.
    w.createAs("曲.mp3");
    QVERIFY(finished.wait(20000));
    const QByteArray mp3 = contents(w.file("曲.mp3"));
    QVERIFY2(mp3.startsWith("ID3") || (uchar(mp3[0]) == 0xFF && (uchar(mp3[1]) & 0xE0) == 0xE0),
             mp3.left(4).toHex().constData());
    QCOMPARE(entries(w.path()), (QStringList{"test.flac", "曲.mp3"}));
}

void Form1AudioTest::asksBeforeReplacing()
{
    AudioWindow w;
    w.press({2});
    {
        QFile earlier(w.file("test.wav"));
        QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write(Earlier) == Earlier.size());
    }
    QStringList asked;
    onNextModal<QFileDialog>([&asked](QFileDialog *dialog) {
        // No keeps the dialog open; Yes replaces.
        for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
            onNextModal<QMessageBox>([&asked, answer](QMessageBox *box) {
                asked << box->text();
                box->button(answer)->click();
            });
            accept(dialog);
            if (answer == QMessageBox::No)
                QVERIFY(dialog->isVisible());
        }
    });
    QSignalSpy finished(&w.writer, &AudioWriter::finished);
    w.action("CreateAudio")->trigger();
    QCOMPARE(asked.size(), 2);
    QVERIFY(asked[0].contains("test.wav"));
    QVERIFY(finished.wait(20000));
    QCOMPARE(contents(w.file("test.wav")).left(4), QByteArray("RIFF"));
}

void Form1AudioTest::noSoundFontSaysWhyBeforeAnyDialog()
{
    AudioWindow w("/nonexistent/default-GM.sf2");
    w.press({0});
    const auto seen = answerNextBox();
    w.action("CreateAudio")->trigger();
    QCOMPARE(seen->title, QString("エラー"));
    QCOMPARE(seen->icon, QMessageBox::Critical);
    QVERIFY(seen->text.contains("SoundFont"));
    QVERIFY(seen->text.contains("/nonexistent/default-GM.sf2"));
    for (QWidget *top : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<QFileDialog *>(top));
    QCOMPARE(entries(w.path()), QStringList{});
}

// Keys entered and Space pressed while the file is written go to the window, not the file.
void Form1AudioTest::writesTheMelodyAsItWasWhileTheWindowGoesOn()
{
    AudioWindow w;
    QList<int> keys;
    for (int i = 0; i < 40; ++i)
        keys << i % 8;
    w.press(keys);
    QTest::mouseClick(w.option(4), Qt::LeftButton); // whole notes: 80 s of sound
    w.combo1()->setCurrentIndex(40);
    QSignalSpy finished(&w.writer, &AudioWriter::finished);
    QSignalSpy progressed(&w.writer, &AudioWriter::progressed);
    w.createAs("test.wav");
    auto *progress = progressDialog(w);
    QVERIFY(progress && progress->isVisible());
    QCOMPARE(progress->windowTitle(), QString("音声ファイル作成"));
    QVERIFY(!progress->isModal());
    QVERIFY(!w.action("CreateAudio")->isEnabled()); // one file at a time

    // The user goes back to the window, which takes keys and clicks as ever.
    w.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    w.press({7, 7});
    QTest::mouseClick(w.option(0), Qt::LeftButton);
    w.text1()->setFocus();
    QTest::keyClick(w.text1(), Qt::Key_Space);
    QCOMPARE(w.sound.played.size(), std::size_t(1));
    QCOMPARE(w.sound.played[0].notes.size(), std::size_t(42));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished[0][0].value<AudioWriteResult>(), AudioWriteResult::written);
    QTRY_VERIFY(!progressDialog(w));
    QVERIFY(w.action("CreateAudio")->isEnabled());
    QVERIFY(!progressed.isEmpty());

    // The same bytes as the melody, length and instrument of the moment it was asked for.
    std::vector<std::uint8_t> notes;
    for (int key : keys)
        notes.push_back(KeyTable[std::size_t(key)].note);
    const QString reference = QDir(w.path()).filePath("reference.wav");
    const std::atomic<bool> cancel{false};
    QCOMPARE(WriteAudioFile(
                 {QFile::encodeName(reference).toStdString(), Audio::FileType::wav, notes, 64, 40},
                 Audio::DefaultSoundFont(), cancel)
                 .result,
             AudioWriteResult::written);
    QVERIFY(contents(w.file("test.wav")) == contents(reference));
}

void Form1AudioTest::failureShowsTheErrorBox()
{
    AudioWindow w;
    w.press({0, 1});
    QVERIFY(QDir(w.path()).mkdir("test.wav")); // a directory where the file should go
    onNextModal<QFileDialog>([](QFileDialog *dialog) {
        // As if the user insisted on that name; the dialog itself would open the directory.
        QMetaObject::invokeMethod(dialog, "done", Qt::DirectConnection,
                                  Q_ARG(int, QDialog::Accepted));
    });
    QWidget *owner = nullptr;
    const auto seen =
        answerNextBox([&owner] { owner = QApplication::activeModalWidget()->parentWidget(); });
    w.action("CreateAudio")->trigger();
    QTRY_COMPARE(seen->title, QString("エラー"));
    QCOMPARE(seen->icon, QMessageBox::Critical);
    QCOMPARE(seen->text, QString("音声ファイルが作成出来ません。"));
    QCOMPARE(seen->buttons, QStringList{"OK"});
    QCOMPARE(owner, w.window.get());
    QCOMPARE(entries(w.path()), QStringList{"test.wav"});
    QVERIFY(QFileInfo(w.file("test.wav")).isDir());
}

void Form1AudioTest::cancelStopsAndShowsNothing()
{
    AudioWindow w;
    w.press(QList<int>(1000, 3));
    QTest::mouseClick(w.option(4), Qt::LeftButton); // 2000 s of sound: minutes of work
    {
        QFile earlier(w.file("test.ogg"));
        QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write(Earlier) == Earlier.size());
    }
    QSignalSpy finished(&w.writer, &AudioWriter::finished);
    onNextModal<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
    w.createAs("test.ogg");
    auto *progress = progressDialog(w);
    QVERIFY(progress);
    QTRY_VERIFY(progress->labelText().contains("残り約"));
    QTest::mouseClick(progress->findChild<QPushButton *>(), Qt::LeftButton);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished[0][0].value<AudioWriteResult>(), AudioWriteResult::cancelled);
    QTRY_VERIFY(!progressDialog(w));
    QTest::qWait(100);
    QVERIFY(!QApplication::activeModalWidget()); // no box
    QCOMPARE(entries(w.path()), QStringList{"test.ogg"});
    QCOMPARE(contents(w.file("test.ogg")), Earlier);
}

void Form1AudioTest::closingTheWindowCancelsTheWriting()
{
    AudioWindow w;
    w.press(QList<int>(1000, 5));
    QTest::mouseClick(w.option(4), Qt::LeftButton);
    QSignalSpy finished(&w.writer, &AudioWriter::finished);
    w.createAs("test.wav");
    QVERIFY(w.writer.busy());
    QPointer<AudioProgressDialog> progress = progressDialog(w);
    QVERIFY(progress && progress->isVisible());
    QVERIFY(w.window->close());
    QVERIFY(!progress || !progress->isVisible()); // nothing keeps the program alive
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished[0][0].value<AudioWriteResult>(), AudioWriteResult::cancelled);
    QCOMPARE(entries(w.path()), QStringList{});
}

QTEST_MAIN(Form1AudioTest)
#include "form1_audio_test.moc"
