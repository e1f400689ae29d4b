#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace API {

// What follows the last dot of path's last name, without the dot and with ASCII letters in
// lower case, so that a type is told by its name in any case; nothing when that name has no
// dot.
std::optional<std::string> LowerCaseExtension(std::string_view path);

} // namespace API
