#pragma once

// The notation set on staves: where every line, glyph, stem and beam of each system goes, in
// staff spaces, so that the screen, the printer and every file draw the very same picture.
// Plain C++: the Qt side only scales it and puts ink where it says.
//
// The bars are broken into systems as a paragraph's words are into lines (Knuth and Plass):
// the breaks are chosen for the whole score at once, so that every system's spacing stays
// close to its natural spacing and to its neighbours'. Every full bar of a melody is as wide
// as any other, so the best breaks up to any bar depend on the line's width and the value
// alone, not on the notes: they are worked out once, kept, and carried on from one engraving
// to the next, so that a key costs what a bar adds, at the 10001st note as at the first.
// Laying out a system costs what it holds.
//
// Coordinates: x to the right, y down; in a system, y = 0 is its top staff line and y = 4 its
// bottom one, x = 0 where its staff begins.

#include "Notation.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// A rest block is the whole or half rest inside the staff, drawn as a short thick stroke: the
// music font has only the form with a ledger stroke, for a rest outside it.
enum class LineKind { staff, ledger, stem, bar, restBlock };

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

// The number of the system's first bar, above its start, as engravers number every system
// but the first.
struct BarNumber {
    int number = 0;
    Point origin; // left end of its baseline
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
    // What its note spaces are multiplied by: above 1 stretched to the line, below 1
    // compressed, 1 for a last system set at its natural spacing.
    double stretch = 1;
    std::optional<PartName> name;
    std::optional<BarNumber> barNumber;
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
// A bar number's em, in a small upright serif.
inline constexpr double BarNumberEm = 1.6;
// The rest blocks: a whole rest hangs from the fourth line, a half rest sits on the middle one.
inline constexpr double RestBlockWidth = 1.25;
inline constexpr double RestBlockHeight = 0.5;
} // namespace Sizes

// Room for a note of each value, from its head to the next, at natural spacing.
double SpaceOf(Value value);

// An instrument's name as its list spells it, with spaces between its words: 「Acoustic Grand
// Piano」 for 「AcousticGrandPiano」, 「Lead 1 (square)」 for 「Lead1(square)」.
std::string SpacedName(std::string_view name);

struct BreakTable;

class Engraving {
public:
    // notation's notes must outlive the engraving. lineWidth is the line's width in staff
    // spaces, nameWidth the part name's, set at Sizes::NameEm (0 for no name). The breaks
    // worked out for previous are carried on when it was set for the same width, name and
    // value.
    Engraving(const Notation &notation, double lineWidth, double nameWidth,
              const Engraving *previous = nullptr);

    int systemCount() const;
    System system(int index) const;
    int systemOfNote(int noteIndex) const;
    int systemOfMeasure(int measureIndex) const;
    // The top staff line of system index, from the top of the score.
    double systemTop(int index) const;
    // From the top of the score to below its last staff.
    double height() const;
    double lineWidth() const { return m_lineWidth; }
    // The first bar of each system, and then the bar count.
    const std::vector<int> &systemStarts() const { return m_starts; }
    const Notation &notation() const { return m_notation; }

private:
    double headerWidth(int systemIndex) const;
    double stretchOf(int systemIndex) const;

    Notation m_notation;
    double m_lineWidth;
    double m_nameWidth;
    bool m_nameAbove;
    std::shared_ptr<BreakTable> m_table;
    // The first bar of each system, and the bar count after the last.
    std::vector<int> m_starts;
};

} // namespace Score
