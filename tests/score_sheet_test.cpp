// The score's sheets as files: PDF, SVG and PNG pages, their names, and what a failing write
// leaves. Painted offscreen; the PDFs are read back with Poppler, which is not ours.
#include "ScorePainter.h"
#include "ScoreSheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Score;

namespace {

// The eight notes repeat from the start as often as count asks: 17 notes end on 60 again. A count
// of 0 gives an empty melody.
std::vector<std::uint8_t> ScaleNotes(int count)
{
    static const std::uint8_t Scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
    std::vector<std::uint8_t> notes;
    for (int i = 0; i < count; ++i)
        notes.push_back(Scale[i % 8]);
    return notes;
}

// The fewest notes, in steps of a bar's worth, that the sheet sets on at least pages pages.
int NotesForPages(int pages)
{
    int notes = 4;
    // Each round lays the whole melody out again, so the step grows from 4 to 100 once 400 notes
    // are reached. Above 400 the count returned can therefore exceed what a step of 4 would find,
    // by up to 96 notes.
    while (Sheet(Melody{ScaleNotes(notes), 16, 0}).pageCount() < pages)
        notes += notes < 400 ? 4 : 100;
    return notes;
}

// Sorted by name, so that two listings, or a listing and a sorted list of expected names, compare
// directly.
QStringList Entries(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

// A program that can't be started, runs longer than a minute or exits with an error yields a text
// naming it instead of its output, so the failure shows in the message of the check that follows.
QString Run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("(%1 failed)").arg(program);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A file that can't be opened yields "(none)", which keeps it apart from an empty file.
QByteArray Contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// SheetTypeOf aside, the paths handed to WriteSheet go through here, and so do those compared with
// what it returns, so both sides hold the same bytes.
std::string Native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Enough quarter notes for a sheet of more than one page.
constexpr int ManyNotes = 700;

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the test of the same name. Tests that write files each make a temporary directory of
// their own, once for every row, so no row sees another's files. The expected page count comes
// from laying out the same melody with Sheet, not from a fixed number, so the tests bear small
// changes of layout.
class ScoreSheetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void typeOfName_data();
    void typeOfName();
    void pagesAndTheirNames();
    void pdfHoldsEveryPage();
    void printingIsWhatThePdfHolds();
    void svgAndPngOneFileAPage_data();
    void svgAndPngOneFileAPage();
    void failingWriteLeavesNothing_data();
    void failingWriteLeavesNothing();
    void theNameGivenMayBeALink();
};

// When this fails Qt Test runs none of the tests, and the message gives the reason LoadFonts
// reported.
void ScoreSheetTest::initTestCase()
{
    QString why;
    QVERIFY2(LoadFonts(&why), qPrintable(why));
}

void ScoreSheetTest::typeOfName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("type"); // -1 for none

    QTest::newRow("pdf") << "score.pdf" << int(SheetType::pdf);
    QTest::newRow("any case") << "dir/Score.PdF" << int(SheetType::pdf);
    // Only what follows the last dot is the extension.
    QTest::newRow("svg") << "a.b.svg" << int(SheetType::svg);
    QTest::newRow("png") << "/tmp/x.PNG" << int(SheetType::png);
    QTest::newRow("another type") << "score.mid" << -1;
    QTest::newRow("no extension") << "score" << -1;
    // The last dot of the whole path belongs to the folder here; the file's own name has none.
    QTest::newRow("a folder's dot") << "my.png/score" << -1;
    QTest::newRow("longer") << "score.pdfx" << -1;
}

void ScoreSheetTest::typeOfName()
{
    QFETCH(QString, path);
    QFETCH(int, type);
    const auto found = SheetTypeOf(path.toStdString());
    // The type and its absence are folded into one int, so a single column can expect either.
    QCOMPARE(found ? int(*found) : -1, type);
}

