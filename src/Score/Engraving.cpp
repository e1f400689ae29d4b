#include "Engraving.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace Score {

namespace {

using namespace Sizes;

// Room a bar line takes beyond its notes' spaces: some before it, so that a ledger line
// does not run into it, and the rest after it, before the bar's first note.
constexpr double BeforeBarLine = 0.5;
constexpr double AfterBarLine = 0.7;
constexpr double Lead = BeforeBarLine + AfterBarLine;
constexpr double ClefX = 0.5;
constexpr double TimeX = 4.0;
// Where the first bar's lead begins: after the clef, and on the first system after 4/4 too.
constexpr double FirstHeader = 6.9;
constexpr double OtherHeader = 4.3;
// A system holding notes is never squeezed below this share of its natural spacing; a bar
// wider than the line runs past it instead.
constexpr double LeastSqueeze = 0.6;
// A squeeze by this share of the natural spacing weighs as much as a stretch to twice it:
// LilyPond squeezes a line of short notes by a fifth or more rather than break it.
constexpr double SqueezeRange = 0.7;
// The last system is justified when its natural spacing fills this much of the line, and
// set at its natural spacing otherwise.
constexpr double JustifiedLast = 0.75;
// What each system costs beyond its spacing's, in squared forces: a little, so that a last
// bar joins the system before when that system can take it with a little squeezing.
constexpr double SystemCost = 0.1;
// From the final bar's last note space to the end of its thick line.
constexpr double FinalExtra = ThinBar / 2 + FinalBarGap + ThickBar;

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
// A bar number's baseline, above the clef's top.
constexpr double BarNumberBaseline = -2.4;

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

// The shorter rests stand across the middle of the staff, where the font sets them on the
// bottom line, and a sixteenth's lower hook reaches the first space, as engravers set it.
// The whole and half rests are blocks of their own (RestBlock), not the font's glyphs.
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
        x += AfterBarLine;
        std::vector<Placed> notes;
        notes.reserve(measure.events.size());
        for (const Event &event : measure.events) {
            if (event.rest)
                rest(event, x);
            else
                notes.push_back(head(event, x));
            x += SpaceOf(event.value) * stretch;
        }
        x += BeforeBarLine;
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
        const double centre = x + HeadWidth / 2;
        if (event.value == Value::whole || event.value == Value::half) {
            // Hanging from the fourth line, or sitting on the middle one.
            const double y =
                event.value == Value::whole ? 1 + RestBlockHeight / 2 : 2 - RestBlockHeight / 2;
            line(LineKind::restBlock, {centre - RestBlockWidth / 2, y},
                 {centre + RestBlockWidth / 2, y}, RestBlockHeight);
            return;
        }
        const RestShape shape = RestOf(event.value);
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
    // LilyPond's natural spacing of melodies of one value (2.24, default settings), from a
    // head to the next within a bar: the shortest notes of a score take about 2.5 spaces
    // whatever their value, and longer ones grow with the logarithm of their length.
    switch (value) {
    case Value::whole:
        return 6.9;
    case Value::half:
        return 4.6;
    case Value::quarter:
        return 3.0;
    case Value::eighth:
        return 2.5;
    case Value::sixteenth:
        return 2.5;
    }
    return 3.0;
}

std::string SpacedName(std::string_view name)
{
    std::string spaced;
    const auto lower = [](char c) {
        return c >= 'a' && c <= 'z';
    };
    const auto upper = [](char c) {
        return c >= 'A' && c <= 'Z';
    };
    const auto digit = [](char c) {
        return c >= '0' && c <= '9';
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i > 0) {
            const char before = name[i - 1];
            const bool word = (upper(c) && (lower(before) || digit(before))) ||
                              (digit(c) && (lower(before) || upper(before))) ||
                              (c == '(' && before != ' ');
            if (word)
                spaced += ' ';
        }
        spaced += c;
    }
    return spaced;
}

