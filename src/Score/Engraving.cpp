#include "Engraving.h"

#include <algorithm>
#include <cmath>

namespace Score {

namespace {

using namespace Sizes;

// Room after a bar line before the bar's first note.
constexpr double Lead = 1.2;
constexpr double ClefX = 0.5;
constexpr double TimeX = 4.0;
// Where the first bar's lead begins: after the clef, and on the first system after 4/4 too.
constexpr double FirstHeader = 6.4;
constexpr double OtherHeader = 3.8;
// A system holding notes is never squeezed below this share of its natural spacing; a bar
// wider than the line runs past it instead.
constexpr double LeastSqueeze = 0.6;

// Where the music font puts its glyphs around their origins, in staff spaces: a head's
// centre lies this far above its baseline, and each glyph's ink begins this far right of
// its origin.
constexpr double HeadCentreAbove = 0.536;
constexpr double LeftBearing = 0.2;
// A flag's top lies this far above its origin, and its left edge, which meets the stem's,
// on it.
constexpr double FlagTop = 4.036;
constexpr double FlagWidth = 1.1;
constexpr double FlagLength = 3.3;
// How far a stem reaches into its head from the head's centre.
constexpr double StemInHead = 0.15;
// The most a beam rises or falls over its group, in staff spaces.
constexpr double MostRise = 0.8;
// The name's capitals, from the baseline, in ems of its face.
constexpr double NameCapHeight = 0.714;

double YOfStep(int step)
{
    return 4.0 - step / 2.0;
}

double HeadWidthOf(Value value)
{
    return value == Value::whole ? WholeWidth : HeadWidth;
}

char32_t HeadOf(Value value)
{
    switch (value) {
    case Value::whole:
        return Glyphs::WholeNote;
    case Value::half:
        return Glyphs::VoidHead;
    default:
        return Glyphs::BlackHead;
    }
}

struct RestShape {
    char32_t codePoint;
    double width;   // of its ink
    double originY; // the baseline that sets it where engravers put it
};

// A whole rest hangs from the fourth line, a half rest sits on the middle one; the shorter
// ones stand across the middle of the staff, where the font sets them on the bottom line,
// and a sixteenth's lower hook reaches the first space, as engravers set it.
RestShape RestOf(Value value)
{
    switch (value) {
    case Value::whole:
        return {Glyphs::WholeRest, 2.732, 3.048};
    case Value::half:
        return {Glyphs::HalfRest, 2.732, 2.976};
    case Value::quarter:
        return {Glyphs::QuarterRest, 1.024, 4.0};
    case Value::eighth:
        return {Glyphs::EighthRest, 1.048, 4.0};
    case Value::sixteenth:
        return {Glyphs::SixteenthRest, 1.32, 4.5};
    }
    return {Glyphs::QuarterRest, 1.024, 4.0};
}

void Include(Box &box, double x, double y)
{
    box.left = std::min(box.left, x);
    box.right = std::max(box.right, x);
    box.top = std::min(box.top, y);
    box.bottom = std::max(box.bottom, y);
}

// One note, as the system lays it out before its stem's end is known.
struct Placed {
    const Event *event;
    double x; // the head's left edge
    double y; // the head's centre
    double stemX;
    double tip = 0; // the stem's far end
};

double StemXOf(const Placed &note)
{
    return note.event->stem == Stem::up ? note.x + HeadWidth - StemThickness / 2
                                        : note.x + StemThickness / 2;
}

// The stems' ends of a beamed group: the beam rises or falls with its first and last notes,
// gently and by at most MostRise, and lies flat when a note between stands nearer the beam
// than both of them (a concave group); no stem is shorter than a lone one.
void SetBeamedTips(std::span<Placed> group)
{
    const bool up = group.front().event->stem == Stem::up;
    const double first = group.front().y;
    const double last = group.back().y;
    bool concave = false;
    for (std::size_t i = 1; i + 1 < group.size(); ++i) {
        const double y = group[i].y;
        concave = concave || (up ? y < std::min(first, last) : y > std::max(first, last));
    }
    const double delta = last - first;
    const double rise =
        concave ? 0 : std::copysign(std::min(std::abs(delta) / 2.5, MostRise), delta);
    const double run = group.back().stemX - group.front().stemX;
    const double slope = run > 0 ? rise / run : 0;
    double start = up ? 1e9 : -1e9;
    for (const Placed &note : group) {
        const double along = slope * (note.stemX - group.front().stemX);
        start = up ? std::min(start, note.y - StemLength - along)
                   : std::max(start, note.y + StemLength - along);
    }
    for (Placed &note : group)
        note.tip = start + slope * (note.stemX - group.front().stemX);
}

class SystemBuilder {
public:
    explicit SystemBuilder(System &system)
        : m_system(system)
    {}

    void line(LineKind kind, Point a, Point b, double thickness, int note = -1)
    {
        m_system.lines.push_back({kind, a, b, thickness, note});
    }

    void glyph(char32_t codePoint, Point origin, int note = -1, bool mirrored = false,
               Face face = Face::music)
    {
        m_system.glyphs.push_back({codePoint, face, origin, mirrored, note});
    }

