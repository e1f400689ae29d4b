/*
 * Feeds hand-made notes to a MelodyBuilder and checks either the melody it gives back or the first
 * fault it names. Rows of steps pass through feed(), which calls the builder in one of two orders:
 * as a score reader would, where a note's voice is asked before it is added, or as a reader of
 * slots would, where it is told afterwards. In both orders a note's value is told when the next
 * note comes, and the last note's after the loop. Programs follow, then finish(), and then the
 * faults are read. The last test skips feed() and fills the builder to its limit by hand.
 */
#include "MelodyBuilder.h"
#include "NoteSequence.h"

#include <QTest>

#include <vector>

namespace {

// One note as a reader tells it. In a score each value is told as the next note comes;
// in a file of slots (as MIDI's) the values are only compared as they come, and the last
// note is told by its sound.
struct Step {
    int pitch = 60;
    std::int64_t units = 16; // the note's value, or for the last of slots its sound
    // The value in quarters is units / perQuarter, so 240 of 480 is an eighth and the default 16
    // of 16 is a quarter.
    std::int64_t perQuarter = 16;
    std::string voice = "1";
    bool restBefore = false;
};
using Steps = std::vector<Step>;

enum class Told { asScore, bySlots };

// The other fields keep their defaults, so units here counts sixteenths of a quarter: 8 is an
// eighth, 64 a whole note.
Steps notes(std::initializer_list<int> pitches, std::int64_t units = 16)
{
    Steps steps;
    for (int pitch : pitches)
        steps.push_back({pitch, units});
    return steps;
}

// Replaces the whole step, so fields left out of the braces fall back to their defaults: {64, 1}
// is again 16 to a quarter and in voice "1". The index is not checked and must lie within steps.
Steps with(Steps steps, std::size_t at, Step step)
{
    steps[at] = step;
    return steps;
}

// When fault is set, melody is left as constructed and tells nothing.
struct Outcome {
    std::optional<MelodyFault> fault;
    Melody melody;
};

Outcome feed(const Steps &steps, Told told, const std::vector<std::int16_t> &programs,
             bool restAfter)
{
    MelodyBuilder builder;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Step &step = steps[k];
        const int number = static_cast<int>(k + 1);
        if (told == Told::asScore) {
            // A note whose voice is refused is skipped whole: no rest, no value and no pitch reach
            // the builder for it. The number counts from 1, as the faults do.
            if (!builder.voice(step.voice, number))
                continue;
            if (step.restBefore)
                builder.rest(step.voice);
            if (k > 0) {
                const Step &last = steps[k - 1];
                // The value belongs to the note before, so it is told before this one is added. A
                // dotted quarter at index 0 is then blamed on note 1, not on note 2.
                builder.follow(Duration{last.units, last.perQuarter});
            }
            builder.add(step.pitch);
        } else {
            // In this order restBefore is not looked at, and the voice's answer is dropped because
            // the note has already been added.
            if (k > 0) {
                const Step &last = steps[k - 1];
                builder.sameValue({last.units, last.perQuarter});
            }
            builder.add(step.pitch);
            (void)builder.voice(step.voice, number);
        }
    }
    // back() on an empty vector is undefined, and without notes there is no value to tell, so an
    // empty list goes straight to the programs.
    if (!steps.empty()) {
        const Step &last = steps.back();
        if (restAfter)
            builder.rest(last.voice);
        if (told == Told::asScore)
            builder.value({last.units, last.perQuarter});
        else
            builder.lastSounds({last.units, last.perQuarter});
    }
    for (std::int16_t program : programs)
        builder.program(program);
    builder.finish();
    Outcome outcome;
    // Just the first kind of fault is kept, so a row with several faults would be checked for the
    // one the builder puts in front.
    if (!builder.faults().empty())
        outcome.fault = builder.faults().kinds().front();
    else
        outcome.melody = builder.take();
    return outcome;
}

} // namespace

