/*
 * Builds the pieces of a one-track MIDI file, each as its own run of bytes, and joins them in
 * memory in FileBytes. The pieces hold no position, so the caller must keep their order. FileSize
 * must agree with what is appended, since the track's length is reckoned from it.
 */
#include "MidiLayout.h"

#include "Endian.h"
#include "Vocabulary.h"

#include <cassert>
#include <cstring>
#include <iterator>

namespace MidiLayout {

namespace {

// Copies the bytes as they lie in memory, so a number must be put in the file's byte order before
// it comes here.
template <typename T> void store(std::uint8_t *to, T value)
{
    std::memcpy(to, &value, sizeof value);
}

} // namespace

std::array<std::uint8_t, HeaderSize> HeaderRecord()
{
    std::array<std::uint8_t, HeaderSize> header{'M', 'T', 'h', 'd'};
    // Counts the three two-byte fields that follow: 14 - 8 = 6.
    store(&header[4], IntelOder_DWord(6));
    store(&header[8], IntelOder_Word(1));  // format 1 ...
    store(&header[10], IntelOder_Word(1)); // ... with its one track
    header[12] = 0x00;
    header[13] = TicksPerQuarter;
    return header;
}

std::array<std::uint8_t, TrackHeadSize> TrackHead(std::int32_t length)
{
    std::array<std::uint8_t, TrackHeadSize> head{'M', 'T', 'r', 'k'};
    store(&head[4], IntelOder_DWord(length));
    return head;
}

std::array<std::uint8_t, 4> TrackLength(std::int32_t length)
{
    std::array<std::uint8_t, 4> bytes{};
    store(bytes.data(), IntelOder_DWord(length));
    return bytes;
}

std::array<std::uint8_t, 2> ProgramChange(std::int16_t program)
{
    // The assert is gone under NDEBUG, so callers must keep the range: a data byte has its top bit
    // clear.
    assert(program >= 0 && program <= 127);
    return {0xC0, static_cast<std::uint8_t>(program)};
}

std::vector<std::uint8_t> NoteEvents(std::span<const std::uint8_t> notes, std::uint8_t lengthTicks)
{
    std::vector<std::uint8_t> events(BytesPerNote * notes.size());
    std::size_t at = 0;
    for (std::size_t k = 0; k < notes.size(); ++k) {
        const std::uint8_t note = notes[k];
        const bool last = k + 1 == notes.size();
        // Notes 60 and 62 at 16 ticks give 90 3C 7F 10 80 3C 7F 00, then 90 3E 7F 10 80 3E 7F 10.
        // The length is a one-byte delta, so it must stay below 128.
        const std::uint8_t event[BytesPerNote] = {
            0x90, note, 0x7F, lengthTicks, 0x80, note, 0x7F, last ? lengthTicks : std::uint8_t{0},
        };
        std::memcpy(&events[at], event, BytesPerNote);
        at += BytesPerNote;
    }
    return events;
}

std::vector<std::uint8_t> FileBytes(std::span<const std::uint8_t> notes, std::uint8_t lengthTicks,
                                    std::int16_t program)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(FileSize(notes.size()));
    const auto append = [&bytes](const auto &piece) {
        bytes.insert(bytes.end(), std::begin(piece), std::end(piece));
    };
    append(HeaderRecord());
    // For two notes, 45 - 22 = 23: 4 bytes before the notes, 16 of notes, 3 after.
    append(TrackHead(static_cast<std::int32_t>(FileSize(notes.size()) - TrackStart)));
    append(DeltaZero);
    append(ProgramChange(program));
    append(DeltaZero);
    append(NoteEvents(notes, lengthTicks));
    append(MetaStatus);
    append(EndOfTrack);
    return bytes;
}

} // namespace MidiLayout
