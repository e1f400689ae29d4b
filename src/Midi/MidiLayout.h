#pragma once

// The bytes of a one-track Standard MIDI File (format 1, 16 ticks per quarter note):
//   header "MThd" | track head "MTrk" + length | 00 C0 p 00 | 8 bytes per note | FF 2F 00
// Each note is 90 m 7F t 80 m 7F d: note-on and note-off at full velocity on channel 1,
// t ticks apart, and d = 0 except after the last note, where d = t so that the track
// ends one note length after the last note-off.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace MidiLayout {

inline constexpr std::size_t HeaderSize = 14;
inline constexpr std::size_t TrackHeadSize = 8;
inline constexpr std::int64_t TrackLengthOffset = 18;
inline constexpr std::size_t TrackStart = HeaderSize + TrackHeadSize;
inline constexpr std::size_t BytesPerNote = 8;

inline constexpr std::array<std::uint8_t, 1> DeltaZero{0x00};
inline constexpr std::array<std::uint8_t, 1> MetaStatus{0xFF};
inline constexpr std::array<std::uint8_t, 2> EndOfTrack{0x2F, 0x00};

std::array<std::uint8_t, HeaderSize> HeaderRecord();
std::array<std::uint8_t, TrackHeadSize> TrackHead(std::int32_t length);
std::array<std::uint8_t, 4> TrackLength(std::int32_t length);
std::array<std::uint8_t, 2> ProgramChange(std::int16_t program);
std::vector<std::uint8_t> NoteEvents(std::span<const std::uint8_t> notes, std::uint8_t lengthTicks);

// The whole file as WriteMidiFile writes it, from the same pieces, for those who need the
// bytes without a file: playback hears exactly what would be saved.
std::vector<std::uint8_t> FileBytes(std::span<const std::uint8_t> notes, std::uint8_t lengthTicks,
                                    std::int16_t program);

constexpr std::size_t FileSize(std::size_t noteCount)
{
    return TrackStart + 4 + BytesPerNote * noteCount + 3;
}

} // namespace MidiLayout
