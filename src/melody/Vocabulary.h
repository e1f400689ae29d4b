#pragma once

// The fixed musical vocabulary: what the window's keys, note-length options and
// instrument list stand for in MIDI numbers. Every caption is UTF-8.

#include <array>
#include <cstdint>
#include <string_view>

struct Key {
    std::string_view caption;
    std::uint8_t note;
};

// One octave of C major from middle C; the row is the key button's index.
inline constexpr std::array<Key, 8> KeyTable{{
    {"ド", 60},
    {"レ", 62},
    {"ミ", 64},
    {"ファ", 65},
    {"ソ", 67},
    {"ラ", 69},
    {"シ", 71},
    {"ド↑", 72},
}};

// The caption of the key that plays note, or an empty text for a note no key plays.
constexpr std::string_view CaptionOf(std::uint8_t note)
{
    for (const Key &key : KeyTable) {
        if (key.note == note)
            return key.caption;
    }
    return {};
}

// The time unit of every length here and of the file the writer writes.
inline constexpr std::uint8_t TicksPerQuarter = 16;

struct NoteLength {
    std::string_view caption;
    std::uint8_t ticks; // at TicksPerQuarter
};

// The row is the note-length option's index.
inline constexpr std::array<NoteLength, 5> LengthTable{{
    {"16分音符", 4},
    {"8分音符", 8},
    {"4分音符", 16},
    {"2分音符", 32},
    {"全音符", 64},
}};

inline constexpr int DefaultLengthIndex = 2;

// The note length chosen by the option buttons' selection states. The first selected option
// among 0 to 3 wins; otherwise the melody is in whole notes, so option 4 is never looked at.
std::uint8_t LengthTicks(const std::array<bool, LengthTable.size()> &selected);

// The General MIDI level 1 programs in program order; the index is the program number.
// The names are shown exactly as they stand, spelling included.
extern const std::array<std::string_view, 128> InstrumentList;
