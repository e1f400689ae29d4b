// Reading MusicXML scores and compressed ones: what opens, what is refused and why, and files
// made to harm a reader. The archives are built here byte by byte, since only that way can
// their headers lie.
#include "MusicXmlReader.h"
#include "MxlReader.h"
#include "OpenMelodyFile.h"
#include "Vocabulary.h"
#include "ZipArchive.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <tuple>

using MusicXmlReader::Problem;
using namespace ZipArchive;

// Problem is carried in QTest data columns, and addColumn and QFETCH move values through QVariant,
// so the type must be known to Qt's meta-type system. The macro specialises a Qt template and
// therefore stands at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(MusicXmlReader::Problem)

namespace {

using Notes = QList<int>;

const QByteArray Declaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
    "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
    "\"http://www.musicxml.org/dtds/partwise.dtd\">\n";

// A part list of one part, P1, with its MIDI program (1-based) when one is given.
QByteArray partList(int program = 0, const QByteArray &more = {})
{
    // Stays empty for program 0, so the part has no midi-instrument at all. A row that wants a
    // literal <midi-program>0 therefore has to splice it in with replace().
    QByteArray instrument;
    if (program > 0)
        instrument = "<midi-instrument id=\"P1-I1\"><midi-channel>1</midi-channel><midi-program>" +
                     QByteArray::number(program) + "</midi-program></midi-instrument>";
    // The whole list is one line of text, whatever program and further parts it holds, which keeps
    // the line numbers behind it steady. `more` comes after P1, so a part added by a row is the
    // second.
    return "<part-list><score-part id=\"P1\"><part-name>Piano</part-name>"
           "<score-instrument id=\"P1-I1\"><instrument-name>Piano</instrument-name>"
           "</score-instrument>" +
           instrument + "</score-part>" + more + "</part-list>\n";
}

// Wraps measures into a whole document with part P1 first. The default list gives program 1, which
// the melody tells as 0, since MIDI programs are counted from 1 in the file and from 0 in the
// result.
QByteArray score(const QByteArray &measures, const QByteArray &list = partList(1),
                 const QByteArray &moreParts = {})
{
    return Declaration + "<score-partwise version=\"4.0\">\n" + list + "<part id=\"P1\">\n" +
           measures + "</part>\n" + moreParts + "</score-partwise>\n";
}

// The first measure tells the divisions, a time and a key, as every writer does.
QByteArray measure(int number, const QByteArray &content, int divisions = 0)
{
    // With divisions of 0 nothing is written and the measure is one line shorter. Rows use that to
    // bring their own <attributes>, to leave the divisions out, or to go on with those of an
    // earlier measure.
    QByteArray attributes;
    if (divisions > 0)
        attributes = "<attributes><divisions>" + QByteArray::number(divisions) +
                     "</divisions><key><fifths>0</fifths></key><time><beats>4</beats>"
                     "<beat-type>4</beat-type></time><clef><sign>G</sign><line>2</line></clef>"
                     "</attributes>\n";
    return "<measure number=\"" + QByteArray::number(number) + "\">\n" + attributes + content +
           "</measure>\n";
}

// A note as "C4", "F#4", "Bb3"; `before` goes ahead of the pitch (chord, grace), `after`
// behind the duration (ties), `notations` at the end.
QByteArray note(const QByteArray &name, int duration, const QByteArray &after = {},
                const QByteArray &before = {}, const QByteArray &voice = "1")
{
    // Stays empty for a natural and for any accidental not listed below. A double flat written
    // "bb" would come out as a natural, which is why the row that needs one spells its XML out.
    QByteArray alter;
    // What lies between the first and the last character: nothing for "C4", "#" for "F#4", "##"
    // for "B##9". This needs an octave of a single digit.
    const QByteArray accidental = name.mid(1, name.size() - 2);
    if (accidental == "#")
        alter = "<alter>1</alter>";
    else if (accidental == "b")
        alter = "<alter>-1</alter>";
    else if (accidental == "##")
        alter = "<alter>2</alter>";
    // The type is always quarter, whatever the duration, so the expected lengths can come only
    // from duration and divisions. Each note ends its line, so notes count as lines; rows add
    // children before the end by replacing "</note>".
    return "<note>" + before + "<pitch><step>" + name.left(1) + "</step>" + alter + "<octave>" +
           name.right(1) + "</octave></pitch><duration>" + QByteArray::number(duration) +
           "</duration>" + after + "<voice>" + voice + "</voice><type>quarter</type></note>\n";
}

// Carries no <type>, so its length rests on the duration alone. The voice matters: a rest of voice
// 2 may lie beside the notes of voice 1, while one between two notes of the melody is a fault.
QByteArray rest(int duration, const QByteArray &voice = "1")
{
    return "<note><rest/><duration>" + QByteArray::number(duration) + "</duration><voice>" + voice +
           "</voice></note>\n";
}

// The tie as it sounds, placed behind the duration. A note in the middle of a chain carries both,
// stop before start.
const QByteArray TieStart = "<tie type=\"start\"/>";
const QByteArray TieStop = "<tie type=\"stop\"/>";

// Four quarter notes at one division a quarter, in one measure.
QByteArray fourQuarters(const QByteArray &a = "C4", const QByteArray &b = "D4",
                        const QByteArray &c = "E4", const QByteArray &d = "F4")
{
    // One division and a duration of 1 make quarters, which the melody tells as 16 ticks each. The
    // default names give 60, 62, 64, 65, the list most rows expect.
    return measure(1, note(a, 1) + note(b, 1) + note(c, 1) + note(d, 1), 1);
}

// Makes a score of any number of quarter notes that run round the seven naturals of octave 4, four
// to a measure, so that the limit on notes is the one thing it can break.
QByteArray keyScore(int count, int program = 1)
{
    QByteArray measures;
    // The last measure may be short: 10001 notes give 2500 full measures and a measure 2501
    // holding one note.
    for (int k = 0; k < count; k += 4) {
        QByteArray notes;
        // The note at index j has the step j % 7. For j = 10000 that is 4, so the 10001st note is
        // G4, key 67, the value tenThousandAndOneNotes() looks for.
        for (int j = k; j < std::min(k + 4, count); ++j)
            notes += note(QByteArray("CDEFGAB").mid(j % 7, 1) + "4", 2);
        // Only the first measure tells divisions, 2, and a duration of 2 is then a quarter. The
        // later measures must inherit them, or their notes would be twice as long and uneven.
        measures += measure(k / 4 + 1, notes, k == 0 ? 2 : 0);
    }
    return score(measures, partList(program));
}

// Files made to swell a reader: each passes one of its bounds, a little or by far, and keeps
// within the others.
QByteArray nested(int depth)
{
    return Declaration + "<score-partwise>\n" + QByteArray("<a>").repeated(depth);
}
// Element names, or else attribute names, all different.
QByteArray distinctNames(int count, bool ofAttributes)
{
    // Either <n0/><n1/>... or <a n0=""/><a n1=""/>..., side by side. Depth stays at 2 and no
    // element has more than one attribute, so just the number of different names grows.
    QByteArray xml = Declaration + "<score-partwise>\n";
    for (int k = 0; k < count; ++k)
        xml += (ofAttributes ? "<a n" : "<n") + QByteArray::number(k) +
               (ofAttributes ? "=\"\"/>" : "/>");
    return xml + "</score-partwise>";
}
QByteArray attributes(int count)
{
    // One tag with attributes a0 to a(count-1), their names all different because XML forbids the
    // same attribute twice. attributes(257) is one past the bound of 256.
    QByteArray xml = Declaration + "<score-partwise>\n<credit";
    for (int k = 0; k < count; ++k)
        xml += " a" + QByteArray::number(k) + "=\"1\"";
    return xml + "/></score-partwise>";
}
// The part list's last id again and again, then a note in a part after the first.
QByteArray repeatedParts(int ids, int parts)
{
    // Ids run from P0 to P(ids-1). The parts repeated below all name the last one, the dearest to
    // find if ids are searched from the front.
    QByteArray list = "<part-list>";
    for (int k = 0; k < ids; ++k)
        list += "<score-part id=\"P" + QByteArray::number(k) + "\"/>";
    // An empty part, so however often it comes it adds no notes and breaks no rule by itself.
    const QByteArray last = "<part id=\"P" + QByteArray::number(ids - 1) + "\"/>";
    // score() writes P1 with four notes, then come the empty parts, then P0 with notes again. To
    // refuse the score for notes in two parts the reader has to get through all the repeats. P1 is
    // in the list only if ids is at least 2.
    return score(fourQuarters(), list + "</part-list>\n",
                 last.repeated(parts) + "<part id=\"P0\">" + fourQuarters() + "</part>");
}

std::span<const std::uint8_t> bytesOf(const QByteArray &bytes)
{
    // A view, not a copy: the QByteArray must outlive its use. A temporary passed straight into a
    // parse call lives until that full expression ends, which is enough there.
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

Notes notesOf(const Melody &melody)
{
    // Widens the melody's bytes to int so that they compare with the Notes column, and QCOMPARE
    // reports a difference as lists of numbers.
    Notes notes;
    for (std::uint8_t n : melody.notes)
        notes << n;
    return notes;
}

} // namespace

// QtTest runs the private slots in the order they are declared. A slot with a twin named _data is
// run once for each row the twin adds, fetching the columns by name; the _data slots are not tests
// themselves. A new column therefore needs both its addColumn and its QFETCH, of the same type.
class MusicXmlReaderTest : public QObject {
    Q_OBJECT

private slots:
    void opens_data();
    void opens();
    void refuses_data();
    void refuses();
    void hostileXml_data();
    void hostileXml();
    void refusesForEveryKind_data();
    void refusesForEveryKind();
    void tenThousandAndOneNotes();
    void archives_data();
    void archives();
    void openPathTellsKindByContent();
};

// Scores that must open, each with the notes, the length of one note in ticks and the program
// counted from 0. All notes of a melody share one length, so a single number tells it: 16 ticks
// for a quarter, 4 for a sixteenth, 64 for a whole note.
void MusicXmlReaderTest::opens_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<Notes>("notes");
    QTest::addColumn<int>("ticks"); // 0: no notes
    QTest::addColumn<int>("program");

