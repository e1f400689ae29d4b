/*
 * Tells a sheet type from the end of a path and answers requests to write or print a sheet with
 * failure. WriteSheet() ignores its arguments and returns a reason with no files, and PrintScore()
 * returns false without touching the printer.
 */
#pragma once

// Stands in for the score's sheet files and printing until they arrive.

#include <QPrinter>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class SheetType { pdf, svg, png };

inline std::optional<SheetType> SheetTypeOf(const std::string &path)
{
    const auto endsWith = [&path](std::string_view end) {
        if (path.size() < end.size())
            return false;
        for (std::size_t i = 0; i < end.size(); ++i) {
            // Only the path's character is lowered, so end must be lower case: "A.PDF" matches
            // ".pdf". The cast keeps tolower() from getting a negative value.
            if (std::tolower(static_cast<unsigned char>(path[path.size() - end.size() + i])) !=
                end[i])
                return false;
        }
        return true;
    };
    if (endsWith(".pdf"))
        return SheetType::pdf;
    if (endsWith(".svg"))
        return SheetType::svg;
    if (endsWith(".png"))
        return SheetType::png;
    return std::nullopt;
}

struct SheetOutcome {
    bool written = false;
    std::string reason;
    std::vector<std::string> files;
};

inline SheetOutcome WriteSheet(const std::string &, SheetType, std::span<const std::uint8_t>,
                               std::uint8_t, int)
{
    return {false, "not yet", {}};
}

inline bool PrintScore(QPrinter &, std::span<const std::uint8_t>, std::uint8_t, int)
{
    return false;
}