void ScoreSheetTest::pagesAndTheirNames()
{
    QCOMPARE(Sheet(Melody{ScaleNotes(17), 16, 0}).pageCount(), 1);
    // A melody without notes still takes a page, so there is something to write for it.
    QCOMPARE(Sheet(Melody{{}, 16, 0}).pageCount(), 1);
    const int many = Sheet(Melody{ScaleNotes(ManyNotes), 16, 0}).pageCount();
    // The tests that block or compare page 2 depend on ManyNotes giving at least two pages.
    QVERIFY(many >= 2 && many <= 4);
    // The more notes a bar holds, the more of the page it takes.
    QVERIFY(Sheet(Melody{ScaleNotes(10001), 4, 0}).pageCount() <
            Sheet(Melody{ScaleNotes(10001), 64, 0}).pageCount());

    using Names = std::vector<std::string>;
    // A single page keeps the name as given; numbers come in only from two pages on.
    QCOMPARE(SheetFileNames("a/out.svg", SheetType::svg, 1), Names{"a/out.svg"});
    // The number goes before the extension, and the extension keeps the case it was given in.
    QCOMPARE(SheetFileNames("a/out.PNG", SheetType::png, 3),
             (Names{"a/out-1.PNG", "a/out-2.PNG", "a/out-3.PNG"}));
    // A PDF holds all its pages in one file, so three pages still make one name.
    QCOMPARE(SheetFileNames("out.pdf", SheetType::pdf, 3), Names{"out.pdf"});
}

void ScoreSheetTest::pdfHoldsEveryPage()
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("score.pdf"));
    const auto notes = ScaleNotes(ManyNotes);
    // Counted apart from the writing: the file must hold as many pages as the layout of the same
    // melody says.
    const int pages = Sheet(Melody{notes, 16, 40}).pageCount();
    const SheetOutcome outcome = WriteSheet(Native(path), SheetType::pdf, Melody{notes, 16, 40});
    QVERIFY2(outcome.written, outcome.why.c_str());
    QCOMPARE(outcome.files, std::vector<std::string>{Native(path)});
    QCOMPARE(Entries(directory.path()), QStringList{QStringLiteral("score.pdf")});

    const QString info = Run(QStringLiteral("pdfinfo"), {path});
    // The spaces are pdfinfo's own column padding. The line break after the number keeps 3 from
    // matching a count such as 30.
    QVERIFY2(info.contains(QStringLiteral("Pages:           %1\n").arg(pages)), qPrintable(info));
    QVERIFY2(info.contains(QStringLiteral("(A4)")), qPrintable(info));
    // The instrument's name heads the first page, and every page is numbered.
    const QString text = Run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    QVERIFY2(text.startsWith(QStringLiteral("Violin")), qPrintable(text.left(200)));
    // pdftotext keeps the spaces of 「1 / 3」 only as it measures them.
    QString joined = text;
    joined.remove(QLatin1Char(' '));
    // Each label must stand between white space or the ends of the text, so 1/3 is not found
    // inside 11/3 or 1/30. The form feed pdftotext puts between pages counts as white space.
    for (int page = 1; page <= pages; ++page)
        QVERIFY(joined.contains(
            QRegularExpression(QStringLiteral("(^|\\s)%1/%2(\\s|$)").arg(page).arg(pages))));
}

