#include "OutputFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace API {

namespace {

// The new file is written beside the old one as NAME.XXXXXX, as QSaveFile and most editors
// do: a name longer than the folder allows less this can never be replaced safely.
constexpr std::size_t TemporaryLetters = 6;
constexpr std::size_t TemporaryRoom = TemporaryLetters + 1;
constexpr int TemporaryTries = 100;

std::string SystemWords(int error)
{
    return std::strerror(error);
}

std::string NotReplaced(mode_t mode)
{
    const char *kind = S_ISDIR(mode)    ? "a directory"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISLNK(mode)  ? "a symbolic link"
                                        : "not a regular file";
    return std::string("this is ") + kind + ", not a regular file: not replaced";
}

void Split(const std::string &path, std::string &directory, std::string &name)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        directory = ".";
        name = path;
    } else {
        directory = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

std::string RandomLetters()
{
    static constexpr char Letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof Letters - 2);
    std::string letters(TemporaryLetters, ' ');
    for (char &letter : letters)
        letter = Letters[pick(generator)];
    return letters;
}

// Creates a new, empty file NAME.XXXXXX beside name; -1 with errno set when it cannot.
int CreateBeside(int directory, const std::string &name, mode_t mode, std::string &created)
{
    for (int attempt = 0; attempt < TemporaryTries; ++attempt) {
        const std::string candidate = name + "." + RandomLetters();
        const int file = ::openat(directory, candidate.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (file >= 0) {
            created = candidate;
            return file;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// The renames are on disk once the folder is.
void SyncFolder(int directory)
{
    const int folder = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    ::fsync(folder);
    ::close(folder);
}

// The stop signals, held while the files being written change: idle, holding (a signal that
// comes waits for the hold to end), or ending (a signal came while idle and is taking its
// default action).
enum HoldState : int { idle, holding, ending };
std::atomic<int> State{idle};
std::atomic<int> HeldSignal{0};
std::atomic<bool> Holding{false};
constexpr int StopSignals[] = {SIGTERM, SIGINT, SIGHUP};

void EndBy(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // In the handler the signal is blocked until it returns, and then ends the program.
    ::raise(signal);
}

// The temporaries being written, for a stop signal to remove before the program ends. A slot
// is free, being filled or emptied by its file, listed, or taken by the signal; a file only
// changes a slot it has taken from listed, and the signal only reads one it has taken.
enum SlotState : int { freeSlot, changing, listed, taken };
struct Temporary {
    std::atomic<int> state{freeSlot};
    int directory = -1;
    char name[NAME_MAX + 1] = {};
};
constexpr std::size_t MostTemporaries = 1024;
Temporary Temporaries[MostTemporaries];

int List(int directory, const std::string &name)
{
    if (!Holding || name.size() > NAME_MAX)
        return -1;
    for (std::size_t slot = 0; slot < MostTemporaries; ++slot) {
        Temporary &temporary = Temporaries[slot];
        int state = freeSlot;
        if (temporary.state.compare_exchange_strong(state, changing)) {
            temporary.directory = directory;
            std::memcpy(temporary.name, name.c_str(), name.size() + 1);
            temporary.state = listed;
            return static_cast<int>(slot);
        }
    }
    return -1;
}

void Unlist(int &slot)
{
    if (slot < 0)
        return;
    int state = listed;
    if (!Temporaries[slot].state.compare_exchange_strong(state, changing)) {
        // Taken: a signal is removing it and ending the program, and may still need its
        // folder.
        for (;;)
            ::pause();
    }
    Temporaries[slot].state = freeSlot;
    slot = -1;
}

void RemoveListed()
{
    for (Temporary &temporary : Temporaries) {
        int state = listed;
        if (temporary.state.compare_exchange_strong(state, taken))
            ::unlinkat(temporary.directory, temporary.name, 0);
    }
}

extern "C" void OnStopSignal(int signal)
{
    int state = idle;
    if (State.compare_exchange_strong(state, ending)) {
        RemoveListed();
        EndBy(signal);
    } else if (state == holding) {
        int none = 0;
        HeldSignal.compare_exchange_strong(none, signal);
    }
}

// Holds the stop signals while this thread changes what they would act on: the names being
// written, and a set of files going in place.
class SignalHold {
public:
    SignalHold()
    {
        if (!Holding || Depth++ > 0)
            return;
        int state = idle;
        while (!State.compare_exchange_weak(state, holding)) {
            // A signal is ending the program: nothing more may be changed.
            if (state == ending)
                for (;;)
                    ::pause();
            state = idle;
            ::sched_yield();
        }
    }
    ~SignalHold()
    {
        if (!Holding || --Depth > 0)
            return;
        State = idle;
        if (const int signal = HeldSignal.exchange(0)) {
            int state = idle;
            if (State.compare_exchange_strong(state, ending)) {
                RemoveListed();
                EndBy(signal);
            }
        }
    }
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;

private:
    static thread_local int Depth;
};

thread_local int SignalHold::Depth = 0;

} // namespace

OutputFile::~OutputFile()
{
    drop();
}

void OutputFile::drop()
{
    // A signal between the two would leave the temporary behind.
    const SignalHold hold;
    Unlist(m_listed);
    if (m_file >= 0)
        ::close(m_file);
    m_file = -1;
    if (m_directory >= 0) {
        if (!m_temporary.empty() && !m_placed)
            ::unlinkat(m_directory, m_temporary.c_str(), 0);
        // An old file that could not be put back stays where it is, not lost.
        if (!m_aside.empty() && !m_asideHoldsOld)
            ::unlinkat(m_directory, m_aside.c_str(), 0);
        ::close(m_directory);
    }
    m_directory = -1;
    m_temporary.clear();
    m_aside.clear();
    m_asideHoldsOld = false;
    m_swapped = false;
}

bool OutputFile::fail(const std::string &what)
{
    m_errorText = what;
    drop();
    return false;
}

bool OutputFile::failWithErrno(const std::string &what)
{
    const int error = errno;
    return fail(what + SystemWords(error));
}

bool OutputFile::create(const std::string &path, LinkAtName links)
{
    drop();
    m_errorText.clear();
    m_placed = false;
    if (path.empty())
        return fail("no output path");
    std::string directory;
    Split(path, directory, m_name);
    if (m_name.empty() || m_name == "." || m_name == "..")
        return fail(SystemWords(EISDIR));

    // The old file is opened as the kernel opens it for writing, so that its own rules
    // decide: no O_CREAT or O_TRUNC, which would change it, and O_NONBLOCK, which keeps a
    // FIFO from waiting for a reader. Its type is seen first, so that a device is never
    // opened at all.
    const bool followLink = links == LinkAtName::follow;
    struct stat old {};
    bool exists = false;
    if (::fstatat(AT_FDCWD, path.c_str(), &old, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
        exists = true;
        if (!S_ISREG(old.st_mode))
            return fail(NotReplaced(old.st_mode));
        const int opened = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                                    (followLink ? 0 : O_NOFOLLOW));
        if (opened < 0)
            return failWithErrno("");
        struct stat seen {};
        const bool same = ::fstat(opened, &seen) == 0 && S_ISREG(seen.st_mode) &&
                          seen.st_dev == old.st_dev && seen.st_ino == old.st_ino;
        ::close(opened);
        if (!same)
            return fail("the file changed while it was opened: not replaced");

        // A followed link stays a link: the new file goes beside the one it names.
        struct stat own {};
        if (followLink && ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
            char *real = ::realpath(path.c_str(), nullptr);
            if (!real)
                return failWithErrno("");
            const std::string resolved(real);
            std::free(real);
            struct stat there {};
            if (::lstat(resolved.c_str(), &there) != 0 || there.st_dev != old.st_dev ||
                there.st_ino != old.st_ino)
                return fail("the file changed while it was opened: not replaced");
            Split(resolved, directory, m_name);
        }
    } else if (errno == ENOENT) {
        // As cp, which does not write through a dangling symlink either: what it names
        // may be anywhere, and nothing tells that the user meant to create it.
        struct stat own {};
        if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode))
            return fail("a symbolic link to no file: not written through");
    } else {
        return failWithErrno("");
    }

    // Everything from here on is done by name within this folder, wherever the path's
    // folders may move meanwhile.
    m_directory = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_directory < 0)
        return failWithErrno("");
    // In a sticky folder shared by all only a file's owner, the folder's or root may replace
    // it: another user's file there may be writable, but the rename at the end would fail
    // after all the work.
    struct stat folder {};
    const uid_t user = ::geteuid();
    if (exists && user != 0 && ::fstat(m_directory, &folder) == 0 && (folder.st_mode & S_ISVTX) &&
        old.st_uid != user && folder.st_uid != user)
        return fail("another user's file in a sticky folder, which only its owner may replace: "
                    "not replaced");
    long nameMax = ::fpathconf(m_directory, _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = NAME_MAX;
    const std::size_t longest = static_cast<std::size_t>(nameMax) - TemporaryRoom;
    if (m_name.size() > longest)
        return fail("the name is too long to be replaced safely: " + std::to_string(m_name.size()) +
                    " bytes, where at most " + std::to_string(longest) +
                    " leave room for the file written beside it");

    // A new file gets what the umask leaves of 0666, as any other; a replaced one keeps
    // its permission bits.
    int error = 0;
    {
        // Listed as soon as it exists, for a stop signal to remove.
        const SignalHold hold;
        m_file = CreateBeside(m_directory, m_name, exists ? 0600 : 0666, m_temporary);
        error = errno;
        if (m_file >= 0)
            m_listed = List(m_directory, m_temporary);
    }
    if (m_file < 0)
        return fail(SystemWords(error));
    if (exists && ::fchmod(m_file, old.st_mode & 0777) != 0)
        return failWithErrno("");
    return true;
}

bool OutputFile::write(std::span<const std::uint8_t> bytes)
{
    if (m_file < 0)
        return fail(m_errorText.empty() ? SystemWords(EBADF) : m_errorText);
    // A file is mostly written in a few small pieces and one large one: the small ones go
    // out together, rather than a system call each.
    if (m_buffer.size() + bytes.size() > BufferSize) {
        if (!flush())
            return false;
        if (bytes.size() >= BufferSize)
            return writeAll(bytes);
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    return true;
}

bool OutputFile::flush()
{
    if (m_buffer.empty())
        return true;
    const bool written = writeAll(m_buffer);
    m_buffer.clear();
    return written;
}

bool OutputFile::writeAll(std::span<const std::uint8_t> bytes)
{
    const std::uint8_t *data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t count = ::write(m_file, data, left);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return failWithErrno("");
        }
        // A regular file takes some bytes or says why not; this is only for safety.
        if (count == 0)
            return fail(SystemWords(ENOSPC));
        data += count;
        left -= static_cast<std::size_t>(count);
    }
    return true;
}