// Table columns and QFETCH need these types known to Qt's meta-type system. The macro specializes
// a Qt template, so it must stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(Told)
Q_DECLARE_METATYPE(std::vector<std::int16_t>)
Q_DECLARE_METATYPE(MelodyProblem)

class MelodyBuilderTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data, and runs it once for
    // each row added there.
    void builds_data();
    void builds();
    void refuses_data();
    void refuses();
    void holdsAtMostTheLimit();
};

void MelodyBuilderTest::builds_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<Told>("told");
    QTest::addColumn<std::vector<std::int16_t>>("programs");
    QTest::addColumn<bool>("restAfter");
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("program");

    const QList<int> keys{60, 62, 64, 65, 67, 69, 71, 72};
    QTest::newRow("the eight keys in quarters")
        << notes({60, 62, 64, 65, 67, 69, 71, 72}) << Told::asScore << std::vector<std::int16_t>{}
        << false << keys << 16 << 0;
    // With no steps no value is told, so the 16 expected here is the length a melody has by
    // default. The program is still taken.
    QTest::newRow("no notes tells no length")
        << Steps{} << Told::asScore << std::vector<std::int16_t>{40} << false << QList<int>{} << 16
        << 40;
    QTest::newRow("eighths at 480 a quarter")
        << Steps{{60, 240, 480}, {62, 240, 480}} << Told::asScore << std::vector<std::int16_t>{}
        << false << QList<int>{60, 62} << 8 << 0;
    // At 16 units to a quarter the units equal the ticks, so one number serves as both input and
    // expected length.
    for (auto &step : std::initializer_list<std::pair<const char *, std::int64_t>>{
             {"sixteenths", 4}, {"halves", 32}, {"wholes", 64}})
        QTest::newRow(step.first) << notes({72, 60}, step.second) << Told::asScore
                                  << std::vector<std::int16_t>{} << false << QList<int>{72, 60}
                                  << int(step.second) << 0;
    // 2 units at 2 to a quarter equal 16 at 16. The values must be compared as fractions, not by
    // their units.
    QTest::newRow("one value in two units")
        << with(notes({60, 62, 64}), 1, {62, 2, 2}) << Told::asScore << std::vector<std::int16_t>{}
        << false << QList<int>{60, 62, 64} << 16 << 0;
    QTest::newRow("a rest before the first note and after the last")
        << with(notes({60, 62}), 0, {60, 16, 16, "1", true}) << Told::asScore
        << std::vector<std::int16_t>{} << true << QList<int>{60, 62} << 16 << 0;
    QTest::newRow("a rest in another voice")
        << with(notes({60, 62}), 1, {62, 16, 16, "1", false}) << Told::asScore
        << std::vector<std::int16_t>{} << false << QList<int>{60, 62} << 16 << 0;
    QTest::newRow("one program named twice")
        << notes({60}) << Told::asScore << std::vector<std::int16_t>{5, 5} << false
        << QList<int>{60} << 16 << 5;
    // The first two slots are 8 units. The last note tells just its sound, 1 unit, which may fall
    // short of the slot but not pass it.
    QTest::newRow("slots of eighths, the last sounding short")
        << with(notes({60, 62, 64}, 8), 2, {64, 1}) << Told::bySlots << std::vector<std::int16_t>{}
        << false << QList<int>{60, 62, 64} << 8 << 0;
    // 10 units lie between an eighth (8) and a quarter (16), so the quarter is taken.
    QTest::newRow("a lone note held by the shortest value that holds it")
        << notes({67}, 10) << Told::bySlots << std::vector<std::int16_t>{} << false
        << QList<int>{67} << 16 << 0;
    // 7 units at 7 to a quarter make exactly one quarter, though a sixteenth is no whole number of
    // units there.
    QTest::newRow("a lone note at an odd division")
        << Steps{{60, 7, 7}} << Told::bySlots << std::vector<std::int16_t>{} << false
        << QList<int>{60} << 16 << 0;
}

