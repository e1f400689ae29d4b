/*
 * Turns a path or a block of bytes into a melody, or into a Japanese line saying why not.
 * OpenMelodyFile reads the whole file and hands its bytes to OpenMelodyBytes, which checks their
 * size, has KindOfMelodyFile judge their first bytes and calls one reader. midiOutcome and
 * scoreOutcome bring the readers' differing results to one OpenOutcome. No state is kept between
 * calls.
 */
#include "OpenMelodyFile.h"

#include "MidiReader.h"
#include "MusicXmlReader.h"
#include "MxlReader.h"
#include "ReadFile.h"

#include <algorithm>
#include <array>

namespace {

template <std::size_t N>
bool startsWith(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N> &head)
{
    // The size is tested first because std::equal reads N bytes whatever the span holds: "MTh"
    // alone fails here.
    return bytes.size() >= N && std::equal(head.begin(), head.end(), bytes.begin());
}

std::string whyNotRead(API::ReadProblem problem)
{
    // There is no default, so a compiler that warns of unhandled enumerators points out a new
    // problem.
    switch (problem) {
    case API::ReadProblem::notFound:
        return "ファイルがありません。";
    case API::ReadProblem::noPermission:
        return "ファイルを読む権限がありません。";
    case API::ReadProblem::directory:
        return "フォルダーです。";
    case API::ReadProblem::notRegular:
        return "普通のファイルではありません。";
    case API::ReadProblem::tooLarge:
        return "ファイルが大きすぎます。";
    case API::ReadProblem::changed:
        return "読んでいる間にファイルが変わりました。";
    case API::ReadProblem::none:
    case API::ReadProblem::noPath:
    case API::ReadProblem::cannotRead:
        break;
    }
    return "ファイルを読めません。";
}

OpenOutcome midiOutcome(MidiReader::Result parsed)
{
    if (!parsed.melody)
        return {std::nullopt, MidiReader::RefusalText(parsed), {}};
    return {std::move(parsed.melody), {}, {}};
}

OpenOutcome scoreOutcome(MusicXmlReader::Result parsed)
{
    if (!parsed.melody)
        return {std::nullopt, MusicXmlReader::RefusalText(parsed), {}};
    return {std::move(parsed.melody), {}, {}};
}

} // namespace

MelodyFileKind KindOfMelodyFile(std::span<const std::uint8_t> bytes)
{
    constexpr std::array<std::uint8_t, 4> Midi{'M', 'T', 'h', 'd'};
    constexpr std::array<std::uint8_t, 4> Entry{'P', 'K', 3, 4};
    constexpr std::array<std::uint8_t, 4> EmptyArchive{'P', 'K', 5, 6};
    constexpr std::array<std::uint8_t, 3> Utf8Mark{0xEF, 0xBB, 0xBF};
    // expat reads a score in UTF-16 by its byte order mark.
    constexpr std::array<std::uint8_t, 2> Utf16Little{0xFF, 0xFE};
    constexpr std::array<std::uint8_t, 2> Utf16Big{0xFE, 0xFF};
    if (startsWith(bytes, Midi))
        return MelodyFileKind::midi;
    if (startsWith(bytes, Entry) || startsWith(bytes, EmptyArchive))
        return MelodyFileKind::archive;
    // This must come before the search for "<", which would stop at the mark's own first byte and
    // answer unknown.
    if (startsWith(bytes, Utf16Little) || startsWith(bytes, Utf16Big))
        return MelodyFileKind::xml;
    std::span<const std::uint8_t> text = bytes;
    if (startsWith(text, Utf8Mark))
        text = text.subspan(Utf8Mark.size());
    const auto first = std::find_if(text.begin(), text.end(), [](std::uint8_t c) {
        return c != ' ' && c != '\t' && c != '\r' && c != '\n';
    });
    // Empty or blank input leaves first at the end, which must not be dereferenced. EF BB BF 20 3C
    // loses its mark, then its space, and is xml.
    return first != text.end() && *first == '<' ? MelodyFileKind::xml : MelodyFileKind::unknown;
}

OpenOutcome OpenMelodyFile(const std::string &path)
{
    // The kind is not known until the bytes are in, so the larger bound applies here.
    const API::ReadResult read = API::ReadFile(path, MusicXmlReader::MaxXmlSize);
    if (read.problem != API::ReadProblem::none)
        return {std::nullopt, whyNotRead(read.problem), read.reason};
    return OpenMelodyBytes(read.bytes);
}

OpenOutcome OpenMelodyBytes(std::span<const std::uint8_t> bytes)
{
    // Bytes that did not come through OpenMelodyFile have met no bound yet.
    if (bytes.size() > MusicXmlReader::MaxXmlSize)
        return {std::nullopt, "ファイルが大きすぎます。", {}};
    switch (KindOfMelodyFile(bytes)) {
    case MelodyFileKind::midi:
        // A MIDI file keeps its own, smaller bound, as if it had been read as one.
        if (bytes.size() > MidiReader::MaxFileSize)
            return {std::nullopt, "ファイルが大きすぎます。", {}};
        return midiOutcome(MidiReader::ParseMelody(bytes));
    case MelodyFileKind::archive:
        return scoreOutcome(MxlReader::ParseMxl(bytes));
    case MelodyFileKind::xml:
        return scoreOutcome(MusicXmlReader::ParseMusicXml(bytes));
    case MelodyFileKind::unknown:
        break;
    }
    return {std::nullopt, "MIDIファイルでもMusicXMLファイルでもありません。", {}};
}