void ScoreSheetTest::printingIsWhatThePdfHolds()
{
    QTemporaryDir directory;
    const auto notes = ScaleNotes(ManyNotes);
    const QString sheet = directory.filePath(QStringLiteral("sheet.pdf"));
    QVERIFY(WriteSheet(Native(sheet), SheetType::pdf, Melody{notes, 8, 73}).written);
    // A printer set up otherwise (letter, landscape, margins) still prints A4 pages, whole.
    const QString printed = directory.filePath(QStringLiteral("printed.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(printed);
    printer.setPageSize(QPageSize(QPageSize::Letter));
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setPageMargins(QMarginsF(30, 30, 30, 30), QPageLayout::Millimeter);
    QVERIFY(PrintScore(printer, Melody{notes, 8, 73}));

    // Keeps the rest of the "Pages:" line and the two lines after it, where the page size must be
    // found. What comes before is cut off, as details such as the creation time may differ between
    // the two files.
    const auto info = [](const QString &path) {
        QString text = Run(QStringLiteral("pdfinfo"), {path});
        return text.section(QStringLiteral("Pages:"), 1).section(QLatin1Char('\n'), 0, 2);
    };
    // Checked on the sheet first, so that the equality below also means A4 for the printed file.
    QVERIFY2(info(sheet).contains(QStringLiteral("(A4)")), qPrintable(info(sheet)));
    QCOMPARE(info(printed), info(sheet));
    // With -layout the text keeps its place on the page, so text that has moved shows as a
    // difference too. The "-" sends it to standard output, where Run reads it.
    QCOMPARE(Run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), printed, "-"}),
             Run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), sheet, "-"}));
    // And the pictures match: page 2 drawn from each at a low resolution.
    const auto picture = [&directory](const QString &path, const QString &name) {
        // At 30 dots per inch an A4 page is only about 248 by 351 pixels, which keeps the
        // comparison below quick.
        Run(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-f"), QStringLiteral("2"),
             QStringLiteral("-l"), QStringLiteral("2"), QStringLiteral("-gray"), path,
             directory.filePath(name)});
        // pdftoppm adds the page number and an extension to the name, with as many digits as the
        // page count calls for, so the file is looked up by its beginning. No file gives a null
        // image.
        const QStringList made = QDir(directory.path()).entryList({name + QStringLiteral("*")});
        return made.isEmpty() ? QImage() : QImage(directory.filePath(made.front()));
    };
    const QImage fromSheet = picture(sheet, QStringLiteral("sheet-page"));
    const QImage fromPrinter = picture(printed, QStringLiteral("printed-page"));
    QVERIFY(!fromSheet.isNull());
    QCOMPARE(fromPrinter.size(), fromSheet.size());
    // A pixel differs when its grey is more than 64 of 255 away, which lets slight differences in
    // smoothing pass. Fewer than one pixel in 500 may differ: about 174 of some 87,000 for a page
    // of this size.
    int differ = 0;
    for (int y = 0; y < fromSheet.height(); ++y) {
        for (int x = 0; x < fromSheet.width(); ++x)
            differ += std::abs(qGray(fromSheet.pixel(x, y)) - qGray(fromPrinter.pixel(x, y))) > 64;
    }
    QVERIFY2(differ < fromSheet.width() * fromSheet.height() / 500,
             qPrintable(QString::number(differ)));
}

void ScoreSheetTest::svgAndPngOneFileAPage_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("notes");
    QTest::addColumn<QString>("name");

    QTest::newRow("svg, one page") << int(SheetType::svg) << 17 << "one.svg";
    QTest::newRow("svg, pages") << int(SheetType::svg) << ManyNotes << "many.svg";
    QTest::newRow("png, one page") << int(SheetType::png) << 17 << "one.png";
    QTest::newRow("png, pages") << int(SheetType::png) << ManyNotes << "many.png";
    // No notes, yet the checks for size and ink hold for this page as well: the empty staff has to
    // be drawn.
    QTest::newRow("png, empty melody") << int(SheetType::png) << 0 << "empty.png";
}

