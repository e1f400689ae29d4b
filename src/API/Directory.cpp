#include "Directory.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace API {

std::optional<std::string> CurrentDirectory()
{
    // glibc sizes the buffer itself, so no length is too long.
    const std::unique_ptr<char, decltype(&std::free)> name(::getcwd(nullptr, 0), &std::free);
    if (!name || name.get()[0] != '/')
        return std::nullopt;
    return std::string(name.get());
}

} // namespace API