namespace {

// What a system's line holds: the space its bars' lead-ins and bar lines take, which stays,
// and its note spaces, which stretch and squeeze.
struct LineContent {
    double fixed = 0;
    double springs = 0;
};

double StretchToFill(double room, const LineContent &content)
{
    return content.springs > 0 ? (room - content.fixed) / content.springs : 1;
}

// How hard a system is pushed from its natural spacing, as LilyPond's springs measure it: a
// stretch by its share of the natural spacing, a squeeze by its share of the most it may be
// squeezed, since notes pressed together read worse than notes spread apart.
double ForceOf(double stretch)
{
    return stretch >= 1 ? stretch - 1 : (stretch - 1) / SqueezeRange;
}

bool Fits(double stretch, int bars)
{
    return bars == 1 || stretch >= LeastSqueeze - 1e-9;
}

} // namespace

// The best breaks of every run of full bars that ends a system before the last one: for
// the system that ends before bar i and holds k bars, the least cost of all systems up to it
// and the bar count of the system before it. Knuth and Plass's dynamic programme with
// LilyPond's cost: each system's force squared, and the square of its difference from the
// force of the system before, so that no system is stretched much more than its neighbours.
// None of it depends on the notes, so it grows bar by bar as the melody grows.
struct BreakTable {
    Value value;
    double lineWidth;
    double nameWidth;
    double firstRoom; // for the first system's bars
    double otherRoom;
    LineContent bar;               // a full bar
    int most = 1;                  // the most bars a system before the last may hold
    std::vector<double> forces[2]; // [first system?][bars]
    // Deques, so that a bar more never moves what is kept: a key's cost stays what a bar adds.
    std::deque<double> costs; // [i * (most + 1) + k]
    std::deque<int> before;   // the same, 0 for a first system
    int built = 0;            // bars i covered so far

    static constexpr double None = 1e300;

    LineContent full(int bars) const { return {bars * bar.fixed, bars * bar.springs}; }

    double cost(int i, int k) const { return costs[static_cast<std::size_t>(i * (most + 1) + k)]; }

    double force(bool first, int k) const
    {
        return forces[first ? 1 : 0][static_cast<std::size_t>(k)];
    }

    void grow(int bars)
    {
        if (bars <= built)
            return;
        const std::size_t row = static_cast<std::size_t>(most + 1);
        costs.resize(static_cast<std::size_t>(bars + 1) * row, None);
        before.resize(costs.size(), 0);
        for (int i = built + 1; i <= bars; ++i) {
            for (int k = 1; k <= std::min(i, most); ++k) {
                const int start = i - k;
                const bool first = start == 0;
                const double force = this->force(first, k);
                if (force == None)
                    continue;
                double best = None;
                int from = 0;
                if (first) {
                    best = force * force + SystemCost;
                } else {
                    for (int j = 1; j <= std::min(start, most); ++j) {
                        const double previous = cost(start, j);
                        if (previous == None)
                            continue;
                        const double change = this->force(start == j, j) - force;
                        const double total =
                            previous + force * force + change * change + SystemCost;
                        if (total < best) {
                            best = total;
                            from = j;
                        }
                    }
                }
                const std::size_t at = static_cast<std::size_t>(i) * row + k;
                costs[at] = best;
                before[at] = from;
            }
        }
        built = bars;
    }
};

