// One key click (handler, layout and repaint) at 0, 1,000 and 10,000 notes, beside a baseline
// in the same run: a bare window with a button whose click appends the same caption to a
// read-only QPlainTextEdit of the same size. Prints ours / baseline for each size.
//
// A melody holds at most 10,001 notes and every timed click adds one, so each size is
// measured over a short run of clicks that starts just below it, on one window per size
// that is filled once and kept for all repetitions.
#include "Form1.h"
#include "MedianReporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdio>
#include <map>

namespace {

constexpr int Clicks = 10;
constexpr int Repetitions = 5;

struct Bare {
    Bare()
    {
        window.resize(456, 520);
        button.setParent(&window);
        button.setGeometry(40, 40, 41, 113);
        text.setParent(&window);
        text.setGeometry(8, 296, 441, 137);
        text.setReadOnly(true);
        text.setUndoRedoEnabled(false);
        text.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        text.setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
        QObject::connect(&button, &QPushButton::clicked, [this] {
            text.moveCursor(QTextCursor::End);
            text.insertPlainText(QStringLiteral("ソ"));
        });
        window.show();
        text.setFocus();
    }
    QWidget window;
    QPushButton button{QStringLiteral("ソ")};
    QPlainTextEdit text;
};

void clickAndPaint(QPushButton *button)
{
    button->click();
    QApplication::processEvents();
}

template <typename Window> QPushButton *keyOf(Window &window);
template <> QPushButton *keyOf(Form1 &window)
{
    return window.findChild<QPushButton *>("Command2_4");
}
template <> QPushButton *keyOf(Bare &window)
{
    return &window.button;
}

// Owned here and dropped before the application object goes.
std::map<int, std::unique_ptr<Form1>> form1Windows;
std::map<int, std::unique_ptr<Bare>> bareWindows;
template <typename Window> std::map<int, std::unique_ptr<Window>> &windows();
template <> std::map<int, std::unique_ptr<Form1>> &windows()
{
    return form1Windows;
}
template <> std::map<int, std::unique_ptr<Bare>> &windows()
{
    return bareWindows;
}

template <typename Window> Window &windowAt(int notes)
{
    auto &window = windows<Window>()[notes];
    if (!window) {
        window = std::make_unique<Window>();
        QPushButton *key = keyOf(*window);
        const int start = notes == 0 ? 0 : notes - Clicks * Repetitions;
        for (int i = 0; i < start; ++i)
            key->click();
        QApplication::processEvents();
    }
    return *window;
}

template <typename Window> void BM_Click(benchmark::State &state)
{
    QPushButton *key = keyOf(windowAt<Window>(static_cast<int>(state.range(0))));
    for (auto _ : state)
        clickAndPaint(key);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    const int sizes[] = {0, 1000, 10000};
    for (int n : sizes) {
        for (auto *bench : {benchmark::RegisterBenchmark("Form1", BM_Click<Form1>),
                            benchmark::RegisterBenchmark("Bare", BM_Click<Bare>)}) {
            bench->Arg(n)->Iterations(Clicks)->Repetitions(Repetitions)->ReportAggregatesOnly(true);
            bench->Unit(benchmark::kMicrosecond)->UseRealTime();
        }
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nOne click, medians (aims: ratio at most 1.10; under 16 ms at 10000 notes)\n");
    for (int n : sizes) {
        const auto ours = reporter.median("Form1", n);
        const auto bare = reporter.median("Bare", n);
        if (ours && bare)
            std::printf("  %5d notes: %8.1f us, bare %8.1f us, ratio %.2f\n", n, *ours, *bare,
                        *ours / *bare);
    }
    form1Windows.clear();
    bareWindows.clear();
    benchmark::Shutdown();
    return 0;
}