void ScoreSheetTest::svgAndPngOneFileAPage()
{
    QFETCH(int, type);
    QFETCH(int, notes);
    QFETCH(QString, name);
    QTemporaryDir directory;
    const auto melody = ScaleNotes(notes);
    const int pages = Sheet(Melody{melody, 16, 0}).pageCount();
    const SheetOutcome outcome =
        WriteSheet(Native(directory.filePath(name)), SheetType(type), Melody{melody, 16, 0});
    QVERIFY2(outcome.written, outcome.why.c_str());

    // With three pages, many.svg becomes many-1.svg, many-2.svg and many-3.svg. The name is split
    // at its first dot, so the names in the rows may hold only one.
    QStringList expected;
    if (pages == 1) {
        expected << name;
    } else {
        for (int page = 1; page <= pages; ++page)
            expected << QStringLiteral("%1-%2.%3")
                            .arg(name.section(QLatin1Char('.'), 0, 0))
                            .arg(page)
                            .arg(name.section(QLatin1Char('.'), 1));
    }
    QCOMPARE(static_cast<int>(outcome.files.size()), pages);
    QStringList listed = Entries(directory.path());
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    // Equality, not mere presence: a file left over from the writing would fail here.
    QCOMPARE(listed, sortedExpected);

    for (const QString &file : expected) {
        const QString path = directory.filePath(file);
        if (SheetType(type) == SheetType::svg) {
            QSvgRenderer svg(path);
            QVERIFY(svg.isValid());
            // A4 in tenths of a millimetre.
            QCOMPARE(svg.viewBox(), QRect(0, 0, 2100, 2970));
            // The glyphs are the font's outlines, so any reader draws them alike.
            QVERIFY(Contents(path).contains("<path"));
        } else {
            const QImage image(path);
            // A4 at 300 dots per inch: 210 mm / 25.4 * 300 is 2480.3 and 297 mm gives 3507.9, both
            // rounded.
            QCOMPARE(image.size(), QSize(2480, 3508));
            // The image stores whole dots per metre, 11811 for 300 per inch, which comes back as
            // 299.9994 and so needs rounding.
            QCOMPARE(qRound(image.dotsPerMeterX() * 0.0254), 300);
            QCOMPARE(qRound(image.dotsPerMeterY() * 0.0254), 300);
            // Ink on the page: staff lines at least, on white, a third of the way across (a
            // short last system stops short of the middle).
            int dark = 0;
            // A column crosses the five lines of a staff, each at least one dark pixel, hence the
            // 5 below.
            for (int y = 0; y < image.height(); ++y)
                dark += qGray(image.pixel(image.width() / 3, y)) < 128;
            QVERIFY(dark >= 5);
            // The margin must be painted white: qGray ignores alpha, so an unpainted, transparent
            // black pixel would read as 0.
            QCOMPARE(qGray(image.pixel(5, 5)), 255);
        }
    }
}

void ScoreSheetTest::failingWriteLeavesNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("notes");
    QTest::addColumn<QString>("inTheWay"); // made first, under that name
    QTest::addColumn<QString>("kind");     // of what is in the way

    const int many = ManyNotes;
    QTest::newRow("a folder named as the PDF")
        << "score.pdf" << int(SheetType::pdf) << many << "score.pdf"
        << "folder";
    // Page 1 could be written without trouble here, so this row shows that a later page's failure
    // leaves page 1 as it was too.
    QTest::newRow("a folder named as page 2")
        << "score.svg" << int(SheetType::svg) << many << "score-2.svg"
        << "folder";
    // The test puts the page count in place of %last, as it is known only once the melody is laid
    // out.
    QTest::newRow("a folder named as the last page")
        << "score.png" << int(SheetType::png) << many << "score-%last.png"
        << "folder";
    QTest::newRow("no such folder") << "missing/score.svg" << int(SheetType::svg) << many << ""
                                    << "";
    // The further pages are replaced without the user having named them: a link there is
    // not followed, even to a file of the user's own.
    QTest::newRow("a link at page 2") << "score.png" << int(SheetType::png) << many << "score-2.png"
                                      << "link";
    QTest::newRow("a link at the last page")
        << "score.svg" << int(SheetType::svg) << many << "score-%last.svg"
        << "link";
    // Opening a FIFO for writing waits until something reads from it, so a writer that simply
    // opened the name would hang rather than fail.
    QTest::newRow("a FIFO at page 2") << "score.svg" << int(SheetType::svg) << many << "score-2.svg"
                                      << "fifo";
    QTest::newRow("a FIFO named as the PDF")
        << "score.pdf" << int(SheetType::pdf) << many << "score.pdf"
        << "fifo";
    // NAME-10.svg is one byte longer than NAME-9.svg: the tenth page's name leaves no room
    // for the file written beside it, the ninth's does.
    QTest::newRow("page 10's name too long")
        << QString(248 - int(sizeof "-9.svg") + 1, 'n') + ".svg" << int(SheetType::svg)
        << NotesForPages(10) << ""
        << "";
}

