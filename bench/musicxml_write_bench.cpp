// Writing a 10,001-note melody as a .musicxml file, beside a baseline in the same run:
// MuseScore 3 converting our MIDI file of the same melody to MusicXML
// (mscore3 -o out.musicxml test.mid), the way a user carried a melody on before. Ours is
// measured from the command line (the write_score test program, a process of its own as
// mscore3 is), in the process (WriteMusicXmlFile alone), and as the text alone, in memory.
// Prints how many times faster each is than MuseScore; the aim is at least 10.
//
// The melody is of sixteenths, which make the longest file: a beam on every note. The
// repetitions run in a random interleaving, so that a busy moment of a shared machine falls
// on all alike. Without mscore3 the baseline is left out and the rest run.
#include "MedianReporter.h"
#include "MidiLayout.h"
#include "MusicXmlWriter.h"
#include "MusicXmlWriterFile.h"
#include "Vocabulary.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int Notes = 10001;
constexpr std::uint8_t Sixteenth = 4;
constexpr int Repetitions = 5;
constexpr const char *Mscore = "/usr/bin/mscore3";

QTemporaryDir *scratch;
std::string midiPath;
std::vector<int> keys;
std::vector<std::uint8_t> melody;

std::string quoted(const QString &path)
{
    return "'" + path.toStdString() + "'";
}

bool run(const std::string &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

void BM_MscoreCommand(benchmark::State &state)
{
    // A home and a runtime folder of its own, so that no setting of the machine's user
    // changes what it does; and no display.
    const QString home = scratch->filePath("mscore-home");
    const QString runtime = scratch->filePath("mscore-runtime");
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const std::string command = "QT_QPA_PLATFORM=offscreen HOME=" + quoted(home) +
                                " XDG_RUNTIME_DIR=" + quoted(runtime) + " " + Mscore + " -o " +
                                quoted(scratch->filePath("mscore.musicxml")) + " '" + midiPath +
                                "'";
    for (auto _ : state) {
        if (!run(command))
            state.SkipWithError("mscore3 failed");
    }
}

void BM_OursCommand(benchmark::State &state)
{
    std::string command = std::string(WRITE_SCORE) + " " +
                          quoted(scratch->filePath("command.musicxml")) + " " +
                          std::to_string(Sixteenth) + " 0";
    for (int key : keys)
        command += " " + std::to_string(key);
    for (auto _ : state) {
        if (!run(command))
            state.SkipWithError("write_score failed");
    }
}

void BM_OursInProcess(benchmark::State &state)
{
    const std::string path = scratch->filePath("ours.musicxml").toStdString();
    for (auto _ : state) {
        const auto outcome =
            WriteMusicXmlFile(path, MusicXml::Packing::plain, Melody{melody, Sixteenth, 0});
        if (outcome.result != WriteResult::written)
            state.SkipWithError(outcome.reason.c_str());
    }
}

// The text alone, without the file: what is left once the disk's part is taken away.
void BM_OursText(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(MusicXml::MusicXmlText(Melody{melody, Sixteenth, 0}));
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    scratch = &dir;
    for (int i = 0; i < Notes; ++i) {
        keys.push_back(i * 3 % 8);
        melody.push_back(KeyTable[static_cast<std::size_t>(keys.back())].note);
    }
    midiPath = dir.filePath("test.mid").toStdString();
    {
        QFile file(QString::fromStdString(midiPath));
        const auto bytes = MidiLayout::FileBytes(melody, Sixteenth, 0);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())) !=
                qint64(bytes.size()))
            return 1;
    }

    const bool baseline = QFile::exists(Mscore);
    if (baseline)
        benchmark::RegisterBenchmark("BM_MscoreCommand", BM_MscoreCommand)
            ->Arg(0)
            ->Iterations(1)
            ->Repetitions(Repetitions)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_OursCommand", BM_OursCommand)
        ->Arg(0)
        ->Iterations(1)
        ->Repetitions(Repetitions)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_OursInProcess", BM_OursInProcess)
        ->Arg(0)
        ->Repetitions(Repetitions)
        ->Unit(benchmark::kMillisecond);

    benchmark::RegisterBenchmark("BM_OursText", BM_OursText)
        ->Arg(0)
        ->Repetitions(Repetitions)
        ->Unit(benchmark::kMillisecond);

    std::vector<char *> args = InterleavedByDefault(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Every benchmark is in milliseconds, so that the medians compare as they stand.
    const auto theirs = reporter.median("BM_MscoreCommand", 0);
    const auto command = reporter.median("BM_OursCommand", 0);
    const auto inProcess = reporter.median("BM_OursInProcess", 0);
    std::printf("\nmelody: %d sixteenths\n", Notes);
    if (theirs)
        std::printf("mscore3 from MIDI to MusicXML: %.1f ms\n", *theirs);
    const auto report = [&](const char *what, std::optional<double> ours) {
        if (!ours)
            return;
        std::printf("ours, %s: %.1f ms", what, *ours);
        if (theirs)
            std::printf(", %.1f times as fast as mscore3 (aim: at least 10)", *theirs / *ours);
        std::printf("\n");
    };
    report("from the command line", command);
    report("in the process", inProcess);
    report("the text alone, in memory", reporter.median("BM_OursText", 0));
    benchmark::Shutdown();
    return 0;
}
