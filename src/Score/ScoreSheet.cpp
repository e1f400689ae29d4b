/*
 * Lays a melody out as A4 pages and turns them into PDF, SVG or PNG files or printed sheets. A
 * Sheet engraves the melody once and works out how many systems fit on the first page and on each
 * later one; page count and page contents both follow from those two numbers. paintPage draws one
 * page on whatever painter it is given, scaled from the page's width, so the file formats and the
 * printer share one layout. WriteSheet goes from names to created files, to bytes in memory, to
 * one joint commit. Fonts are loaded before a Sheet is built, because the width of the part name
 * enters the engraving.
 */
#include "ScoreSheet.h"

#include "FileName.h"
#include "OutputFile.h"
#include "ScorePainter.h"
#include "Vocabulary.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QImageWriter>
#include <QPaintEngine>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Score {

namespace {

// A4 portrait, in millimetres, with LilyPond's default line width (10 mm margins at the
// sides) and staff size (a staff 7 mm high, as MuseScore's default too).
constexpr double PageWidth = 210;
constexpr double PageHeight = 297;
constexpr double SideMargin = 10;
constexpr double TopMargin = 12;
constexpr double BottomMargin = 12;
// Millimetres to a staff space: the four spaces of a 7 mm staff.
constexpr double SpaceSize = 1.75;
constexpr double FooterRoom = 8; // the page number, above the bottom margin, when there are pages
constexpr double FooterSize = 3.5;
// In staff spaces, the engraving's unit: 190 mm / 1.75 is about 108.6.
constexpr double LineWidth = (PageWidth - 2 * SideMargin) / SpaceSize;

// 300 dots to the inch, in dots to the metre, as PNG keeps it.
constexpr int PngDotsPerMetre = 11811;
constexpr QSize PngSize(2480, 3508);
// An SVG page in tenths of a millimetre.
constexpr QSize SvgSize(2100, 2970);

// How many systems fit in height millimetres when the first needs above extra staff spaces over
// it. The first takes its staff (4 spaces) and the room over and under it; each further one costs
// a SystemDistance, hence the + 1. Never less than 1, even when the room is negative, so pageCount
// can divide by the result and every page moves forward.
int SystemsIn(double height, double above)
{
    using namespace Sizes;
    const double room = height / SpaceSize - TopRoom - above - 4 - BottomRoom;
    return std::max(1, static_cast<int>(std::floor(room / SystemDistance)) + 1);
}

// Sized in pixels, not points, so that the text keeps its share of the page at any device
// resolution. The size is held at 1 or more, since Qt refuses a pixel size of zero.
QFont TextFont(double pixels)
{
    const Fonts *fonts = LoadFonts();
    QFont font(fonts ? fonts->nameFamily : QStringLiteral("serif"));
    font.setPixelSize(std::max(1, qRound(pixels)));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

} // namespace

// The engraving is built from m_notes, m_lengthTicks and m_name. Members are initialised in the
// order of their declaration, so these three must stay declared before m_engraving.
Sheet::Sheet(const Melody &melody)
    : m_notes(melody.notes)
    , m_lengthTicks(melody.lengthTicks)
    , m_name(PrintedName(melody.program))
    , m_engraving(Notation(m_notes, m_lengthTicks), LineWidth, NameWidth(m_name))
{
    // The name stands before the first system, or above it: no title repeats it.
    const double nameAbove = m_engraving.systemTop(0) - Sizes::TopRoom;
    const double body = PageHeight - TopMargin - BottomMargin;
    // A sheet of one page has no page number, and takes the room it would have had.
    m_onePage = m_engraving.systemCount() <= SystemsIn(body, nameAbove);
    m_firstPageSystems = SystemsIn(body - (m_onePage ? 0 : FooterRoom), nameAbove);
    // Later pages carry no part name, so nothing is added above their first system.
    m_pageSystems = SystemsIn(body - FooterRoom, 0);
}

int Sheet::pageCount() const
{
    const int systems = m_engraving.systemCount();
    if (m_onePage)
        return 1;
    // Rounds the systems left after the first page up to whole pages: 25 systems with 10 on the
    // first page and 11 on the others give 1 + (15 + 10) / 11 = 3. At least one system is left
    // here, because the total exceeds what fits even without the footer.
    return 1 + (systems - m_firstPageSystems + m_pageSystems - 1) / m_pageSystems;
}

int Sheet::firstSystemOf(int page) const
{
    // Pages count from 0. With 10 systems on the first page and 11 on the others, page 2 starts at
    // system 21.
    return page == 0 ? 0 : m_firstPageSystems + (page - 1) * m_pageSystems;
}

void Sheet::paintPage(QPainter &painter, int page, const QSizeF &pageSize) const
{
    // Device units to a millimetre, from the width alone: a PNG 2480 wide gives about 11.8, and so
    // about 20.7 pixels to a staff space.
    const double mm = pageSize.width() / PageWidth;
    const double scale = mm * SpaceSize;
    const int pages = pageCount();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::black);

