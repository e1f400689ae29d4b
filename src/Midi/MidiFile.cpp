/*
 * Saves a melody as a MIDI file and opens one again, turning failures into outcomes that carry a
 * reason. Saving writes the pieces from MidiLayout in file order, then goes back to fill in the
 * track length before committing. Opening reads the whole file first and hands its bytes to a
 * parser only if the read succeeded.
 */
#include "MidiFile.h"

#include "MidiLayout.h"
#include "OutputFile.h"
#include "ReadFile.h"

using namespace MidiLayout;

WriteOutcome WriteMidiFile(const MelodySettings &settings, const NoteSequence &sequence)
{
    API::OutputFile file;
    if (!file.create(settings.path))
        return {WriteResult::cannotCreate, file.errorText()};

    // Called at the point of failure, so the error text is that of the step that just failed.
    const auto cannotWrite = [&file]() -> WriteOutcome {
        return {WriteResult::cannotWrite, file.errorText()};
    };

    // The track length is not known in advance: a placeholder now, patched from the
    // size of what was really written.
    if (!file.write(HeaderRecord()) || !file.write(TrackHead(0)) || !file.write(DeltaZero) ||
        !file.write(ProgramChange(settings.program)) || !file.write(DeltaZero))
        return cannotWrite();

    // All notes go out in one write; only the fixed head and tail are written piecemeal.
    const auto events = NoteEvents(sequence.notes(), settings.lengthTicks);
    // No delta is written before the end-of-track event: the last note's final byte is its delta.
    // With no notes, the zero delta after the program change takes that place.
    if (!file.write(events) || !file.write(MetaStatus) || !file.write(EndOfTrack))
        return cannotWrite();

    const std::int64_t size = file.size();
    if (size < 0)
        return cannotWrite();
    const auto trackLength =
        static_cast<std::int32_t>(size - static_cast<std::int64_t>(TrackStart));
    // The size must be taken before this seek. One note gives 37 bytes, less the 22 before the
    // track's data: length 15. Commit comes last, so a failed patch is never committed.
    if (!file.seek(TrackLengthOffset) || !file.write(TrackLength(trackLength)) || !file.commit())
        return cannotWrite();
    return {WriteResult::written, {}};
}

namespace {

std::string whyNotRead(API::ReadProblem problem)
{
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
    // These have no wording of their own and share the general sentence below the switch.
    case API::ReadProblem::none:
    case API::ReadProblem::noPath:
    case API::ReadProblem::cannotRead:
        break;
    }
    return "ファイルを読めません。";
}

} // namespace

OpenOutcome OpenFileWith(const std::string &path, std::size_t maxBytes, const MelodyParse &parse)
{
    const API::ReadResult read = API::ReadFile(path, maxBytes);
    if (read.problem != API::ReadProblem::none)
        return {std::nullopt, whyNotRead(read.problem), read.reason};
    return parse(read.bytes);
}

OpenOutcome MidiOutcome(std::span<const std::uint8_t> bytes)
{
    MidiReader::Result parsed = MidiReader::ParseMelody(bytes);
    // The file itself was read, so there are no system words to pass on, only the parser's fault.
    if (!parsed.melody)
        return {std::nullopt, MidiReader::FaultText(parsed.fault), {}};
    return {std::move(parsed.melody), {}, {}};
}

OpenOutcome OpenMidiFile(const std::string &path)
{
    return OpenFileWith(path, MidiReader::MaxFileSize, MidiOutcome);
}
