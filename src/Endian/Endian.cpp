/*
 * Reverses the bytes of 16-bit and 32-bit numbers on a little-endian machine and returns them
 * unchanged on a big-endian one.
 */
#include "Endian.h"

#include <bit>

namespace {

constexpr std::uint16_t swapped(std::uint16_t v)
{
    // v is widened to int before the shift, so the cast must drop the bits above 16: 0x1234
    // becomes 0x3412.
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

constexpr std::uint32_t swapped(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

} // namespace

std::int16_t IntelOder_Word(std::int16_t value)
{
    const auto bits = static_cast<std::uint16_t>(value);
    if constexpr (std::endian::native == std::endian::big)
        return value;
    return static_cast<std::int16_t>(swapped(bits));
}

std::int32_t IntelOder_DWord(std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    if constexpr (std::endian::native == std::endian::big)
        return value;
    return static_cast<std::int32_t>(swapped(bits));
}