void MelodyBuilderTest::builds()
{
    QFETCH(Steps, steps);
    QFETCH(Told, told);
    QFETCH(std::vector<std::int16_t>, programs);
    QFETCH(bool, restAfter);
    QFETCH(QList<int>, expected);
    QFETCH(int, ticks);
    QFETCH(int, program);

    const Outcome outcome = feed(steps, told, programs, restAfter);
    // An optional without a value must not be dereferenced, so the text is asked for just when a
    // fault is there.
    QVERIFY2(!outcome.fault, outcome.fault ? MelodyFaultText(*outcome.fault).c_str() : "");
    QCOMPARE(QList<int>(outcome.melody.notes.begin(), outcome.melody.notes.end()), expected);
    QCOMPARE(int(outcome.melody.lengthTicks), ticks);
    QCOMPARE(int(outcome.melody.program), program);
}

void MelodyBuilderTest::refuses_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<Told>("told");
    QTest::addColumn<std::vector<std::int16_t>>("programs");
    QTest::addColumn<bool>("restAfter");
    QTest::addColumn<MelodyProblem>("problem");
    QTest::addColumn<int>("note");
    QTest::addColumn<QString>("text");

    const std::vector<std::int16_t> none;
    // Rows put the subject in front: a numbered note where one is to blame, or the bare word for
    // note where the fault has number 0.
    const QString unknownValue =
        "の長さが、16分音符・8分音符・4分音符・2分音符・全音符のどれでもありません。";
    QTest::newRow("a pitch between the keys")
        << with(notes({60, 62, 64}), 2, {61}) << Told::asScore << none << false
        << MelodyProblem::noKeyForPitch << 3 << "3番目の音符はC♯4で、どの鍵盤にもありません。";
    QTest::newRow("a pitch below the keys")
        << notes({59}) << Told::bySlots << none << false << MelodyProblem::noKeyForPitch << 1
        << "1番目の音符はB3で、どの鍵盤にもありません。";
    // 128 is past the highest MIDI pitch, 127, so the text gives no note name, unlike the two rows
    // above.
    QTest::newRow("a pitch past MIDI's")
        << with(notes({60, 62}), 1, {128}) << Told::asScore << none << false
        << MelodyProblem::noKeyForPitch << 2 << "2番目の音符はどの鍵盤にもない高さです。";
    QTest::newRow("a note in another voice")
        << with(notes({60, 62, 64}), 1, {62, 16, 16, "2"}) << Told::asScore << none << false
        << MelodyProblem::severalVoices << 2 << "2番目の音符はほかの音符と別の声部にあります。";
    // The rest stands before the third note but is reported as coming after the second, hence note
    // 2.
    QTest::newRow("a rest between two notes")
        << with(notes({60, 62, 64}), 2, {64, 16, 16, "1", true}) << Told::asScore << none << false
        << MelodyProblem::rest << 2 << "休符があります（2番目の音符の後）。";
    QTest::newRow("a dotted quarter")
        << with(notes({60, 62}), 0, {60, 24}) << Told::asScore << none << false
        << MelodyProblem::unknownLength << 1 << "1番目の音符" + unknownValue;
    QTest::newRow("a last note of no length")
        << with(notes({60, 62}), 1, {62, 0}) << Told::asScore << none << false
        << MelodyProblem::unknownLength << 2 << "2番目の音符" + unknownValue;
    // The third value, 32, is measured against the 16 of the notes before it, so the third is
    // blamed and not the fourth.
    QTest::newRow("a half after quarters")
        << with(notes({60, 62, 64, 65}), 2, {64, 32}) << Told::asScore << none << false
        << MelodyProblem::unevenLength << 3 << "3番目の音符がほかの音符より長くなっています。";
    QTest::newRow("an eighth in another unit after quarters")
        << with(notes({60, 62, 64}), 2, {64, 240, 480}) << Told::asScore << none << false
        << MelodyProblem::unevenLength << 3 << "3番目の音符がほかの音符より短くなっています。";
    QTest::newRow("two programs") << notes({60}) << Told::asScore << std::vector<std::int16_t>{0, 5}
                                  << false << MelodyProblem::severalPrograms << 0
                                  << "2つ以上の楽器が使われています。";
    // Both values are 12, which is no length. They agree with one another, so the fault is told
    // once, with note 0.
    QTest::newRow("slots of no value, told once")
        << notes({60, 62}, 12) << Told::bySlots << none << false << MelodyProblem::unknownLength
        << 0 << "音符" + unknownValue;
    QTest::newRow("a slot shorter than the ones before")
        << with(notes({60, 62, 64, 65}), 1, {62, 8}) << Told::bySlots << none << false
        << MelodyProblem::unevenLength << 2 << "2番目の音符がほかの音符より短くなっています。";
    // The slot is 16 units and the last note sounds 17, one more than fits.
    QTest::newRow("the last note sounding past the slot")
        << with(notes({60, 62, 64}), 2, {64, 17}) << Told::bySlots << none << false
        << MelodyProblem::unevenLength << 3 << "3番目の音符がほかの音符より長くなっています。";
    // The low 32 bits of this value are 16, a quarter, so a value cut to 32 bits would pass as
    // good.
    QTest::newRow("a slot past 32 bits")
        << Steps{{60, 16 + (std::int64_t{1} << 32)}, {62, 16}} << Told::bySlots << none << false
        << MelodyProblem::unknownLength << 0 << "音符" + unknownValue;
    QTest::newRow("a lone note longer than a whole note")
        << notes({60}, 65) << Told::bySlots << none << false << MelodyProblem::unknownLength << 0
        << "音符" + unknownValue;
    QTest::newRow("a note on another channel")
        << with(notes({60, 62, 64}), 2, {64, 16, 16, "2"}) << Told::bySlots << none << false
        << MelodyProblem::severalVoices << 3 << "3番目の音符はほかの音符と別の声部にあります。";
}

