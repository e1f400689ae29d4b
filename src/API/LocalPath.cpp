/*
 * Converts paths between QString and the file system's bytes, leaving the encoding to QFile.
 */
#include "LocalPath.h"

#include <QFile>

namespace API {

std::string EncodedPath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

QString DecodedPath(const std::string &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace API
