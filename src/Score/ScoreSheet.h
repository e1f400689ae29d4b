#pragma once

// The score on A4 pages: the systems, the instrument's name before the first, and 「1 / 3」
// at the foot of every page when there are several. One function paints a page, for the printer and
// for every sheet file alike, so that what prints is what the PDF holds.

#include "Engraving.h"
#include "Melody.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QPainter;
class QPrinter;
class QSizeF;

namespace Score {

class Sheet {
public:
    explicit Sheet(const Melody &melody);
    Sheet(const Sheet &) = delete;
    Sheet &operator=(const Sheet &) = delete;

    int pageCount() const;
    // Paints page (from 0) on painter, whose device holds the whole A4 sheet in a rectangle
    // of pageSize from its origin, in the painter's units.
    void paintPage(QPainter &painter, int page, const QSizeF &pageSize) const;
    const QString &instrument() const { return m_name; }

private:
    int firstSystemOf(int page) const;

    std::vector<std::uint8_t> m_notes;
    std::uint8_t m_lengthTicks;
    QString m_name;
    Engraving m_engraving;
    bool m_onePage;
    int m_firstPageSystems;
    int m_pageSystems;
};

enum class SheetType { pdf, svg, png };

// The type that path's extension names, in any case; none for another one.
std::optional<SheetType> SheetTypeOf(const std::string &path);

struct SheetOutcome {
    bool written = false;
    std::string why;                // one line of Japanese for the user, when not written
    std::string reason;             // the system's words, when it gave any
    std::vector<std::string> files; // what was written, in page order
};

// Writes the score as type at path: a PDF of all pages; SVG and PNG (300 dpi) one file a
// page, under path itself for one page and as NAME-1.ext, NAME-2.ext, ... for more. Every
// file is written whole beside its target and the set replaces the old files whole or not
// at all: after a failure the files that were there before are exactly as they were. Only
// path may be a symlink (followed where the kernel's own open would follow it); a link at
// a further page's name, a directory, a FIFO or a device is refused before anything is
// painted.
SheetOutcome WriteSheet(const std::string &path, SheetType type, const Melody &melody);

// The names WriteSheet gives the pages of a score of pageCount pages at path.
std::vector<std::string> SheetFileNames(const std::string &path, SheetType type, int pageCount);

// Prints every page of the score (or the range the print dialog chose) on A4 at full page,
// exactly as the PDF holds it. False when the printer cannot start or the score's fonts are
// missing (LoadFonts says why).
bool PrintScore(QPrinter &printer, const Melody &melody);

} // namespace Score
