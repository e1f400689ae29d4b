#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace API {

enum class ReadProblem {
    none,
    noPath,       // empty, or holding a NUL that no path can
    notFound,     // nothing at the path, or a part of it is not a folder
    noPermission, // the system refused us the file or a folder on its way
    directory,
    notRegular, // a FIFO, device or socket: never read, so never blocked on
    tooLarge,   // larger than the bound, told by its size before reading
    changed,    // its size or time changed while it was read
    cannotRead, // any other failure of the system
};

struct ReadResult {
    std::vector<std::uint8_t> bytes; // the whole file, when problem is none
    ReadProblem problem = ReadProblem::none;
    std::string reason;       // the system's words, for the failures that have them
    std::timespec modified{}; // the file's modification time, when problem is none
};

// Reads the whole regular file at path (in the file system's own encoding), at most
// maxBytes of it: a larger file is refused without reading a byte.
ReadResult ReadFile(const std::string &path, std::size_t maxBytes);

// Whether a symbolic link at the name itself leads on to its target or is refused
// (cannotRead, with the system's words for it); links on the way are always followed.
enum class LastLink { follow, refuse };

// The same for path relative to the open folder directory (AT_FDCWD for the current one),
// so that a folder renamed or replaced meanwhile cannot lead the read elsewhere.
ReadResult ReadFileAt(int directory, const std::string &path, std::size_t maxBytes,
                      LastLink lastLink);

} // namespace API