    void barLine(double x) { line(LineKind::bar, {x, 0}, {x, 4}, ThinBar); }

    void measure(const Measure &measure, double &x, double stretch)
    {
        x += Lead;
        std::vector<Placed> notes;
        notes.reserve(measure.events.size());
        for (const Event &event : measure.events) {
            if (event.rest)
                rest(event, x);
            else
                notes.push_back(head(event, x));
            x += SpaceOf(event.value) * stretch;
        }
        for (std::size_t first = 0; first < notes.size();) {
            std::size_t end = first + 1;
            if (notes[first].event->beamed()) {
                while (end < notes.size() && notes[end - 1].event->beams[0] != Beam::end)
                    ++end;
            }
            finish(std::span(notes).subspan(first, end - first));
            first = end;
        }
    }

private:
    Placed head(const Event &event, double x)
    {
        const double y = YOfStep(event.step);
        const double width = HeadWidthOf(event.value);
        glyph(HeadOf(event.value), {x - LeftBearing, y + HeadCentreAbove}, event.index);
        for (int step = -2; step >= event.step; step -= 2)
            ledger(x, width, step, event.index);
        for (int step = 10; step <= event.step; step += 2)
            ledger(x, width, step, event.index);
        Placed placed{&event, x, y, 0};
        placed.stemX = StemXOf(placed);
        return placed;
    }

    void ledger(double x, double width, int step, int note)
    {
        const double y = YOfStep(step);
        line(LineKind::ledger, {x - LedgerOverhang, y}, {x + width + LedgerOverhang, y},
             LedgerThickness, note);
    }

    void rest(const Event &event, double x)
    {
        const RestShape shape = RestOf(event.value);
        const double centre = x + HeadWidth / 2;
        glyph(shape.codePoint, {centre - shape.width / 2 - LeftBearing, shape.originY});
    }

    // Stems, flags and beams of a lone note or a beamed group, and where each note stands.
    void finish(std::span<Placed> group)
    {
        const Stem stem = group.front().event->stem;
        const bool up = stem == Stem::up;
        if (stem != Stem::none) {
            if (group.size() > 1) {
                SetBeamedTips(group);
            } else {
                group.front().tip = group.front().y + (up ? -StemLength : StemLength);
            }
        }
        for (Placed &note : group) {
            const Event &event = *note.event;
            NotePlace place;
            place.note = event.index;
            place.head = {note.x, note.y};
            const double width = HeadWidthOf(event.value);
            place.box = {note.x, note.y - 0.55, note.x + width, note.y + 0.55};
            if (stem != Stem::none) {
                const double from = note.y + (up ? -StemInHead : StemInHead);
                line(LineKind::stem, {note.stemX, from}, {note.stemX, note.tip}, StemThickness,
                     event.index);
                Include(place.box, note.stemX, note.tip);
                const int flags = Flags(event.value);
                if (flags > 0 && group.size() == 1) {
                    const char32_t flag = flags == 1 ? Glyphs::Flag1 : Glyphs::Flag2;
                    const double originY = up ? note.tip + FlagTop : note.tip - FlagTop;
                    glyph(flag, {note.stemX - StemThickness / 2, originY}, event.index, !up);
                    Include(place.box, note.stemX + FlagWidth,
                            note.tip + (up ? FlagLength : -FlagLength));
                }
            }
            m_system.notes.push_back(place);
        }
        if (group.size() < 2)
            return;
        const Placed &first = group.front();
        const Placed &last = group.back();
        const double left = first.stemX - StemThickness / 2;
        const double right = last.stemX + StemThickness / 2;
        const double slope = (last.tip - first.tip) / (last.stemX - first.stemX);
        const int levels = Flags(first.event->value);
        for (int level = 1; level <= levels; ++level) {
            // Each further beam lies inside the one before, toward the heads.
            const double inward = (level - 1) * (BeamThickness + BeamGap);
            const double outer = up ? inward : -inward;
            const double inner = up ? inward + BeamThickness : -inward - BeamThickness;
            const double y0 = first.tip + (left - first.stemX) * slope;
            const double y1 = last.tip + (right - last.stemX) * slope;
            BeamShape beam;
            beam.corners = {Point{left, y0 + outer}, Point{right, y1 + outer},
                            Point{right, y1 + inner}, Point{left, y0 + inner}};
            beam.firstNote = first.event->index;
            beam.lastNote = last.event->index;
            beam.level = level;
            m_system.beams.push_back(beam);
        }
    }

