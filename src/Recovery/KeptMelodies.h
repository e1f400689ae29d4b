#pragma once

// The melodies kept on disk so that no end of the program loses one: a folder of the user's
// state, holding for each running window its lock file (<id>.lock, locked while the window
// lives; the kernel lets go of it when the process dies, however it dies) and the copy of
// its unsaved melody (<id>.mid, in the writer's own bytes), written beside it as <id>.tmp,
// synced and renamed in place. The folder is used only when it is ours and no one else may
// write in it, and in it only regular files of ours are opened, never blocking: anything
// else under one of our names is left as it is. Plain C++ over POSIX, so that tests reach
// it without Qt.

#include "Melody.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Recovery {

// $XDG_STATE_HOME/pirolune, or $HOME/.local/state/pirolune when XDG_STATE_HOME is unset
// (nullptr), empty or not absolute; nothing when neither gives an absolute path.
std::optional<std::string> StateFolder(const char *xdgStateHome, const char *home);

// A lock file, held until destroyed.
class Lock {
public:
    Lock() = default;
    explicit Lock(int fd)
        : m_fd(fd)
    {}
    ~Lock();
    Lock(Lock &&other) noexcept;
    Lock &operator=(Lock &&other) noexcept;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A copy left by a window that no longer runs, claimed by its lock while it is offered, so
// that no other start offers it at the same time. Dropped, it waits for a later start.
struct KeptMelody {
    std::string id;
    Melody melody;
    Lock lock;
};

// One window's place in the folder.
class Store {
public:
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Makes the folder (0700) where it is missing and takes a name of its own under a held
    // lock. An existing folder of ours of another mode is made 0700; nothing, with why, when
    // the folder is a symbolic link or another user's, or cannot be made or written.
    static std::unique_ptr<Store> open(const std::string &folder, std::string &why);

    // Replaces this window's copy with bytes: written whole beside it, synced, renamed in
    // place, and the rename synced, so that a kill or a power loss leaves one or the other.
    [[nodiscard]] bool write(std::span<const std::uint8_t> bytes, std::string &why);
    // Removes this window's copy, if there is one.
    [[nodiscard]] bool remove(std::string &why);

    // The newest copy of a window that no longer runs, with that window's leftovers cleared:
    // its temporary, and its lock file when it left no copy. A copy that is empty, not
    // whole MIDI or without notes is deleted; one that is whole MIDI but holds what this
    // version cannot (a chord) is left in place, for a version that can; what is not a
    // regular file of ours is never opened. Each is said in warnings, as it happened. Live
    // windows' copies are never looked at.
    std::optional<KeptMelody> findKept(std::vector<std::string> &warnings);
    // Makes a kept copy this window's own; its lock file goes.
    [[nodiscard]] bool adopt(KeptMelody kept, std::string &why);
    // Deletes a kept copy, so that no start offers it again.
    [[nodiscard]] bool discard(KeptMelody kept, std::string &why);

    const std::string &folder() const { return m_folder; }
    const std::string &id() const { return m_id; }
    std::string copyPath() const { return m_folder + "/" + m_id + ".mid"; }

private:
    Store(std::string folder, int directory, std::string id, Lock lock);
    bool syncFolder(std::string &why);

    std::string m_folder;
    int m_directory;
    std::string m_id;
    Lock m_lock;
};

} // namespace Recovery
