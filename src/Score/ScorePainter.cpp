#include "ScorePainter.h"

#include "Vocabulary.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>

namespace Score {

namespace {

// The em at which the fonts are loaded and measured. Outlines and name widths are divided by it
// again, so its value cancels out; a large one keeps the rounding of metrics small.
constexpr double LoadedPixels = 100;

// Where fontconfig finds the face, or else where Debian's fonts-noto-core puts it.
QString FontFile(const char *family, const char *style, const char *debianFile)
{
    QString found;
    if (FcInit()) {
        FcPattern *pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
        FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8 *>(style));
        // Only the file is asked for. The null ends the argument list.
        FcObjectSet *objects = FcObjectSetBuild(FC_FILE, nullptr);
        if (FcFontSet *set = FcFontList(nullptr, pattern, objects)) {
            for (int i = 0; i < set->nfont && found.isEmpty(); ++i) {
                FcChar8 *file = nullptr;
                // The string belongs to the set, so it is decoded into a QString of our own before
                // the set is destroyed below.
                if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
                    found = QFile::decodeName(reinterpret_cast<const char *>(file));
            }
            FcFontSetDestroy(set);
        }
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
    }
    // A guess that is not checked here: the file may be absent, and Load tests for it before
    // registering it.
    if (found.isEmpty())
        found = QStringLiteral("/usr/share/fonts/truetype/noto/") + QLatin1String(debianFile);
    return found;
}

// The outcome of the one attempt to load. why is filled only when ok is false.
struct Loaded {
    Fonts fonts;
    QString why;
    bool ok = false;
};

const Loaded &Load()
{
    // The static runs this once, and a failure is kept as well: fonts installed later are not seen
    // until the program starts again.
    static const Loaded loaded = [] {
        Loaded result;
        // Registered from their files for the score alone; the application's default font
        // is left as it is. A PDF embeds only a font whose file it knows, and draws the
        // glyphs of any other one as outlines, ten times the size: hence files, not bytes.
        const auto open = [](const QString &file, QFont::Weight weight, QRawFont *raw) {
            // An id of -1, from a missing or a refused file, has no families, so family comes out
            // empty and raw stays an invalid font.
            const int id = QFile::exists(file) ? QFontDatabase::addApplicationFont(file) : -1;
            const QString family = QFontDatabase::applicationFontFamilies(id).value(0);
            if (family.isEmpty())
                return QString();
            QFont font(family);
            font.setWeight(weight);
            font.setPixelSize(static_cast<int>(LoadedPixels));
            font.setHintingPreference(QFont::PreferNoHinting);
            // Without merging, a character the face lacks is not quietly taken from some other
            // font.
            font.setStyleStrategy(QFont::NoFontMerging);
            *raw = QRawFont::fromFont(font);
            return family;
        };
        const bool music = !open(FontFile("Noto Music", "Regular", "NotoMusic-Regular.ttf"),
                                 QFont::Normal, &result.fonts.music)
                                .isEmpty();
        const bool digits = !open(FontFile("Noto Serif", "Bold", "NotoSerif-Bold.ttf"), QFont::Bold,
                                  &result.fonts.digits)
                                 .isEmpty();
        // The name is drawn from its family through QFont, so its raw font is needed only to
        // satisfy open.
        QRawFont unused;
        result.fonts.nameFamily = open(FontFile("Noto Serif", "Regular", "NotoSerif-Regular.ttf"),
                                       QFont::Normal, &unused);
        result.ok = music && digits;
        // A family name alone does not prove that Qt picked the right face, so the fonts must also
        // be valid and the music one must really hold a G clef.
        result.ok = result.ok && result.fonts.music.isValid() && result.fonts.digits.isValid() &&
                    !result.fonts.nameFamily.isEmpty() &&
                    result.fonts.music.supportsCharacter(Glyphs::GClef);
        if (!result.ok)
            result.why = QStringLiteral("楽譜を描くフォント（Noto Music と Noto Serif、パッケージ "
                                        "fonts-noto-core）が見つかりません。");
        return result;
    }();
    return loaded;
}

quint32 GlyphIndex(const QRawFont &font, char32_t codePoint)
{
    static std::map<std::pair<const void *, char32_t>, quint32> known;
    const auto key = std::make_pair(static_cast<const void *>(&font), codePoint);
    if (const auto found = known.find(key); found != known.end())
        return found->second;
    const QList<quint32> indexes = font.glyphIndexesForString(QString::fromUcs4(&codePoint, 1));
    const quint32 index = indexes.value(0);
    known.emplace(key, index);
    return index;
}

// A glyph's outline at the loaded size, read from the font once.
const QPainterPath &Outline(const QRawFont &font, quint32 index)
{
    // A std::map keeps its elements in place as it grows, so the returned reference stays good
    // while other glyphs are added. The font must keep its loaded size, since the size is not part
    // of the key.
    static std::map<std::pair<const void *, quint32>, QPainterPath> known;
    const auto key = std::make_pair(static_cast<const void *>(&font), index);
    auto found = known.find(key);
    if (found == known.end())
        found = known.emplace(key, font.pathForGlyph(index)).first;
    return found->second;
}

// The face at a pixel size, kept: each size is a font engine of its own, and the engine holds
// the rendered glyphs, so that a copy sized afresh for every paint would render every glyph
// again with FreeType. A few sizes are kept, as the zoom and the sheets' scales come and go.
const QRawFont &Sized(const QRawFont &font, double pixels)
{
    static std::map<std::pair<const void *, double>, QRawFont> known;
    const auto key = std::make_pair(static_cast<const void *>(&font), pixels);
    auto found = known.find(key);
    if (found == known.end()) {
        constexpr std::size_t KeptSizes = 16;
        if (known.size() >= KeptSizes)
            known.clear();
        QRawFont sized = font;
        sized.setPixelSize(pixels);
        found = known.emplace(key, std::move(sized)).first;
    }
    return found->second;
}

// QFont takes whole pixels and refuses a size of zero, hence the rounding and the least size of 1.
QFont NameFont(const Fonts &fonts, double pixels)
{
    QFont font(fonts.nameFamily);
    font.setPixelSize(std::max(1, qRound(pixels)));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// A bar number's glyphs as the text layout sets them, from the top left of its line, kept by
// size and number: a system's number is shaped once, not on every paint.
const QList<QGlyphRun> &NumberGlyphs(const QFont &font, int number, double *ascent)
{
    struct Shaped {
        QList<QGlyphRun> runs;
        double ascent = 0;
    };
    static std::map<std::pair<int, int>, Shaped> known;
    const auto key = std::make_pair(font.pixelSize(), number);
    auto found = known.find(key);
    if (found == known.end()) {
        constexpr std::size_t KeptNumbers = 512;
        if (known.size() >= KeptNumbers)
            known.clear();
        QTextLayout layout(QString::number(number), font);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        found = known.emplace(key, Shaped{layout.glyphRuns(), line.ascent()}).first;
    }
    *ascent = found->second.ascent;
    return found->second.runs;
}

// A thin stroke on whole pixels, at least one wide: crisp on a screen, where a staff line of
// 0.9 pixels would smear into two grey ones.
QRectF Snapped(const QRectF &rect, bool across)
{
    // Rounds the width first, then places that width around the old centre. A stroke from 20.1 to
    // 21.0 gets width 1 and starts at round(20.55 - 0.5) = 20, so it fills the pixel from 20 to
    // 21. Only the thickness is snapped; the ends of the stroke stay where they were.
    const auto snap = [](double from, double to) {
        const double width = std::max(1.0, std::round(to - from));
        const double start = std::round((from + to) / 2 - width / 2);
        return std::make_pair(start, start + width);
    };
    if (across) {
        const auto [top, bottom] = snap(rect.top(), rect.bottom());
        return QRectF(QPointF(rect.left(), top), QPointF(rect.right(), bottom));
    }
    const auto [left, right] = snap(rect.left(), rect.right());
    return QRectF(QPointF(left, rect.top()), QPointF(right, rect.bottom()));
}

// The margin is in staff spaces, like the box, and is added before scaling so that it grows with
// the score.
QRectF BoxRect(const Box &box, double scale, double margin)
{
    return QRectF(QPointF(box.left - margin, box.top - margin) * scale,
                  QPointF(box.right + margin, box.bottom + margin) * scale);
}

} // namespace

// The pointer is to static storage: it stays valid, and callers must not delete it. On success why
// is set to an empty string.
const Fonts *LoadFonts(QString *why)
{
    const Loaded &loaded = Load();
    if (why)
        *why = loaded.why;
    return loaded.ok ? &loaded.fonts : nullptr;
}

double NameWidth(const QString &name)
{
    const Fonts *fonts = LoadFonts();
    if (!fonts || name.isEmpty())
        return 0;
    // Measured at the loaded size, then turned into ems and into staff spaces: an advance of 450
    // pixels is 4.5 ems, and at 2 spaces to the em that is 9 spaces.
    const QFontMetricsF metrics(NameFont(*fonts, LoadedPixels));
    return metrics.horizontalAdvance(name) / LoadedPixels * Sizes::NameEm;
}

QString PrintedName(int program)
{
    const std::string_view name =
        InstrumentList[static_cast<std::size_t>(std::clamp(program, 0, 127))];
    return QString::fromStdString(SpacedName(name));
}

void PaintSystem(QPainter &painter, const System &system, const QString &name,
                 const PaintOptions &options)
{
    const Fonts *fonts = LoadFonts();
    if (!fonts)
        return;
    const double scale = options.scale;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    if (options.sounding >= 0) {
        for (const NotePlace &place : system.notes) {
            if (place.note == options.sounding) {
                painter.setBrush(SoundingColour);
                painter.drawRoundedRect(BoxRect(place.box, scale, 0.35), 0.3 * scale, 0.3 * scale);
            }
        }
    }

    // All of a system's strokes are drawn in a call for each thickness, and its glyphs of
    // each face in one run: a page of a PDF or an SVG then holds a few operations a system,
    // not a few for every stroke.
    if (options.snap) {
        // Every stroke of a staff is straight up or across: on a screen, a rectangle with
        // flat ends, its edges on whole pixels.
        QList<QRectF> strokes;
        strokes.reserve(static_cast<qsizetype>(system.lines.size()));
        for (const Line &line : system.lines) {
            const double half = line.thickness / 2;
            const bool across = line.a.y == line.b.y;
            const QPointF from = across ? QPointF(line.a.x, line.a.y - half)
                                        : QPointF(line.a.x - half, std::min(line.a.y, line.b.y));
            const QPointF to = across ? QPointF(line.b.x, line.b.y + half)
                                      : QPointF(line.b.x + half, std::max(line.a.y, line.b.y));
            strokes.append(Snapped(QRectF(from * scale, to * scale), across));
        }
        painter.setBrush(options.ink);
        painter.drawRects(strokes);
    } else {
        // Elsewhere stroked lines, as engravers write them: a PDF viewer aligns a stroke to
        // its pixels, where it would smear a thin filled box over two grey rows.
        std::map<double, QList<QLineF>> byThickness;
        for (const Line &line : system.lines)
            byThickness[line.thickness].append(
                QLineF(QPointF(line.a.x, line.a.y) * scale, QPointF(line.b.x, line.b.y) * scale));
        for (const auto &[thickness, lines] : byThickness) {
            painter.setPen(QPen(options.ink, thickness * scale, Qt::SolidLine, Qt::FlatCap));
            painter.drawLines(lines);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(options.ink);
    }
    for (const BeamShape &beam : system.beams) {
        QPolygonF polygon;
        for (const Point &corner : beam.corners)
            polygon << QPointF(corner.x, corner.y) * scale;
        painter.drawPolygon(polygon);
    }

    std::array<QList<quint32>, 2> indexes;
    std::array<QList<QPointF>, 2> positions;
    QPainterPath outlines;
    for (const Glyph &glyph : system.glyphs) {
        const std::size_t face = glyph.face == Face::music ? 0 : 1;
        const QRawFont &font = face == 0 ? fonts->music : fonts->digits;
        const quint32 index = GlyphIndex(font, glyph.codePoint);
        const QPointF origin = QPointF(glyph.origin.x, glyph.origin.y) * scale;
        if (options.outlines || glyph.mirrored) {
            // An outline scales exactly, and turns upside down for a flag on a stem down.
            const double size = (face == 0 ? MusicEm : DigitEm) * scale / LoadedPixels;
            QTransform place;
            place.translate(origin.x(), origin.y());
            place.scale(size, glyph.mirrored ? -size : size);
            outlines.addPath(place.map(Outline(font, index)));
            continue;
        }
        indexes[face].append(index);
        positions[face].append(origin);
    }
    if (!outlines.isEmpty())
        painter.fillPath(outlines, options.ink);
    painter.setPen(options.ink);
    for (std::size_t face = 0; face < 2; ++face) {
        if (indexes[face].isEmpty())
            continue;
        QGlyphRun run;
        run.setRawFont(Sized(face == 0 ? fonts->music : fonts->digits,
                             (face == 0 ? MusicEm : DigitEm) * scale));
        run.setGlyphIndexes(indexes[face]);
        run.setPositions(positions[face]);
        painter.drawGlyphRun(QPointF(0, 0), run);
    }

    if (system.name && !name.isEmpty()) {
        painter.setPen(options.ink);
        painter.setFont(NameFont(*fonts, Sizes::NameEm * scale));
        painter.drawText(QPointF(system.name->origin.x, system.name->origin.y) * scale, name);
    }
    // As text, in the sheets too, so that a reader can search for a bar.
    if (system.barNumber) {
        painter.setPen(options.ink);
        const QFont font = NameFont(*fonts, Sizes::BarNumberEm * scale);
        const QPointF origin =
            QPointF(system.barNumber->origin.x, system.barNumber->origin.y) * scale;
        if (options.snap) {
            // On a screen the same glyphs at the same places, without shaping them again.
            double ascent = 0;
            for (const QGlyphRun &run : NumberGlyphs(font, system.barNumber->number, &ascent))
                painter.drawGlyphRun(origin - QPointF(0, ascent), run);
        } else {
            painter.setFont(font);
            painter.drawText(origin, QString::number(system.barNumber->number));
        }
    }
    painter.restore();
}

} // namespace Score