std::int64_t OutputFile::size()
{
    if (m_file < 0) {
        fail(m_errorText.empty() ? SystemWords(EBADF) : m_errorText);
        return -1;
    }
    if (!flush())
        return -1;
    struct stat status {};
    if (::fstat(m_file, &status) != 0) {
        failWithErrno("");
        return -1;
    }
    return status.st_size;
}

bool OutputFile::seek(std::int64_t offset)
{
    if (m_file < 0)
        return fail(m_errorText.empty() ? SystemWords(EBADF) : m_errorText);
    if (!flush())
        return false;
    if (::lseek(m_file, offset, SEEK_SET) < 0)
        return failWithErrno("");
    return true;
}

bool OutputFile::finish()
{
    if (m_file < 0)
        return fail(m_errorText.empty() ? SystemWords(EBADF) : m_errorText);
    if (!flush())
        return false;
    if (::fdatasync(m_file) != 0)
        return failWithErrno("flush to disk failed: ");
    // Some file systems (NFS) tell of a failed write only here.
    const int file = m_file;
    m_file = -1;
    if (::close(file) != 0)
        return failWithErrno("");
    return true;
}

bool OutputFile::checkName(bool *exists)
{
    // What is at the name now must still be a regular file or nothing; a link that took its
    // place since create() is not followed (create() has already resolved the one it took).
    struct stat status {};
    if (::fstatat(m_directory, m_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return failWithErrno("");
        *exists = false;
        return true;
    }
    if (!S_ISREG(status.st_mode))
        return fail(NotReplaced(status.st_mode));
    *exists = true;
    return true;
}

bool OutputFile::commit()
{
    bool exists = false;
    if (!finish() || !checkName(&exists))
        return false;
    if (::renameat(m_directory, m_temporary.c_str(), m_directory, m_name.c_str()) != 0)
        return failWithErrno("");
    m_placed = true;
    Unlist(m_listed);
    drop();
    return true;
}

bool OutputFile::place(bool hadOld)
{
    const int directory = m_directory;
    const char *temporary = m_temporary.c_str();
    const char *name = m_name.c_str();
    if (hadOld) {
        // The new file and the old swap names at once: the name is never missing, and the
        // old file waits under the temporary name until the set is whole.
        if (::renameat2(directory, temporary, directory, name, RENAME_EXCHANGE) == 0) {
            m_placed = true;
            m_aside = m_temporary;
            m_asideHoldsOld = true;
            m_swapped = true;
            return true;
        }
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system that cannot swap: the old file steps aside under a name of ours
            // first (a rename over that name cannot fail as creating a name can).
            std::string aside;
            const int reserved = CreateBeside(directory, m_name, 0600, aside);
            if (reserved < 0)
                return false;
            ::close(reserved);
            m_aside = aside;
            if (::renameat(directory, name, directory, aside.c_str()) == 0)
                m_asideHoldsOld = true;
            else if (errno != ENOENT)
                return false;
        } else if (errno != ENOENT) {
            return false;
        }
    }
    if (::renameat(directory, temporary, directory, name) != 0)
        return false;
    m_placed = true;
    return true;
}

