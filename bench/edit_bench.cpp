// Editing anywhere in a long melody with the score window shown, against entering a note at its
// end; and pasting half a melody into the other half, against opening the whole from a file.
// Each edit is painted (the note display and the score) inside the timing and taken back with
// undo outside it, so that every iteration meets the same melody. --score-hidden closes the
// score window, to tell the main window's part of an edit from the score's.

#include "Form1.h"
#include "MedianReporter.h"
#include "MelodyDocument.h"
#include "MidiFile.h"
#include "MidiLayout.h"
#include "ScoreWindow.h"
#include "Vocabulary.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int Notes = 10000;

std::unique_ptr<Form1> form1;
QString melodyFile; // Notes notes, for the open that the paste is measured against

MelodyDocument &document()
{
    return form1->document();
}

void paint()
{
    QApplication::processEvents();
}

void takeBack()
{
    document().undoStack()->undo();
    document().setSelection(Selection::at(document().sequence().count()));
    paint();
}

enum class Edit { appendAtEnd, insertAtStart, deleteAtStart, replaceAtStart };

void BM_Edit(benchmark::State &state, Edit edit)
{
    for (auto _ : state) {
        state.PauseTiming();
        if (edit != Edit::appendAtEnd)
            document().setSelection(edit == Edit::insertAtStart ? Selection::at(0)
                                                                : Selection{0, 1});
        paint();
        state.ResumeTiming();
        switch (edit) {
        case Edit::appendAtEnd:
        case Edit::insertAtStart:
        case Edit::replaceAtStart:
            document().enterKey(4);
            break;
        case Edit::deleteAtStart:
            document().removeForward();
            break;
        }
        paint();
        state.PauseTiming();
        takeBack();
        state.ResumeTiming();
    }
}

// Half the melody, put on the clipboard as MIDI (as another program would), pasted over the
// other half.
void BM_Paste(benchmark::State &state)
{
    const std::vector<std::uint8_t> half(Notes / 2, 67);
    const auto bytes = MidiLayout::FileBytes(half, 8, 0);
    QAction *paste = form1->scoreWindow()->findChild<QAction *>("Paste");
    for (auto _ : state) {
        state.PauseTiming();
        auto *data = new QMimeData;
        data->setData("audio/midi", QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                               static_cast<qsizetype>(bytes.size())));
        QApplication::clipboard()->setMimeData(data);
        document().setSelection({Notes / 2, Notes});
        paint();
        state.ResumeTiming();
        paste->trigger();
        paint();
        state.PauseTiming();
        takeBack();
        state.ResumeTiming();
    }
}

void BM_Open(benchmark::State &state)
{
    const std::string path = QFile::encodeName(melodyFile).toStdString();
    for (auto _ : state) {
        form1->openFile(path);
        paint();
        state.PauseTiming();
        takeBack();
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::vector<char *> args = InterleavedByDefault(argc, argv);
    const auto hidden = std::find_if(args.begin(), args.end(), [](const char *arg) {
        return arg && std::strcmp(arg, "--score-hidden") == 0;
    });
    const bool scoreShown = hidden == args.end();
    if (!scoreShown)
        args.erase(hidden);
    int count = static_cast<int>(args.size()) - 1;
    QApplication app(count, args.data());
    QApplication::setCursorFlashTime(0);
    benchmark::Initialize(&count, args.data());

    QTemporaryDir directory;
    NoteSequence sequence;
    for (int i = 0; i < Notes; ++i) {
        if (!sequence.AppendKey(static_cast<std::int16_t>((i * 3) % 8)))
            return 1;
    }
    melodyFile = directory.filePath("melody.mid");
    if (WriteMidiFile({QFile::encodeName(melodyFile).toStdString(), 8, 0}, sequence).result !=
        WriteResult::written)
        return 1;

    form1 = std::make_unique<Form1>();
    form1->show();
    form1->openFile(QFile::encodeName(melodyFile).toStdString());
    // Closed as the user closes it: it is made on first showing, and it holds the paste.
    form1->showScore();
    if (!scoreShown)
        form1->scoreWindow()->hide();
    paint();

    const auto add = [](const char *name, auto function, auto... extra) {
        benchmark::RegisterBenchmark(name, function, extra...)
            ->Arg(Notes)
            ->Repetitions(7)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    };
    add("BM_AppendAtEnd", BM_Edit, Edit::appendAtEnd);
    add("BM_InsertAtStart", BM_Edit, Edit::insertAtStart);
    add("BM_DeleteAtStart", BM_Edit, Edit::deleteAtStart);
    add("BM_ReplaceAtStart", BM_Edit, Edit::replaceAtStart);
    add("BM_Paste", BM_Paste);
    add("BM_Open", BM_Open);

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto end = reporter.median("BM_AppendAtEnd", Notes);
    for (const char *name : {"BM_InsertAtStart", "BM_DeleteAtStart", "BM_ReplaceAtStart"}) {
        if (const auto at = reporter.median(name, Notes); at && end)
            std::printf("%s of %d notes, score %s: %.1f us, a note at the end %.1f us, "
                        "ratio %.2f (aim: at most 1.20)\n",
                        name + 3, Notes, scoreShown ? "shown" : "hidden", *at, *end, *at / *end);
    }
    if (const auto paste = reporter.median("BM_Paste", Notes),
        open = reporter.median("BM_Open", Notes);
        paste && open)
        std::printf("pasting %d notes over %d: %.1f us, opening %d notes %.1f us, ratio %.2f "
                    "(aim: at most 1.00)\n",
                    Notes / 2, Notes / 2, *paste, Notes, *open, *paste / *open);
    form1.reset();
    return 0;
}
