// The score view as the score window shows it: what a screen reader hears, the sounding
// note marked and kept in view, zoom, wrapping to the width, and repainting only what a
// change touched.
#include "ScorePainter.h"
#include "ScoreView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPaintEvent>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

namespace {

std::vector<std::uint8_t> ScaleNotes(int count)
{
    static const std::uint8_t Scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
    std::vector<std::uint8_t> notes;
    for (int i = 0; i < count; ++i)
        notes.push_back(Scale[(i * 3) % 8]);
    return notes;
}

// Gathers what the viewport is asked to paint.
class PaintSpy : public QObject {
public:
    // The filter sees the widget's events before the widget does. Paints from before the spy was
    // made are not in the region.
    explicit PaintSpy(QWidget *widget) { widget->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        // Returning false passes the event on, so the widget still paints as usual.
        return false;
    }
};

// The whole rectangle must lie within the viewport, in the viewport's coordinates; a note partly
// scrolled off doesn't count.
bool Shows(const ScoreView &view, const QRect &rect)
{
    return !rect.isEmpty() && view.viewport()->rect().contains(rect);
}

// Counts only pixels of exactly the marking colour, so blended edge pixels are left out and an
// unmarked picture gives 0.
int Marked(const QImage &image, const QRect &rect)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += image.pixelColor(x, y) == Score::SoundingColour;
    }
    return count;
}

// A view on screen at a known size. Waiting for exposure matters because scroll ranges and paint
// events depend on a window that is really shown.
struct Shown {
    Shown()
    {
        view.resize(600, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
    ScoreView view;
};

} // namespace

class ScoreViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void describedForAScreenReader_data();
    void describedForAScreenReader();
    void soundingNoteMarkedAndKeptInView();
    void showNoteScrollsToIt();
    void aKeyRepaintsOnlyTheLastSystem();
    void keptPicturesShowWhatAFreshViewPaints();
    void zoomAndWidthRewrap();
    void staffLinesOnWholePixels();
    void digitsBoldAndUpright();
    void digitsUprightWhateverFaceIsListedFirst();
};

void ScoreViewTest::initTestCase()
{
    QString why;
    QVERIFY2(Score::LoadFonts(&why), qPrintable(why));
}

void ScoreViewTest::describedForAScreenReader_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("notes");
    QTest::addColumn<QString>("description");

    // The text gives the note length, the number of notes and the number of bars. A bar holds 64
    // ticks and a started bar counts: 17 notes of 4 ticks make 68, so two bars, and 5 of 32 make
    // 160, so three.
    QTest::newRow("empty") << 16 << 0 << "4分音符、音符0個、0小節";
    QTest::newRow("sixteenths") << 4 << 17 << "16分音符、音符17個、2小節";
    QTest::newRow("eighths") << 8 << 5 << "8分音符、音符5個、1小節";
    QTest::newRow("halves") << 32 << 5 << "2分音符、音符5個、3小節";
    QTest::newRow("wholes") << 64 << 4 << "全音符、音符4個、4小節";
}

void ScoreViewTest::describedForAScreenReader()
{
    QFETCH(int, ticks);
    QFETCH(int, notes);
    QFETCH(QString, description);
    ScoreView view;
    view.setMelody(Melody{ScaleNotes(notes), static_cast<std::uint8_t>(ticks), 0});
    QCOMPARE(view.accessibleName(), QStringLiteral("楽譜"));
    QCOMPARE(view.accessibleDescription(), description);
}

void ScoreViewTest::soundingNoteMarkedAndKeptInView()
{
    Shown shown;
    ScoreView &view = shown.view;
    const auto notes = ScaleNotes(2000);
    view.setMelody(Melody{notes, 16, 0});
    QCOMPARE(view.verticalScrollBar()->value(), 0);

    for (const int note : {1500, 3, 1999}) {
        view.setSounding(note);
        QCOMPARE(view.sounding(), note);
        const QRect rect = view.noteRect(note);
        QVERIFY2(Shows(view, rect), qPrintable(QStringLiteral("note %1").arg(note)));
        const QImage picture = view.viewport()->grab().toImage();
        QVERIFY(Marked(picture, rect.adjusted(-3, -3, 3, 3)) > 10);
    }
    view.setSounding(-1);
    const QImage none = view.viewport()->grab().toImage();
    QCOMPARE(Marked(none, none.rect()), 0);
    // A note taken back while it sounds is no longer there to mark.
    view.setSounding(1999);
    view.setMelody(Melody{{notes.begin(), notes.begin() + 1000}, 16, 0});
    QCOMPARE(view.sounding(), -1);
}

