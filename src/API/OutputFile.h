#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

class QSaveFile;

namespace API {

// A file that replaces the one at its path only when it is complete and on disk.
// Until commit() succeeds the old file stays as it was; a file that is dropped
// (destroyed without commit, or after a failure) leaves nothing behind.
class OutputFile {
public:
    OutputFile();
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // path is in the file system's own (narrow) encoding. A symlink at path is followed,
    // and the replaced file keeps its permission bits.
    [[nodiscard]] bool create(const std::string &path);
    [[nodiscard]] bool write(std::span<const std::uint8_t> bytes);
    // The number of bytes written so far, or -1.
    [[nodiscard]] std::int64_t size();
    [[nodiscard]] bool seek(std::int64_t offset);
    // Flushes the file to disk and puts it in place of the old one.
    [[nodiscard]] bool commit();

    // Why the last failing call failed, in the system's words.
    const std::string &errorText() const { return m_errorText; }

private:
    bool fail(const std::string &what);

    std::unique_ptr<QSaveFile> m_file;
    std::string m_errorText;
};

} // namespace API
