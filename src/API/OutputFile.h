#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace API {

// What a symlink at the target's own name is taken for.
enum class LinkAtName {
    // As the kernel's own open for writing would take it: followed where its rules allow
    // (fs.protected_symlinks in sticky world-writable folders), refused where they do not.
    follow,
    // Refused: for names that are replaced without the user having named them.
    refuse,
};

// A file that replaces the one at its path only when it is complete and on disk.
// Until commit() succeeds the old file stays as it was; a file that is dropped
// (destroyed without commit, or after a failure) leaves nothing behind.
//
// Only a regular file that the user could open for writing is ever replaced: an existing
// target is opened as the kernel opens it for writing (without creating it, without
// blocking), so that its permissions, its type and the kernel's rules on links apply, and
// a directory, a FIFO, a device or a link the kernel refuses is refused by create(),
// before anything is written. So are a link to no file (as cp will not write through one),
// another user's file in a sticky folder, which the final rename could not replace, and a
// name that leaves no room for the temporary NAME.XXXXXX beside it.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // path is in the file system's own (narrow) encoding and is used byte for byte. A
    // followed symlink stays as it is: the file it names is replaced, and keeps its
    // permission bits, as any replaced file does.
    [[nodiscard]] bool create(const std::string &path, LinkAtName links = LinkAtName::follow);
    [[nodiscard]] bool write(std::span<const std::uint8_t> bytes);
    // The number of bytes written so far, or -1.
    [[nodiscard]] std::int64_t size();
    [[nodiscard]] bool seek(std::int64_t offset);
    // Flushes the file to disk and puts it in place of the old one.
    [[nodiscard]] bool commit();

    // Why the last failing call failed, in the system's words.
    const std::string &errorText() const { return m_errorText; }

    // Puts every file in place, or none: when one of them cannot be, the old files go back
    // where they were and the new ones are dropped. All of files are created and written,
    // none committed. Returns the index of the file that failed (its errorText() says why),
    // or files.size() when all of them are in place. SIGTERM, SIGINT and SIGHUP that come
    // while the files go in place wait for it to end, where HandleStopSignals()
    // has been called.
    [[nodiscard]] static std::size_t commitAll(std::span<OutputFile *const> files);

private:
    bool fail(const std::string &what);
    bool failWithErrno(const std::string &what);
    bool finish();
    bool flush();
    bool writeAll(std::span<const std::uint8_t> bytes);
    bool checkName(bool *exists);
    bool place(bool hadOld);
    void putBack();
    void drop();

    static constexpr std::size_t BufferSize = 64 * 1024;
    int m_file = -1;                    // the new file, until it is closed for good
    std::vector<std::uint8_t> m_buffer; // written, not yet handed to the system
    int m_directory = -1;               // the folder that holds the file to replace
    std::string m_name;                 // its name in that folder
    std::string m_temporary;
    std::string m_aside; // where commitAll() keeps the old file until the set is whole
    bool m_asideHoldsOld = false;
    bool m_swapped = false; // the old file took the temporary's name
    int m_listed = -1;      // for the stop signals to remove the temporary
    bool m_placed = false;
    std::string m_errorText;
};

// For the command line: SIGTERM, SIGINT and SIGHUP still end the program by their default
// action, but first remove the temporaries of the files being written, as if dropped, and
// not while OutputFile::commitAll() puts a set of files in place: a signal that comes then
// takes effect once the set is in place (or back as it was). A signal that was ignored when
// the program started stays ignored. Call it once, early.
void HandleStopSignals();

} // namespace API