void ScoreViewTest::showNoteScrollsToIt()
{
    Shown shown;
    ScoreView &view = shown.view;
    view.setMelody(Melody{ScaleNotes(10001), 8, 5});
    for (const int note : {10000, 0, 5000}) {
        view.showNote(note);
        QVERIFY2(Shows(view, view.noteRect(note)), qPrintable(QString::number(note)));
        QCOMPARE(view.sounding(), -1);
    }
}

void ScoreViewTest::aKeyRepaintsOnlyTheLastSystem()
{
    Shown shown;
    ScoreView &view = shown.view;
    // The last bar has room for one more note: the key adds no system.
    auto notes = ScaleNotes(9999);
    view.setMelody(Melody{notes, 16, 0});
    view.showNote(9998);
    QApplication::processEvents();
    const int last = view.engraving().systemOfNote(9998);
    QCOMPARE(last, view.engraving().systemCount() - 1);
    const int scrolled = view.verticalScrollBar()->value();
    // Systems above it are in view, to be left alone.
    QVERIFY(view.engraving().systemTop(last - 1) * view.scale() > scrolled);

    PaintSpy spy(view.viewport());
    notes.push_back(72);
    view.setMelody(Melody{notes, 16, 0});
    view.showNote(9999);
    QApplication::processEvents();
    QCOMPARE(view.verticalScrollBar()->value(), scrolled);
    QVERIFY(!spy.painted.isEmpty());
    // Nothing above the last system's room (its bar number's, four and a half spaces high) was
    // painted again.
    const double top =
        (view.engraving().systemTop(last) - 4.5) * view.scale() - view.verticalScrollBar()->value();
    QVERIFY2(spy.painted.boundingRect().top() >= static_cast<int>(top) - 1,
             qPrintable(QStringLiteral("%1 < %2").arg(spy.painted.boundingRect().top()).arg(top)));

    // A new length changes every bar: all is painted anew.
    spy.painted = QRegion();
    view.setMelody(Melody{notes, 8, 0});
    QApplication::processEvents();
    QCOMPARE(spy.painted.boundingRect(), view.viewport()->rect());
}

