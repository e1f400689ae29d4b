/*
 * Finds a path's extension from its text alone.
 */
#include "FileName.h"

#include <algorithm>
#include <cctype>

namespace API {

std::optional<std::string> LowerCaseExtension(std::string_view path)
{
    // A slash found last means the name has no dot: "a.b/c" gives nothing, "c." an empty string.
    const auto dot = path.find_last_of("./");
    if (dot == std::string_view::npos || path[dot] != '.')
        return std::nullopt;
    std::string extension(path.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

} // namespace API
