#include "ScorePainter.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>

#include <fontconfig/fontconfig.h>

#include <map>
#include <memory>

namespace Score {

namespace {

constexpr double LoadedPixels = 100;

// Where fontconfig finds the face, or else where Debian's fonts-noto-core puts it.
QString FontFile(const char *family, const char *style, const char *debianFile)
{
    QString found;
    if (FcInit()) {
        FcPattern *pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
        FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8 *>(style));
        FcObjectSet *objects = FcObjectSetBuild(FC_FILE, nullptr);
        if (FcFontSet *set = FcFontList(nullptr, pattern, objects)) {
            for (int i = 0; i < set->nfont && found.isEmpty(); ++i) {
                FcChar8 *file = nullptr;
                if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
                    found = QFile::decodeName(reinterpret_cast<const char *>(file));
            }
            FcFontSetDestroy(set);
        }
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
    }
    if (found.isEmpty())
        found = QStringLiteral("/usr/share/fonts/truetype/noto/") + QLatin1String(debianFile);
    return found;
}

QByteArray Read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Loaded {
    Fonts fonts;
    QString why;
    bool ok = false;
};

const Loaded &Load()
{
    static const Loaded loaded = [] {
        Loaded result;
        const QByteArray music = Read(FontFile("Noto Music", "Regular", "NotoMusic-Regular.ttf"));
        const QByteArray digits = Read(FontFile("Noto Serif", "Bold", "NotoSerif-Bold.ttf"));
        const QByteArray name = Read(FontFile("Noto Serif", "Regular", "NotoSerif-Regular.ttf"));
        result.fonts.music = QRawFont(music, LoadedPixels);
        result.fonts.digits = QRawFont(digits, LoadedPixels);
        // Registered for the name's text alone; the application's default font is left as
        // it is.
        const int id = name.isEmpty() ? -1 : QFontDatabase::addApplicationFontFromData(name);
        result.fonts.nameFamily = QFontDatabase::applicationFontFamilies(id).value(0);
        result.ok = result.fonts.music.isValid() && result.fonts.digits.isValid() &&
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

QFont NameFont(const Fonts &fonts, double pixels)
{
    QFont font(fonts.nameFamily);
    font.setPixelSize(std::max(1, qRound(pixels)));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QRectF BoxRect(const Box &box, double scale, double margin)
{
    return QRectF(QPointF(box.left - margin, box.top - margin) * scale,
                  QPointF(box.right + margin, box.bottom + margin) * scale);
}

} // namespace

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
    const QFontMetricsF metrics(NameFont(*fonts, LoadedPixels));
    return metrics.horizontalAdvance(name) / LoadedPixels * Sizes::NameEm;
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

    painter.setBrush(options.ink);
    for (const Line &line : system.lines) {
        // Every stroke of a staff is straight up or across: a rectangle with flat ends.
        const double half = line.thickness / 2;
        const bool across = line.a.y == line.b.y;
        const QPointF from = across ? QPointF(line.a.x, line.a.y - half)
                                    : QPointF(line.a.x - half, std::min(line.a.y, line.b.y));
        const QPointF to = across ? QPointF(line.b.x, line.b.y + half)
                                  : QPointF(line.b.x + half, std::max(line.a.y, line.b.y));
        painter.drawRect(QRectF(from * scale, to * scale));
    }
    for (const BeamShape &beam : system.beams) {
        QPolygonF polygon;
        for (const Point &corner : beam.corners)
            polygon << QPointF(corner.x, corner.y) * scale;
        painter.drawPolygon(polygon);
    }

    QRawFont music = fonts->music;
    music.setPixelSize(MusicEm * scale);
    QRawFont digits = fonts->digits;
    digits.setPixelSize(DigitEm * scale);
    for (const Glyph &glyph : system.glyphs) {
        const QRawFont &font = glyph.face == Face::music ? fonts->music : fonts->digits;
        const quint32 index = GlyphIndex(font, glyph.codePoint);
        const QPointF origin = QPointF(glyph.origin.x, glyph.origin.y) * scale;
        if (options.outlines || glyph.mirrored) {
            // An outline scales exactly, and turns upside down for a flag on a stem down.
            const double em = glyph.face == Face::music ? MusicEm : DigitEm;
            const double size = em * scale / LoadedPixels;
            QTransform place;
            place.translate(origin.x(), origin.y());
            place.scale(size, glyph.mirrored ? -size : size);
            painter.fillPath(place.map(font.pathForGlyph(index)), options.ink);
            continue;
        }
        QGlyphRun run;
        run.setRawFont(glyph.face == Face::music ? music : digits);
        run.setGlyphIndexes({index});
        run.setPositions({QPointF(0, 0)});
        painter.setPen(options.ink);
        painter.drawGlyphRun(origin, run);
        painter.setPen(Qt::NoPen);
    }

    if (system.name && !name.isEmpty()) {
        painter.setPen(options.ink);
        painter.setFont(NameFont(*fonts, Sizes::NameEm * scale));
        painter.drawText(QPointF(system.name->origin.x, system.name->origin.y) * scale, name);
    }
    painter.restore();
}

} // namespace Score
