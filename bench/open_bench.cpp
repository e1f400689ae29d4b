// Opening a file of 10,001 notes in the window until the note display shows it (reading,
// parsing, the undo step, layout and repaint), beside a baseline in the same run: the same
// text set into a bare read-only QPlainTextEdit of the same size and settings, scrolled to
// its end as the window's display is. Prints ours / baseline.
//
// Beside it, restoring the same melody kept by a window that ended: the question at start,
// answered 「復元」 as soon as it shows, until the note display shows the melody (finding the
// kept copy, reading it, the box, the undo step, layout and repaint), against opening the
// same file as the command line does. Prints restore / open.
//
// And opening the score window on those 10,001 notes until it is painted, from a window that
// has not opened it yet (made and filled outside the timing), against the opening of the
// file itself.
//
// All start every repetition from a display that already shows the 10,001 notes, so that
// each replaces a full display with a full one. Repetitions run in a random interleaving,
// so that a busy moment of a shared machine falls on both alike.
#include "BareDisplay.h"
#include "Form1.h"
#include "Keeper.h"
#include "KeptMelodies.h"
#include "MedianReporter.h"
#include "MidiFile.h"
#include "NoteDisplay.h"
#include "ScoreWindow.h"
#include "Vocabulary.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int Notes = NoteSequence::MaxNotes;

struct Bare {
    Bare()
    {
        window.resize(456, 520);
        SetUpAsNoteDisplay(text, &window);
        window.show();
        text.setFocus();
    }
    QWidget window;
    QPlainTextEdit text;
};

std::unique_ptr<Form1> form1;
std::unique_ptr<Bare> bare;
std::unique_ptr<Recovery::Keeper> keeper;
QString file;
QString captions;
std::string stateFolder;
std::vector<std::uint8_t> fileBytes;

// Answers the question 「復元」 the moment it shows, as a user who expects it would.
class Answerer : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (auto *box = qobject_cast<QMessageBox *>(watched); box && event->type() == QEvent::Show)
            QMetaObject::invokeMethod(
                box,
                [box] {
                    for (QAbstractButton *button : box->buttons())
                        if (button->text() == QStringLiteral("復元"))
                            button->click();
                },
                Qt::QueuedConnection);
        return false;
    }
};

// A window of an earlier run that kept the melody and ended.
bool leaveACopy()
{
    std::string why;
    auto store = Recovery::Store::open(stateFolder, why);
    return store && store->write(fileBytes, why);
}

void BM_Open(benchmark::State &state)
{
    QApplication::processEvents();
    for (auto _ : state) {
        form1->openFile(file);
        QApplication::processEvents();
    }
    if (form1->sequence().count() != Notes)
        state.SkipWithError("the file did not open");
}

void BM_Restore(benchmark::State &state)
{
    QApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        const bool left = leaveACopy();
        state.ResumeTiming();
        if (!left) {
            state.SkipWithError("cannot keep a copy");
            return;
        }
        keeper->offer();
        QApplication::processEvents();
    }
    if (form1->sequence().count() != Notes)
        state.SkipWithError("the melody was not restored");
}

// The question alone, the same box over the same window, answered the same way: what the
// restore pays beyond the open for asking at all.
void BM_QuestionAlone(benchmark::State &state)
{
    QApplication::processEvents();
    for (auto _ : state) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("確認"),
                        QStringLiteral("保存されていない旋律が残っています。復元しますか？"),
                        QMessageBox::NoButton, form1.get());
        box.setDefaultButton(box.addButton(QStringLiteral("復元"), QMessageBox::AcceptRole));
        box.addButton(QStringLiteral("破棄"), QMessageBox::DestructiveRole);
        box.exec();
        QApplication::processEvents();
    }
}

void BM_BareSetText(benchmark::State &state)
{
    QApplication::processEvents();
    for (auto _ : state) {
        bare->text.setPlainText(captions);
        // Shows the end, as the window does after opening, so that both paint the same part
        // of the text; the top of it costs less to show.
        bare->text.moveCursor(QTextCursor::End);
        QApplication::processEvents();
    }
}

