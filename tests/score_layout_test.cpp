// The melody as notation and its engraving on staves: bars, rests, beams and stems as a
// musician reads them, and where the engraving puts heads, stems, ledger lines, bar lines and
// systems. The code under test is plain C++.
#include "Engraving.h"

#include <QTest>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace Score;

namespace {

// The white keys from C4 to C5. Alone, the first six take their stems up and the last two, from B4
// on, take them down.
const std::vector<std::uint8_t> Scale{60, 62, 64, 65, 67, 69, 71, 72};

// Walks up the scale and starts over after the eighth note: a count of 10 gives the full scale and
// then 60 and 62. A count of 0 gives an empty melody.
std::vector<std::uint8_t> Melody(int count)
{
    std::vector<std::uint8_t> notes;
    for (int i = 0; i < count; ++i)
        notes.push_back(Scale[static_cast<std::size_t>(i) % Scale.size()]);
    return notes;
}

char ValueLetter(Value value)
{
    // Indexes the letters by the enum's number, so Value has to run from whole to sixteenth,
    // starting at 0, in this order.
    return "whqes"[static_cast<int>(value)];
}

// A bar as a musician would read it out: each note's value, its stem (^ up, v down) and its
// beam ([ begins, = goes on, ] ends, f a flag); each rest as r and its value.
std::string Described(const Notation &notation)
{
    // Every event adds a space before itself and a bar line adds " |", so the text starts with one
    // surplus space that is cut off at the end. A lone quarter builds " q^ rq rh" and returns "q^
    // rq rh".
    std::string text;
    for (int m = 0; m < notation.measureCount(); ++m) {
        if (m > 0)
            text += " |";
        for (const Event &event : notation.measure(m).events) {
            text += ' ';
            if (event.rest) {
                text += 'r';
                text += ValueLetter(event.value);
                continue;
            }
            text += ValueLetter(event.value);
            text += event.stem == Stem::up ? "^" : event.stem == Stem::down ? "v" : "";
            switch (event.beams[0]) {
            case Beam::begin:
                text += '[';
                break;
            case Beam::continued:
                text += '=';
                break;
            case Beam::end:
                text += ']';
                break;
            case Beam::none:
                // No beam means a flag only for values that have flags, so a quarter stays a plain
                // "q^" while a lone eighth reads "e^f".
                text += Flags(event.value) > 0 ? "f" : "";
                break;
            }
            // A sixteenth's second beam always runs with its first.
            if (event.value == Value::sixteenth && event.beams[1] != event.beams[0])
                text += '!';
        }
    }
    return text.empty() ? text : text.substr(1);
}

// Returns the first match or null. The pointer leads into the system's own list, so the system
// must outlive it.
const Line *Find(const System &system, LineKind kind, int note)
{
    for (const Line &line : system.lines) {
        if (line.kind == kind && line.note == note)
            return &line;
    }
    return nullptr;
}

int Count(const System &system, LineKind kind)
{
    return static_cast<int>(std::count_if(system.lines.begin(), system.lines.end(),
                                          [kind](const Line &line) { return line.kind == kind; }));
}

// The code point is checked along with the note, so that another sign carrying the same note
// number, such as a flag, is not taken for its head. Like Find, it points into the system or
// returns null.
const Glyph *HeadGlyph(const System &system, int note)
{
    for (const Glyph &glyph : system.glyphs) {
        if (glyph.note == note &&
            (glyph.codePoint == Glyphs::BlackHead || glyph.codePoint == Glyphs::VoidHead ||
             glyph.codePoint == Glyphs::WholeNote))
            return &glyph;
    }
    return nullptr;
}

} // namespace

class ScoreLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void bars_data();
    void bars();
    void headsOnTheirLinesAndSpaces();
    void stemsHeadsAndFlags_data();
    void stemsHeadsAndFlags();
    void beamedGroupsShareOneSlantedBeam();
    void systemsWrapAndJustify_data();
    void systemsWrapAndJustify();
    void systemOfNoteAgreesWithSystems();
    void emptyMelodyIsClefAndTimeOnAnEmptyStaff();
    void partNameBesideOrAbove();
    void bestBreaks_data();
    void bestBreaks();
    void neighboursStretchedAlike();
    void barNumbersAndTheLastSystem();
    void breaksCarriedOnAsTheMelodyGrows();
    void restBlocksInsideTheStaff();
    void spacedNames();
};

void ScoreLayoutTest::bars_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QList<int>>("notes");
    QTest::addColumn<QString>("bars");

    QTest::newRow("one sixteenth") << 4 << QList<int>{60} << "s^f rs re rq rh";
    QTest::newRow("one eighth") << 8 << QList<int>{60} << "e^f re rq rh";
    QTest::newRow("one quarter") << 16 << QList<int>{60} << "q^ rq rh";
    QTest::newRow("one half") << 32 << QList<int>{60} << "h^ rh";
    QTest::newRow("one whole") << 64 << QList<int>{60} << "w";
    QTest::newRow("four eighths fill a half bar")
        << 8 << QList<int>{60, 62, 64, 65} << "e^[ e^= e^= e^] rh";
    QTest::newRow("four sixteenths, a beat")
        << 4 << QList<int>{60, 62, 64, 65} << "s^[ s^= s^= s^] rq rh";
    QTest::newRow("four quarters, one bar") << 16 << QList<int>{60, 62, 64, 65} << "q^ q^ q^ q^";
    QTest::newRow("four halves, two bars") << 32 << QList<int>{60, 62, 71, 72} << "h^ h^ | hv hv";
    QTest::newRow("four wholes, no stems") << 64 << QList<int>{60, 62, 64, 65} << "w | w | w | w";
    QTest::newRow("five eighths") << 8 << QList<int>{60, 62, 64, 65, 67}
                                  << "e^[ e^= e^= e^] e^f re rq";
    QTest::newRow("five quarters")
        << 16 << QList<int>{60, 62, 64, 65, 67} << "q^ q^ q^ q^ | q^ rq rh";
    QTest::newRow("six eighths: fours, then twos")
        << 8 << QList<int>{72, 72, 72, 72, 72, 72} << "ev[ ev= ev= ev] ev[ ev] rq";
    // A beat holds two eighths: three are never beamed across it, in a last bar or any other.
    QTest::newRow("three eighths: two, then a flag")
        << 8 << QList<int>{60, 62, 64} << "e^[ e^] e^f re rh";
    QTest::newRow("seven eighths: four, two, then a flag")
        << 8 << QList<int>{60, 62, 64, 65, 67, 65, 64} << "e^[ e^= e^= e^] e^[ e^] e^f re";
    QTest::newRow("three sixteenths share a beat")
        << 4 << QList<int>{71, 72, 71} << "sv[ sv= sv] rs rq rh";
    QTest::newRow("the lowest note turns a group up") << 8 << QList<int>{60, 72} << "e^[ e^] rq rh";
    QTest::newRow("as far above as below: down") << 8 << QList<int>{69, 72} << "ev[ ev] rq rh";
    QTest::newRow("B4 and up: stems down") << 16 << QList<int>{69, 71, 72} << "q^ qv qv rq";
    QTest::newRow("seventeen sixteenths")
        << 4 << QList<int>{60, 62, 64, 65, 67, 69, 71, 72, 72, 71, 69, 67, 65, 64, 62, 60, 60}
        << "s^[ s^= s^= s^] s^[ s^= s^= s^] s^[ s^= s^= s^] s^[ s^= s^= s^] |"
           " s^f rs re rq rh";
}

void ScoreLayoutTest::bars()
{
    QFETCH(int, ticks);
    QFETCH(QList<int>, notes);
    QFETCH(QString, bars);
    const std::vector<std::uint8_t> melody(notes.begin(), notes.end());
    const Notation notation(melody, static_cast<std::uint8_t>(ticks));
    QCOMPARE(QString::fromStdString(Described(notation)), bars);
    // The rests complete the last bar exactly.
    const Measure last = notation.measure(notation.measureCount() - 1);
    // Start counts from the beginning of its own bar, so the sum is a full bar in a later bar too.
    // For a lone quarter the last event is the half rest at 32, and 32 + 32 = 64.
    QCOMPARE(last.events.back().start + TicksOf(last.events.back().value), TicksPerBar);
    QVERIFY(last.last);
}

