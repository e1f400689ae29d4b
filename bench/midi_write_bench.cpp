// Encoding, and WriteMidiFile beside a baseline that writes the same bytes with the plain
// system calls (temporary file, one write, fsync, rename). Prints ours / baseline per size.
#include "MedianReporter.h"
#include "MidiFile.h"
#include "MidiLayout.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Made on the first call and the same from then on: mkdtemp writes the final name over the X's
// inside the string, so the path is built from it only afterwards. The last call, in main, removes
// the directory with everything in it.
const std::filesystem::path &benchDirectory()
{
    static const std::filesystem::path dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "midi-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return std::filesystem::path(pattern);
    }();
    return dir;
}

// Walks the eight keys round and round, so note 10 is key 2.
NoteSequence melodyOf(std::int64_t count)
{
    NoteSequence sequence;
    for (std::int64_t i = 0; i < count; ++i)
        (void)sequence.AppendKey(static_cast<std::int16_t>(i % 8));
    return sequence;
}

std::vector<std::uint8_t> wholeFile(const NoteSequence &sequence)
{
    using namespace MidiLayout;
    const auto events = NoteEvents(sequence.notes(), 16);
    std::vector<std::uint8_t> bytes;
    const auto append = [&bytes](const auto &part) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    };
    append(HeaderRecord());
    // The track length counts what follows the track head: the events plus 7 bytes for the delta
    // times, program change and end of track appended around them. A part added or dropped below
    // must change the 7 too.
    append(TrackHead(static_cast<std::int32_t>(7 + events.size())));
    append(DeltaZero);
    append(ProgramChange(0));
    append(DeltaZero);
    append(events);
    append(MetaStatus);
    append(EndOfTrack);
    return bytes;
}

void BM_Encode(benchmark::State &state)
{
    const NoteSequence sequence = melodyOf(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(MidiLayout::NoteEvents(sequence.notes(), 16));
}

void BM_WriteMidiFile(benchmark::State &state)
{
    const NoteSequence sequence = melodyOf(state.range(0));
    // The same 16 and 0 that wholeFile uses, so that both sides write the same melody.
    const MelodySettings settings{(benchDirectory() / "ours.mid").string(), 16, 0};
    for (auto _ : state) {
        if (WriteMidiFile(settings, sequence).result != WriteResult::written)
            state.SkipWithError("not written");
    }
}

void BM_Baseline(benchmark::State &state)
{
    // Encoded before the loop, so the baseline's time holds the system calls alone.
    const std::vector<std::uint8_t> bytes = wholeFile(melodyOf(state.range(0)));
    const std::string path = (benchDirectory() / "baseline.mid").string();
    for (auto _ : state) {
        // A fresh pattern for each pass, as mkstemp overwrites the X's. It lies beside the target
        // because rename cannot cross file systems.
        std::string temporary = path + ".XXXXXX";
        const int fd = ::mkstemp(temporary.data());
        // The order matters: the data is flushed before the rename puts it under the final name.
        if (fd < 0 ||
            ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::fsync(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0)
            state.SkipWithError("baseline failed");
        ::close(fd);
    }
}

constexpr int Sizes[] = {8, 4095, 10001};

// Each pair runs side by side, several times over, so that a slow spell of the
// machine falls on both sides of a ratio.
void registerBenchmarks()
{
    for (int n : Sizes)
        benchmark::RegisterBenchmark("BM_Encode", BM_Encode)->Arg(n);
    for (int n : Sizes) {
        // Real time, because waiting for the disk in fsync uses hardly any processor time.
        for (auto *bench : {benchmark::RegisterBenchmark("BM_WriteMidiFile", BM_WriteMidiFile),
                            benchmark::RegisterBenchmark("BM_Baseline", BM_Baseline)})
            bench->Arg(n)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    registerBenchmarks();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nWriteMidiFile / baseline, medians (aim at 10001 notes: at most 1.10)\n");
    for (int n : Sizes) {
        const auto ours = reporter.median("BM_WriteMidiFile", n);
        const auto base = reporter.median("BM_Baseline", n);
        // A median is absent when its benchmark did not run, for instance under a filter; that
        // size is then left out.
        if (ours && base)
            std::printf("  %6d notes: %.2f\n", n, *ours / *base);
    }
    std::filesystem::remove_all(benchDirectory());
    benchmark::Shutdown();
    return 0;
}
