// Opening a MusicXML score of 10001 notes, laid out as notation programs write it (indented,
// with stems, beams and a layout of its own), beside two baselines of the same run: a bare
// pass of expat over the same bytes that takes every token and does nothing with it (the
// least any reader over expat costs), and the MIDI reader over the same melody's file. Prints
// the reader in microseconds and ours / each baseline; the aim is at most 1.5 for the first.
// And the refusal of an archive of 2 GiB of zeros in about 2 MB, whose headers claim 1000
// bytes, beside zlib alone inflating the 64 MiB that the reader lets it reach.
#include "MedianReporter.h"
#include "MidiLayout.h"
#include "MidiReader.h"
#include "MusicXmlReader.h"
#include "MxlReader.h"
#include "Vocabulary.h"
#include "ZipArchive.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int Sizes[] = {8, 10001};

// The same cycle of eight as scoreOf, so that the MIDI file and the score hold equally many notes.
std::vector<std::uint8_t> notesOf(std::int64_t count)
{
    std::vector<std::uint8_t> notes;
    for (std::int64_t i = 0; i < count; ++i)
        notes.push_back(KeyTable[static_cast<std::size_t>(i % 8)].note);
    return notes;
}

// Eighth notes at divisions 480, four bars to a system, as MuseScore lays out a melody.
std::string scoreOf(std::int64_t count)
{
    static const char *Steps[] = {"C", "D", "E", "F", "G", "A", "B", "C"};
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE score-partwise PUBLIC "
        "\"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
        "\"http://www.musicxml.org/dtds/partwise.dtd\">\n<score-partwise version=\"4.0\">\n"
        "  <identification>\n    <encoding>\n      <software>bench</software>\n    </encoding>\n"
        "  </identification>\n  <part-list>\n    <score-part id=\"P1\">\n"
        "      <part-name>Piano</part-name>\n      <midi-instrument id=\"P1-I1\">\n"
        "        <midi-channel>1</midi-channel>\n        <midi-program>1</midi-program>\n"
        "      </midi-instrument>\n    </score-part>\n  </part-list>\n  <part id=\"P1\">\n";
    // A bar is closed only when the next one opens: k = 8 ends bar 1 and begins bar 2. With 10001
    // notes the last, k = 10000, stands alone in bar 1251.
    for (std::int64_t k = 0; k < count; ++k) {
        if (k % 8 == 0) {
            const std::int64_t bar = k / 8 + 1;
            if (k > 0)
                xml += "    </measure>\n";
            xml += "    <measure number=\"" + std::to_string(bar) + "\" width=\"250.5\">\n";
            // Bars 1, 5, 9 and so on begin a system, which gives the four bars to each.
            if (bar % 4 == 1)
                xml += "      <print>\n        <system-layout>\n          <system-margins>\n"
                       "            <left-margin>0.00</left-margin>\n"
                       "            <right-margin>0.00</right-margin>\n"
                       "          </system-margins>\n        </system-layout>\n      </print>\n";
            // Divisions, key, time and clef are stated once, in the first bar, and hold for the
            // rest of the part.
            if (bar == 1)
                xml += "      <attributes>\n        <divisions>480</divisions>\n        <key>\n"
                       "          <fifths>0</fifths>\n        </key>\n        <time>\n"
                       "          <beats>4</beats>\n          <beat-type>4</beat-type>\n"
                       "        </time>\n        <clef>\n          <sign>G</sign>\n"
                       "          <line>2</line>\n        </clef>\n      </attributes>\n";
        }
        const std::size_t key = static_cast<std::size_t>(k % 8);
        // With 480 divisions to a quarter, a duration of 240 is an eighth, and eight of them fill
        // the 4/4 bar (8 * 240 = 4 * 480). Key 7 is the C above the first one, hence octave 5.
        // Beams join the notes in pairs, begun on even k and ended on odd.
        xml += std::string("      <note default-x=\"80.2\" default-y=\"-50.0\">\n        <pitch>\n"
                           "          <step>") +
               Steps[key] + "</step>\n          <octave>" + (key == 7 ? "5" : "4") +
               "</octave>\n        </pitch>\n        <duration>240</duration>\n"
               "        <voice>1</voice>\n        <type>eighth</type>\n"
               "        <stem>up</stem>\n        <beam number=\"1\">" +
               (k % 2 == 0 ? "begin" : "end") + "</beam>\n      </note>\n";
    }
    // Closes the bar that the loop left open, so count must be at least 1 for the tags to balance.
    xml += "      <barline location=\"right\">\n        <bar-style>light-heavy</bar-style>\n"
           "      </barline>\n    </measure>\n  </part>\n</score-partwise>\n";
    return xml;
}