    const double top = TopMargin * mm;

    const int first = firstSystemOf(page);
    // The last page may be only partly filled, so the end is cut at the number of systems.
    const int end = std::min(m_engraving.systemCount(),
                             first + (page == 0 ? m_firstPageSystems : m_pageSystems));
    PaintOptions options;
    options.scale = scale;
    // Read from the paint engine, so that callers need not say which format they paint. Snapping
    // stays off and no note is marked as sounding, as PaintOptions has them by default.
    options.outlines = painter.paintEngine() && painter.paintEngine()->type() == QPaintEngine::SVG;
    for (int index = first; index < end; ++index) {
        const System system = m_engraving.system(index);
        // The first page uses the engraving's own positions, which hold any room for the name;
        // later pages start again from the top at an even distance.
        const double y = page == 0 ? m_engraving.systemTop(index)
                                   : Sizes::TopRoom + (index - first) * Sizes::SystemDistance;
        painter.save();
        // PaintSystem draws from the painter's origin, so the origin is moved to the top left of
        // this system's staff; the save and restore around it keep the moves from adding up.
        painter.translate(SideMargin * mm + system.left * scale, top + y * scale);
        PaintSystem(painter, system, m_name, options);
        painter.restore();
    }

    if (pages > 1) {
        painter.setFont(TextFont(FooterSize * mm));
        // Starts at 297 - 12 - 5.25 = 279.75 mm, below the 277 mm where the systems' room ends
        // once FooterRoom is taken off.
        painter.drawText(QRectF(0, (PageHeight - BottomMargin - FooterSize * 1.5) * mm,
                                pageSize.width(), FooterSize * 2 * mm),
                         Qt::AlignHCenter | Qt::AlignTop,
                         QStringLiteral("%1 / %2").arg(page + 1).arg(pages));
    }
    painter.restore();
}

// The type follows from the extension in either case of letters; no extension, or one not in the
// table, gives nullopt.
std::optional<SheetType> SheetTypeOf(const std::string &path)
{
    static const std::pair<const char *, SheetType> Extensions[] = {
        {"pdf", SheetType::pdf},
        {"svg", SheetType::svg},
        {"png", SheetType::png},
    };
    const std::optional<std::string> extension = API::LowerCaseExtension(path);
    if (!extension)
        return std::nullopt;
    for (const auto &[name, type] : Extensions) {
        if (*extension == name)
            return type;
    }
    return std::nullopt;
}

// A PDF holds all its pages in one file and keeps path as it is, as does a single page of any
// type. Otherwise each page gets a number from 1 before the extension: score.png with two pages
// becomes score-1.png and score-2.png. path must then contain a dot, since substr throws when
// rfind finds none.
std::vector<std::string> SheetFileNames(const std::string &path, SheetType type, int pageCount)
{
    if (type == SheetType::pdf || pageCount <= 1)
        return {path};
    const std::size_t dot = path.rfind('.');
    const std::string stem = path.substr(0, dot);
    const std::string extension = path.substr(dot);
    std::vector<std::string> names;
    for (int page = 1; page <= pageCount; ++page)
        names.push_back(stem + "-" + std::to_string(page) + extension);
    return names;
}

namespace {

QByteArray PdfOf(const Sheet &sheet)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // In a block of its own: the painter, declared last, is destroyed first and completes the
        // document, so bytes is whole before it is returned.
        QPdfWriter pdf(&buffer);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setResolution(1200);
        pdf.setTitle(sheet.instrument());
        pdf.setCreator(QStringLiteral("Pirolune"));
        QPainter painter(&pdf);
        // With the margins at 0, the writer's width and height are those of the whole paper, as
        // paintPage expects.
        const QSizeF size(pdf.width(), pdf.height());
        for (int page = 0; page < sheet.pageCount(); ++page) {
            if (page > 0)
                pdf.newPage();
            sheet.paintPage(painter, page, size);
        }
    }
    return bytes;
}

QByteArray SvgOf(const Sheet &sheet, int page)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    // 254 dots to the inch are 10 to the millimetre, so SvgSize comes out as 210 by 297 mm.
    svg.setResolution(254);
    svg.setSize(SvgSize);
    svg.setViewBox(QRect(QPoint(0, 0), SvgSize));
    svg.setTitle(sheet.instrument());
    svg.setDescription(QStringLiteral("%1 / %2").arg(page + 1).arg(sheet.pageCount()));
    QPainter painter(&svg);
    painter.fillRect(QRect(QPoint(0, 0), SvgSize), Qt::white);
    sheet.paintPage(painter, page, QSizeF(SvgSize));
    // The generator writes its document when painting ends, so this must come before bytes is
    // returned.
    painter.end();
    return bytes;
}