void BM_OpenScore(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<Form1>();
        window->show();
        window->openFile(file);
        QApplication::processEvents();
        state.ResumeTiming();
        window->showScore();
        QApplication::processEvents();
        state.PauseTiming();
        if (!window->scoreWindow() || !window->scoreWindow()->isVisible())
            state.SkipWithError("the score window did not open");
        window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::vector<char *> args = InterleavedByDefault(argc, argv);
    int count = static_cast<int>(args.size()) - 1;

    QApplication app(count, args.data());
    // A blinking cursor would repaint the display now and then, inside either benchmark.
    QApplication::setCursorFlashTime(0);
    benchmark::Initialize(&count, args.data());

    QTemporaryDir directory;
    NoteSequence sequence;
    for (int i = 0; i < Notes; ++i) {
        const auto key = static_cast<std::int16_t>((i * 3) % 8);
        if (!sequence.AppendKey(key))
            return 1;
        captions += DisplayedCaption(KeyTable[static_cast<std::size_t>(key)].note);
    }
    file = directory.filePath("melody.mid");
    if (WriteMidiFile({QFile::encodeName(file).toStdString(), 8, 40}, sequence).result !=
        WriteResult::written) {
        std::fprintf(stderr, "open_bench: cannot write %s\n", qPrintable(file));
        return 1;
    }

    {
        QFile written(file);
        if (!written.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = written.readAll();
        fileBytes.assign(bytes.begin(), bytes.end());
    }
    stateFolder = QFile::encodeName(directory.filePath("state")).toStdString();

    form1 = std::make_unique<Form1>();
    keeper = std::make_unique<Recovery::Keeper>(form1->document(), form1.get(), stateFolder);
    Answerer answerer;
    app.installEventFilter(&answerer);
    form1->show();
    form1->openFile(file);
    bare = std::make_unique<Bare>();
    bare->text.setPlainText(captions);
    QApplication::processEvents();

    benchmark::RegisterBenchmark("BM_Open", BM_Open)
        ->Arg(Notes)
        ->Repetitions(5)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_Restore", BM_Restore)
        ->Arg(Notes)
        ->Repetitions(5)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_QuestionAlone", BM_QuestionAlone)
        ->Arg(Notes)
        ->Repetitions(5)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_BareSetText", BM_BareSetText)
        ->Arg(Notes)
        ->Repetitions(5)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();

    benchmark::RegisterBenchmark("BM_OpenScore", BM_OpenScore)
        ->Arg(Notes)
        ->Iterations(3)
        ->Repetitions(5)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.median("BM_Open", Notes);
    const auto base = reporter.median("BM_BareSetText", Notes);
    if (ours && base)
        std::printf("\nopening %d notes until shown: %.1f us, bare setPlainText %.1f us, "
                    "ratio %.2f\n",
                    Notes, *ours, *base, *ours / *base);
    if (const auto score = reporter.median("BM_OpenScore", Notes); score && ours)
        std::printf("opening the score window on them: %.1f us, ratio to opening the file %.2f "
                    "(aim: at most 1.00)\n",
                    *score, *score / *ours);
    if (const auto restore = reporter.median("BM_Restore", Notes); restore && ours)
        std::printf("restoring %d kept notes after the question: %.1f us, opening them %.1f us, "
                    "ratio %.2f (aim: at most 1.00)\n",
                    Notes, *restore, *ours, *restore / *ours);
    if (const auto restore = reporter.median("BM_Restore", Notes),
        question = reporter.median("BM_QuestionAlone", Notes);
        restore && question && ours)
        std::printf("the same without the question's own box (%.1f us): %.1f us, ratio %.2f "
                    "to opening\n",
                    *question, *restore - *question, (*restore - *question) / *ours);
    keeper.reset();
    form1.reset();
    bare.reset();
    benchmark::Shutdown();
    return 0;
}