// A view, not a copy: the string must outlive the span and stay unchanged while it is in use.
std::span<const std::uint8_t> bytesOf(const std::string &text)
{
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

void BM_ParseMusicXml(benchmark::State &state)
{
    const std::string xml = scoreOf(state.range(0));
    for (auto _ : state) {
        auto result = MusicXmlReader::ParseMusicXml(bytesOf(xml));
        // The number of notes is checked as well, so that a reader that stops early cannot pass
        // for a fast one.
        if (!result.melody || result.melody->notes.size() != std::size_t(state.range(0)))
            state.SkipWithError("not parsed");
        benchmark::DoNotOptimize(result);
    }
    // Shows the size of the document beside its times in the report.
    state.counters["bytes"] = static_cast<double>(xml.size());
}

// Expat calls a handler only where one is set, so these empty ones make it deliver each token and
// charge the baseline for the calls.
void XMLCALL started(void *, const XML_Char *, const XML_Char **) {}
void XMLCALL ended(void *, const XML_Char *) {}
void XMLCALL text(void *, const XML_Char *, int) {}

// expat as the reader sets it up, every element and every text handed to handlers that do
// nothing.
void BM_BareExpat(benchmark::State &state)
{
    const std::string xml = scoreOf(state.range(0));
    for (auto _ : state) {
        // Created and freed inside the loop, since a parser takes one document; its set-up is
        // therefore part of the time.
        XML_Parser parser = XML_ParserCreate("UTF-8");
        // Keeps expat from going after the external DTD that the DOCTYPE of the score names.
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetElementHandler(parser, started, ended);
        XML_SetCharacterDataHandler(parser, text);
        // XML_TRUE marks this as the last piece, so expat also reports a document that ends too
        // soon.
        if (XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK)
            state.SkipWithError("not parsed");
        XML_ParserFree(parser);
    }
}

void BM_ParseMidi(benchmark::State &state)
{
    // The 8 is the length of an eighth, as 16 is a quarter and 4 a sixteenth in the other
    // benchmarks, so the notes match those of scoreOf.
    const auto bytes = MidiLayout::FileBytes(notesOf(state.range(0)), 8, 0);
    for (auto _ : state) {
        auto result = MidiReader::ParseMelody(bytes);
        if (!result.melody)
            state.SkipWithError("not parsed");
        benchmark::DoNotOptimize(result);
    }
}

// Built once, since the library may call a benchmark function several times and main asks for the
// size again. The first entry is the container that points to s.xml, the second the bomb itself.
const QByteArray &bomb()
{
    static const QByteArray archive = ZipArchive::zipOf(
        {ZipArchive::stored("META-INF/container.xml", ZipArchive::container("s.xml")),
         ZipArchive::zeroBomb("s.xml", false)});
    return archive;
}

void BM_RefuseZipBomb(benchmark::State &state)
{
    // Taken before the loop, so that the building of the archive on first use is not timed.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t *>(bomb().constData()),
                                 static_cast<std::size_t>(bomb().size()));
    for (auto _ : state) {
        auto result = MxlReader::ParseMxl(bytes);
        // Only a refusal for the inflated size counts. One for another reason could come before
        // any inflating and would make the comparison with zlib meaningless.
        if (result.melody || result.fault.problem != MusicXmlReader::Problem::inflatedTooLarge)
            state.SkipWithError("not refused for its size");
        benchmark::DoNotOptimize(result);
    }
}

// Archives of a few hundred KB whose scores would swell the reader without its bounds, each
// inflating to about 12 MB; beside them, a bare pass of expat over a legitimate score of the
// same size, the least a reader of those bytes costs. The peak memory of each is measured in
// a child of its own, so that one's peak hides no other's.
QByteArray hostile(std::int64_t kind)
{
    constexpr int Size = 12 * 1024 * 1024;
    QByteArray xml = "<?xml version=\"1.0\"?>\n<score-partwise>\n";
    if (kind == 0) {
        xml += QByteArray("<a>").repeated(Size / 3);
    } else if (kind == 1) {
        for (int k = 0; xml.size() < Size; ++k)
            xml += "<n" + QByteArray::number(k) + "/>";
    } else if (kind == 2) {
        xml += "<credit";
        for (int k = 0; xml.size() < Size; ++k)
            xml += " a" + QByteArray::number(k) + "=\"1\"";
        xml += "/>";
    } else {
        xml += "<part-list>";
        for (int k = 0; k < MusicXmlReader::MaxParts; ++k)
            xml += "<score-part id=\"P" + QByteArray::number(k) + "\"/>";
        xml += "</part-list>";
        while (xml.size() < Size)
            xml += "<part id=\"P999\"/>";
        xml += "</score-partwise>";
    }
    return ZipArchive::zipOf(
        {ZipArchive::stored("META-INF/container.xml", ZipArchive::container("s.xml")),
         ZipArchive::deflatedEntry("s.xml", xml)});
}

