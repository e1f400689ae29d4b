// Printing, apart from the sheets: only what links Qt's print support has it, so that the
// program loads that library when the user first prints, not at every start.

#include "ScorePainter.h"
#include "ScoreSheet.h"

#include <QPainter>
#include <QPrinter>

#include <algorithm>

namespace Score {

bool PrintScore(QPrinter &printer, const Melody &melody)
{
    if (!LoadFonts())
        return false;
    const Sheet sheet(melody);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setFullPage(true);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    printer.setDocName(sheet.instrument());
    int first = 0;
    int last = sheet.pageCount() - 1;
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        first = std::clamp(printer.fromPage() - 1, 0, last);
        last = std::clamp(printer.toPage() - 1, first, last);
    }
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const QSizeF size = printer.paperRect(QPrinter::DevicePixel).size();
    for (int page = first; page <= last; ++page) {
        if (page > first)
            printer.newPage();
        sheet.paintPage(painter, page, size);
    }
    return painter.end();
}

} // namespace Score
