// Editing anywhere in a long melody with the score window shown, against entering a note at its
// end; and pasting half a melody into the other half, against opening the whole from a file.
// Each edit is painted (the note display and the score) inside the timing.
//
// The score keeps each system's picture while what it shows stays, so an edit taken back and
// made again would find its pictures kept and cost next to nothing. The edits therefore only
// go forward, as a user's do: each repetition opens a melody a run of edits short of (or, for
// deletes, at) the size measured, and every edit meets notes the score has not shown before.
// A paste and an open are made on a score whose pictures are forgotten first, as for a
// melody it never showed. --score-hidden closes the score window, to tell the main window's
// part of an edit from the score's.

#include "Form1.h"
#include "MedianReporter.h"
#include "MelodyDocument.h"
#include "MidiFile.h"
#include "MidiLayout.h"
#include "ScoreView.h"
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
constexpr int RunOfEdits = 40; // a repetition's run of edits

std::unique_ptr<Form1> form1;
QString melodyFile; // Notes notes
QString shortFile;  // Notes - RunOfEdits notes, the same start
bool scoreShown = true;

MelodyDocument &document()
{
    return form1->document();
}

void paint()
{
    QApplication::processEvents();
}

void open(const QString &file)
{
    form1->openFile(QFile::encodeName(file).toStdString());
    paint();
}

void forgetPictures()
{
    if (scoreShown)
        form1->scoreWindow()->view()->forgetPictures();
}

// Keys in no pattern a band could meet twice.
int nextKey()
{
    static unsigned seed = 12345;
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % 8);
}

enum class Edit { appendAtEnd, insertAtStart, deleteAtStart, replaceAtStart };

void BM_Edit(benchmark::State &state, Edit edit)
{
    open(edit == Edit::deleteAtStart ? melodyFile : shortFile);
    for (auto _ : state) {
        state.PauseTiming();
        switch (edit) {
        case Edit::appendAtEnd:
            break;
        case Edit::insertAtStart:
            document().setSelection(Selection::at(0));
            break;
        case Edit::deleteAtStart:
            document().setSelection(Selection::at(0));
            break;
        case Edit::replaceAtStart:
            // A note put in first, so that the note replaced stands among notes never shown.
            document().setSelection(Selection::at(0));
            document().enterKey(nextKey());
            document().setSelection(Selection{0, 1});
            break;
        }
        paint();
        state.ResumeTiming();
        if (edit == Edit::deleteAtStart)
            document().removeForward();
        else
            document().enterKey(nextKey());
        paint();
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
        open(melodyFile);
        auto *data = new QMimeData;
        data->setData("audio/midi", QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                               static_cast<qsizetype>(bytes.size())));
        QApplication::clipboard()->setMimeData(data);
        document().setSelection({Notes / 2, Notes});
        paint();
        forgetPictures();
        state.ResumeTiming();
        paste->trigger();
        paint();
    }
}

void BM_Open(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        open(shortFile);
        forgetPictures();
        state.ResumeTiming();
        open(melodyFile);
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
    scoreShown = hidden == args.end();
    if (!scoreShown)
        args.erase(hidden);
    int count = static_cast<int>(args.size()) - 1;
    QApplication app(count, args.data());
    QApplication::setCursorFlashTime(0);
    benchmark::Initialize(&count, args.data());

    QTemporaryDir directory;
    const auto write = [&directory](const char *name, int notes) {
        NoteSequence sequence;
        for (int i = 0; i < notes; ++i) {
            if (!sequence.AppendKey(static_cast<std::int16_t>(nextKey())))
                return QString();
        }
        const QString path = directory.filePath(name);
        if (WriteMidiFile({QFile::encodeName(path).toStdString(), 8, 0}, sequence).result !=
            WriteResult::written)
            return QString();
        return path;
    };
    melodyFile = write("melody.mid", Notes);
    shortFile = write("short.mid", Notes - RunOfEdits);
    if (melodyFile.isEmpty() || shortFile.isEmpty())
        return 1;

    form1 = std::make_unique<Form1>();
    form1->show();
    open(melodyFile);
    // Closed as the user closes it: it is made on first showing, and it holds the paste.
    form1->showScore();
    if (!scoreShown)
        form1->scoreWindow()->hide();
    paint();

    const auto add = [](const char *name, auto function, auto... extra) {
        benchmark::RegisterBenchmark(name, function, extra...)
            ->Arg(Notes)
            ->Iterations(RunOfEdits)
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
