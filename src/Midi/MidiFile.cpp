#include "MidiFile.h"

#include "MidiLayout.h"
#include "OutputFile.h"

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