void ScoreLayoutTest::headsOnTheirLinesAndSpaces()
{
    // y in staff spaces down from the top line: E4 on the bottom line (4), B4 on the middle
    // one (2), C5 in the third space (1.5), C4 on a ledger line below (5).
    const std::vector<std::pair<std::uint8_t, double>> places{
        {60, 5.0}, {62, 4.5}, {64, 4.0}, {65, 3.5}, {67, 3.0}, {69, 2.5}, {71, 2.0}, {72, 1.5}};
    for (const auto &[pitch, y] : places) {
        const std::vector<std::uint8_t> melody{pitch};
        const System system = Engraving(Notation(melody, 16), 80, 0).system(0);
        QCOMPARE(system.notes.size(), std::size_t{1});
        QCOMPARE(system.notes[0].head.y, y);
        const Line *ledger = Find(system, LineKind::ledger, 0);
        // Only C4 needs a ledger line. D4 at 4.5 hangs directly below the bottom line and gets
        // none.
        QCOMPARE(Count(system, LineKind::ledger), pitch == 60 ? 1 : 0);
        if (ledger) {
            QCOMPARE(ledger->a.y, 5.0);
            const double head = system.notes[0].head.x;
            // The head's x is its left edge, so the ledger line has to stick out on both sides of
            // the head, yet stay shorter than two heads.
            QVERIFY(ledger->a.x < head && ledger->b.x > head + Sizes::HeadWidth);
            QVERIFY(ledger->b.x - ledger->a.x < 2 * Sizes::HeadWidth);
        }
    }
}

void ScoreLayoutTest::stemsHeadsAndFlags_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("pitch");
    QTest::addColumn<uint>("head");
    QTest::addColumn<int>("stem"); // 1 up, -1 down, 0 none
    QTest::addColumn<uint>("flag");

    // A 0 in the flag column means that the system must contain no flag at all.
    QTest::newRow("whole: hollow, no stem") << 64 << 60 << uint(Glyphs::WholeNote) << 0 << 0u;
    QTest::newRow("half: hollow") << 32 << 64 << uint(Glyphs::VoidHead) << 1 << 0u;
    QTest::newRow("half, down") << 32 << 71 << uint(Glyphs::VoidHead) << -1 << 0u;
    QTest::newRow("quarter") << 16 << 69 << uint(Glyphs::BlackHead) << 1 << 0u;
    QTest::newRow("lone eighth, flagged")
        << 8 << 67 << uint(Glyphs::BlackHead) << 1 << uint(Glyphs::Flag1);
    QTest::newRow("lone eighth, down")
        << 8 << 72 << uint(Glyphs::BlackHead) << -1 << uint(Glyphs::Flag1);
    QTest::newRow("lone sixteenth")
        << 4 << 62 << uint(Glyphs::BlackHead) << 1 << uint(Glyphs::Flag2);
}