// Puts the obstacle, a file for links to point at and an earlier page in place, lists the
// directory, then expects WriteSheet to fail with a reason and to leave names and contents as they
// were.
void ScoreSheetTest::failingWriteLeavesNothing()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(int, notes);
    QFETCH(QString, inTheWay);
    QFETCH(QString, kind);
    QTemporaryDir directory;
    const auto melody = ScaleNotes(notes);
    const int pages = Sheet(Melody{melody, 16, 0}).pageCount();
    // With three pages, score-%last.png becomes score-3.png.
    inTheWay.replace(QStringLiteral("%last"), QString::number(pages));
    const QString victim = directory.filePath("victim.txt");
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("victim");
    }
    const QString way = directory.filePath(inTheWay);
    if (kind == "folder")
        QVERIFY(QDir(directory.path()).mkdir(inTheWay));
    else if (kind == "link")
        QVERIFY(QFile::link(victim, way));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(Native(way).c_str(), 0644), 0);
    // A page of an earlier sheet, which must survive the failure as it was.
    const QString stem = name.section('.', 0, -2);
    // Only the last part of the stem is used, so for missing/score.svg the earlier page is
    // score-1.svg in the directory that does exist.
    const QString earlier = directory.filePath(
        QStringLiteral("%1-1.%2").arg(stem.section('/', -1), name.section('.', -1)));
    {
        QFile file(earlier);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier");
    }
    // Listed only after everything above has been made, so any difference later comes from
    // WriteSheet.
    const QStringList before = Entries(directory.path());

    const SheetOutcome outcome =
        WriteSheet(Native(directory.filePath(name)), SheetType(type), Melody{melody, 16, 0});
    QVERIFY(!outcome.written);
    QVERIFY(outcome.files.empty());
    QVERIFY(!outcome.why.empty());
    // The message has to fit on one line.
    QVERIFY2(outcome.why.find('\n') == std::string::npos, outcome.why.c_str());
    // The message must begin with the path that is blocked, which for several pages is not the
    // name the caller gave.
    if (!inTheWay.isEmpty())
        QVERIFY2(outcome.why.starts_with(Native(way) + ": "), outcome.why.c_str());
    // Only the row with the long name gets here: 242 letters and .svg make 246. Its ninth page's
    // name has 248 characters and its tenth 249, so the melody must reach ten pages for the limit
    // to be met.
    if (name.size() > 200) {
        QVERIFY(pages >= 10);
        QVERIFY2(outcome.reason.find("too long") != std::string::npos, outcome.reason.c_str());
    }
    QVERIFY(!outcome.reason.empty());
    QCOMPARE(Entries(directory.path()), before);
    QCOMPARE(Contents(earlier), QByteArray("earlier"));
    // Had a link been followed, the page would have been written over this file.
    QCOMPARE(Contents(victim), QByteArray("victim"));
}

// The name the user gave may be a link of theirs: its file is replaced and the link stays.
void ScoreSheetTest::theNameGivenMayBeALink()
{
    QTemporaryDir directory;
    QVERIFY(QDir(directory.path()).mkdir("sheets"));
    const QString real = directory.filePath("sheets/real.png");
    const QString link = directory.filePath("score.png");
    {
        QFile file(real);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier");
    }
    // Mode 0640, set explicitly so that the check below can tell whether the replaced file kept
    // its permissions.
    QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // The target is relative, so it counts from the folder the link is in, not from the directory
    // the test runs in.
    QVERIFY(QFile::link("sheets/real.png", link));

    const SheetOutcome outcome =
        WriteSheet(Native(link), SheetType::png, Melody{ScaleNotes(8), 16, 0});
    QVERIFY2(outcome.written, outcome.why.c_str());
    // Renaming a finished file onto the link's own name would have put a plain file in its place.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QImage(real).size(), QSize(2480, 3508));
    struct stat status {};
    QCOMPARE(::stat(Native(real).c_str(), &status), 0);
    // The mask drops the bits for the kind of file and leaves the permissions.
    QCOMPARE(status.st_mode & 07777, 0640u);
    // Neither the link's folder nor the target's may keep anything extra from the writing.
    QCOMPARE(Entries(directory.path()), (QStringList{"score.png", "sheets"}));
    QCOMPARE(Entries(directory.filePath("sheets")), QStringList{"real.png"});
}

// Creates the application object before the tests run, which fonts and painting need.
QTEST_MAIN(ScoreSheetTest)
#include "score_sheet_test.moc"