    const Notes cdef{60, 62, 64, 65};
    QTest::newRow("quarters, the standard DOCTYPE naming its DTD at a URL")
        << score(fourQuarters()) << cdef << 16 << 0;
    // A duration of 960 at 960 divisions is a quarter, hence 16 ticks. With no midi-instrument the
    // program is 0, the same as for a part that names program 1.
    QTest::newRow("a byte order mark, divisions of 960, no midi-instrument, an empty part name")
        << "\xEF\xBB\xBF" +
               score(measure(1, note("C4", 960) + note("G4", 960) + note("C5", 960), 960),
                     "<part-list><score-part id=\"P1\"><part-name></part-name></score-part>"
                     "</part-list>")
        << Notes{60, 67, 72} << 16 << 0;
    // Comments and instructions may stand before the root, so the first tag met need not be the
    // score's.
    QTest::newRow("no declaration and no DOCTYPE, comments and instructions")
        << QByteArray("<!-- a score -->\n<?app setting?>\n<score-partwise>") + partList(41) +
               "<part id=\"P1\">" + fourQuarters() + "</part></score-partwise>"
        << cdef << 16 << 40;
    // Brackets alone are no fault; hostileXml_data() has the subsets that declare something and
    // are refused. Program 128 is the highest and is told as 127.
    QTest::newRow("an empty internal subset")
        << "<!DOCTYPE score-partwise [ ]>\n<score-partwise>" + partList(128) + "<part id=\"P1\">" +
               fourQuarters() + "</part></score-partwise>"
        << cdef << 16 << 127;
    // The accidental is added to the key of the step: B#3 is 59 + 1 = 60, Fb4 is 65 - 1 = 64, E#4
    // is 64 + 1 = 65 and Cb5 is 72 - 1 = 71. The octave is that of the written letter, so Cb5 lies
    // below C5 and B#3 above B3.
    QTest::newRow("enharmonic spellings are the keys they sound")
        << score(fourQuarters("B#3", "Fb4", "E#4", "Cb5")) << Notes{60, 64, 65, 71} << 16 << 0;
    // C##4 is 60 + 2 and E double flat is 64 - 2, both 62. The second note also has neither voice
    // nor type, and must still count as part of the same melody.
    QTest::newRow("double sharps and flats")
        << score(measure(1,
                         note("C##4", 1) + "<note><pitch><step>E</step><alter>-2</alter>"
                                           "<octave>4</octave></pitch><duration>1</duration>"
                                           "</note>",
                         1))
        << Notes{62, 62} << 16 << 0;
    // The chromatic part alone moves the pitch: 62 - 2 = 60 and 64 - 2 = 62. The diatonic part
    // tells spelling and must not be added as well.
    QTest::newRow("a clarinet in B flat: written D sounds C")
        << score(measure(1, "<attributes><divisions>2</divisions><transpose><diatonic>-1</diatonic>"
                            "<chromatic>-2</chromatic></transpose></attributes>" +
                                note("D4", 2) + note("E4", 2)))
        << Notes{60, 62} << 16 << 0;
    // One octave change is 12 keys: C5 is 72, and 72 - 12 = 60.
    QTest::newRow("written an octave up, sounding down")
        << score(
               measure(1, "<attributes><divisions>1</divisions><transpose><chromatic>0</chromatic>"
                          "<octave-change>-1</octave-change></transpose></attributes>" +
                              note("C5", 1)))
        << Notes{60} << 16 << 0;
    // Tied notes add up to one. E4 is 2 + 2 quarters and G4 is 2 + 2 + 0, so both reach 64 ticks.
    // The last G4 has a duration of 0, which is accepted as the end of a tie, and the rests at
    // both ends drop out.
    QTest::newRow("whole notes written as tied halves across a bar")
        << score(measure(1, rest(2) + note("E4", 2, TieStart), 1) +
                 measure(2, note("E4", 2, TieStop) + note("G4", 2, TieStart)) +
                 measure(3, note("G4", 2, TieStop + TieStart)) +
                 measure(4, note("G4", 0, TieStop) + rest(4)))
        << Notes{64, 67} << 64 << 0;
    // Two quarters joined by notation alone give a single note of 32 ticks.
    QTest::newRow("a tie told only by the picture's <tied>")
        << score(measure(
               1,
               note("C4", 1, {}, {}, "1")
                       .replace("</note>", "<notations><tied type=\"start\"/></notations></note>") +
                   note("C4", 1, {}, {}, "1")
                       .replace("</note>", "<notations><tied type=\"stop\"/></notations></note>"),
               1))
        << Notes{60} << 32 << 0;
    // The marks ask for a tie but the pitches differ, so two notes of 32 ticks remain rather than
    // one of 64.
    QTest::newRow("a tie to another pitch is no tie")
        << score(measure(1, note("C4", 2, TieStart) + note("D4", 2, TieStop), 1)) << Notes{60, 62}
        << 32 << 0;
    // One division out of four is a sixteenth, 4 ticks. The closing rest has no voice and a
    // duration of a whole bar.
    QTest::newRow("rests before the first note and after the last are dropped")
        << score(measure(1, rest(3) + note("A4", 1), 4) +
                 measure(2, "<note><rest measure=\"yes\"/><duration>16</duration></note>"))
        << Notes{69} << 4 << 0;
    // After a backup the bar still ends at the furthest point reached. If measure 2 began where
    // the backup left off, at 0, E4 would sound together with C4 and the score would be refused.
    QTest::newRow("a backup that closes a bar with nothing after it")
        << score(measure(1,
                         note("C4", 4) + note("D4", 4) + "<backup><duration>8</duration></backup>",
                         4) +
                 measure(2, note("E4", 4) + "<backup><duration>4</duration></backup>"))
        << Notes{60, 62, 64} << 16 << 0;
    // The rest in voice 2 runs from 0 to 4 under the two notes. Only gaps in the melody itself
    // count, so neither a rest nor a second voice is reported.
    QTest::newRow("rests of a second voice beside the melody")
        << score(measure(1,
                         note("C4", 2) + note("D4", 2) + "<backup><duration>4</duration></backup>" +
                             rest(4, "2"),
                         1) +
                 measure(2, note("E4", 2)))
        << Notes{60, 62, 64} << 32 << 0;
    // "2.0" at 2 divisions is a quarter, 16 ticks; the type says whole and has no say. Numbers,
    // the step and the voice have to be trimmed, or " 1 " would look like another voice than the
    // "1" of F4.
    QTest::newRow("values with white space around them, the type disagreeing")
        << score(measure(1,
                         "<note><pitch><step>\n  E\n</step><octave> 4 </octave></pitch><duration>"
                         "\t2.0 </duration><voice>\n 1\n</voice><type>whole</type></note>" +
                             note("F4", 2),
                         2))
        << Notes{64, 65} << 16 << 0;
    // Lengths are compared as time and not as raw durations: 2 of 4 and 3 of 6 are both half a
    // quarter, 8 ticks.
    QTest::newRow("divisions that change midway")
        << score(measure(1, note("C4", 2) + note("D4", 2), 4) +
                 measure(2, "<attributes><divisions>6</divisions></attributes>" + note("E4", 3)))
        << Notes{60, 62, 64} << 8 << 0;
    // The program comes from the part that has the notes, 74 told as 73. The silent part's program
    // 1 must neither win nor count as a second instrument.
    QTest::newRow("a part of rests only beside the melody's part")
        << score(fourQuarters(),
                 partList(74, "<score-part id=\"P2\"><part-name>Tacet</part-name>"
                              "<midi-instrument id=\"P2-I1\"><midi-program>1</midi-program>"
                              "</midi-instrument></score-part>"),
                 "<part id=\"P2\">" + measure(1, rest(4), 1) + "</part>")
        << cdef << 16 << 73;
    // Divisions belong to their part: 12 at 3 divisions is the same four quarters. They must not
    // disturb the length of the notes in P1.
    QTest::newRow("a part of rests only at other divisions beside the melody's part")
        << score(fourQuarters(),
                 partList(74, "<score-part id=\"P2\"><part-name>Tacet</part-name></score-part>"),
                 "<part id=\"P2\">" + measure(1, rest(12), 3) + "</part>")
        << cdef << 16 << 73;
    // A repeat is a fault in the part with the melody, yet here it stands in a part without notes
    // and the score opens.
    QTest::newRow("a part of rests only with a repeat bar line beside the melody's part")
        << score(fourQuarters(),
                 partList(74, "<score-part id=\"P2\"><part-name>Tacet</part-name></score-part>"),
                 "<part id=\"P2\">" +
                     measure(1,
                             rest(4) + "<barline location=\"right\"><bar-style>light-heavy"
                                       "</bar-style><repeat direction=\"backward\"/>"
                                       "</barline>",
                             1) +
                     "</part>")
        << cdef << 16 << 73;
    // As LilyPond's own test of it: a whole note, told in quarters.
    QTest::newRow("no divisions, which means 1")
        << score(measure(1, note("C4", 4).replace("quarter", "whole"))) << Notes{60} << 64 << 0;
    QTest::newRow("no divisions in a second part of rests only")
        << score(fourQuarters(),
                 partList(74, "<score-part id=\"P2\"><part-name>Tacet</part-name></score-part>"),
                 "<part id=\"P2\">" + measure(1, rest(4)) + "</part>")
        << cdef << 16 << 73;
    // Notes before the divisions are counted in ones, as MuseScore and musicxml2ly count them.
    QTest::newRow("divisions after the first note")
        << score(measure(1, note("C4", 1) + "<attributes><divisions>2</divisions></attributes>" +
                                note("D4", 2) + note("E4", 2) + note("F4", 2)))
        << cdef << 16 << 0;
    // Naming program 41 a second time is no change of instrument; a different number at the same
    // place is refused, as refuses_data() shows.
    QTest::newRow("the same program again in the part")
        << score(measure(1,
                         "<sound><midi-instrument id=\"P1-I1\"><midi-program>41</midi-program>"
                         "</midi-instrument></sound>" +
                             note("C4", 1),
                         1),
                 partList(41))
        << Notes{60} << 16 << 40;
    // The tempo, the dynamics and the key signature leave notes and length alone. The bar line has
    // a heavy style but no <repeat>, so it is not taken for one. One division of two is an eighth,
    // 8 ticks.
    QTest::newRow("signatures, texts, dynamics, lyrics, layout and bar lines are passed over")
        << score("<measure number=\"1\"><print new-system=\"yes\"/><attributes><divisions>2"
                 "</divisions><key><fifths>-3</fifths></key><time><beats>3</beats><beat-type>4"
                 "</beat-type></time></attributes><direction><direction-type><words>Allegro"
                 "</words></direction-type><sound tempo=\"132\"/></direction><direction>"
                 "<direction-type><dynamics><f/></dynamics></direction-type></direction>" +
                 note("C4", 1).replace("</note>", "<stem>up</stem><beam number=\"1\">begin</beam>"
                                                  "<lyric><text>ら</text></lyric></note>") +
                 note("D4", 1).replace("</note>", "<notations><slur type=\"start\"/>"
                                                  "<articulations><staccato/></articulations>"
                                                  "</notations></note>") +
                 "<barline location=\"right\"><bar-style>light-heavy</bar-style></barline>"
                 "</measure>")
        << Notes{60, 62} << 8 << 0;
    // Declaring a prefix does not put the root itself into a namespace. A default xmlns or a
    // prefixed root does, and is refused.
    QTest::newRow("a prefix for links declared on the root")
        << QByteArray("<score-partwise xmlns:xlink=\"http://www.w3.org/1999/xlink\">") +
               partList() + "<part id=\"P1\">" + fourQuarters() + "</part></score-partwise>"
        << cdef << 16 << 0;
    // The declaration has to go, since it says the encoding is UTF-8 and would contradict the
    // bytes made from this text.
    const QString undeclared = QString::fromUtf8(score(fourQuarters()).mid(Declaration.size()));
    // utf16() gives units in the host's byte order, which the mark FF FE matches on a
    // little-endian host. QString counts 16-bit units, hence the size times 2.
    QTest::newRow("UTF-16, told by its byte order mark")
        << "\xFF\xFE" +
               QByteArray(reinterpret_cast<const char *>(undeclared.utf16()), undeclared.size() * 2)
        << cdef << 16 << 0;
    // Each bound reached but not passed: 64 levels, 256 attributes, a 256-byte name and
    // quotes that hide '>' and '=' from the count.
    QTest::newRow("nesting, attributes and a name at their bounds")
        << score(measure(1,
                         QByteArray("<direction><direction-type><words>") +
                             QByteArray("<x>").repeated(64 - 6) + QByteArray("</x>").repeated(58) +
                             "</words></direction-type></direction>" + note("C4", 1),
                         1) +
                 "<print" +
                 [] {
                     // Together with the long name at the end this makes exactly 256 attributes,
                     // 255 numbered and one more. The 58 <x> elements in the row lie below
                     // score-partwise, part, measure, direction, direction-type and words, and 6 +
                     // 58 = 64.
                     QByteArray many;
                     for (int k = 0; k < 255; ++k)
                         many += " a" + QByteArray::number(k) + "='=>'";
                     return many + " " + QByteArray(256, 'z') + "=\"x\"/>";
                 }() +
                 measure(2, note("D4", 1) + note("E4", 1) + note("F4", 1) + note("G4", 1)))
        << Notes{60, 62, 64, 65, 67} << 16 << 0;
    // With no notes there is no part to take the program from by its melody, so the first part's
    // 20 is used, told as 19. An empty score opens and is not a fault.
    QTest::newRow("a score of no notes takes its first part's program")
        << score(measure(1, rest(4), 1), partList(20)) << Notes{} << 0 << 19;
}