void ScoreLayoutTest::stemsHeadsAndFlags()
{
    QFETCH(int, ticks);
    QFETCH(int, pitch);
    QFETCH(uint, head);
    QFETCH(int, stem);
    QFETCH(uint, flag);
    const std::vector<std::uint8_t> melody{static_cast<std::uint8_t>(pitch)};
    const System system =
        Engraving(Notation(melody, static_cast<std::uint8_t>(ticks)), 80, 0).system(0);
    const Glyph *glyph = HeadGlyph(system, 0);
    QVERIFY(glyph);
    QCOMPARE(uint(glyph->codePoint), head);
    const NotePlace &place = system.notes.at(0);
    const Line *line = Find(system, LineKind::stem, 0);
    QCOMPARE(line != nullptr, stem != 0);
    if (line) {
        // 3.5 spaces from the head's centre, on the head's right going up, its left going down.
        const double tip = line->b.y;
        QCOMPARE(tip, place.head.y - stem * Sizes::StemLength);
        const double side = stem > 0 ? place.head.x + Sizes::HeadWidth : place.head.x;
        QVERIFY(std::abs(line->a.x - side) <= Sizes::StemThickness);
        // The note's box, which the playback mark fills, holds its stem; going up, its flag
        // too, which reaches about a head's width right of the stem.
        QVERIFY(place.box.top <= std::min(tip, place.head.y - 0.5));
        QVERIFY(place.box.bottom >= std::max(tip, place.head.y + 0.5));
        if (flag && stem > 0)
            QVERIFY2(place.box.right >= line->a.x + Sizes::HeadWidth * 0.9,
                     qPrintable(QString::number(place.box.right - line->a.x)));
    }
    const auto flagGlyph =
        std::find_if(system.glyphs.begin(), system.glyphs.end(), [](const Glyph &g) {
            return g.codePoint == Glyphs::Flag1 || g.codePoint == Glyphs::Flag2;
        });
    QCOMPARE(flagGlyph == system.glyphs.end() ? 0u : uint(flagGlyph->codePoint), flag);
    if (flag)
        QCOMPARE(flagGlyph->mirrored, stem < 0);
}

void ScoreLayoutTest::beamedGroupsShareOneSlantedBeam()
{
    // Rising sixteenths: one group, stems up, two beams that rise with the melody.
    const std::vector<std::uint8_t> rising{60, 62, 64, 65};
    const System system = Engraving(Notation(rising, 4), 80, 0).system(0);
    // Sixteenths have two beams, and each is one shape running from the first note to the last
    // rather than a piece per note.
    QCOMPARE(system.beams.size(), std::size_t{2});
    for (const BeamShape &beam : system.beams) {
        QCOMPARE(std::make_pair(beam.firstNote, beam.lastNote), std::make_pair(0, 3));
        // Corner 0 is the upper left, 1 the upper right and 3 the lower left, so the difference on
        // the left side is the beam's thickness.
        QCOMPARE(beam.corners[3].y - beam.corners[0].y, Sizes::BeamThickness);
        QVERIFY(beam.corners[1].y < beam.corners[0].y); // it rises
        // The heads climb 1.5 spaces, from 5.0 to 3.5, but the beam may climb no more than one.
        QVERIFY(beam.corners[0].y - beam.corners[1].y <= 1.0);
    }
    // Beam 0 is the outer one at the stem tips. The second lies below it, towards the heads, by
    // one thickness and one gap.
    QCOMPARE(system.beams[1].corners[0].y - system.beams[0].corners[0].y,
             Sizes::BeamThickness + Sizes::BeamGap);
    for (int note = 0; note < 4; ++note) {
        const Line *stem = Find(system, LineKind::stem, note);
        QVERIFY(stem);
        QVERIFY(stem->b.y < stem->a.y); // up
        const double headY = system.notes[static_cast<std::size_t>(note)].head.y;
        // Stems in a group are lengthened to meet the slanted beam but must not fall below the
        // normal length. The small allowance covers rounding.
        QVERIFY(headY - stem->b.y >= Sizes::StemLength - 1e-9);
        // It ends on the outer beam, at that beam's height where it stands.
        const BeamShape &outer = system.beams[0];
        // The stem's place along the beam, 0 at the left corner and 1 at the right, gives the
        // beam's height there by linear interpolation.
        const double along =
            (stem->a.x - outer.corners[0].x) / (outer.corners[1].x - outer.corners[0].x);
        const double beamY = outer.corners[0].y + along * (outer.corners[1].y - outer.corners[0].y);
        QVERIFY(std::abs(stem->b.y - beamY) < 1e-9);
    }

    // Down, up and down again, the notes between lying between the ends: it falls with them.
    const std::vector<std::uint8_t> falling{72, 64, 69, 62};
    const System fall = Engraving(Notation(falling, 8), 80, 0).system(0);
    QCOMPARE(fall.beams.size(), std::size_t{1});
    QVERIFY(fall.beams[0].corners[1].y > fall.beams[0].corners[0].y);

    // A note between nearer the beam than both ends (concave): the beam lies flat.
    const std::vector<std::uint8_t> turning{62, 67, 62, 64};
    const System flat = Engraving(Notation(turning, 8), 80, 0).system(0);
    QCOMPARE(flat.beams.size(), std::size_t{1});
    QCOMPARE(flat.beams[0].corners[0].y, flat.beams[0].corners[1].y);
}