QByteArray PngOf(const Sheet &sheet, int page)
{
    QImage image(PngSize, QImage::Format_RGB32);
    image.setDotsPerMeterX(PngDotsPerMetre);
    image.setDotsPerMeterY(PngDotsPerMetre);
    image.fill(Qt::white);
    {
        // The block ends the painter before the image is converted.
        QPainter painter(&image);
        sheet.paintPage(painter, page, QSizeF(PngSize));
    }
    // Black on white: grey levels say all of it, in a third of the bytes.
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    grey.setDotsPerMeterX(PngDotsPerMetre);
    grey.setDotsPerMeterY(PngDotsPerMetre);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(grey);
    return bytes;
}

// A view, not a copy: bytes must stay alive and unchanged while the span is in use.
std::span<const std::uint8_t> BytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

SheetOutcome Failed(const std::string &path, const char *what, const std::string &reason)
{
    SheetOutcome outcome;
    outcome.why = path + ": " + what;
    outcome.reason = reason;
    return outcome;
}

} // namespace

SheetOutcome WriteSheet(const std::string &path, SheetType type, const Melody &melody)
{
    QString fontProblem;
    // Checked first, because PaintSystem draws nothing without the fonts and the pages would come
    // out without music.
    if (!LoadFonts(&fontProblem)) {
        SheetOutcome outcome;
        outcome.why = fontProblem.toStdString();
        return outcome;
    }
    const Sheet sheet(melody);
    const std::vector<std::string> names = SheetFileNames(path, type, sheet.pageCount());

    // Every file is created before any page is painted, so that a name that cannot be
    // written is refused at once; the pages go in place only when all are whole, and then
    // all of them or none. Only the name given may be a link, as it is for any other file:
    // the names of the further pages are replaced without the user having named them.
    std::vector<std::unique_ptr<API::OutputFile>> files;
    for (std::size_t page = 0; page < names.size(); ++page) {
        auto file = std::make_unique<API::OutputFile>();
        // Numbered names are longer than path and never equal it, so a link is followed only when
        // the sheet is a single file.
        const auto links = names[page] == path ? API::LinkAtName::follow : API::LinkAtName::refuse;
        if (!file->create(names[page], links))
            return Failed(names[page], "楽譜ファイルを作成できません。", file->errorText());
        files.push_back(std::move(file));
    }
    for (std::size_t page = 0; page < names.size(); ++page) {
        const QByteArray bytes = type == SheetType::pdf   ? PdfOf(sheet)
                                 : type == SheetType::svg ? SvgOf(sheet, static_cast<int>(page))
                                                          : PngOf(sheet, static_cast<int>(page));
        // An empty array means that the page could not be produced, and counts as a failure like a
        // refused write.
        if (bytes.isEmpty() || !files[page]->write(BytesOf(bytes)))
            return Failed(names[page], "楽譜ファイルを書き込めません。", files[page]->errorText());
    }
    std::vector<API::OutputFile *> set;
    for (const auto &file : files)
        set.push_back(file.get());
    // A result below the size of the set is the index of the file that failed; it picks both the
    // name and the error text.
    if (const std::size_t failed = API::OutputFile::commitAll(set); failed < set.size())
        return Failed(names[failed], "楽譜ファイルを書き込めません。", set[failed]->errorText());
    SheetOutcome outcome;
    outcome.written = true;
    outcome.files = names;
    return outcome;
}

bool PrintScore(QPrinter &printer, const Melody &melody)
{
    if (!LoadFonts())
        return false;
    const Sheet sheet(melody);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    // Makes the painter's origin the corner of the paper instead of the printable area, to match
    // the paperRect size given to paintPage.
    printer.setFullPage(true);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    printer.setDocName(sheet.instrument());
    int first = 0;
    int last = sheet.pageCount() - 1;
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        // The dialog counts pages from 1, the sheet from 0. Clamping keeps the range inside the
        // sheet and in order: pages 2 to 9 of a sheet of 3 become 1 to 2, and an end before the
        // start prints the start page alone.
        first = std::clamp(printer.fromPage() - 1, 0, last);
        last = std::clamp(printer.toPage() - 1, first, last);
    }
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const QSizeF size = printer.paperRect(QPrinter::DevicePixel).size();
    for (int page = first; page <= last; ++page) {
        // begin has already opened the first page, so a new one is asked for only between pages.
        if (page > first)
            printer.newPage();
        sheet.paintPage(painter, page, size);
    }
    return painter.end();
}

} // namespace Score