void OutputFile::putBack()
{
    if (m_swapped) {
        // Swapped back, the new file is under the temporary name, to be dropped.
        if (::renameat2(m_directory, m_temporary.c_str(), m_directory, m_name.c_str(),
                        RENAME_EXCHANGE) == 0) {
            m_swapped = m_placed = m_asideHoldsOld = false;
            m_aside.clear();
        }
        return;
    }
    if (m_asideHoldsOld) {
        if (::renameat(m_directory, m_aside.c_str(), m_directory, m_name.c_str()) == 0) {
            m_asideHoldsOld = false;
            m_aside.clear();
        }
    } else if (m_placed) {
        // There was no old file.
        ::unlinkat(m_directory, m_name.c_str(), 0);
    }
    // A placed file's temporary name went with it.
    if (m_placed)
        m_temporary.clear();
    m_placed = false;
}

std::size_t OutputFile::commitAll(std::span<OutputFile *const> files)
{
    // Everything that can fail, before anything is replaced: each file is whole on disk
    // and each name is still a regular file or nothing.
    const auto dropAll = [&files](std::size_t failed) {
        for (OutputFile *file : files)
            file->drop();
        return failed;
    };
    std::vector<bool> hadOld(files.size());
    for (std::size_t index = 0; index < files.size(); ++index) {
        bool exists = false;
        if (!files[index]->finish() || !files[index]->checkName(&exists))
            return dropAll(index);
        hadOld[index] = exists;
    }

    // A rename can still be refused (another user's old file in a sticky folder): then the
    // old files go back.
    std::size_t failed = files.size();
    {
        const SignalHold hold;
        for (std::size_t index = 0; index < files.size(); ++index) {
            if (!files[index]->place(hadOld[index])) {
                files[index]->m_errorText = SystemWords(errno);
                failed = index;
                break;
            }
        }
        if (failed != files.size()) {
            for (std::size_t index = failed + 1; index-- > 0;) {
                OutputFile &file = *files[index];
                file.putBack();
                if (file.m_asideHoldsOld)
                    files[failed]->m_errorText +=
                        "; the old " + file.m_name + " is kept as " + file.m_aside;
            }
        } else {
            for (OutputFile *file : files) {
                if (file->m_asideHoldsOld)
                    ::unlinkat(file->m_directory, file->m_aside.c_str(), 0);
                file->m_asideHoldsOld = false;
                file->m_aside.clear();
                if (file->m_swapped)
                    file->m_temporary.clear();
            }
        }
        // A placed file's temporary name is gone, or holds an old file: no signal may
        // remove it once the hold ends.
        for (OutputFile *file : files) {
            if (file->m_placed)
                Unlist(file->m_listed);
        }
    }
    if (failed != files.size())
        return dropAll(failed);
    for (OutputFile *file : files) {
        SyncFolder(file->m_directory);
        file->drop();
    }
    return files.size();
}

void HandleStopSignals()
{
    for (const int signal : StopSignals) {
        struct sigaction action {};
        // A signal ignored by whoever started the program (nohup) stays ignored.
        if (::sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        action = {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : StopSignals)
            sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
    Holding = true;
}

} // namespace API