void ScoreLayoutTest::systemsWrapAndJustify_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("width");

    QTest::newRow("sixteenths") << 4 << 150 << 100.0;
    QTest::newRow("eighths") << 8 << 101 << 60.0;
    QTest::newRow("quarters") << 16 << 233 << 100.0;
    QTest::newRow("halves, narrow") << 32 << 40 << 25.0;
    QTest::newRow("wholes") << 64 << 37 << 100.0;
    // No break can make such a bar fit, so a system must take it anyway and run past the asked
    // width. 40 sixteenths make two and a half bars, hence three bars to place.
    QTest::newRow("a bar wider than the line") << 4 << 40 << 20.0;
}

void ScoreLayoutTest::systemsWrapAndJustify()
{
    QFETCH(int, ticks);
    QFETCH(int, count);
    QFETCH(double, width);
    const std::vector<std::uint8_t> melody = Melody(count);
    const Engraving engraving(Notation(melody, static_cast<std::uint8_t>(ticks)), width, 0);
    QVERIFY(engraving.systemCount() > 1);
    int measures = 0;
    for (int i = 0; i < engraving.systemCount(); ++i) {
        const System system = engraving.system(i);
        const bool last = i + 1 == engraving.systemCount();
        QCOMPARE(system.firstMeasure, measures);
        QVERIFY(system.measureCount >= 1);
        measures += system.measureCount;
        // A treble clef on every system, 4/4 on the first only.
        const auto count = [&system](char32_t code) {
            return std::count_if(system.glyphs.begin(), system.glyphs.end(),
                                 [code](const Glyph &g) { return g.codePoint == code; });
        };
        QCOMPARE(count(Glyphs::GClef), 1);
        QCOMPARE(count(U'4'), i == 0 ? 2 : 0);
        // A bar line after every bar; after the last, a thin and a thick one.
        QCOMPARE(Count(system, LineKind::bar), system.measureCount + (last ? 1 : 0));
        QCOMPARE(Count(system, LineKind::staff), 5);
        // The staff runs from the clef's side to the last bar line.
        for (const Line &line : system.lines) {
            if (line.kind == LineKind::staff)
                QVERIFY(line.a.x == 0 && line.b.x == system.width);
        }
        double end = 0;
        for (const Line &line : system.lines) {
            if (line.kind == LineKind::bar)
                end = std::max(end, line.a.x + line.thickness / 2);
        }
        QVERIFY(std::abs(end - system.width) < 1e-9);
        const bool fits = engraving.system(0).width <= width + 1e-9;
        if (!last && fits)
            QVERIFY2(std::abs(system.width - width) < 1e-9, "justified to the line");
        if (last)
            QVERIFY(system.width <= std::max(width, engraving.system(0).width));
        // Heads left to right, inside the staff, and the system's own notes only.
        double x = 0;
        for (const NotePlace &place : system.notes) {
            QVERIFY(place.head.x > x);
            x = place.head.x;
        }
        QVERIFY(x < system.width);
    }
    QCOMPARE(measures, engraving.notation().measureCount());
    // Systems stand one below the other, the same distance apart.
    QCOMPARE(engraving.systemTop(2) - engraving.systemTop(1), Sizes::SystemDistance);
    QVERIFY(engraving.height() > engraving.systemTop(engraving.systemCount() - 1) + 4);
}

