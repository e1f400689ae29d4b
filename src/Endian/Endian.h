#pragma once

// Byte-order helpers for the big-endian numbers of a MIDI file. Each returns a number
// whose bytes, stored in this machine's own order, are the big-endian bytes of value;
// the names keep the historical spelling that callers know them by.

#include <cstdint>

std::int16_t IntelOder_Word(std::int16_t value);
std::int32_t IntelOder_DWord(std::int32_t value);