// Runs the parser on one row and compares what it made. The fault's text serves as the failure
// message, so a score refused by mistake says why.
void MusicXmlReaderTest::opens()
{
    QFETCH(QByteArray, xml);
    QFETCH(Notes, notes);
    QFETCH(int, ticks);
    QFETCH(int, program);

    const MusicXmlReader::Result result = MusicXmlReader::ParseMusicXml(bytesOf(xml));
    QVERIFY2(result.melody, MusicXmlReader::FaultText(result.fault).c_str());
    QCOMPARE(notesOf(*result.melody), notes);
    // 0: a melody of no notes tells no length.
    QCOMPARE(result.melody->notes.empty() ? 0 : int(result.melody->lengthTicks), int(ticks));
    QCOMPARE(result.melody->program, program);
}

// Scores that must be refused, each with the problem and a piece of the text shown to the user.
// Where only a fragment is given, refuses() looks for it anywhere in the whole refusal, so further
// lines for other faults do not matter.
void MusicXmlReaderTest::refuses_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<Problem>("problem");
    QTest::addColumn<QString>("text");

    // Puts two good quarters ahead of the material under test, so the fault is expected at the
    // third note and a wrong count shows up.
    const auto notesThen = [](const QByteArray &third) {
        return score(measure(1, note("C4", 1) + note("D4", 1) + third, 1));
    };
    // A chord is named by the note it is stacked on: G4 shares the place of E4, the third note,
    // and does not become a fourth.
    QTest::newRow("a chord") << notesThen(note("E4", 1) + note("G4", 1, {}, "<chord/>"))
                             << Problem::chord << "3番目の音符は和音です。";
    QTest::newRow("a grace note") << notesThen(note("G4", 0, {}, "<grace/>")) << Problem::grace
                                  << "3番目の音符は装飾音です。";
    QTest::newRow("an unpitched note")
        << notesThen("<note><unpitched><display-step>C</display-step><display-octave>5"
                     "</display-octave></unpitched><duration>1</duration></note>")
        << Problem::unpitched << "3番目の音符には音の高さがありません。";
    QTest::newRow("a tuplet") << notesThen(note("E4", 1).replace(
                                     "</note>", "<time-modification><actual-notes>3</actual-notes>"
                                                "<normal-notes>2</normal-notes></time-modification>"
                                                "</note>"))
                              << Problem::tuplet << "3番目の音符は連符です。";
    QTest::newRow("a dot") << notesThen(note("E4", 1).replace("</note>", "<dot/></note>"))
                           << Problem::dotted << "3番目の音符は付点音符です。";
    QTest::newRow("a repeat bar line")
        << score(fourQuarters() +
                 measure(2, note("C4", 4) + "<barline location=\"right\"><repeat direction="
                                            "\"backward\"/></barline>"))
        << Problem::repeat << "繰り返しの記号があります（2小節目）。";
    // The sign stands in the attributes of a bar without any notes, and is still reported with
    // that bar's number.
    QTest::newRow("a measure repeat")
        << score(fourQuarters() +
                 measure(2, "<attributes><measure-style><measure-repeat type=\"start\">1"
                            "</measure-repeat></measure-style></attributes>"))
        << Problem::repeat << "2小節目";
    // Jumps told by <sound> are held to be repeats too, since the notes as written would not be
    // the notes as heard.
    QTest::newRow("da capo") << score(fourQuarters() +
                                      measure(2, "<sound dacapo=\"yes\"/>" + note("C4", 4)))
                             << Problem::repeat << "2小節目";
    QTest::newRow("a pitch no key plays")
        << score(fourQuarters("C4", "F#4")) << Problem::noKeyForPitch
        << "2番目の音符はF♯4で、どの鍵盤にもありません。";
    QTest::newRow("an octave too low") << score(fourQuarters("C4", "D4", "E4", "B3"))
                                       << Problem::noKeyForPitch << "4番目の音符はB3";
    // The sounding pitch is what counts and what is named: C4 less one semitone is key 59, told as
    // B3.
    QTest::newRow("transposed out of the keys")
        << score(measure(1, "<attributes><divisions>1</divisions><transpose><chromatic>-1"
                            "</chromatic></transpose></attributes>" +
                                note("C4", 1)))
        << Problem::noKeyForPitch << "1番目の音符はB3";
    // B9 is 131 and two sharps make 133, past the 127 that MIDI can hold. The pitch must be
    // refused and named before it is squeezed into a byte.
    QTest::newRow("a pitch beyond MIDI, named as spelt")
        << score(measure(1, note("B##9", 1), 1)) << Problem::noKeyForPitch
        << "1番目の音符はB𝄪9で、どの鍵盤にもありません。";
    QTest::newRow("a flat named as a flat")
        << score(fourQuarters("C4", "Bb4")) << Problem::noKeyForPitch
        << "2番目の音符はB♭4で、どの鍵盤にもありません。";
    QTest::newRow("a sharp of a key named as spelt")
        << score(fourQuarters("C4", "D4", "E#5")) << Problem::noKeyForPitch
        << "3番目の音符はE♯5で、どの鍵盤にもありません。";
    // Cb4 sounds as key 59, just below C4, yet the text keeps the spelling of the file and does
    // not say B3.
    QTest::newRow("a flat of a key, below the keys")
        << score(fourQuarters("Cb4")) << Problem::noKeyForPitch
        << "1番目の音符はC♭4で、どの鍵盤にもありません。";
    QTest::newRow("a double sharp") << score(fourQuarters("C##5")) << Problem::noKeyForPitch
                                    << "1番目の音符はC𝄪5で、どの鍵盤にもありません。";
    // 3 at 2 divisions is one and a half quarters, 24 ticks, which is none of the plain note
    // lengths. No <dot> is written, so the length itself gives it away.
    QTest::newRow("a dotted length without its dot")
        << score(measure(1, note("C4", 3) + note("D4", 3), 2)) << Problem::unknownLength
        << "1番目の音符の長さが";
    // 1 at 8 divisions is 2 ticks, half of a sixteenth.
    QTest::newRow("thirty-seconds") << score(measure(1, note("C4", 1) + note("D4", 1), 8))
                                    << Problem::unknownLength << "1番目の音符";
    // The tie adds up to 4 + 1 = 5 quarters. Each half would be a good length alone, so the check
    // has to come after joining.
    QTest::newRow("tied past a whole note")
        << score(measure(1, note("C4", 4, TieStart), 1) + measure(2, note("C4", 1, TieStop)))
        << Problem::unknownLength << "1番目の音符";
    // Both lengths are known ones, 16 and 8 ticks; the fault is that they differ. The first note
    // sets the measure and the second is named.
    QTest::newRow("a shorter note")
        << score(measure(1, note("C4", 2) + note("D4", 1), 2)) << Problem::unevenLength
        << "2番目の音符がほかの音符より短くなっています。";
    QTest::newRow("a longer last note")
        << score(measure(1, note("C4", 1) + note("D4", 1) + note("E4", 2), 1))
        << Problem::unevenLength << "3番目の音符がほかの音符より長くなっています。";
    // The same rest before the first note or behind the last would be dropped. It is a fault only
    // once another note follows, and it is then placed by the note before it.
    QTest::newRow("a rest between notes")
        << score(measure(1, note("C4", 1) + note("D4", 1) + note("E4", 1) + note("F4", 1), 1) +
                 measure(2, rest(1) + note("G4", 1)))
        << Problem::rest << "休符があります（4番目の音符の後）。";
    // A <forward> leaves the same gap in time as a rest and is told as one.
    QTest::newRow("a forward between notes")
        << notesThen("<forward><duration>1</duration></forward>" + note("E4", 1)) << Problem::rest
        << "休符があります（2番目の音符の後）。";
    // The backup of 2 brings E4 to the start of the bar, beside C4 and D4. It overlaps them as
    // well, but the other voice is the fault expected here.
    QTest::newRow("a note of a second voice")
        << notesThen("<backup><duration>2</duration></backup>" + note("E4", 2, {}, {}, "2"))
        << Problem::severalVoices << "3番目の音符はほかの音符と別の声部にあります。";
    // After two quarters a backup of 1 returns to where D4 began, so E4 sounds with it in the same
    // voice.
    QTest::newRow("a note over the one before, in the same voice")
        << notesThen("<backup><duration>1</duration></backup>" + note("E4", 1))
        << Problem::overlapping << "2つの音符が同時に鳴っています（3番目の音符）。";
    QTest::newRow("notes in two parts")
        << score(fourQuarters(),
                 partList(1, "<score-part id=\"P2\"><part-name>Bass</part-name></score-part>"),
                 "<part id=\"P2\">" + fourQuarters() + "</part>")
        << Problem::severalParts << "2つ以上のパートに音符があります。";
    QTest::newRow("a second program later in the part")
        << score(fourQuarters() + measure(2, "<sound><midi-instrument id=\"P1-I1\"><midi-program>74"
                                             "</midi-program></midi-instrument></sound>" +
                                                 note("C4", 1)),
                 partList(41))
        << Problem::severalPrograms << "2つ以上の楽器が使われています。";
    // A part may list several instruments; two different programs are refused even though no note
    // says which one it uses.
    QTest::newRow("two instruments of the part")
        << score(fourQuarters(),
                 partList(41).replace("</score-part>",
                                      "<midi-instrument id=\"P1-I2\"><midi-program>42"
                                      "</midi-program></midi-instrument></score-part>"))
        << Problem::severalPrograms << "2つ以上の楽器";
    QTest::newRow("program 0, which MusicXML does not count")
        << score(fourQuarters(),
                 partList().replace("</score-part>", "<midi-instrument id=\"I\"><midi-program>0"
                                                     "</midi-program></midi-instrument>"
                                                     "</score-part>"))
        << Problem::badValue << "<midi-program>の値";
    // measure() writes no attributes for 0, so the zero is spliced in behind the opening tag. Were
    // it let through, it would be the divisor of every length.
    QTest::newRow("divisions of 0")
        << score(measure(1, note("C4", 1), 0)
                     .replace("<measure number=\"1\">\n",
                              "<measure number=\"1\">\n<attributes><divisions>0"
                              "</divisions></attributes>"))
        << Problem::badValue << "<divisions>";
    QTest::newRow("no duration")
        << score(measure(1, "<note><pitch><step>C</step><octave>4</octave></pitch></note>", 1))
        << Problem::badValue << "<duration>";
    QTest::newRow("a step that is no letter of the scale")
        << score(measure(1, note("H4", 1), 1)) << Problem::badValue << "<step>の値";
    // The alter is not a whole number, so no key can play it, but the value is valid: the text
    // names the written note and the distance in semitones.
    QTest::newRow("a quarter tone, a note on no key")
        << score(measure(1, note("C4", 1), 1).replace("<octave>", "<alter>0.5</alter><octave>"))
        << Problem::noKeyForPitch << "1番目の音符はC4を0.5半音上げた音で、どの鍵盤にもありません。";
    QTest::newRow("three quarter tones down")
        << score(measure(1, note("C4", 1) + note("E4", 1), 1)
                     .replace("<step>E</step>", "<step>E</step><alter>-1.5</alter>"))
        << Problem::noKeyForPitch << "2番目の音符はE4を1.5半音下げた音で";
    // An alter of -3 is treated as a bad value, unlike the fractions above, which are pitches
    // without a key.
    QTest::newRow("a triple flat")
        << score(measure(1, note("F4", 1), 1).replace("<octave>", "<alter>-3</alter><octave>"))
        << Problem::badValue << "<alter>";
    // The divisions of 16777216 come first and the content then sets them to 1, so each rest lasts
    // a thousand million quarters and seventy of them 70 thousand million. They precede the only
    // note, so the fault is not a rest between notes but a time that cannot be told.
    QTest::newRow("rests that reach past the longest time told")
        << score(measure(1,
                         "<attributes><divisions>1</divisions></attributes>" +
                             rest(1000000000).repeated(70) + note("C4", 1),
                         16777216))
        << Problem::badValue << "<duration>";
    // The two notes reach 2, and going back 9 would land before the bar.
    QTest::newRow("a backup past the measure's start")
        << notesThen("<backup><duration>9</duration></backup>") << Problem::badValue << "<backup>";
    QTest::newRow("another kind of XML")
        << QByteArray("<html><body>ドレミ</body></html>") << Problem::notMusicXml
        << "MusicXMLファイルではありません。";
    QTest::newRow("a timewise score")
        << QByteArray("<?xml version=\"1.0\"?><score-timewise version=\"4.0\"><part-list/>"
                      "</score-timewise>")
        << Problem::timewise << "score-timewise";
    QTest::newRow("an SVG, in its namespace")
        << QByteArray("<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
                      "width=\"10\"><g/></svg>")
        << Problem::notMusicXml << "MusicXMLファイルではありません。";
    QTest::newRow("a saved web page, in its namespace")
        << QByteArray("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body/></html>")
        << Problem::notMusicXml << "MusicXMLファイルではありません。";
    // The root's name decides first: mei is no score, prefix or not, while score-partwise under a
    // prefix is told as a matter of namespaces.
    QTest::newRow("MEI, with a prefix")
        << QByteArray("<mei:mei xmlns:mei=\"http://www.music-encoding.org/ns/mei\"/>")
        << Problem::notMusicXml << "MusicXMLファイルではありません。";
    QTest::newRow("a root in a default namespace")
        << score(fourQuarters())
               .replace("<score-partwise version", "<score-partwise xmlns=\"urn:x\" version")
        << Problem::namespaced << "名前空間";
    QTest::newRow("a root with a prefix")
        << QByteArray("<mx:score-partwise xmlns:mx=\"urn:x\"></mx:score-partwise>")
        << Problem::namespaced << "名前空間";
    QTest::newRow("tags that do not match, told by their line")
        << score(fourQuarters()).replace("</measure>", "</measures>") << Problem::malformed
        << "XMLの書き方に誤りがあります（12行目）。";
    QTest::newRow("Latin-1 in a lyric, told by its line")
        << score(fourQuarters() + "\n" +
                 measure(2, note("C4", 4).replace("</note>",
                                                  "<lyric><text>caf\xE9</text></lyric></note>")))
        << Problem::notUtf8 << "UTF-8の文字として読めないバイトがあります（15行目）。";
    // The valid three-byte characters earlier in the text must not shift the place: lines are
    // counted the same as in the row above, giving 15 again.
    QTest::newRow("Latin-1 after Japanese text, told by its own line")
        << score(measure(1,
                         note("C4", 1).replace("</note>",
                                               "<lyric><text>\xE3\x82\x89\xE3\x81\x82</text>"
                                               "</lyric></note>") +
                             note("D4", 1) + note("E4", 1) + note("F4", 1),
                         1) +
                 "\n" +
                 measure(2, note("C4", 4).replace("</note>",
                                                  "<lyric><text>caf\xE9</text></lyric></note>")))
        << Problem::notUtf8 << "UTF-8の文字として読めないバイトがあります（15行目）。";
    // F4 90 80 80 is shaped like a four-byte character but encodes U+110000, one past the last. A
    // check of the bit patterns alone would accept it.
    QTest::newRow("a character past U+10FFFF, which is no UTF-8")
        << score(fourQuarters()).replace("<part-name>Piano", "<part-name>\xF4\x90\x80\x80")
        << Problem::notUtf8 << "UTF-8の文字として読めないバイトがあります（4行目）。";
    QTest::newRow("cut off in the middle")
        << score(fourQuarters()).left(400) << Problem::truncated << "途中で終わっています";
    // E3 83 are the first two of three bytes. A character that ends with the file is told as a
    // file cut short, not as a byte that is no UTF-8.
    QTest::newRow("cut off in a character")
        << QByteArray("<score-partwise><part-list><score-part id=\"P1\"><part-name>\xE3\x83")
        << Problem::truncated << "途中で終わっています";
    QTest::newRow("empty") << QByteArray() << Problem::truncated << "途中で終わっています";
    QTest::newRow("unclosed elements nested past the bound")
        << nested(1'000'000) << Problem::tooDeep << "要素の入れ子が64段を超えています（4行目）。";
    // The root and 64 elements make 65 levels, one too many; opens_data() has a score of exactly
    // 64.
    QTest::newRow("a level past the bound") << nested(64) << Problem::tooDeep << "64段";
    QTest::newRow("distinct element names past the bound")
        << distinctNames(100'000, false) << Problem::tooManyNames
        << "要素と属性の名前が4096種類を超えています（4行目）。";
    QTest::newRow("distinct attribute names past the bound")
        << distinctNames(100'000, true) << Problem::tooManyNames << "4096種類";
    // The new tag replaces an opening tag, so </part-name> no longer matches either. The name of
    // 257 bytes comes first and is what gets told.
    QTest::newRow("a name past the bound")
        << score(fourQuarters()).replace("<part-name>", "<" + QByteArray(257, 'n') + "/>")
        << Problem::longName << "名前が256バイトを超える要素か属性があります（4行目）。";
    QTest::newRow("attributes past the bound") << attributes(257) << Problem::tooManyAttributes
                                               << "1つの要素の属性が256個を超えています（4行目）。";
    QTest::newRow("a million attributes, told before expat reads them")
        << attributes(1'000'000) << Problem::tooManyAttributes << "256個";
    // The comment is never closed, so the reader must give up while still inside it instead of
    // holding all of it and then calling the file cut off.
    QTest::newRow("a comment past the bound")
        << score(fourQuarters())
               .replace("<part-list>", "<!--" + QByteArray(2 * 1024 * 1024, 'x') + "<part-list>")
        << Problem::markupTooLarge << "1つのタグかコメントが大きすぎます（4行目）。";
    // Taking the first '>' for the end of the tag would make the tag look 12 bytes long. Quotes
    // have to be followed for the size to be seen.
    QTest::newRow("an attribute value past the bound, '>' within its quotes")
        << score(fourQuarters())
               .replace("<part-list>", "<credit a=\"" + QByteArray(1024 * 1024, '>') + "\"/>")
        << Problem::markupTooLarge << "大きすぎます（4行目）";
    // A "<" is not allowed in an attribute value, so the markup is already wrong at its first
    // character, long before the size is reached.
    QTest::newRow("a tag broken before the bound is told as broken")
        << score(fourQuarters())
               .replace("<part-list>", "<credit a=\"<" + QByteArray(2 * 1024 * 1024, 'x'))
        << Problem::malformed << "XMLの書き方に誤りがあります（4行目）。";
    QTest::newRow("many parts of the last of many ids, then notes in another")
        << repeatedParts(MusicXmlReader::MaxParts, 200'000) << Problem::severalParts
        << "2つ以上のパートに音符があります。";
    // The spaces alone are 64 MiB and the tags around them carry the file over the bound.
    QTest::newRow("more than 64 MiB")
        << score(QByteArray(64 * 1024 * 1024, ' ')) << Problem::tooLarge << "大きすぎます";
}

// Checks that no melody came out, that the text holds the expected piece, and that the problem is
// somewhere among the faults, not necessarily first.
void MusicXmlReaderTest::refuses()
{
    QFETCH(QByteArray, xml);
    QFETCH(Problem, problem);
    QFETCH(QString, text);

    const MusicXmlReader::Result result = MusicXmlReader::ParseMusicXml(bytesOf(xml));
    QVERIFY2(!result.melody, "opened");
    // Some of these scores break another rule beside the one they show, which comes first.
    const QString said = QString::fromStdString(MusicXmlReader::RefusalText(result));
    QVERIFY2(said.contains(text), qPrintable(said));
    QVERIFY2(
        std::any_of(result.faults.begin(), result.faults.end(),
                    [&](const MusicXmlReader::Fault &fault) { return fault.problem == problem; }),
        qPrintable(said));
    // Callers may look at the single fault or at the list; the single one has to be the head of
    // the list.
    QCOMPARE(result.fault.problem, result.faults.front().problem);
}

// A refusal names every kind of fault the score has, most telling first, each by its first
// place and how many there are, and a line for each kind.
void MusicXmlReaderTest::refusesForEveryKind_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("text");

    // The list entry for P2, written by hand because partList() knows only P1. Without notes in
    // it, a second part would be no fault.
    const QByteArray bass = "<score-part id=\"P2\"><part-name>Bass</part-name></score-part>";
    // A duration of 3 at 2 divisions with its dot. The rows expect only the dot to be told, not an
    // unknown or uneven length on top.
    const auto dotted = [](const QByteArray &name) {
        return note(name, 3).replace("</note>", "<dot/></note>");
    };
    QTest::newRow("a score for two, low notes and dots")
        << score(measure(
                     1, note("G2", 2) + note("A2", 2) + dotted("C4") + dotted("D4") + note("E4", 2),
                     2),
                 partList(1, bass), "<part id=\"P2\">" + fourQuarters() + "</part>")
        << "2つ以上のパートに音符があります。\n"
           "1番目の音符はG2で、どの鍵盤にもありません（ほかに1個）。\n"
           "付点音符が2個あります（3番目から）。";
    // Chord notes are not counted: measure 1 holds notes 1 to 4, G4 after the rest is the fifth
    // and the two C5 are the sixth and seventh. Each line gives the first place of its kind and,
    // from two on, the count.
    QTest::newRow("a second voice, chords, a rest and repeats")
        << score(measure(1,
                         note("C4", 1) + note("D4", 1) + note("E4", 1) +
                             note("G4", 1, {}, "<chord/>") + note("F4", 1) +
                             note("A4", 1, {}, "<chord/>"),
                         1) +
                 measure(2, rest(1) + note("G4", 1) + "<backup><duration>2</duration></backup>" +
                                note("C5", 1, {}, {}, "2") + note("C5", 1, {}, {}, "2") +
                                "<barline><repeat direction=\"backward\"/></barline>") +
                 measure(3, note("C4", 1) + "<barline><repeat direction=\"backward\"/></barline>"))
        << "ほかの音符と別の声部にある音符が2個あります（6番目から）。\n"
           "和音の音符が2個あります（3番目から）。\n"
           "休符があります（4番目の音符の後）。\n"
           "繰り返しの記号が2か所にあります（2小節目から）。";
    QTest::newRow("bad values beside a chord")
        << score(measure(1,
                         note("C4", 1) + note("E4", 1, {}, "<chord/>") +
                             note("D4", 1).replace("<octave>4", "<octave>x") +
                             note("E4", 1).replace("<octave>4", "<octave>y"),
                         1))
        << "1番目の音符は和音です。\n<octave>"
           "の値が正しくないか、ありません（10行目、ほかに1か所）。";
    // The grace note takes no number, so E4 is the fourth note, F4 the fifth and G4 in voice 2 the
    // sixth. Voice, chord, key and dot are written out; grace note, tuplet and rest make up the
    // three left over. The order is by kind, not by place in the score.
    QTest::newRow("seven kinds: the first four, and how many more")
        << score(measure(1,
                         note("C4", 1) + note("E4", 1, {}, "<chord/>") + note("F#4", 1) +
                             dotted("D4") + note("G4", 0, {}, "<grace/>") +
                             note("E4", 1).replace("</note>", "<time-modification><actual-notes>"
                                                              "3</actual-notes><normal-notes>2"
                                                              "</normal-notes>"
                                                              "</time-modification></note>") +
                             rest(1) + note("F4", 1) + note("G4", 1, {}, {}, "2"),
                         1))
        << "6番目の音符はほかの音符と別の声部にあります。\n"
           "1番目の音符は和音です。\n"
           "2番目の音符はF♯4で、どの鍵盤にもありません。\n"
           "3番目の音符は付点音符です。\n"
           "ほかに3種類の問題があります。";
}

void MusicXmlReaderTest::refusesForEveryKind()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, text);

    const MusicXmlReader::Result result = MusicXmlReader::ParseMusicXml(bytesOf(xml));
    QVERIFY(!result.melody);
    // Compares the full text, so the order of the lines, the counts and the breaks between them
    // are all held fast here, where refuses() asks for a fragment only.
    QCOMPARE(QString::fromStdString(MusicXmlReader::RefusalText(result)), text);
}

