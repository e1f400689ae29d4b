#pragma once

// Ink for an engraving: the fonts the score is drawn with, and a painter that puts one system
// on any QPainter (a widget, a printer, a PDF, an SVG or an image) at a given scale.

#include "Engraving.h"

#include <QColor>
#include <QRawFont>
#include <QString>

class QPainter;

namespace Score {

// The mark of the sounding note in both windows: a colour of its own, so that it never
// passes for the selection.
inline const QColor SoundingColour(255, 214, 102);

// The music font (Noto Music), the digits' face and the part name's face (Noto Serif), read
// from their files and kept for the score alone: the application's own fonts stay as they
// are. Loaded once, on first use, from the thread that paints.
struct Fonts {
    QRawFont music; // at 100 pixels to the em; the painter sizes copies of it
    QRawFont digits;
    QString nameFamily;
};

// The fonts, or null when a file is missing or unreadable; why then says so, in Japanese.
const Fonts *LoadFonts(QString *why = nullptr);

// The part name's width in staff spaces at Sizes::NameEm; 0 when the fonts are missing.
double NameWidth(const QString &name);

// The name of GM program as a score prints it, with spaces between its words.
QString PrintedName(int program);

struct PaintOptions {
    double scale = 8;      // device pixels to a staff space
    int sounding = -1;     // the note marked in SoundingColour, -1 for none
    bool outlines = false; // glyphs as filled outlines instead of text (for SVG)
    // Thin strokes on whole pixels, for a screen; the painter's origin must then be on a
    // pixel too.
    bool snap = false;
    QColor ink = Qt::black;
};

// Paints system with its staff's top left at the painter's origin (the part name, if any,
// extends left of it or above it). Nothing is drawn when the fonts are missing.
void PaintSystem(QPainter &painter, const System &system, const QString &name,
                 const PaintOptions &options);

} // namespace Score