void ScoreLayoutTest::systemOfNoteAgreesWithSystems()
{
    for (const int ticks : {4, 8, 16, 32, 64}) {
        // Covers a single note, a few notes, one sixteenth more than a full bar at 17, and a
        // melody long enough for many systems.
        for (const int count : {1, 4, 5, 17, 333}) {
            for (const double width : {30.0, 99.4}) {
                const std::vector<std::uint8_t> melody = Melody(count);
                const Engraving engraving(Notation(melody, static_cast<std::uint8_t>(ticks)), width,
                                          12);
                int next = 0;
                for (int i = 0; i < engraving.systemCount(); ++i) {
                    const System system = engraving.system(i);
                    QCOMPARE(system.firstNote, next);
                    for (const NotePlace &place : system.notes) {
                        // Note numbers run through the whole melody and do not restart in a new
                        // system, so next carries on across both loops. Looking a note up must
                        // lead back to the system that draws it.
                        QCOMPARE(place.note, next++);
                        QCOMPARE(engraving.systemOfNote(place.note), i);
                    }
                    QCOMPARE(static_cast<int>(system.notes.size()), system.noteCount);
                }
                // A note left out after the last system would escape the checks inside the loop;
                // the final count catches it.
                QCOMPARE(next, count);
            }
        }
    }
    // The last system of the longest melody is laid out on its own, without the ones before.
    const std::vector<std::uint8_t> longest = Melody(10001);
    const Engraving engraving(Notation(longest, 16), 99.4, 12);
    // 10001 quarters fill 2500 bars and leave one note over, with index 10000, which must be the
    // last note of the last system.
    const int last = engraving.systemOfNote(10000);
    QCOMPARE(last, engraving.systemCount() - 1);
    QCOMPARE(engraving.system(last).notes.back().note, 10000);
}

void ScoreLayoutTest::emptyMelodyIsClefAndTimeOnAnEmptyStaff()
{
    const std::vector<std::uint8_t> none;
    const Engraving engraving(Notation(none, 16), 60, 0);
    // Without notes there is still one system to draw, so a caller can ask for system 0 of any
    // melody.
    QCOMPARE(engraving.systemCount(), 1);
    const System system = engraving.system(0);
    QVERIFY(system.notes.empty() && system.beams.empty());
    QCOMPARE(Count(system, LineKind::staff), 5);
    QCOMPARE(Count(system, LineKind::bar), 0);
    // With no bars to measure, the staff simply takes the full width that was asked for.
    QCOMPARE(system.width, 60.0);
    std::vector<char32_t> glyphs;
    for (const Glyph &glyph : system.glyphs)
        glyphs.push_back(glyph.codePoint);
    // The order counts here as well: the clef comes first, then the two digits of the time
    // signature.
    QCOMPARE(glyphs, (std::vector<char32_t>{Glyphs::GClef, U'4', U'4'}));
}

void ScoreLayoutTest::partNameBesideOrAbove()
{
    const std::vector<std::uint8_t> melody = Melody(40);
    const Engraving wide(Notation(melody, 16), 100, 12);
    const System beside = wide.system(0);
    QVERIFY(beside.name && !beside.name->above);
    QCOMPARE(beside.left, 12 + Sizes::NameGap);
    QCOMPARE(beside.name->origin.x, -(12 + Sizes::NameGap));
    QVERIFY(std::abs(beside.width + beside.left - 100) < 1e-9);
    QCOMPARE(wide.system(1).left, 0.0);
    QVERIFY(!wide.system(1).name);

    const Engraving narrow(Notation(melody, 16), 30, 12);
    const System above = narrow.system(0);
    QVERIFY(above.name && above.name->above);
    QCOMPARE(above.left, 0.0);
    QCOMPARE(above.name->origin.x, 0.0); // flush with the staff's left end
    QVERIFY(above.name->origin.y < -Sizes::TopRoom);
    QCOMPARE(narrow.systemTop(0), wide.systemTop(0) + Sizes::NameRoomAbove);
    // Beside the staff a name may take a fifth of the line, and no more.
    QVERIFY(!Engraving(Notation(melody, 16), 100, 18).system(0).name->above);
    QVERIFY(Engraving(Notation(melody, 16), 100, 19).system(0).name->above);
}