// No entity is expanded beyond XML's own five, and a document type that declares anything is
// refused before the declaration is used; nothing of the file's wish to read other files or
// URLs is followed (the loopback server in musicxml_writers_test sees to the network).
void MusicXmlReaderTest::hostileXml_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<Problem>("problem");

    const QByteArray body = "<score-partwise>" + partList() + "<part id=\"P1\">" +
                            measure(1, note("C4", 1), 1) + "</part></score-partwise>";
    // Puts a subset ahead of the body and a reference &x; into the part name, so that every
    // declaration of x is also used.
    const auto withSubset = [&body](const QByteArray &subset) {
        return "<?xml version=\"1.0\"?>\n<!DOCTYPE score-partwise [\n" + subset + "\n]>\n" +
               QByteArray(body).replace("<part-name>Piano", "<part-name>&x;");
    };
    // Each level holds ten references to the one below, so x10 stands for ten to the tenth copies
    // of "ha", some 20 GB, from under a kilobyte of text.
    QByteArray laughs = "<!ENTITY x0 \"ha\">\n";
    for (int k = 1; k <= 10; ++k)
        laughs += "<!ENTITY x" + QByteArray::number(k) + " \"" +
                  QByteArray("&x" + QByteArray::number(k - 1) + ";").repeated(10) + "\">\n";
    QTest::newRow("an entity bomb")
        << withSubset(laughs + "<!ENTITY x \"&x10;\">") << Problem::entity;
    QTest::newRow("an external entity naming a file")
        << withSubset("<!ENTITY x SYSTEM \"file:///etc/passwd\">") << Problem::entity;
    QTest::newRow("an external entity naming a URL")
        << withSubset("<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">") << Problem::entity;
    QTest::newRow("a parameter entity")
        << withSubset("<!ENTITY % p SYSTEM \"http://127.0.0.1:9/p.dtd\"> %p;") << Problem::entity;
    QTest::newRow("an external DTD with an internal subset")
        << QByteArray("<!DOCTYPE score-partwise SYSTEM \"http://127.0.0.1:9/partwise.dtd\" [\n"
                      "<!ELEMENT score-partwise ANY>\n]>\n") +
               body
        << Problem::declaration;
    // Were the default applied, the file's DTD could supply attributes the score never wrote. Any
    // declaration is refused, even one that names no entity.
    QTest::newRow("an attribute default from the subset")
        << "<!DOCTYPE score-partwise [ <!ATTLIST part id CDATA \"P1\"> ]>\n" + body
        << Problem::declaration;
    QTest::newRow("a notation") << "<!DOCTYPE score-partwise [ <!NOTATION n SYSTEM \"n\"> ]>\n" +
                                       body
                                << Problem::declaration;
    QTest::newRow("an entity never declared")
        << QByteArray(body).replace("<part-name>Piano", "<part-name>&x;") << Problem::entity;
    // With an external DTD named and standalone="no", XML does not count an undeclared reference
    // as an error, so the parser may pass over it silently. The reader has to refuse it itself, or
    // the text would lose a piece unnoticed.
    QTest::newRow("an entity the unread DTD might declare")
        << Declaration + QByteArray(body).replace("<part-name>Piano", "<part-name>&x;")
        << Problem::entity;
}