    System &m_system;
};

} // namespace

double SpaceOf(Value value)
{
    switch (value) {
    case Value::whole:
        return 7.5;
    case Value::half:
        return 5.6;
    case Value::quarter:
        return 4.2;
    case Value::eighth:
        return 3.2;
    case Value::sixteenth:
        return 2.5;
    }
    return 4.2;
}

Engraving::Engraving(const Notation &notation, double lineWidth, double nameWidth)
    : m_notation(notation)
    , m_lineWidth(lineWidth)
    , m_nameWidth(nameWidth)
    , m_barWidth(Lead + notation.notesPerMeasure() * SpaceOf(notation.value()))
{
    const double beside = nameWidth > 0 ? nameWidth + NameGap : 0;
    m_nameAbove = beside > 0.3 * lineWidth || lineWidth - beside - FirstHeader < m_barWidth;
    const double firstRoom = lineWidth - (m_nameAbove ? 0 : beside) - FirstHeader;
    m_firstSystemBars = std::max(1, static_cast<int>(std::floor(firstRoom / m_barWidth)));
    m_otherSystemBars =
        std::max(1, static_cast<int>(std::floor((lineWidth - OtherHeader) / m_barWidth)));
}

int Engraving::systemCount() const
{
    const int measures = m_notation.measureCount();
    if (measures <= m_firstSystemBars)
        return 1;
    return 1 + (measures - m_firstSystemBars + m_otherSystemBars - 1) / m_otherSystemBars;
}

int Engraving::systemOfMeasure(int measureIndex) const
{
    if (measureIndex < m_firstSystemBars)
        return 0;
    return 1 + (measureIndex - m_firstSystemBars) / m_otherSystemBars;
}

int Engraving::systemOfNote(int noteIndex) const
{
    const int last = std::max(0, m_notation.noteCount() - 1);
    return systemOfMeasure(m_notation.measureOfNote(std::clamp(noteIndex, 0, last)));
}

Engraving::Span Engraving::measuresOf(int systemIndex) const
{
    const int measures = m_notation.measureCount();
    if (systemIndex == 0)
        return {0, std::min(m_firstSystemBars, measures)};
    const int first = m_firstSystemBars + (systemIndex - 1) * m_otherSystemBars;
    return {first, std::clamp(measures - first, 0, m_otherSystemBars)};
}

double Engraving::headerWidth(int systemIndex) const
{
    return systemIndex == 0 ? FirstHeader : OtherHeader;
}

double Engraving::systemTop(int index) const
{
    return TopRoom + (m_nameAbove && m_nameWidth > 0 ? NameRoomAbove : 0) + index * SystemDistance;
}

double Engraving::height() const
{
    return systemTop(systemCount() - 1) + 4 + BottomRoom;
}

System Engraving::system(int index) const
{
    System system;
    system.index = index;
    const Span measures = measuresOf(index);
    system.firstMeasure = measures.first;
    system.measureCount = measures.count;
    system.firstNote = measures.first * m_notation.notesPerMeasure();
    system.noteCount = std::max(0, std::min(m_notation.noteCount() - system.firstNote,
                                            measures.count * m_notation.notesPerMeasure()));
    system.top = systemTop(index);
    if (index == 0 && m_nameWidth > 0) {
        PartName name;
        name.above = m_nameAbove;
        name.origin = m_nameAbove
                          ? Point{0, -TopRoom - 1.0}
                          : Point{-(m_nameWidth + NameGap), 2.0 + NameCapHeight * NameEm / 2};
        system.name = name;
        if (!m_nameAbove)
            system.left = m_nameWidth + NameGap;
    }

    SystemBuilder builder(system);
    builder.glyph(Glyphs::GClef, {ClefX, 4.0});
    if (index == 0) {
        builder.glyph(U'4', {TimeX, 2.0}, -1, false, Face::digits);
        builder.glyph(U'4', {TimeX, 4.0}, -1, false, Face::digits);
    }

    const double header = headerWidth(index);
    const double room = m_lineWidth - system.left - header;
    const bool last = index == systemCount() - 1;
    // Full systems are stretched or squeezed to the line; the last keeps its natural
    // spacing, squeezed as the others are only when it would run past the line.
    const int fullBars = index == 0 ? m_firstSystemBars : m_otherSystemBars;
    double stretch = std::max(LeastSqueeze, (room / fullBars - Lead) / (m_barWidth - Lead));
    if (last)
        stretch = std::min(stretch, 1.0);

    double x = header;
    for (int i = 0; i < measures.count; ++i) {
        const Measure measure = m_notation.measure(measures.first + i);
        builder.measure(measure, x, stretch);
        if (measure.last) {
            builder.barLine(x);
            const double thick = x + ThinBar / 2 + FinalBarGap + ThickBar / 2;
            builder.line(LineKind::bar, {thick, 0}, {thick, 4}, ThickBar);
            x = thick + ThickBar / 2;
        } else {
            const bool ends = i + 1 == measures.count;
            // The system's last bar line closes its staff flush.
            builder.barLine(ends ? x - ThinBar / 2 : x);
        }
    }
    system.width = measures.count == 0 ? m_lineWidth - system.left : x;
    for (int line = 0; line < 5; ++line)
        builder.line(LineKind::staff, {0, double(line)}, {system.width, double(line)},
                     StaffLineThickness);
    // Staff lines first, so that everything else is drawn over them.
    std::rotate(system.lines.begin(), system.lines.end() - 5, system.lines.end());
    return system;
}

} // namespace Score
