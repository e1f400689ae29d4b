// Parsing a file of our writer's, beside two baselines of the same run over the same bytes:
// a plain pass that walks its events (what any reader must at least do), and encoding the
// melody with MidiLayout::FileBytes. Prints the parse in microseconds and ours / baseline.
#include "MedianReporter.h"
#include "MidiLayout.h"
#include "MidiReader.h"
#include "Vocabulary.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

std::vector<std::uint8_t> notesOf(std::int64_t count)
{
    std::vector<std::uint8_t> notes;
    for (std::int64_t i = 0; i < count; ++i)
        notes.push_back(KeyTable[static_cast<std::size_t>(i % 8)].note);
    return notes;
}

void BM_Parse(benchmark::State &state)
{
    const auto bytes = MidiLayout::FileBytes(notesOf(state.range(0)), 16, 0);
    for (auto _ : state) {
        auto result = MidiReader::ParseMelody(bytes);
        if (!result.melody)
            state.SkipWithError("not parsed");
        benchmark::DoNotOptimize(result);
    }
}

// Steps over the events of the track as a reader must, keeping the note-ons, and checks
// nothing: one-byte deltas and fixed sizes, as our writer writes them.
void BM_PlainPass(benchmark::State &state)
{
    const auto bytes = MidiLayout::FileBytes(notesOf(state.range(0)), 16, 0);
    for (auto _ : state) {
        std::vector<std::uint8_t> notes;
        std::size_t at = MidiLayout::TrackStart;
        while (at + 1 < bytes.size()) {
            const std::uint8_t status = bytes[at + 1];
            if (status == 0xFF)
                break;
            if ((status & 0xF0) == 0x90)
                notes.push_back(bytes[at + 2]);
            at += (status & 0xF0) == 0xC0 ? 3 : 4;
        }
        benchmark::DoNotOptimize(notes);
    }
}

void BM_Encode(benchmark::State &state)
{
    const auto notes = notesOf(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(MidiLayout::FileBytes(notes, 16, 0));
}

constexpr int Sizes[] = {8, 4095, 10001};

void registerBenchmarks()
{
    for (int n : Sizes) {
        for (auto *bench : {benchmark::RegisterBenchmark("BM_Parse", BM_Parse),
                            benchmark::RegisterBenchmark("BM_PlainPass", BM_PlainPass),
                            benchmark::RegisterBenchmark("BM_Encode", BM_Encode)})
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

    std::printf("\nParseMelody, medians: microseconds, and against each baseline\n");
    for (int n : Sizes) {
        const auto parse = reporter.median("BM_Parse", n);
        const auto pass = reporter.median("BM_PlainPass", n);
        const auto encode = reporter.median("BM_Encode", n);
        if (parse && pass && encode)
            std::printf("  %6d notes: %8.1f us, parse / plain pass %.2f, parse / encode %.2f\n", n,
                        *parse / 1000.0, *parse / *pass, *parse / *encode);
    }
    benchmark::Shutdown();
    return 0;
}
