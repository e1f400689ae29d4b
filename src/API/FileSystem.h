#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace API {

// The bytes that an unprivileged user may still write in the file system holding the
// directory of path; nothing when that cannot be told.
std::optional<std::int64_t> FreeBytesBeside(const std::string &path);

// Whether the stream is a terminal, where progress may be redrawn in place.
bool IsTerminal(std::FILE *stream);

} // namespace API