namespace {

// The line of our A4 sheets, and the printed name's width there.
constexpr double SheetLine = 108.57;
constexpr double SheetName = 20;

std::string BarsPerSystem(const Engraving &engraving)
{
    std::string text;
    for (int i = 0; i < engraving.systemCount(); ++i)
        text += (i > 0 ? " " : "") + std::to_string(engraving.system(i).measureCount);
    return text;
}

} // namespace

void ScoreLayoutTest::bestBreaks_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("width");
    QTest::addColumn<QString>("bars");

    // The last bar, one note and its rests, joins the two before.
    QTest::newRow("17 eighths on one line") << 8 << 17 << SheetLine << "3";
    QTest::newRow("32 sixteenths in one system") << 4 << 32 << SheetLine << "2";
    // Four bars beside the name, squeezed a little, and three at their natural spacing.
    QTest::newRow("56 eighths") << 8 << 56 << SheetLine << "4 3";
    // Two systems both full, not 5 bars squeezed and 4 alone.
    QTest::newRow("72 eighths, two full systems") << 8 << 72 << SheetLine << "4 5";
    // As LilyPond sets them: 13 systems on one page, the last two of 7 bars, not 4 alone.
    QTest::newRow("400 quarters") << 16 << 400 << SheetLine << "6 8 8 8 8 8 8 8 8 8 8 7 7";
    QTest::newRow("wholes, 13 a line") << 64 << 40 << SheetLine << "10 13 13 4";
    QTest::newRow("a bar wider than the line") << 4 << 40 << 20.0 << "1 1 1";
}

void ScoreLayoutTest::bestBreaks()
{
    QFETCH(int, ticks);
    QFETCH(int, count);
    QFETCH(double, width);
    QFETCH(QString, bars);
    const std::vector<std::uint8_t> melody = Melody(count);
    const Engraving engraving(Notation(melody, static_cast<std::uint8_t>(ticks)), width,
                              width == SheetLine ? SheetName : 0);
    QCOMPARE(QString::fromStdString(BarsPerSystem(engraving)), bars);
}

void ScoreLayoutTest::neighboursStretchedAlike()
{
    // Wherever a line holds four bars or more, no justified system is stretched or squeezed
    // much more than the one beside it (a greedy breaker stretched one bar of sixteenths by
    // 1.65 over the bar after it, at natural spacing).
    for (const int ticks : {4, 8, 16, 32, 64}) {
        for (const int count : {17, 33, 64, 100, 333, 1000}) {
            for (const double width : {60.0, 80.0, SheetLine, 150.0}) {
                const std::vector<std::uint8_t> melody = Melody(count);
                const Notation notation(melody, static_cast<std::uint8_t>(ticks));
                const double bar = 1.2 + notation.notesPerMeasure() * SpaceOf(notation.value());
                if ((width - 6.9) / bar < 4)
                    continue;
                const Engraving engraving(notation, width, 0);
                for (int i = 0; i + 1 < engraving.systemCount(); ++i) {
                    const System system = engraving.system(i);
                    const System next = engraving.system(i + 1);
                    QVERIFY(std::abs(system.width - width) < 1e-9);
                    if (i + 2 == engraving.systemCount() && next.stretch == 1)
                        continue; // a last system at its natural spacing
                    QVERIFY2(std::abs(system.stretch - next.stretch) <= 0.3,
                             qPrintable(QStringLiteral("%1 notes of %2 ticks at %3: system %4")
                                            .arg(count)
                                            .arg(ticks)
                                            .arg(width)
                                            .arg(i)));
                }
            }
        }
    }
}

