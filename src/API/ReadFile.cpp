/*
 * Reads a whole regular file through a single descriptor and answers with its bytes or with the
 * kind and wording of the failure. The path is used once, to open; type, size and contents are
 * then all taken from that descriptor, so they belong to one file even if the name is given to
 * another meanwhile. The status is taken before and after the read, and the bytes are handed out
 * only when both agree.
 */
#include "ReadFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace API {

namespace {

ReadResult failure(ReadProblem problem, std::string reason = {})
{
    return {{}, problem, std::move(reason), {}};
}

// Takes the errno value as an argument, so callers pass it before any later call can change it. A
// link refused by O_NOFOLLOW gives ELOOP and ends in the default case.
ReadResult systemFailure(int error)
{
    const std::string reason = std::strerror(error);
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return failure(ReadProblem::notFound, reason);
    case EACCES:
    case EPERM:
        return failure(ReadProblem::noPermission, reason);
    case EISDIR:
        return failure(ReadProblem::directory, reason);
    default:
        return failure(ReadProblem::cannotRead, reason);
    }
}

// Owns one descriptor and closes it on every way out of the function. A copy would close the same
// number twice, so there is none; a negative number from a failed open is held but not closed.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

ReadResult ReadFile(const std::string &path, std::size_t maxBytes)
{
    return ReadFileAt(AT_FDCWD, path, maxBytes, LastLink::follow);
}

ReadResult ReadFileAt(int directory, const std::string &path, std::size_t maxBytes,
                      LastLink lastLink)
{
    if (path.empty())
        return failure(ReadProblem::noPath, "empty path");
    // c_str() ends at the first NUL for the system, so a longer name would silently open the file
    // named by its first part.
    if (path.find('\0') != std::string::npos)
        return failure(ReadProblem::noPath, "path holds a NUL byte");

    // Non-blocking, so that opening a FIFO with no writer returns at once; it is refused
    // by its type below without a read.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                      (lastLink == LastLink::refuse ? O_NOFOLLOW : 0);
    const Descriptor file(::openat(directory, path.c_str(), flags));
    if (file.get() < 0)
        return systemFailure(errno);

    struct stat before {};
    if (::fstat(file.get(), &before) != 0)
        return systemFailure(errno);
    if (S_ISDIR(before.st_mode))
        return failure(ReadProblem::directory, std::strerror(EISDIR));
    if (!S_ISREG(before.st_mode))
        return failure(ReadProblem::notRegular, "not a regular file");
    // The bound itself is allowed: with maxBytes 10, a file of 10 bytes is read and one of 11 is
    // refused.
    if (before.st_size < 0 || static_cast<std::uintmax_t>(before.st_size) > maxBytes)
        return failure(ReadProblem::tooLarge, std::strerror(EFBIG));

    // One byte past the size tells a file that grew while it was read from one that did not.
    const std::size_t expected = static_cast<std::size_t>(before.st_size);
    ReadResult result;
    // A file of 5 bytes gets room for 6: unchanged, it yields 5 and then end of file; grown to 8,
    // it fills all 6, and 6 is not 5.
    result.bytes.resize(expected + 1);
    std::size_t total = 0;
    while (total < result.bytes.size()) {
        const ssize_t count =
            ::read(file.get(), result.bytes.data() + total, result.bytes.size() - total);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return systemFailure(errno);
        }
        if (count == 0)
            break;
        total += static_cast<std::size_t>(count);
    }
    result.bytes.resize(total);

    struct stat after {};
    if (::fstat(file.get(), &after) != 0)
        return systemFailure(errno);
    // The total shows a file that shrank or grew under the loop; the second status also shows a
    // rewrite of equal length, by its time.
    if (total != expected || after.st_size != before.st_size ||
        !sameTime(after.st_mtim, before.st_mtim))
        return failure(ReadProblem::changed, "the file changed while it was read");
    result.modified = before.st_mtim;
    return result;
}

} // namespace API
