#pragma once

#include <optional>
#include <string>

namespace API {

// The process's current directory in the file system's own encoding, however long it is;
// nothing when it cannot be told (for instance, it was removed).
std::optional<std::string> CurrentDirectory();

} // namespace API
