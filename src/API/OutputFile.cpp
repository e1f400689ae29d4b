#include "OutputFile.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace API {

OutputFile::OutputFile() = default;
OutputFile::~OutputFile() = default;

bool OutputFile::fail(const std::string &what)
{
    m_errorText = what;
    if (m_file)
        m_file->cancelWriting();
    return false;
}

bool OutputFile::create(const std::string &path)
{
    m_errorText.clear();
    if (path.empty())
        return fail("no output path");
    m_file = std::make_unique<QSaveFile>(QFile::decodeName(QByteArray::fromStdString(path)));
    // Unbuffered, so that a failing write is seen by the write that caused it and not
    // lost in a final flush whose result QSaveFile::commit() may not report.
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(m_file->errorString().toStdString());
    return true;
}

bool OutputFile::write(std::span<const std::uint8_t> bytes)
{
    const auto size = static_cast<qint64>(bytes.size());
    const qint64 count = m_file->write(reinterpret_cast<const char *>(bytes.data()), size);
    if (count != size) {
        return fail(count < 0 ? m_file->errorString().toStdString()
                              : "short write: " + std::to_string(count) + " of " +
                                    std::to_string(size) + " bytes");
    }
    return true;
}

std::int64_t OutputFile::size()
{
    const qint64 size = m_file->size();
    if (size < 0)
        fail(m_file->errorString().toStdString());
    return size;
}

bool OutputFile::seek(std::int64_t offset)
{
    if (!m_file->seek(offset))
        return fail(m_file->errorString().toStdString());
    return true;
}

bool OutputFile::commit()
{
    // QSaveFile syncs before the rename but ignores a failed sync. Its own sync is a
    // fdatasync, so ours is too: the second one then finds nothing left to do.
    if (::fdatasync(m_file->handle()) != 0)
        return fail(std::string("flush to disk failed: ") + std::strerror(errno));
    if (!m_file->commit()) {
        m_errorText = m_file->errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace API
