#include "KeptMelodies.h"

#include "MidiReader.h"
#include "ReadFile.h"
#include "ReplaceFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Recovery {

namespace {

// Two hex digits for each random byte. newId produces this length and isId accepts no other, so
// ids of another length would be skipped by findKept.
constexpr std::size_t IdLength = 16;
// Store::copyPath in the header spells out the same suffix, so the two must change together.
constexpr const char *CopySuffix = ".mid";
constexpr const char *LockSuffix = ".lock";
constexpr const char *TemporarySuffix = ".tmp";
// Bounds two loops: claim's retries on one name, and the names Store::open tries.
constexpr int Attempts = 8;

// Reads errno as it stands, so call it before any other system call can overwrite it.
std::string systemWords(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

bool isId(std::string_view name)
{
    return name.size() == IdLength && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Eight random bytes give 16 digits, high half first: a byte of 0xA7 becomes "a7". The digits are
// lower case because isId accepts no capitals.
std::optional<std::string> newId()
{
    std::uint8_t random[IdLength / 2];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return std::nullopt;
    static constexpr char Digits[] = "0123456789abcdef";
    std::string id;
    for (std::uint8_t byte : random) {
        id += Digits[byte >> 4];
        id += Digits[byte & 0xF];
    }
    return id;
}

// Only a regular file of ours is ever opened in the folder: what else lies there under one
// of our names (a FIFO, a device, a folder, another user's file) was not made by us.
bool ownFile(const struct stat &status)
{
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

enum class Claim { held, busy, foreign, failed };

// Locks <id>.lock, making it if missing; foreign when something not ours has the name. A
// lock on a file that another start removed in the meantime guards nothing, so the lock
// counts only once the name still leads to it.
Claim claim(int directory, const std::string &id, Lock &lock)
{
    const std::string name = id + LockSuffix;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        struct stat there {};
        if (::fstatat(directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !ownFile(there))
            return Claim::foreign;
        const int fd =
            ::openat(directory, name.c_str(),
                     O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return Claim::failed;
        Lock candidate(fd);
        struct stat opened {};
        if (::fstat(fd, &opened) != 0)
            return Claim::failed;
        if (!ownFile(opened))
            return Claim::foreign;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? Claim::busy : Claim::failed;
        struct stat named {};
        if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            lock = std::move(candidate);
            return Claim::held;
        }
    }
    return Claim::failed;
}

struct Copy {
    enum class State {
        read,     // bytes and modified hold it
        missing,  // the window left no copy
        foreign,  // not a copy of ours, as why says: never read, never deleted
        tooLarge, // larger than any melody this version holds, so never read
        notNow,   // cannot be read now, in the system's words
    };
    State state = State::missing;
    std::vector<std::uint8_t> bytes;
    timespec modified{};
    std::string why;
};

// The whole of a kept copy, bounded as any MIDI file we read, and when it was last written.
Copy readCopy(int directory, const std::string &name)
{
    Copy copy;
    struct stat there {};
    if (::fstatat(directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            copy.state = Copy::State::notNow;
            copy.why = std::strerror(errno);
        }
        return copy;
    }
    if (!ownFile(there)) {
        copy.state = Copy::State::foreign;
        copy.why = S_ISDIR(there.st_mode)    ? "a folder"
                   : !S_ISREG(there.st_mode) ? "not a regular file"
                                             : "another user's file";
        return copy;
    }
    // Swapped for a link or a FIFO since it was looked at, it is still never followed nor
    // waited on: the read opens without blocking and refuses what is not a regular file.
    API::ReadResult read =
        API::ReadFileAt(directory, name, MidiReader::MaxFileSize, API::LastLink::refuse);
    switch (read.problem) {
    case API::ReadProblem::none:
        copy.state = Copy::State::read;
        copy.bytes = std::move(read.bytes);
        copy.modified = read.modified;
        return copy;
    case API::ReadProblem::directory:
    case API::ReadProblem::notRegular:
        copy.state = Copy::State::foreign;
        copy.why = "not a regular file";
        return copy;
    case API::ReadProblem::tooLarge:
        copy.state = Copy::State::tooLarge;
        copy.why = "larger than any melody this version holds";
        return copy;
    case API::ReadProblem::notFound:
        return copy;
    case API::ReadProblem::noPath:
    case API::ReadProblem::noPermission:
    case API::ReadProblem::changed:
    case API::ReadProblem::cannotRead:
        break;
    }
    copy.state = Copy::State::notNow;
    copy.why = read.reason;
    return copy;
}

// Whether a copy that did not open is damaged beyond use, so that deleting it loses
// nothing: no bytes, or not a whole MIDI file. One that is whole MIDI but holds what this
// version cannot (a newer version's chord, say) may be someone's melody.
bool damaged(std::span<const std::uint8_t> bytes, MidiReader::Problem problem)
{
    using MidiReader::Problem;
    return bytes.empty() || problem == Problem::notMidi || problem == Problem::truncated ||
           problem == Problem::malformed;
}

// The open folder, when it is ours and no one else may write in it. A link at its name is
// never followed: whoever may replace it could point it anywhere. An own folder of another
// mode is made 0700, as a missing one is made.
int openPrivateFolder(const std::string &folder, std::string &why)
{
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) {
        const int error = errno;
        struct stat named {};
        if (::lstat(folder.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
            why = "not using " + folder + ": a symbolic link, not a folder";
        } else {
            errno = error;
            why = systemWords("cannot open " + folder);
        }
        return -1;
    }
    struct stat status {};
    if (::fstat(directory, &status) != 0) {
        why = systemWords("cannot open " + folder);
    } else if (status.st_uid != ::geteuid()) {
        why = "not using " + folder + ": it belongs to another user (uid " +
              std::to_string(status.st_uid) + ")";
    } else if ((status.st_mode & 07777) != 0700 && ::fchmod(directory, 0700) != 0) {
        why = systemWords("not using " + folder + ": cannot make it 0700");
    } else {
        return directory;
    }
    ::close(directory);
    return -1;
}

bool makeFolders(const std::string &folder, std::string &why)
{
    // Each missing folder on the way is the user's alone, as the base directory rules ask.
    for (std::size_t at = 1; at != std::string::npos;) {
        // Makes one folder per pass, outermost first: "/a/b" gives "/a", then "/a/b" once find
        // returns npos, which also ends the loop. A folder that already exists is no error.
        at = folder.find('/', at + 1);
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = systemWords("cannot make " + part);
            return false;
        }
    }
    return true;
}

// Strictly later: nanoseconds count only when the seconds are equal, and equal times give false.
bool later(const timespec &a, const timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

} // namespace

std::optional<std::string> StateFolder(const char *xdgStateHome, const char *home)
{
    // The first character settles both cases: an empty string starts with its terminator, not a
    // slash, and so falls through to home like a relative path.
    if (xdgStateHome && xdgStateHome[0] == '/')
        return std::string(xdgStateHome) + "/pirolune";
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/pirolune";
    return std::nullopt;
}

Lock::~Lock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The source is left with -1, so exactly one Lock closes the descriptor and the lock survives the
// move.
Lock::Lock(Lock &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{}

Lock &Lock::operator=(Lock &&other) noexcept
{
    // Without this test, assigning a lock to itself would close its descriptor and release it.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Store::Store(std::string folder, int directory, std::string id, Lock lock)
    : m_folder(std::move(folder))
    , m_directory(directory)
    , m_id(std::move(id))
    , m_lock(std::move(lock))
{}

Store::~Store()
{
    // The copy stays, for the next start, when it holds an unsaved melody; the lock file
    // goes only when there is none, so that a crash and a clean end leave the same.
    struct stat status {};
    // The lock file is removed before the lock is released. The other way round, another start
    // could lock the file in between and then lose its name.
    if (::fstatat(m_directory, (m_id + CopySuffix).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        ::unlinkat(m_directory, (m_id + LockSuffix).c_str(), 0);
    m_lock = Lock();
    ::close(m_directory);
}

std::unique_ptr<Store> Store::open(const std::string &folder, std::string &why)
{
    if (folder.empty() || folder[0] != '/') {
        why = "no absolute state folder";
        return nullptr;
    }
    if (!makeFolders(folder, why))
        return nullptr;
    const int directory = openPrivateFolder(folder, why);
    if (directory < 0)
        return nullptr;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const std::optional<std::string> id = newId();
        if (!id) {
            why = systemWords("no random name");
            break;
        }
        Lock lock;
        switch (claim(directory, *id, lock)) {
        case Claim::held:
            return std::unique_ptr<Store>(new Store(folder, directory, *id, std::move(lock)));
        case Claim::busy:
        case Claim::foreign:
            continue;
        case Claim::failed:
            why = systemWords("cannot write in " + folder);
            attempt = Attempts;
            break;
        }
    }
    ::close(directory);
    return nullptr;
}

// Makes changes of names in the folder, such as a rename or a removal, last through a power loss.
// The contents of a copy are synced separately in write.
bool Store::syncFolder(std::string &why)
{
    if (::fsync(m_directory) != 0) {
        why = systemWords("cannot sync " + m_folder);
        return false;
    }
    return true;
}

bool Store::write(std::span<const std::uint8_t> bytes, std::string &why)
{
    const std::string temporary = m_id + TemporarySuffix;
    // Whatever the umask, the melody is the user's alone.
    const API::ReplaceResult replaced =
        API::ReplaceFileAt(m_directory, m_id + CopySuffix, temporary, bytes, 0600);
    const std::string temporaryPath = m_folder + "/" + temporary;
    switch (replaced.failed) {
    case API::ReplaceStep::none:
        return true;
    case API::ReplaceStep::create:
        why = "cannot create " + temporaryPath + ": " + replaced.reason;
        break;
    case API::ReplaceStep::write:
        why = "cannot write " + temporaryPath + ": " + replaced.reason;
        break;
    case API::ReplaceStep::rename:
        why = "cannot rename " + temporaryPath + ": " + replaced.reason;
        break;
    case API::ReplaceStep::syncFolder:
        why = "cannot sync " + m_folder + ": " + replaced.reason;
        break;
    }
    return false;
}

bool Store::remove(std::string &why)
{
    if (::unlinkat(m_directory, (m_id + CopySuffix).c_str(), 0) != 0) {
        // Nothing was there to remove, so no name changed and the folder needs no sync.
        if (errno == ENOENT)
            return true;
        why = systemWords("cannot remove " + copyPath());
        return false;
    }
    return syncFolder(why);
}

std::optional<KeptMelody> Store::findKept(std::vector<std::string> &warnings)
{
    std::vector<std::string> ids;
    if (const int listed = ::dup(m_directory); listed >= 0) {
        if (DIR *entries = ::fdopendir(listed)) {
            ::rewinddir(entries);
            while (const dirent *entry = ::readdir(entries)) {
                const std::string_view name = entry->d_name;
                const std::string_view id = name.substr(0, std::min(name.size(), IdLength));
                const std::string_view suffix = name.substr(id.size());
                if (isId(id) && id != m_id &&
                    (suffix == CopySuffix || suffix == LockSuffix || suffix == TemporarySuffix))
                    ids.emplace_back(id);
            }
            ::closedir(entries);
        } else {
            ::close(listed);
        }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    std::optional<KeptMelody> newest;
    timespec newestTime{};
    for (const std::string &id : ids) {
        Lock lock;
        switch (claim(m_directory, id, lock)) {
        case Claim::held:
            break;
        case Claim::foreign:
            warnings.push_back("not a kept melody's lock, left as it is: " + m_folder + "/" + id +
                               LockSuffix);
            continue;
        case Claim::busy:
        case Claim::failed:
            continue; // a live window's, or one we may not touch
        }
        ::unlinkat(m_directory, (id + TemporarySuffix).c_str(), 0);
        const std::string copyName = id + CopySuffix;
        const auto tell = [&](const std::string &what, const std::string &why) {
            warnings.push_back(what + ": " + m_folder + "/" + copyName + " (" + why + ")");
        };
        const auto deleteCopy = [&](const std::string &what, const std::string &why) {
            if (::unlinkat(m_directory, copyName.c_str(), 0) == 0)
                tell(what + " is deleted", why);
            else
                tell(what + " cannot be deleted", why + "; " + std::strerror(errno));
        };
        Copy copy = readCopy(m_directory, copyName);
        std::optional<Melody> melody;
        switch (copy.state) {
        case Copy::State::read:
            if (MidiReader::Result parsed = MidiReader::ParseMelody(copy.bytes); !parsed.melody) {
                const std::string why =
                    copy.bytes.empty() ? "empty" : MidiReader::FaultText(parsed.fault);
                if (damaged(copy.bytes, parsed.fault.problem))
                    deleteCopy("a kept melody that does not read back", why);
                else
                    tell("a kept melody that this version cannot open is left in place", why);
            } else if (parsed.melody->notes.empty()) {
                // Nothing of a melody to lose: the keeper never keeps one without notes.
                deleteCopy("a kept melody that does not read back", "no notes");
            } else {
                melody = std::move(parsed.melody);
            }
            break;
        case Copy::State::missing:
            break;
        case Copy::State::foreign:
            tell("not a kept melody, left as it is", copy.why);
            break;
        case Copy::State::tooLarge:
            tell("a kept melody that this version cannot open is left in place", copy.why);
            break;
        case Copy::State::notNow:
            tell("a kept melody that cannot be read now is left for a later start", copy.why);
            break;
        }
        if (!melody) {
            // A later start makes the lock again for whatever copy is left.
            ::unlinkat(m_directory, (id + LockSuffix).c_str(), 0);
            continue;
        }
        if (!newest || later(copy.modified, newestTime)) {
            newest = KeptMelody{id, std::move(*melody), std::move(lock)};
            newestTime = copy.modified;
        }
    }
    return newest;
}

bool Store::adopt(KeptMelody kept, std::string &why)
{
    // Replaces any copy this window already has. On failure the kept copy stays under its old id,
    // and its lock is released when kept is destroyed on return.
    if (::renameat(m_directory, (kept.id + CopySuffix).c_str(), m_directory,
                   (m_id + CopySuffix).c_str()) != 0) {
        why = systemWords("cannot rename " + m_folder + "/" + kept.id + CopySuffix);
        return false;
    }
    // Not synced: a rename lost to a power cut leaves the copy under its old name, which the
    // next start offers just the same.
    ::unlinkat(m_directory, (kept.id + LockSuffix).c_str(), 0);
    return true;
}

bool Store::discard(KeptMelody kept, std::string &why)
{
    // A copy that is already gone counts as discarded, and its lock file is still cleared.
    if (::unlinkat(m_directory, (kept.id + CopySuffix).c_str(), 0) != 0 && errno != ENOENT) {
        why = systemWords("cannot remove " + m_folder + "/" + kept.id + CopySuffix);
        return false;
    }
    ::unlinkat(m_directory, (kept.id + LockSuffix).c_str(), 0);
    return true;
}

} // namespace Recovery