void MelodyBuilderTest::refuses()
{
    QFETCH(Steps, steps);
    QFETCH(Told, told);
    QFETCH(std::vector<std::int16_t>, programs);
    QFETCH(bool, restAfter);
    QFETCH(MelodyProblem, problem);
    QFETCH(int, note);
    QFETCH(QString, text);

    const Outcome outcome = feed(steps, told, programs, restAfter);
    QVERIFY(outcome.fault);
    QCOMPARE(outcome.fault->problem, problem);
    QCOMPARE(outcome.fault->note, note);
    QCOMPARE(QString::fromStdString(MelodyFaultText(*outcome.fault)), text);
}

// The notes past the last one a window holds are counted, not kept, and their pitches are
// not looked at: the fault is their number.
void MelodyBuilderTest::holdsAtMostTheLimit()
{
    MelodyBuilder builder;
    for (int k = 0; k < NoteSequence::MaxNotes; ++k)
        builder.add(60);
    builder.value({16, 16});
    builder.finish();
    QVERIFY(builder.faults().empty());
    // 61 has no key. Were these two pitches looked at, a second kind of fault would appear and the
    // count of kinds below would be 2.
    builder.add(61);
    builder.add(61);
    builder.finish();
    QCOMPARE(builder.faults().kinds().size(), std::size_t(1));
    const MelodyFault fault = builder.faults().kinds().front();
    QCOMPARE(fault.problem, MelodyProblem::tooManyNotes);
    QCOMPARE(QString::fromStdString(MelodyFaultText(fault)),
             QString("音符が10001個を超えています。"));
    // count() goes on past the limit while take() gives just the notes that were kept.
    QCOMPARE(builder.count(), std::size_t(NoteSequence::MaxNotes + 2));
    QCOMPARE(builder.take().notes.size(), std::size_t(NoteSequence::MaxNotes));
}

// Runs with a QCoreApplication and no GUI. The moc file is included because the Q_OBJECT class is
// defined in this .cpp.
QTEST_GUILESS_MAIN(MelodyBuilderTest)
#include "melody_builder_test.moc"