void ScoreLayoutTest::barNumbersAndTheLastSystem()
{
    const std::vector<std::uint8_t> melody = Melody(400);
    const Engraving engraving(Notation(melody, 16), SheetLine, SheetName);
    QVERIFY(!engraving.system(0).barNumber);
    for (int i = 1; i < engraving.systemCount(); ++i) {
        const System system = engraving.system(i);
        QVERIFY(system.barNumber);
        QCOMPARE(system.barNumber->number, system.firstMeasure + 1);
        // Above the staff, at its start.
        QCOMPARE(system.barNumber->origin.x, 0.0);
        QVERIFY(system.barNumber->origin.y < -1);
    }

    // A last system at least three quarters full is justified; a shorter one keeps its
    // natural spacing.
    struct Case {
        int ticks;
        int count;
        bool justified;
    };
    for (const Case &c : {Case{4, 32, true}, Case{8, 17, false}, Case{16, 400, true},
                          Case{8, 56, false}, Case{16, 1, false}}) {
        const std::vector<std::uint8_t> notes = Melody(c.count);
        const Engraving e(Notation(notes, static_cast<std::uint8_t>(c.ticks)), SheetLine,
                          SheetName);
        const System last = e.system(e.systemCount() - 1);
        const double line = SheetLine - last.left;
        QVERIFY2((std::abs(last.width - line) < 1e-9) == c.justified,
                 qPrintable(QString::number(c.count)));
        if (!c.justified) {
            QCOMPARE(last.stretch, 1.0);
            QVERIFY(last.width < 0.75 * line + 6.9);
        }
    }
}

void ScoreLayoutTest::breaksCarriedOnAsTheMelodyGrows()
{
    // Breaks carried on from the engraving before, key by key, are the breaks worked out
    // afresh, at every value and even when the best breaks move far back.
    for (const int ticks : {4, 16, 64}) {
        const std::vector<std::uint8_t> melody = Melody(700);
        std::optional<Engraving> carried;
        for (int count = 0; count <= 700; count += 7) {
            const Notation notation(
                std::span<const std::uint8_t>(melody).first(static_cast<std::size_t>(count)),
                static_cast<std::uint8_t>(ticks));
            Engraving next(notation, 80, 12, carried ? &*carried : nullptr);
            carried.emplace(std::move(next));
            const Engraving fresh(notation, 80, 12);
            QCOMPARE(carried->systemStarts(), fresh.systemStarts());
        }
    }
}

void ScoreLayoutTest::restBlocksInsideTheStaff()
{
    // One quarter note: a quarter rest, then a half rest that sits on the middle line as a
    // block of its own, not the font's glyph with its ledger stroke.
    const std::vector<std::uint8_t> melody{67};
    const System system = Engraving(Notation(melody, 16), 60, 0).system(0);
    QCOMPARE(Count(system, LineKind::restBlock), 1);
    const Line *block = Find(system, LineKind::restBlock, -1);
    QCOMPARE(block->a.y + block->thickness / 2, 2.0);
    QCOMPARE(block->b.x - block->a.x, Sizes::RestBlockWidth);
    for (const Glyph &glyph : system.glyphs)
        QVERIFY(glyph.codePoint != Glyphs::HalfRest && glyph.codePoint != Glyphs::WholeRest);
    QVERIFY(std::any_of(system.glyphs.begin(), system.glyphs.end(),
                        [](const Glyph &g) { return g.codePoint == Glyphs::QuarterRest; }));
}

void ScoreLayoutTest::spacedNames()
{
    QCOMPARE(SpacedName("AcousticGrandPiano"), std::string("Acoustic Grand Piano"));
    QCOMPARE(SpacedName("ElectricPiano1"), std::string("Electric Piano 1"));
    QCOMPARE(SpacedName("Lead1(square)"), std::string("Lead 1 (square)"));
    QCOMPARE(SpacedName("Honkey-tonkPiano"), std::string("Honkey-tonk Piano"));
    QCOMPARE(SpacedName("Violin"), std::string("Violin"));
}

// Runs the tests without an application object, so a test here that needs widgets or an event loop
// would need another main.
QTEST_APPLESS_MAIN(ScoreLayoutTest)
#include "score_layout_test.moc"
