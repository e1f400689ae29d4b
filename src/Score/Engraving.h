#pragma once

// The notation set on staves: where every line, glyph, stem and beam of each system goes, in
// staff spaces, so that the screen, the printer and every file draw the very same picture.
// Plain C++: the Qt side only scales it and puts ink where it says.
//
// Every bar of a melody holds the same number of notes, so every full bar is as wide as any
// other and the bars of system i follow from i alone. Laying out a system, or finding the
// system of a note, costs what one system holds, at the 10001st note as at the first.
//
// Coordinates: x to the right, y down; in a system, y = 0 is its top staff line and y = 4 its
// bottom one, x = 0 where its staff begins.

#include "Notation.h"

#include <array>
#include <optional>
#include <vector>

namespace Score {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point &) const = default;
};

struct Box {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// The glyphs the music font draws, by their code points, and the digits of the time
// signature, which the music font lacks and a serif face draws.
namespace Glyphs {
inline constexpr char32_t GClef = 0x1D11E;
inline constexpr char32_t BlackHead = 0x1D158;
inline constexpr char32_t VoidHead = 0x1D157;
inline constexpr char32_t WholeNote = 0x1D15D;
inline constexpr char32_t WholeRest = 0x1D13B;
inline constexpr char32_t HalfRest = 0x1D13C;
inline constexpr char32_t QuarterRest = 0x1D13D;
inline constexpr char32_t EighthRest = 0x1D13E;
inline constexpr char32_t SixteenthRest = 0x1D13F;
inline constexpr char32_t Flag1 = 0x1D16E; // an eighth's flag, for a stem up
inline constexpr char32_t Flag2 = 0x1D16F; // a sixteenth's
} // namespace Glyphs

enum class Face { music, digits };

// The music font's em is four staff spaces, as its staff-line glyphs are four spaces high.
inline constexpr double MusicEm = 4.0;
// The digits of 4/4 stand two spaces high each.
inline constexpr double DigitEm = 2.8;

struct Glyph {
    char32_t codePoint = 0;
    Face face = Face::music;
    Point origin;          // where the glyph's own origin (on its baseline) goes
    bool mirrored = false; // turned upside down about the origin: a flag on a stem down
    int note = -1;         // the note it belongs to, -1 for none
};

enum class LineKind { staff, ledger, stem, bar };

// A straight stroke of the given thickness, centred on the segment from a to b, with flat
// ends at a and b.
struct Line {
    LineKind kind = LineKind::staff;
    Point a;
    Point b;
    double thickness = 0;
    int note = -1;
};

// A beam: a parallelogram with two vertical sides (at the first and last stem), its
// corners in order around it.
struct BeamShape {
    std::array<Point, 4> corners;
    int firstNote = -1;
    int lastNote = -1;
    int level = 1; // 1 for the eighths' beam, 2 for the sixteenths'
};

// Where a note stands, for the playback mark and for scrolling to it.
struct NotePlace {
    int note = -1;
    Point head; // the head's left edge, on its line or space
    Box box;    // head, stem and flag
};

// The instrument's name, before the first system: left of it, vertically centred on the
// staff, or above it when the line is too narrow for it to stand beside.
struct PartName {
    bool above = false;
    Point origin; // left end of its baseline, in the first system's coordinates
};

struct System {
    int index = 0;
    int firstMeasure = 0;
    int measureCount = 0;
    int firstNote = 0;
    int noteCount = 0;
    double left = 0;  // where its staff begins on the line
    double top = 0;   // its top staff line, from the top of the whole score
    double width = 0; // its staff's length
    std::optional<PartName> name;
    std::vector<Line> lines;
    std::vector<Glyph> glyphs;
    std::vector<BeamShape> beams;
    std::vector<NotePlace> notes;
};

// Sizes an engraver would accept beside the usual anchors (Gould; LilyPond's and MuseScore's
// defaults), in staff spaces.
namespace Sizes {
inline constexpr double HeadWidth = 1.188;  // the music font's black and void heads
inline constexpr double WholeWidth = 1.656; // its whole note
inline constexpr double StemLength = 3.5;
inline constexpr double StemThickness = 0.13;
inline constexpr double StaffLineThickness = 0.11;
inline constexpr double LedgerThickness = 0.16;
inline constexpr double LedgerOverhang = 0.3; // on each side of the head
inline constexpr double BeamThickness = 0.5;
inline constexpr double BeamGap = 0.25;
inline constexpr double ThinBar = 0.16;
inline constexpr double ThickBar = 0.5;
inline constexpr double FinalBarGap = 0.4;
// From the top staff line of one system to that of the next: room for the stems, the
// ledger line and the clef between them.
inline constexpr double SystemDistance = 11.0;
// Above the first staff line of the first system, and below the last one.
inline constexpr double TopRoom = 3.0;
inline constexpr double BottomRoom = 3.5;
// The part name's text: its em, the room it takes above the first system when it stands
// there, and the gap between it and the staff when it stands beside.
inline constexpr double NameEm = 2.0;
inline constexpr double NameRoomAbove = 3.0;
inline constexpr double NameGap = 1.5;
} // namespace Sizes

// Room for a note of each value, from its head to the next.
double SpaceOf(Value value);

class Engraving {
public:
    // notation's notes must outlive the engraving. lineWidth is the line's width in staff
    // spaces, nameWidth the part name's, set at Sizes::NameEm (0 for no name).
    Engraving(const Notation &notation, double lineWidth, double nameWidth);

    int systemCount() const;
    System system(int index) const;
    int systemOfNote(int noteIndex) const;
    int systemOfMeasure(int measureIndex) const;
    // The top staff line of system index, from the top of the score.
    double systemTop(int index) const;
    // From the top of the score to below its last staff.
    double height() const;
    double lineWidth() const { return m_lineWidth; }
    const Notation &notation() const { return m_notation; }

private:
    struct Span {
        int first;
        int count;
    };
    Span measuresOf(int systemIndex) const;
    double headerWidth(int systemIndex) const;

    Notation m_notation;
    double m_lineWidth;
    double m_nameWidth;
    bool m_nameAbove;
    double m_barWidth; // a full bar's natural width
    int m_firstSystemBars;
    int m_otherSystemBars;
};

} // namespace Score