// What the view's window shows now: the pictures it put back and the ones it painted anew.
QImage OnScreen(ScoreView &view)
{
    QApplication::processEvents();
    QWidget *viewport = view.viewport();
    const QPoint at = viewport->mapTo(view.window(), QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(view.window()->windowHandle()->winId(), at.x(), at.y(), viewport->width(),
                     viewport->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void ScoreViewTest::keptPicturesShowWhatAFreshViewPaints()
{
    // The view keeps each system's picture with what it shows and puts it back while that
    // stays. After each change below, what its window shows must be what a new view of the
    // same melody, marks, zoom and place paints from nothing: a picture put back that no
    // longer fits shows as a difference.
    Shown shown;
    ScoreView &view = shown.view;
    const std::vector<std::uint8_t> notes = ScaleNotes(400);
    std::vector<std::uint8_t> inserted = notes;
    inserted.insert(inserted.begin(), 72);
    std::vector<std::uint8_t> replaced = notes;
    replaced[30] = 60;
    Melody melody{notes, 16, 0};
    int zoomSteps = 0;
    const auto check = [&](const char *step) {
        const QImage shown = OnScreen(view);
        ScoreView fresh;
        fresh.resize(view.size());
        fresh.setMelody(melody);
        for (int i = 0; i < zoomSteps; ++i)
            fresh.zoomIn();
        fresh.setSelection(view.selection());
        fresh.setSounding(view.sounding());
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        fresh.verticalScrollBar()->setValue(view.verticalScrollBar()->value());
        QCOMPARE(fresh.verticalScrollBar()->value(), view.verticalScrollBar()->value());
        QVERIFY2(OnScreen(fresh) == shown, step);
    };
    const auto show = [&](const std::vector<std::uint8_t> &next, std::uint8_t ticks = 16) {
        melody = Melody{next, ticks, 0};
        view.setMelody(melody);
    };
    // The caret stands among the notes, where it is drawn whether the window is active or not.
    view.setSelection(Selection::at(1));
    show(notes);
    check("first");
    show(inserted);
    check("a note before the first");
    show(notes);
    check("taken back");
    show(inserted);
    check("again");
    view.setSounding(5);
    check("sounding");
    view.setSounding(-1);
    check("sounding no more");
    view.setSelection(Selection{2, 9});
    check("notes selected");
    view.setSelection(Selection::at(5));
    check("none selected");
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2 + 3);
    check("scrolled");
    show(replaced);
    check("a note replaced out of view");
    view.verticalScrollBar()->setValue(0);
    check("scrolled back");
    view.zoomIn();
    ++zoomSteps;
    check("zoomed");
    show(replaced, 8);
    check("another length");
}

void ScoreViewTest::zoomAndWidthRewrap()
{
    Shown shown;
    ScoreView &view = shown.view;
    view.setMelody(Melody{ScaleNotes(200), 16, 0});
    const double scale = view.scale();
    const int systems = view.engraving().systemCount();

    view.zoomIn();
    QCOMPARE(view.scale(), scale * 1.25);
    QVERIFY(view.engraving().systemCount() > systems);
    view.zoomOut();
    view.zoomOut();
    QCOMPARE(view.scale(), scale / 1.25);
    view.resetZoom();
    QCOMPARE(view.scale(), scale);

    // Ctrl+wheel zooms, a plain wheel scrolls.
    const QPointF at(100, 100);
    QWheelEvent up(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &up);
    QCOMPARE(view.scale(), scale * 1.25);
    QWheelEvent down(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &down);
    QCOMPARE(view.scale(), scale * 1.25);
    QVERIFY(view.verticalScrollBar()->value() > 0);
    view.resetZoom();

    // A narrower view wraps to more systems.
    view.resize(300, 400);
    QApplication::processEvents();
    QVERIFY(view.engraving().systemCount() > systems);
    QVERIFY(view.engraving().lineWidth() < 300 / scale);
}

void ScoreViewTest::staffLinesOnWholePixels()
{
    // At each zoom, each staff line is whole rows of ink: an antialiased line between two
    // rows would be grey on both.
    Shown shown;
    ScoreView &view = shown.view;
    view.setMelody(Melody{});
    for (int zoom = 0; zoom < 3; ++zoom) {
        QApplication::processEvents();
        const QImage picture = view.viewport()->grab().toImage();
        const int x = picture.width() / 2; // clear of the clef and the time
        int lines = 0;
        bool inLine = false;
        for (int y = 0; y < picture.height(); ++y) {
            const QColor colour = picture.pixelColor(x, y);
            QVERIFY2(
                colour == Qt::white || colour == Qt::black,
                qPrintable(
                    QStringLiteral("zoom %1, row %2: %3").arg(zoom).arg(y).arg(colour.name())));
            lines += colour == Qt::black && !inLine;
            inLine = colour == Qt::black;
        }
        QCOMPARE(lines, 5);
        view.zoomIn();
    }
}

void ScoreViewTest::digitsBoldAndUpright()
{
    const Score::Fonts *fonts = Score::LoadFonts();
    QVERIFY(fonts);
    QCOMPARE(fonts->digits.familyName(), QStringLiteral("Noto Serif"));
    QCOMPARE(fonts->digits.style(), QFont::StyleNormal);
    QCOMPARE(fonts->digits.weight(), int(QFont::Bold));
}

void ScoreViewTest::digitsUprightWhateverFaceIsListedFirst()
{
    // Fontconfig lists faces in no order we choose: here it knows Noto Serif's italics only,
    // so that a face taken whatever its style would be one of them. Fontconfig reads its
    // configuration once in a process, hence a process of its own.
    const QString noto = QStringLiteral("/usr/share/fonts/truetype/noto/");
    const QStringList italics{QStringLiteral("NotoSerif-Italic.ttf"),
                              QStringLiteral("NotoSerif-BoldItalic.ttf")};
    for (const QString &file : italics) {
        if (!QFile::exists(noto + file))
            QSKIP(qPrintable(QStringLiteral("no %1 to list first").arg(noto + file)));
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("fonts")));
    for (const QString &file : italics)
        QVERIFY(QFile::link(noto + file, dir.filePath(QStringLiteral("fonts/") + file)));
    QFile config(dir.filePath(QStringLiteral("fonts.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(
        QStringLiteral("<?xml version=\"1.0\"?>\n"
                       "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                       "<fontconfig><dir>%1</dir><cachedir>%2</cachedir></fontconfig>\n")
            .arg(dir.filePath(QStringLiteral("fonts")), dir.filePath(QStringLiteral("cache")))
            .toUtf8());
    config.close();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FONTCONFIG_FILE"), config.fileName());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("digitsBoldAndUpright")});
    QVERIFY(child.waitForFinished(60000));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             child.readAll().constData());
}

QTEST_MAIN(ScoreViewTest)
#include "score_view_test.moc"