void MusicXmlReaderTest::hostileXml()
{
    QFETCH(QByteArray, xml);
    QFETCH(Problem, problem);

    const MusicXmlReader::Result result = MusicXmlReader::ParseMusicXml(bytesOf(xml));
    QVERIFY2(!result.melody, "opened");
    // Checks the leading fault, more strictly than refuses() does: nothing else may be reported
    // ahead of the entity or the declaration.
    QCOMPARE(result.fault.problem, problem);
    QVERIFY(!MusicXmlReader::FaultText(result.fault).empty());
}

// The most a window holds opens; past it notes are counted and not kept, and the score is
// read on for what else it has.
void MusicXmlReaderTest::tenThousandAndOneNotes()
{
    // The limit itself still opens. Program 128 here shows the highest program arriving as 127.
    const auto most = MusicXmlReader::ParseMusicXml(bytesOf(keyScore(10001, 128)));
    QVERIFY2(most.melody, MusicXmlReader::FaultText(most.fault).c_str());
    QCOMPARE(most.melody->notes.size(), std::size_t(10001));
    QCOMPARE(most.melody->notes[10000], std::uint8_t(67)); // the scale's 10001st: G4
    QCOMPARE(most.melody->program, std::int16_t(127));

    // Two over the limit. Everything else about the score is good, so the list holds a single
    // fault although the limit was passed twice.
    QByteArray more = keyScore(10003);
    const auto tooMany = MusicXmlReader::ParseMusicXml(bytesOf(more));
    QVERIFY(!tooMany.melody);
    QCOMPARE(tooMany.faults.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(MusicXmlReader::RefusalText(tooMany)),
             QString("音符が10001個を超えています。"));

    // A chord past the limit is what the user must mend first.
    more.insert(more.lastIndexOf("</measure>"), note("E4", 2, {}, "<chord/>"));
    // The chord is placed at note 10003, which shows that the count goes on past the notes kept.
    // It is told ahead of the limit.
    QCOMPARE(QString::fromStdString(
                 MusicXmlReader::RefusalText(MusicXmlReader::ParseMusicXml(bytesOf(more)))),
             QString("10003番目の音符は和音です。\n音符が10001個を超えています。"));

    // A score broken past the limit is refused for that alone, as any broken one.
    more.insert(more.lastIndexOf("</part>"), "<measure><note></measure>");
    // `more` still has the chord and too many notes, yet only the broken markup may remain: what
    // was gathered from a file that cannot be read to its end is dropped.
    const auto broken = MusicXmlReader::ParseMusicXml(bytesOf(more));
    QCOMPARE(broken.faults.size(), std::size_t(1));
    QCOMPARE(broken.fault.problem, Problem::malformed);
}

