// One key click (handler, layout and repaint) at 0, 1,000 and 10,000 notes, beside a baseline
// in the same run: a bare window with a button whose click appends the same caption to a
// read-only QPlainTextEdit of the same size. Prints ours / baseline for each size.
//
// Beside it, at the same sizes:
// - the click with sound: the window's sound is a real FluidSound, started on a PulseAudio
//   server with a null sink that this benchmark runs itself, so that every click also
//   strikes a note that is rendered and played; against the same click while the sound is
//   switched off, in the same window, so that only the sound differs;
// - the note entered from the keyboard: a real key event for G, sent to the focused note
//   display as a keyboard would send it, and taken by the window's key filter; against the
//   click on the key that G stands for, in the same window.
// - the click with the score window shown, which follows every note: against the same click
//   with it hidden, in the same window, so that only the score differs.
// - the click with the keeper on, which keeps the unsaved melody on disk: against the same
//   click with it off, in the same window. Its wait is cut to nothing, so that every click
//   hands a copy of the melody to the keeper's thread, which writes and syncs it while the
//   next clicks run: the most the keeper can cost, where the program writes one a moment.
// The click at 10,000 notes against the bare baseline is what undo costs there: the bare
// click is the old click, which kept no history.
//
// Two windows that hold the same notes can differ by half in what a click costs, for a
// whole run; so each pair above shares one window of its own, taking turns.
//
// A melody holds at most 10,001 notes and every timed click adds one, so each size is
// measured over a short run of clicks that starts just below it, on one window per size
// that is filled once and kept for all repetitions. Repetitions of all of them run in a
// random interleaving, so that a busy moment of a shared machine falls on all alike.
//
// Without pulseaudio the sound benchmarks are left out and the rest run.
#include "BareDisplay.h"
#include "FluidSound.h"
#include "Form1.h"
#include "Keeper.h"
#include "MedianReporter.h"
#include "PulseServer.h"
#include "ScoreWindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Clicks = 10;
constexpr int Repetitions = 5;
constexpr int Sizes[] = {0, 1000, 10000};

