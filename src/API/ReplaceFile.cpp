#include "ReplaceFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace API {

namespace {

constexpr const char *NotRegular = "not a regular file";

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
    // Whatever lies at temporary is never waited on, never gone through and never emptied
    // unless it is a regular file: a FIFO without a reader fails the open at once, one with
    // a reader (and a device) is refused by its type, and only then is the file truncated.
    const int fd =
        ::openat(directory, temporary.c_str(),
                 O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        const int error = errno;
        struct stat there {};
        if (::fstatat(directory, temporary.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode))
            return {ReplaceStep::create, NotRegular};
        errno = error;
        return failed(ReplaceStep::create);
    }
    struct stat opened {};
    const bool known = ::fstat(fd, &opened) == 0;
    if (!known || !S_ISREG(opened.st_mode)) {
        const ReplaceResult refused =
            known ? ReplaceResult{ReplaceStep::create, NotRegular} : failed(ReplaceStep::create);
        ::close(fd);
        return refused;
    }
    const bool written = ::ftruncate(fd, 0) == 0 && ::fchmod(fd, mode) == 0 &&
                         writeAll(fd, bytes) && ::fdatasync(fd) == 0;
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