Engraving::Engraving(const Notation &notation, double lineWidth, double nameWidth,
                     const Engraving *previous)
    : m_notation(notation)
    , m_lineWidth(lineWidth)
    , m_nameWidth(nameWidth)
{
    const Value value = notation.value();
    if (previous && previous->m_table && previous->m_table->value == value &&
        previous->m_table->lineWidth == lineWidth && previous->m_table->nameWidth == nameWidth) {
        m_table = previous->m_table;
    } else {
        auto table = std::make_shared<BreakTable>();
        table->value = value;
        table->lineWidth = lineWidth;
        table->nameWidth = nameWidth;
        table->bar = {Lead, notation.notesPerMeasure() * SpaceOf(value)};
        const double barWidth = table->bar.fixed + table->bar.springs;
        const double beside = nameWidth > 0 ? nameWidth + NameGap : 0;
        // Beside the staff the name may take a fifth of the line, and must leave a bar's room.
        const bool above = beside > 0.2 * lineWidth || lineWidth - beside - FirstHeader < barWidth;
        table->firstRoom = lineWidth - (above ? 0 : beside) - FirstHeader;
        table->otherRoom = lineWidth - OtherHeader;
        int most = 1;
        const double room = std::max(table->firstRoom, table->otherRoom);
        while (Fits(StretchToFill(room, table->full(most + 1)), most + 1))
            ++most;
        table->most = most;
        for (int first = 0; first < 2; ++first) {
            auto &forces = table->forces[first];
            forces.assign(static_cast<std::size_t>(most + 1), BreakTable::None);
            for (int k = 1; k <= most; ++k) {
                const double stretch =
                    StretchToFill(first ? table->firstRoom : table->otherRoom, table->full(k));
                if (Fits(stretch, k))
                    forces[static_cast<std::size_t>(k)] = ForceOf(std::max(stretch, LeastSqueeze));
            }
        }
        m_table = std::move(table);
    }
    const BreakTable &table = *m_table;
    m_nameAbove = nameWidth > 0 && table.firstRoom == lineWidth - FirstHeader;

    const int bars = notation.measureCount();
    m_starts = {0};
    if (bars == 0) {
        m_starts.push_back(0);
        return;
    }
    m_table->grow(bars - 1);

    // The last system ends with the last bar, which may hold rests and ends with the final
    // bar line; it is justified only when nearly full, and then costs as the others do.
    const Measure lastBar = notation.measure(bars - 1);
    LineContent last{Lead + FinalExtra, 0};
    for (const Event &event : lastBar.events)
        last.springs += SpaceOf(event.value);
    double best = BreakTable::None;
    int bestCount = 1;
    int bestBefore = 0;
    for (int k = 1; k <= std::min(bars, table.most + 1); ++k) {
        const int start = bars - k;
        const bool first = start == 0;
        const LineContent full = table.full(k - 1);
        const LineContent content{full.fixed + last.fixed, full.springs + last.springs};
        const double room = first ? table.firstRoom : table.otherRoom;
        const bool justified = content.fixed + content.springs >= JustifiedLast * room;
        const double stretch = StretchToFill(room, content);
        if (justified && !Fits(stretch, k))
            continue;
        const double force = justified ? ForceOf(std::max(stretch, LeastSqueeze)) : 0;
        if (first) {
            const double total = force * force + SystemCost;
            if (total < best) {
                best = total;
                bestCount = k;
                bestBefore = 0;
            }
            continue;
        }
        for (int j = 1; j <= std::min(start, table.most); ++j) {
            const double previous = table.cost(start, j);
            if (previous == BreakTable::None)
                continue;
            // A last system at its natural spacing is no change of spacing to be weighed.
            const double change = justified ? table.force(start == j, j) - force : 0;
            const double total = previous + force * force + change * change + SystemCost;
            if (total < best) {
                best = total;
                bestCount = k;
                bestBefore = j;
            }
        }
    }
    // Back from the last system to the first: a walk of one step a system, a few
    // microseconds at the 10001st note, beside the bars' dynamic programme, which is kept.
    std::vector<int> reversed{bars};
    int end = bars - bestCount;
    int count = bestBefore;
    while (end > 0) {
        reversed.push_back(end);
        const int next = table.before[static_cast<std::size_t>(end * (table.most + 1) + count)];
        end -= count;
        count = next;
    }
    m_starts.assign(reversed.rbegin(), reversed.rend());
    m_starts.insert(m_starts.begin(), 0);
}