struct Bare {
    Bare()
    {
        window.resize(456, 520);
        button.setParent(&window);
        button.setGeometry(40, 40, 41, 113);
        SetUpAsNoteDisplay(text, &window);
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

// The window's sound: the real one while on; while off, the window's keys reach a sound
// that makes none.
class SwitchedSound : public Sound {
public:
    explicit SwitchedSound(Sound &real)
        : m_real(real)
    {}
    bool on = false;

    void playKey(std::uint8_t note, std::uint8_t lengthTicks, std::int16_t program) override
    {
        if (on)
            m_real.playKey(note, lengthTicks, program);
    }
    void play(const Melody &melody) override
    {
        if (on)
            m_real.play(melody);
    }
    void stop() override
    {
        if (on)
            m_real.stop();
    }
    bool isPlaying() const override { return on && m_real.isPlaying(); }

private:
    Sound &m_real;
};

// One window under test, filled to just below its size, and the benchmarks that share it.
struct Subject {
    std::unique_ptr<Form1> form1;
    std::unique_ptr<Bare> bare;
    QWidget *window = nullptr;
    QPushButton *key = nullptr; // ソ, the key that G enters
    QPlainTextEdit *display = nullptr;
    SwitchedSound *sound = nullptr;
};

void clickAndPaint(QPushButton *button)
{
    button->click();
    QApplication::processEvents();
}

void typeAndPaint(QWidget *focus)
{
    QTest::keyClick(focus, Qt::Key_G);
    QApplication::processEvents();
}

// The windows and the benchmarks run on them; each adds Clicks x Repetitions notes.
const std::map<std::string, std::vector<std::string>> windowsOf = {
    {"Form1", {"Form1"}},
    {"Bare", {"Bare"}},
    {"Form1Keys", {"Form1Key", "Form1Click"}},
    {"Form1Sound", {"Form1Sound", "Form1SoundOff"}},
    {"Form1Scores", {"Form1Score", "Form1NoScore"}},
    {"Form1Kept", {"Form1Kept", "Form1KeptOff"}},
};

// Where the keeper's copies go: a folder of this run's own.
std::unique_ptr<QTemporaryDir> stateFolder;

// Owned here and dropped before the sound and the application object go.
std::map<std::string, std::map<int, Subject>> subjects;
std::vector<std::unique_ptr<SwitchedSound>> switches;

void makeSubject(const std::string &name, int notes, Sound *sound)
{
    Subject &subject = subjects[name][notes];
    if (name == "Bare") {
        subject.bare = std::make_unique<Bare>();
        subject.window = &subject.bare->window;
        subject.key = &subject.bare->button;
        subject.display = &subject.bare->text;
    } else {
        if (sound) {
            switches.push_back(std::make_unique<SwitchedSound>(*sound));
            subject.sound = switches.back().get();
        }
        subject.form1 = std::make_unique<Form1>(subject.sound);
        subject.form1->show();
        subject.window = subject.form1.get();
        subject.key = subject.form1->findChild<QPushButton *>("Command2_4");
        subject.display = subject.form1->findChild<QPlainTextEdit *>("Text1");
    }
    const int timed = Clicks * Repetitions * static_cast<int>(windowsOf.at(name).size());
    const int start = notes == 0 ? 0 : notes - timed;
    for (int i = 0; i < start; ++i)
        subject.key->click();
    QApplication::processEvents();
}

Subject &subjectOf(const std::string &benchmark, int notes)
{
    for (const auto &[window, benchmarks] : windowsOf)
        for (const std::string &b : benchmarks)
            if (b == benchmark)
                return subjects[window][notes];
    std::abort();
}

// Whatever came due while the benchmark library ran between repetitions, so that the
// first click of a repetition does not pay for it.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void BM_Click(benchmark::State &state, const std::string &name)
{
    Subject &subject = subjectOf(name, static_cast<int>(state.range(0)));
    if (subject.sound)
        subject.sound->on = name == "Form1Sound";
    // Shown, the score takes in the whole melody; that is the opening's cost, not a click's.
    if (name == "Form1Score")
        subject.form1->showScore();
    else if (name == "Form1NoScore" && subject.form1->scoreWindow())
        subject.form1->scoreWindow()->hide();
    std::unique_ptr<Recovery::Keeper> keeper;
    if (name == "Form1Kept")
        keeper = std::make_unique<Recovery::Keeper>(subject.form1->document(), subject.form1.get(),
                                                    stateFolder->path().toStdString(), 0);
    settle();
    for (auto _ : state)
        clickAndPaint(subject.key);
    // The last copy is written after the timing, before the next repetition, which may be
    // the other one's.
    keeper.reset();
}

// Key events go to the focus widget of the active window, so the window is made active
// first, outside the timing.
void BM_Key(benchmark::State &state, const std::string &name)
{
    Subject &subject = subjectOf(name, static_cast<int>(state.range(0)));
    subject.window->activateWindow();
    subject.display->setFocus();
    for (int i = 0; i < 100 && QApplication::focusWidget() != subject.display; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (QApplication::focusWidget() != subject.display) {
        state.SkipWithError("the note display did not take the focus");
        return;
    }
    // The windows that lost and gained activation repaint in their new colours; that is
    // not the key's cost.
    settle();
    const int before = subject.form1->sequence().notes().size();
    for (auto _ : state)
        typeAndPaint(subject.display);
    if (static_cast<int>(subject.form1->sequence().notes().size()) != before + Clicks)
        state.SkipWithError("the key did not enter a note each time");
}

// Returns once the engine takes sound: then, and only then, a playback starts.
bool waitUntilSounding(FluidSound &sound)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        sound.play(Melody{});
        if (sound.isPlaying()) {
            sound.stop();
            return true;
        }
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void printRatios(const MedianReporter &reporter, const char *title, const std::string &ours,
                 const std::string &base, const char *baseName)
{
    std::printf("\n%s\n", title);
    for (int n : Sizes) {
        const auto a = reporter.median(ours, n);
        const auto b = reporter.median(base, n);
        if (a && b)
            std::printf("  %5d notes: %8.1f us, %s %8.1f us, ratio %.2f\n", n, *a, baseName, *b,
                        *a / *b);
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::vector<char *> args = InterleavedByDefault(argc, argv);
    int count = static_cast<int>(args.size()) - 1;

    // Before any sound: the engine reaches the server named here, and this one only.
    auto server = std::make_unique<bench::PulseServer>();
    if (server->ok()) {
        for (const auto &[name, value] : server->clientEnv())
            setenv(name.c_str(), value.c_str(), 1);
    } else {
        std::fprintf(stderr, "click_bench: no sound server (%s); sound left out\n",
                     server->why().c_str());
    }

    QApplication app(count, args.data());
    // A blinking cursor in the active window would repaint a 10,000-note display now and
    // then, in the middle of whichever benchmark runs.
    QApplication::setCursorFlashTime(0);
    benchmark::Initialize(&count, args.data());
    auto sound = std::make_unique<FluidSound>();

    stateFolder = std::make_unique<QTemporaryDir>();
    std::vector<std::string> names = {"Form1",     "Bare",         "Form1Key",   "Form1Click",
                                      "Form1Kept", "Form1KeptOff", "Form1Score", "Form1NoScore"};
    for (int n : Sizes) {
        makeSubject("Form1", n, nullptr);
        makeSubject("Bare", n, nullptr);
        makeSubject("Form1Keys", n, nullptr);
        makeSubject("Form1Scores", n, nullptr);
        makeSubject("Form1Kept", n, nullptr);
        // Filled before the sound starts, so that the filling clicks strike no notes.
        if (server->ok())
            makeSubject("Form1Sound", n, sound.get());
    }

    std::unique_ptr<bench::Monitor> monitor;
    const auto started = bench::Monitor::Clock::now();
    if (server->ok()) {
        monitor = std::make_unique<bench::Monitor>(*server);
        sound->start();
        if (waitUntilSounding(*sound)) {
            names.push_back("Form1Sound");
            names.push_back("Form1SoundOff");
        } else {
            std::fprintf(stderr, "click_bench: the sound did not start; sound left out\n");
        }
    }

    for (int n : Sizes) {
        for (const std::string &name : names) {
            auto *bench = name == "Form1Key"
                              ? benchmark::RegisterBenchmark(name.c_str(), BM_Key, name)
                              : benchmark::RegisterBenchmark(name.c_str(), BM_Click, name);
            bench->Arg(n)->Iterations(Clicks)->Repetitions(Repetitions)->ReportAggregatesOnly(true);
            bench->Unit(benchmark::kMicrosecond)->UseRealTime();
        }
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nOne click, medians (aims: ratio at most 1.10; under 16 ms at 10000 notes)\n");
    for (int n : Sizes) {
        const auto ours = reporter.median("Form1", n);
        const auto bare = reporter.median("Bare", n);
        if (ours && bare)
            std::printf("  %5d notes: %8.1f us, bare %8.1f us, ratio %.2f\n", n, *ours, *bare,
                        *ours / *bare);
    }
    if (reporter.median("Form1Sound", 0)) {
        printRatios(reporter,
                    "Click with sound against without, medians (aim: at most 1.05 "
                    "at 10000 notes)",
                    "Form1Sound", "Form1SoundOff", "silent");
        // The last notes may still be on their way to the sink.
        for (int i = 0; i < 100 && !monitor->heardSince(started); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::printf("  notes heard at the sink: %s\n", monitor->heardSince(started) ? "yes" : "NO");
    }
    printRatios(reporter,
                "Click with the score window shown against hidden, medians (aim: at most 1.10 "
                "at 10000 notes)",
                "Form1Score", "Form1NoScore", "hidden");
    printRatios(reporter,
                "Note from the keyboard (G) against a click, medians (aim: at most "
                "1.00)",
                "Form1Key", "Form1Click", "click");
    printRatios(reporter,
                "Click with the keeper on, a copy written after every click, against off, "
                "medians (aim: at most 1.05 at 10000 notes)",
                "Form1Kept", "Form1KeptOff", "off");
    if (const auto ours = reporter.median("Form1", 10000), bare = reporter.median("Bare", 10000);
        ours && bare)
        std::printf("\nWith undo: the click at 10000 notes against the old, bare click: ratio "
                    "%.2f (aim: at most 1.05)\n",
                    *ours / *bare);
    // The windows before the sound they use, the sound before its server.
    subjects.clear();
    switches.clear();
    stateFolder.reset();
    sound.reset();
    monitor.reset();
    server.reset();
    benchmark::Shutdown();
    return 0;
}
