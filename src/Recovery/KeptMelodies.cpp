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

constexpr std::size_t IdLength = 16;
constexpr const char *CopySuffix = ".mid";
constexpr const char *LockSuffix = ".lock";
constexpr const char *TemporarySuffix = ".tmp";
constexpr int Attempts = 8;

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

enum class Claim { held, busy, failed };

// Locks <id>.lock, making it if missing. A lock on a file that another start removed in
// the meantime guards nothing, so the lock counts only once the name still leads to it.
Claim claim(int directory, const std::string &id, Lock &lock)
{
    const std::string name = id + LockSuffix;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const int fd =
            ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return Claim::failed;
        Lock candidate(fd);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? Claim::busy : Claim::failed;
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) != 0)
            return Claim::failed;
        if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            lock = std::move(candidate);
            return Claim::held;
        }
    }
    return Claim::failed;
}

// The whole of a kept copy, bounded as any MIDI file we read, and when it was last written;
// nothing, and left for a later start, when it is missing or cannot be read now. A copy
// that is no file, or too large, comes back empty with why, to be deleted as damaged.
std::optional<std::vector<std::uint8_t>> readCopy(int directory, const std::string &name,
                                                  std::string &why, timespec &modified)
{
    // Never a link's target, and never blocked on a FIFO: the read opens without waiting and
    // refuses what is not a regular file by its type.
    API::ReadResult read =
        API::ReadFileAt(directory, name, MidiReader::MaxFileSize, API::LastLink::refuse);
    switch (read.problem) {
    case API::ReadProblem::none:
        modified = read.modified;
        return std::move(read.bytes);
    case API::ReadProblem::directory:
    case API::ReadProblem::notRegular:
        why = "not a regular file";
        return std::vector<std::uint8_t>{};
    case API::ReadProblem::tooLarge:
        why = "too large";
        return std::vector<std::uint8_t>{};
    case API::ReadProblem::notFound:
        return std::nullopt;
    case API::ReadProblem::noPath:
    case API::ReadProblem::noPermission:
    case API::ReadProblem::changed:
    case API::ReadProblem::cannotRead:
        break;
    }
    why = read.reason;
    return std::nullopt;
}

bool makeFolders(const std::string &folder, std::string &why)
{
    // Each missing folder on the way is the user's alone, as the base directory rules ask.
    for (std::size_t at = 1; at != std::string::npos;) {
        at = folder.find('/', at + 1);
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = systemWords("cannot make " + part);
            return false;
        }
    }
    return true;
}

bool later(const timespec &a, const timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

} // namespace

std::optional<std::string> StateFolder(const char *xdgStateHome, const char *home)
{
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

Lock::Lock(Lock &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{}

Lock &Lock::operator=(Lock &&other) noexcept
{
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
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        why = systemWords("cannot open " + folder);
        return nullptr;
    }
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
        if (claim(m_directory, id, lock) != Claim::held)
            continue; // a live window's, or one we may not touch
        ::unlinkat(m_directory, (id + TemporarySuffix).c_str(), 0);
        const std::string copy = id + CopySuffix;
        std::string why;
        timespec modified{};
        const auto bytes = readCopy(m_directory, copy, why, modified);
        std::optional<Melody> melody;
        if (bytes && why.empty()) {
            MidiReader::Result parsed = MidiReader::ParseMelody(*bytes);
            if (!parsed.melody)
                why = bytes->empty() ? "empty" : MidiReader::FaultText(parsed.fault);
            else if (parsed.melody->notes.empty())
                why = "no notes";
            else
                melody = std::move(parsed.melody);
        }
        if (bytes && !melody) {
            warnings.push_back("a kept melody that does not read back is deleted: " + m_folder +
                               "/" + copy + " (" + why + ")");
            ::unlinkat(m_directory, copy.c_str(), 0);
        }
        if (!melody) {
            ::unlinkat(m_directory, (id + LockSuffix).c_str(), 0);
            continue;
        }
        if (!newest || later(modified, newestTime)) {
            newest = KeptMelody{id, std::move(*melody), std::move(lock)};
            newestTime = modified;
        }
    }
    return newest;
}

bool Store::adopt(KeptMelody kept, std::string &why)
{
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
    if (::unlinkat(m_directory, (kept.id + CopySuffix).c_str(), 0) != 0 && errno != ENOENT) {
        why = systemWords("cannot remove " + m_folder + "/" + kept.id + CopySuffix);
        return false;
    }
    ::unlinkat(m_directory, (kept.id + LockSuffix).c_str(), 0);
    return true;
}

} // namespace Recovery
