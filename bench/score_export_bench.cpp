// The sheet of 10,001 quarter notes as a PDF from the command line, beside two engravers
// that a musician would otherwise use, in the same run on the same notes: LilyPond
// (lilypond on the melody written out as LilyPond input) and MuseScore 3 (mscore3 -o out.pdf
// in.mid, on Qt's offscreen platform with a private home). Each is a whole run of a
// program, start-up included. Prints how many times faster ours is than each (aim: at
// least 50 times LilyPond's speed and 10 times MuseScore's).
//
// Repetitions of all of them run in a random interleaving, so that a busy moment of a shared
// machine falls on all alike. An engraver that is not installed is left out.
#include "MedianReporter.h"
#include "MidiLayout.h"
#include "Vocabulary.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int Notes = 10001;
constexpr std::uint8_t Quarter = 16;
constexpr int Repetitions = 3;

QTemporaryDir *scratch;
std::string midiPath;
std::string lilyPath;

std::string Quoted(const QString &path)
{
    return "'" + path.toStdString() + "'";
}

void Run(benchmark::State &state, const std::string &command)
{
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError(("failed: " + command).c_str());
    }
}

void BM_Ours(benchmark::State &state)
{
    Run(state, std::string(PIROLUNE_PROGRAM) + " --export-score " +
                   Quoted(scratch->filePath("ours.pdf")) + " '" + midiPath + "'");
}

void BM_LilyPond(benchmark::State &state)
{
    Run(state, "cd " + Quoted(scratch->path()) + " && lilypond -s -o lilypond '" + lilyPath +
                   "' >/dev/null 2>&1");
}

void BM_MuseScore(benchmark::State &state)
{
    const QString home = scratch->filePath("home");
    const QString runtime = scratch->filePath("runtime");
    Run(state, "HOME=" + Quoted(home) + " XDG_RUNTIME_DIR=" + Quoted(runtime) +
                   " QT_QPA_PLATFORM=offscreen mscore3 -o " +
                   Quoted(scratch->filePath("musescore.pdf")) + " '" + midiPath +
                   "' >/dev/null 2>&1");
}

bool Installed(const char *program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null").c_str()) == 0;
}

bool WriteFile(const std::string &path, const QByteArray &bytes)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    scratch = &dir;
    QDir(dir.path()).mkdir("home");
    QDir(dir.path()).mkdir("runtime");
    QFile::setPermissions(dir.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The eight keys up and down, as one voice in C major.
    static const char *const Names[] = {"c'", "d'", "e'", "f'", "g'", "a'", "b'", "c''"};
    std::vector<std::uint8_t> melody;
    QByteArray lily = "\\version \"2.24.1\"\n{ \\clef treble \\time 4/4 \\key c \\major\n";
    for (int i = 0; i < Notes; ++i) {
        const int key = (i * 3) % 8;
        melody.push_back(KeyTable[static_cast<std::size_t>(key)].note);
        lily += Names[key];
        lily += (i % 16 == 15) ? "4\n" : "4 ";
    }
    lily += "\\bar \"|.\" }\n";
    midiPath = dir.filePath("melody.mid").toStdString();
    lilyPath = dir.filePath("melody.ly").toStdString();
    const auto bytes = MidiLayout::FileBytes(melody, Quarter, 0);
    if (!WriteFile(midiPath, QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                        qsizetype(bytes.size()))) ||
        !WriteFile(lilyPath, lily))
        return 1;

    const auto add = [](const char *name, void (*function)(benchmark::State &)) {
        benchmark::RegisterBenchmark(name, function)
            ->Arg(0)
            ->Iterations(1)
            ->Repetitions(Repetitions)
            ->Unit(benchmark::kSecond);
    };
    add("BM_Ours", BM_Ours);
    if (Installed("lilypond"))
        add("BM_LilyPond", BM_LilyPond);
    if (Installed("mscore3"))
        add("BM_MuseScore", BM_MuseScore);

    std::vector<char *> args = InterleavedByDefault(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto ours = reporter.median("BM_Ours", 0);
    std::printf("\nsheet of %d quarter notes as PDF, whole runs of each program\n", Notes);
    if (ours)
        std::printf("ours: %.3f s\n", *ours);
    const std::pair<const char *, double> others[] = {{"BM_LilyPond", 50}, {"BM_MuseScore", 10}};
    for (const auto &[name, aim] : others) {
        const auto theirs = reporter.median(name, 0);
        if (ours && theirs)
            std::printf("%s: %.2f s, ours is %.1f times faster (aim: at least %.0f)\n", name + 3,
                        *theirs, *theirs / *ours, aim);
    }
    benchmark::Shutdown();
    return 0;
}