// The peak resident memory of a child that runs work, in MB.
template <typename Work> double childPeakMb(Work work)
{
    const pid_t child = fork();
    if (child == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_RefuseHostile(benchmark::State &state)
{
    const QByteArray archive = hostile(state.range(0));
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t *>(archive.constData()),
                                 static_cast<std::size_t>(archive.size()));
    for (auto _ : state) {
        auto result = MxlReader::ParseMxl(bytes);
        // The parts of repeated ids hold no notes, and open as an empty melody.
        if (result.melody.has_value() != (state.range(0) == 3))
            state.SkipWithError("not refused");
        benchmark::DoNotOptimize(result);
    }
    state.counters["archive_kb"] = static_cast<double>(archive.size()) / 1024.0;
    state.counters["peak_mb"] = childPeakMb([&bytes] { MxlReader::ParseMxl(bytes); });
}

void BM_BareExpatOfSize(benchmark::State &state)
{
    std::string xml = scoreOf(10001);
    while (xml.size() < 12 * 1024 * 1024)
        xml += "<!-- a legitimate score's layout, texts and credits take room as well -->\n";
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate("UTF-8");
        XML_SetElementHandler(parser, started, ended);
        XML_SetCharacterDataHandler(parser, text);
        XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
        XML_ParserFree(parser);
    }
    state.counters["peak_mb"] = childPeakMb([&xml] {
        XML_Parser parser = XML_ParserCreate("UTF-8");
        XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
        XML_ParserFree(parser);
    });
}

// The entry's deflated bytes inflated by zlib into one buffer, 64 MiB of them and no more.
void BM_InflateBound(benchmark::State &state)
{
    const ZipArchive::ZipEntry entry = ZipArchive::zeroBomb("s.xml", false);
    // As large as the reader's own limit, so both do the same amount of inflating. It is allocated
    // and zeroed before the loop, which keeps that cost out of the times.
    std::vector<unsigned char> out(MusicXmlReader::MaxXmlSize);
    for (auto _ : state) {
        z_stream stream{};
        // A negative window size means raw deflate data without a zlib header or checksum, which
        // is how zip entries are stored; 15 allows the full 32 KiB window.
        inflateInit2(&stream, -15);
        // The cast is there for the type of next_in alone; zlib does not write to its input.
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(entry.data.constData()));
        stream.avail_in = static_cast<uInt>(entry.data.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        inflate(&stream, Z_SYNC_FLUSH);
        // The full buffer is the test of success, not the return value: the entry holds far more
        // than 64 MiB, so inflate stops for lack of room before it reaches the end of the stream.
        if (stream.avail_out != 0)
            state.SkipWithError("inflated less");
        inflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
    }
}

void registerBenchmarks()
{
    for (auto *bench : {benchmark::RegisterBenchmark("BM_RefuseZipBomb", BM_RefuseZipBomb),
                        benchmark::RegisterBenchmark("BM_InflateBound", BM_InflateBound)})
        bench->Arg(0)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
    // Deep, many names, many attributes, repeated part ids.
    for (int kind = 0; kind < 4; ++kind)
        benchmark::RegisterBenchmark("BM_RefuseHostile", BM_RefuseHostile)
            ->Arg(kind)
            ->UseRealTime()
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("BM_BareExpatOfSize", BM_BareExpatOfSize)
        ->Arg(0)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    for (int n : Sizes) {
        for (auto *bench : {benchmark::RegisterBenchmark("BM_ParseMusicXml", BM_ParseMusicXml),
                            benchmark::RegisterBenchmark("BM_BareExpat", BM_BareExpat),
                            benchmark::RegisterBenchmark("BM_ParseMidi", BM_ParseMidi)})
            bench->Arg(n)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args = InterleavedByDefault(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    registerBenchmarks();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nParseMusicXml, medians: microseconds, and against each baseline\n");
    for (int n : Sizes) {
        const auto parse = reporter.median("BM_ParseMusicXml", n);
        const auto bare = reporter.median("BM_BareExpat", n);
        const auto midi = reporter.median("BM_ParseMidi", n);
        if (parse && bare && midi)
            std::printf("  %6d notes: %8.1f us, reader / bare expat %.2f (aim: at most 1.50), "
                        "reader / MIDI reader %.1f\n",
                        n, *parse / 1000.0, *parse / *bare, *parse / *midi);
    }
    const auto refuse = reporter.median("BM_RefuseZipBomb", 0);
    const auto inflate = reporter.median("BM_InflateBound", 0);
    if (refuse && inflate)
        std::printf("  a zip bomb of %.1f MB: refused in %.0f ms, against zlib inflating 64 MiB "
                    "%.2f\n",
                    bomb().size() / 1e6, *refuse / 1e6, *refuse / *inflate);
    // The peak memory of each is in its row above, as peak_mb.
    const char *const hostile[] = {"deep nesting", "many names", "many attributes",
                                   "repeated part ids"};
    const auto bareOfSize = reporter.median("BM_BareExpatOfSize", 0);
    for (int kind = 0; kind < 4; ++kind) {
        if (const auto refused = reporter.median("BM_RefuseHostile", kind); refused && bareOfSize)
            std::printf("  %s: read in %.0f ms, against a bare expat pass over a score of its "
                        "size %.2f (aim: within 0.5 s)\n",
                        hostile[kind], *refused / 1e6, *refused / *bareOfSize);
    }
    benchmark::Shutdown();
    return 0;
}
