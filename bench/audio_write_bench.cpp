// Writing a 10,001-note melody as an audio file, beside a baseline in the same run: the
// fluidsynth command line rendering the same MIDI file with the same SoundFont to WAV
// (fluidsynth -ni -F out.wav -r 44100 FONT in.mid). Prints ours / fluidsynth for WAV, the
// times of the other types against the same baseline, and how many times faster than real
// time each one writes.
//
// The melody is of quarter notes (83 minutes of sound), so that a run takes minutes, not
// hours; the work per frame is the same for any length. Repetitions of all of them run in
// a random interleaving, so that a busy moment of a shared machine falls on all alike.
//
// Without the fluidsynth command the baseline is left out and the rest run.
#include "AudioWriter.h"
#include "Engine.h"
#include "MedianReporter.h"
#include "MidiLayout.h"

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

struct TypeCase {
    Audio::FileType type;
    const char *extension;
};
constexpr TypeCase Types[] = {
    {Audio::FileType::wav, "wav"},    {Audio::FileType::flac, "flac"},
    {Audio::FileType::vorbis, "ogg"}, {Audio::FileType::opus, "opus"},
    {Audio::FileType::mp3, "mp3"},
};

QTemporaryDir *scratch;
std::string midiPath;
std::vector<std::uint8_t> melody;

std::string fluidsynthCommand()
{
    for (const char *path : {"/usr/bin/fluidsynth", "/usr/local/bin/fluidsynth"}) {
        if (QFile::exists(path))
            return path;
    }
    return {};
}

void BM_FluidsynthCommand(benchmark::State &state)
{
    const std::string out = scratch->filePath("fluidsynth.wav").toStdString();
    const std::string command = fluidsynthCommand() + " -ni -q -F '" + out + "' -r 44100 '" +
                                Audio::DefaultSoundFont() + "' '" + midiPath + "' >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("fluidsynth failed");
    }
}

void BM_Ours(benchmark::State &state)
{
    const TypeCase &type = Types[state.range(0)];
    const std::string out = scratch->filePath(QString("ours.") + type.extension).toStdString();
    const std::atomic<bool> cancel{false};
    for (auto _ : state) {
        const auto outcome =
            WriteAudioFile({out, type.type, melody, Quarter, 0}, Audio::DefaultSoundFont(), cancel);
        if (outcome.result != AudioWriteResult::written)
            state.SkipWithError(outcome.why.toStdString().c_str());
    }
    state.SetLabel(type.extension);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    scratch = &dir;
    for (int i = 0; i < Notes; ++i)
        melody.push_back(static_cast<std::uint8_t>(60 + (i * 5) % 13));
    midiPath = dir.filePath("melody.mid").toStdString();
    {
        QFile file(QString::fromStdString(midiPath));
        const auto bytes = MidiLayout::FileBytes(melody, Quarter, 0);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())) !=
                qint64(bytes.size()))
            return 1;
    }

    const bool baseline = !fluidsynthCommand().empty();
    if (baseline)
        benchmark::RegisterBenchmark("BM_FluidsynthCommand", BM_FluidsynthCommand)
            ->Arg(0)
            ->Iterations(1)
            ->Repetitions(Repetitions)
            ->Unit(benchmark::kSecond);
    for (int i = 0; i < int(std::size(Types)); ++i)
        benchmark::RegisterBenchmark("BM_Ours", BM_Ours)
            ->Arg(i)
            ->Iterations(1)
            ->Repetitions(Repetitions)
            ->Unit(benchmark::kSecond);

    std::vector<char *> args = InterleavedByDefault(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double sound = double(Audio::MelodyFrames(Notes, Quarter, 44100)) / 44100;
    const auto theirs = reporter.median("BM_FluidsynthCommand", 0);
    std::printf("\nmelody: %d quarter notes, %.0f s of sound\n", Notes, sound);
    if (theirs)
        std::printf("fluidsynth -F to WAV: %.2f s, %.0f x real time\n", *theirs, sound / *theirs);
    for (int i = 0; i < int(std::size(Types)); ++i) {
        const auto ours = reporter.median("BM_Ours", i);
        if (!ours)
            continue;
        std::printf("ours to %-4s: %.2f s, %.0f x real time", Types[i].extension, *ours,
                    sound / *ours);
        if (theirs)
            std::printf(", %.2f of fluidsynth's WAV time%s", *ours / *theirs,
                        Types[i].type == Audio::FileType::wav ? " (aim: at most 0.8)" : "");
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