// Whole archives, built in memory. An empty notes column means the archive must be refused for the
// given problem; in the rows that open, the problem is a mere filler and is not read.
void MusicXmlReaderTest::archives_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<Notes>("notes"); // empty: refused
    QTest::addColumn<Problem>("problem");

    // Program 41 in the score that opens, because archives() compares every opened melody with 40.
    const QByteArray xml = score(fourQuarters(), partList(41));
    const Notes cdef{60, 62, 64, 65};
    const ZipEntry mimetype = stored("mimetype", "application/vnd.recordare.musicxml");
    QTest::newRow("mimetype first and stored, as the writers of the format do")
        << zipOf({mimetype, deflatedEntry("META-INF/container.xml", container("score.musicxml")),
                  deflatedEntry("score.musicxml", xml)})
        << cdef << Problem{};
    // The mimetype entry is not required, and the path may have a folder and a space in it. The
    // score may also be stored without compression.
    QTest::newRow("no mimetype, a root file in a folder")
        << zipOf({deflatedEntry("META-INF/container.xml", container("music/a b.xml")),
                  stored("music/a b.xml", xml)})
        << cdef << Problem{};
    QTest::newRow("no container") << zipOf({mimetype, deflatedEntry("score.musicxml", xml)})
                                  << Notes{} << Problem::noContainer;
    QTest::newRow("a container naming no root file")
        << zipOf({stored("META-INF/container.xml", "<container><rootfiles/></container>"),
                  stored("score.musicxml", xml)})
        << Notes{} << Problem::noRootFile;
    // The container is read as XML under the same rules as a score, so a tag left open is told as
    // a file cut short.
    QTest::newRow("a container that is no XML")
        << zipOf({stored("META-INF/container.xml", "<container>"), stored("score.musicxml", xml)})
        << Notes{} << Problem::truncated;
    QTest::newRow("a container declaring an entity")
        << zipOf({stored("META-INF/container.xml",
                         "<!DOCTYPE c [<!ENTITY e SYSTEM \"/etc/passwd\">]><container>&e;"
                         "</container>"),
                  stored("score.musicxml", xml)})
        << Notes{} << Problem::entity;
    // The score is in the archive under another name. The container's word is followed and no
    // other entry is guessed at.
    QTest::newRow("a root file missing")
        << zipOf({stored("META-INF/container.xml", container("other.musicxml")),
                  stored("score.musicxml", xml)})
        << Notes{} << Problem::rootFileMissing;
    // Each is refused even when an entry of that very name is in the archive.
    for (const char *outside : {"../../x", "/etc/passwd", "music/../../x"}) {
        QTest::addRow("a root file %s", outside)
            << zipOf({stored("META-INF/container.xml", container(outside)), stored(outside, xml)})
            << Notes{} << Problem::rootFileMissing;
    }
    QTest::newRow("the score fails its checksum")
        << zipOf({stored("META-INF/container.xml", container("s.xml")),
                  [&xml] {
                      ZipEntry entry = stored("s.xml", xml);
                      // One bit of the stated checksum is turned while the content stays whole, so
                      // nothing but comparing the two can reveal it.
                      entry.crc ^= 1;
                      return entry;
                  }()})
        << Notes{} << Problem::brokenArchive;
    QTest::newRow("a score that is no score")
        << zipOf({stored("META-INF/container.xml", container("s.xml")), stored("s.xml", "<html/>")})
        << Notes{} << Problem::notMusicXml;
    // The signature of an entry is there but nothing that makes an archive, so the first four
    // bytes alone must not decide.
    QTest::newRow("bytes that are no archive")
        << QByteArray("PK\x03\x04 and nothing more") << Notes{} << Problem::notArchive;
    // 2 GiB of zeros in about 2 MB; stopped at 64 MiB, whatever the headers say.
    QTest::newRow("a zip bomb with honest headers")
        << zipOf({stored("META-INF/container.xml", container("s.xml")), zeroBomb("s.xml", true)})
        << Notes{} << Problem::inflatedTooLarge;
    QTest::newRow("a zip bomb whose headers lie about its size")
        << zipOf({stored("META-INF/container.xml", container("s.xml")), zeroBomb("s.xml", false)})
        << Notes{} << Problem::inflatedTooLarge;
    // Small archives of the files that would swell the reader most.
    for (const auto &[name, hostile, problem] :
         {std::tuple{"nested past the bound", nested(4'000'000), Problem::tooDeep},
          {"distinct names past the bound", distinctNames(200'000, false), Problem::tooManyNames},
          {"attributes past the bound", attributes(1'000'000), Problem::tooManyAttributes},
          {"repeated part ids", repeatedParts(MusicXmlReader::MaxParts, 400'000),
           Problem::severalParts}}) {
        QTest::addRow("a score of %s", name)
            << zipOf({stored("META-INF/container.xml", container("s.xml")),
                      deflatedEntry("s.xml", hostile)})
            << Notes{} << problem;
    }
    // The depth bound holds for the container as well: <container> and 65 elements are 66 levels.
    QTest::newRow("a container nested past the bound")
        << zipOf({stored("META-INF/container.xml", "<container>" + QByteArray("<a>").repeated(65)),
                  stored("s.xml", xml)})
        << Notes{} << Problem::tooDeep;
    QTest::newRow("a container that is a zip bomb")
        << zipOf({zeroBomb("META-INF/container.xml", false), stored("s.xml", xml)}) << Notes{}
        << Problem::inflatedTooLarge;
}

// Reads each archive twice: through ParseMxl for the melody or the fault, and through
// ScoreOfArchive for the bytes of the score alone.
void MusicXmlReaderTest::archives()
{
    QFETCH(QByteArray, archive);
    QFETCH(Notes, notes);
    QFETCH(Problem, problem);

    const MusicXmlReader::Result result = MxlReader::ParseMxl(bytesOf(archive));
    // Nothing of a score refused for its size or its archive stays in memory.
    const MxlReader::Score score = MxlReader::ScoreOfArchive(bytesOf(archive));
    // Exactly one of the two is there: either the score's XML or a fault. An archive whose score
    // is merely bad MusicXML has no fault at this stage; that comes from parsing.
    QCOMPARE(score.xml.empty(), score.fault.has_value());
    if (notes.isEmpty()) {
        QVERIFY2(!result.melody, "opened");
        QCOMPARE(result.fault.problem, problem);
        QVERIFY(!MusicXmlReader::FaultText(result.fault).empty());
    } else {
        QVERIFY2(result.melody, MusicXmlReader::FaultText(result.fault).c_str());
        QCOMPARE(notesOf(*result.melody), notes);
        QCOMPARE(result.melody->program, std::int16_t(40));
    }
}

// Through a real file, the kind comes from the bytes, whatever the name says; a MIDI file
// keeps its own bound.
void MusicXmlReaderTest::openPathTellsKindByContent()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Writes one file into the temporary directory and returns its path encoded for the file
    // system. QFile closes the file as the lambda ends, so the path can be opened at once. A
    // failed write stops the run, as the checks after it would mean nothing.
    const auto put = [&dir](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
        return QFile::encodeName(file.fileName()).toStdString();
    };
    const QByteArray xml = score(fourQuarters(), partList(41));
    const QByteArray mxl =
        zipOf({stored("META-INF/container.xml", container("s.xml")), stored("s.xml", xml)});
    // fromHex() skips the spaces, which are there just to group the bytes.
    const QByteArray midi =
        QByteArray::fromHex("4d546864 00000006 0000 0001 0010 4d54726b 0000000f "
                            "00c028 00903c40 10803c40 00ff2f00");
    // The name serves both as the file's name and as the label in a failure, so it has to be a
    // valid file name. The row that starts with white space leaves the declaration out, because
    // XML allows one only at the very start of a file.
    struct {
        const char *name;
        QByteArray bytes;
        Notes notes;
    } cases[] = {
        {"score.musicxml", xml, {60, 62, 64, 65}},
        {"score.MXL", mxl, {60, 62, 64, 65}},
        {"archive named .xml.xml", mxl, {60, 62, 64, 65}},
        {"score.mid", xml, {60, 62, 64, 65}},
        {"undeclared, after white space",
         "\n  " + xml.mid(xml.indexOf("<score-partwise")),
         {60, 62, 64, 65}},
        {"a MIDI file named .musicxml", midi, {60}},
    };
    for (const auto &c : cases) {
        // Opens by path as the program does. The bytes are checked against names that say the
        // opposite, such as a score called .mid.
        const OpenOutcome opened = OpenMelodyFile(put(c.name, c.bytes));
        QVERIFY2(opened.melody, qPrintable(QString(c.name) + ": " + opened.why.c_str()));
        QCOMPARE(notesOf(*opened.melody), c.notes);
    }

    // Text that begins like neither kind gets the message naming both. A file that begins as XML,
    // as below, is told that it is no MusicXML.
    const OpenOutcome text = OpenMelodyFile(put("notes.txt", "ドレミ\n"));
    QCOMPARE(QString::fromStdString(text.why),
             QString("MIDIファイルでもMusicXMLファイルでもありません。"));
    QCOMPARE(QString::fromStdString(OpenMelodyFile(put("x.musicxml", "<a/>")).why),
             QString("MusicXMLファイルではありません。"));

    // A MIDI file past its bound, within the score's: refused as too large, not parsed.
    QByteArray bigMidi = midi + QByteArray(16 * 1024 * 1024, '\0');
    QCOMPARE(QString::fromStdString(OpenMelodyFile(put("big.mid", bigMidi)).why),
             QString("ファイルが大きすぎます。"));
    QByteArray bigScore = xml;
    // White space between elements is harmless, so the score stays good while growing to over 32
    // MiB: more than the MIDI bound just shown, less than the 64 MiB of a score.
    bigScore.insert(bigScore.indexOf("<part-list>"), QByteArray(32 * 1024 * 1024, ' '));
    QVERIFY(OpenMelodyFile(put("big.musicxml", bigScore)).melody);
}

// Makes a main() with a QCoreApplication and no display. The .moc file has to be included because
// the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(MusicXmlReaderTest)
#include "musicxml_reader_test.moc"
