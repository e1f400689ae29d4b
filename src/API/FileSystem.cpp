/*
 * Two independent queries put to the system through POSIX calls, with no state kept.
 */
#include "FileSystem.h"

#include <sys/statvfs.h>
#include <unistd.h>

namespace API {

std::optional<std::int64_t> FreeBytesBeside(const std::string &path)
{
    // "out.mid" gives ".", "/out.mid" gives "/" and "/a/out.mid" gives "/a", so the file itself
    // need not exist yet.
    const auto slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : path.substr(0, slash);
    struct statvfs fs {};
    if (::statvfs(directory.c_str(), &fs) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

bool IsTerminal(std::FILE *stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

} // namespace API
