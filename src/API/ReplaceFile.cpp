#include "ReplaceFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace API {

namespace {

bool writeAll(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return true;
}

ReplaceResult failed(ReplaceStep step)
{
    return {step, std::strerror(errno)};
}

} // namespace

ReplaceResult ReplaceFileAt(int directory, const std::string &name, const std::string &temporary,
                            std::span<const std::uint8_t> bytes, mode_t mode)
{
    const int fd = ::openat(directory, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return failed(ReplaceStep::create);
    const bool written = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fdatasync(fd) == 0;
    ReplaceResult result;
    if (!written)
        result = failed(ReplaceStep::write);
    // A close that fails may be the write's own failure, reported only now.
    if (::close(fd) != 0 && written)
        result = failed(ReplaceStep::write);
    if (result.failed != ReplaceStep::none) {
        ::unlinkat(directory, temporary.c_str(), 0);
        return result;
    }
    if (::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
        result = failed(ReplaceStep::rename);
        ::unlinkat(directory, temporary.c_str(), 0);
        return result;
    }
    if (::fsync(directory) != 0)
        return failed(ReplaceStep::syncFolder);
    return result;
}

} // namespace API
