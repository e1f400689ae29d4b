#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace API {

// The step at which a replacement failed.
enum class ReplaceStep {
    none,
    create,     // the temporary could not be made
    write,      // writing, syncing or closing the temporary failed; it is gone again
    rename,     // the temporary could not take the name; it is gone again
    syncFolder, // the new file has the name, but the rename may not be on disk yet
};

struct ReplaceResult {
    ReplaceStep failed = ReplaceStep::none;
    std::string reason; // the system's words, when failed
};

// Replaces name, in the open folder directory, with bytes, so that a kill or a power loss
// leaves the old file or the new one, whole: written as temporary beside it, with mode
// whatever the umask, synced, renamed in place, and the rename synced. Anything at temporary
// but a regular file (a symbolic link, a FIFO, a device, a folder) is refused at create and
// left as it is, without blocking; the folder is never named, so a folder renamed or
// replaced meanwhile cannot lead the write elsewhere.
ReplaceResult ReplaceFileAt(int directory, const std::string &name, const std::string &temporary,
                            std::span<const std::uint8_t> bytes, mode_t mode);

} // namespace API
