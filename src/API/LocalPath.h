#pragma once

// A path as the window shows it and as the file system holds it: file names are bytes in the
// file system's own encoding, which need not be UTF-8, and every path handed below the window
// is in that encoding.

#include <QString>

#include <string>

namespace API {

std::string EncodedPath(const QString &path);
QString DecodedPath(const std::string &path);

} // namespace API