int Engraving::systemCount() const
{
    return static_cast<int>(m_starts.size()) - 1;
}

int Engraving::systemOfMeasure(int measureIndex) const
{
    const auto after = std::upper_bound(m_starts.begin() + 1, m_starts.end() - 1, measureIndex);
    return static_cast<int>(after - m_starts.begin()) - 1;
}

int Engraving::systemOfNote(int noteIndex) const
{
    const int last = std::max(0, m_notation.noteCount() - 1);
    return systemOfMeasure(m_notation.measureOfNote(std::clamp(noteIndex, 0, last)));
}

double Engraving::headerWidth(int systemIndex) const
{
    return systemIndex == 0 ? FirstHeader : OtherHeader;
}

double Engraving::stretchOf(int index) const
{
    const BreakTable &table = *m_table;
    const int first = m_starts[static_cast<std::size_t>(index)];
    const int count = m_starts[static_cast<std::size_t>(index) + 1] - first;
    const double room = index == 0 ? table.firstRoom : table.otherRoom;
    if (index + 1 < systemCount())
        return std::max(LeastSqueeze, StretchToFill(room, table.full(count)));
    LineContent content = table.full(count - 1);
    content.fixed += Lead + FinalExtra;
    for (const Event &event : m_notation.measure(first + count - 1).events)
        content.springs += SpaceOf(event.value);
    if (content.fixed + content.springs < JustifiedLast * room)
        return 1;
    return std::max(LeastSqueeze, StretchToFill(room, content));
}

double Engraving::systemTop(int index) const
{
    return TopRoom + (m_nameAbove ? NameRoomAbove : 0) + index * SystemDistance;
}

double Engraving::height() const
{
    return systemTop(systemCount() - 1) + 4 + BottomRoom;
}

System Engraving::system(int index) const
{
    System system;
    system.index = index;
    system.firstMeasure = m_starts[static_cast<std::size_t>(index)];
    system.measureCount = m_starts[static_cast<std::size_t>(index) + 1] - system.firstMeasure;
    const int perMeasure = m_notation.notesPerMeasure();
    system.firstNote = system.firstMeasure * perMeasure;
    system.noteCount = std::max(
        0, std::min(m_notation.noteCount() - system.firstNote, system.measureCount * perMeasure));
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
    if (index > 0)
        system.barNumber = BarNumber{system.firstMeasure + 1, {0, BarNumberBaseline}};

    SystemBuilder builder(system);
    builder.glyph(Glyphs::GClef, {ClefX, 4.0});
    if (index == 0) {
        builder.glyph(U'4', {TimeX, 2.0}, -1, false, Face::digits);
        builder.glyph(U'4', {TimeX, 4.0}, -1, false, Face::digits);
    }

    const double stretch = system.measureCount > 0 ? stretchOf(index) : 1;
    system.stretch = stretch;
    double x = headerWidth(index);
    for (int i = 0; i < system.measureCount; ++i) {
        const Measure measure = m_notation.measure(system.firstMeasure + i);
        builder.measure(measure, x, stretch);
        if (measure.last) {
            builder.barLine(x);
            const double thick = x + ThinBar / 2 + FinalBarGap + ThickBar / 2;
            builder.line(LineKind::bar, {thick, 0}, {thick, 4}, ThickBar);
            x = thick + ThickBar / 2;
        } else {
            const bool ends = i + 1 == system.measureCount;
            // The system's last bar line closes its staff flush.
            builder.barLine(ends ? x - ThinBar / 2 : x);
        }
    }
    system.width = system.measureCount == 0 ? m_lineWidth - system.left : x;
    for (int line = 0; line < 5; ++line)
        builder.line(LineKind::staff, {0, double(line)}, {system.width, double(line)},
                     StaffLineThickness);
    // Staff lines first, so that everything else is drawn over them.
    std::rotate(system.lines.begin(), system.lines.end() - 5, system.lines.end());
    return system;
}

} // namespace Score
