/*
 * Checks the MusicXML text, the compressed archive and the files that are written from a melody.
 * The text is parsed back into a plain record of what a score reader would see, and its bars are
 * compared with those Score::Notation lays out for the same notes. Archives are opened again with
 * libzip and their score is looked up through the container, so that packed and plain scores are
 * both held against MusicXmlText. The file tests work in temporary folders and look at the
 * outcome, the bytes and the folder's listing, where leftovers would show.
 */
#include "MusicXmlWriter.h"
#include "MusicXmlWriterFile.h"
#include "MxlWriter.h"
#include "Notation.h"
#include "Vocabulary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <zip.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a reader of the score sees, read with Qt's parser rather than the library that wrote it.
struct ReadNote {
    bool rest = false;
    // Set by measure="yes" on the rest. Equality compares it too, so a rest that merely completes
    // a bar of notes must not carry it: expectedNote leaves it false.
    bool wholeBar = false;
    QString pitch; // as "C4"; empty for a rest
    int duration = 0;
    QString type;
    QString stem;
    QStringList beams; // by number, 1 then 2; empty where there is none
    bool operator==(const ReadNote &) const = default;
};

// A bar as written. The attributes flag tells whether it held an attributes element, which the
// tests expect in the first bar and no other.
struct ReadMeasure {
    QString number;
    bool attributes = false;
    QList<ReadNote> notes;
    QString barline; // location and style, as "right light-heavy"
};

// Values stay as the text that stood in the score, so a missing element shows as an empty string.
// The error is empty only when the parse succeeded and no beam number or alter was objected to.
struct ReadScore {
    QString error;
    QString version, encoding, doctypeName, publicId, systemId;
    QString partName, instrumentName, midiChannel, midiProgram;
    QString divisions, beats, beatType, clefSign, clefLine, tempo;
    bool key = false;
    QList<ReadMeasure> measures;
};

// Streams through the text once, with path holding the names of the elements now open. Start tags
// supply attributes and open a new bar or note, character data is filed by the element it stands
// in, and a note joins the last bar at its end tag. Notes, attributes and barlines must therefore
// stand inside a measure, since measures.last() needs one.
ReadScore readScore(const std::string &text)
{
    ReadScore score;
    QXmlStreamReader xml(QByteArray::fromStdString(text));
    QStringList path;
    ReadNote note;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartDocument:
            score.encoding = xml.documentEncoding().toString();
            break;
        case QXmlStreamReader::DTD:
            score.doctypeName = xml.dtdName().toString();
            score.publicId = xml.dtdPublicId().toString();
            score.systemId = xml.dtdSystemId().toString();
            break;
        case QXmlStreamReader::StartElement: {
            const QString name = xml.name().toString();
            path << name;
            const auto attributes = xml.attributes();
            if (name == "score-partwise")
                score.version = attributes.value("version").toString();
            else if (name == "measure")
                score.measures.append({attributes.value("number").toString(), false, {}, {}});
            else if (name == "attributes")
                score.measures.last().attributes = true;
            else if (name == "key")
                score.key = true;
            else if (name == "sound")
                score.tempo = attributes.value("tempo").toString();
            else if (name == "note") {
                // Nothing of the previous note may carry over. The two empty beam entries match
                // the two that expectedNote fills in; a list without entries would compare
                // unequal.
                note = ReadNote{};
                note.beams = QStringList{QString(), QString()};
            } else if (name == "rest") {
                note.rest = true;
                note.wholeBar = attributes.value("measure") == u"yes";
            } else if (name == "barline")
                score.measures.last().barline = attributes.value("location").toString();
            else if (name == "beam") {
                // Beam 1 goes to index 0 and beam 2 to index 1. Another number becomes an error
                // instead of an index outside the list.
                const int number = attributes.value("number").toInt();
                if (number < 1 || number > 2)
                    score.error = "beam number " + attributes.value("number").toString();
                else
                    note.beams[number - 1] = xml.readElementText();
                // readElementText reads past the beam's end tag, which then never reaches the
                // EndElement case, so the name comes off the path here.
                path.removeLast();
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (path.last() == "note")
                score.measures.last().notes.append(note);
            path.removeLast();
            break;
        case QXmlStreamReader::Characters: {
            if (xml.isWhitespace())
                break;
            const QString text = xml.text().toString();
            // The full chain of open elements, such as one ending in note/pitch/step. The names
            // part-name and line are matched together with their parent, the others by the last
            // name alone.
            const QString where = path.join('/');
            const QString leaf = path.last();
            if (where.endsWith("score-part/part-name"))
                score.partName = text;
            else if (leaf == "instrument-name")
                score.instrumentName = text;
            else if (leaf == "midi-channel")
                score.midiChannel = text;
            else if (leaf == "midi-program")
                score.midiProgram = text;
            else if (leaf == "divisions")
                score.divisions = text;
            else if (leaf == "beats")
                score.beats = text;
            else if (leaf == "beat-type")
                score.beatType = text;
            else if (leaf == "sign")
                score.clefSign = text;
            else if (where.endsWith("clef/line"))
                score.clefLine = text;
            else if (leaf == "step")
                note.pitch += text;
            else if (leaf == "alter")
                score.error = "an altered note";
            else if (leaf == "octave")
                note.pitch += text;
            else if (leaf == "duration")
                note.duration = text.toInt();
            else if (leaf == "type")
                note.type = text;
            else if (leaf == "stem")
                note.stem = text;
            else if (leaf == "bar-style")
                score.measures.last().barline += " " + text;
            break;
        }
        default:
            break;
        }
    }
    // A parse error also ends the loop, as atEnd() then turns true. Its message replaces one noted
    // earlier.
    if (xml.hasError())
        score.error = xml.errorString();
    return score;
}

std::vector<std::uint8_t> melodyOf(int count)
{
    // Steps up and down by fourths and fifths, so that beamed groups have notes on both
    // sides of the middle line.
    std::vector<std::uint8_t> notes;
    // The index runs through 0, 3, 6, 1, 4, 7, 2, 5 and starts over, so eight notes in a row use
    // eight different keys.
    for (int i = 0; i < count; ++i)
        notes.push_back(KeyTable[static_cast<std::size_t>(i * 3 % 8)].note);
    return notes;
}

QString nameOf(std::uint8_t note)
{
    // MIDI numbers, with 60 as C4. A number outside the map gives an empty name, which differs
    // from any pitch the score spells out.
    static const QMap<int, QString> Names{{60, "C4"}, {62, "D4"}, {64, "E4"}, {65, "F4"},
                                          {67, "G4"}, {69, "A4"}, {71, "B4"}, {72, "C5"}};
    return Names.value(note);
}

// What the score window draws for the same event, in MusicXML's words.
ReadNote expectedNote(const Score::Event &event)
{
    static const QMap<Score::Value, QString> Types{{Score::Value::whole, "whole"},
                                                   {Score::Value::half, "half"},
                                                   {Score::Value::quarter, "quarter"},
                                                   {Score::Value::eighth, "eighth"},
                                                   {Score::Value::sixteenth, "16th"}};
    // No beam is an empty text here and a null string in readScore; QString compares the two as
    // equal. The same goes for a missing stem.
    static const QMap<Score::Beam, QString> Beams{{Score::Beam::none, ""},
                                                  {Score::Beam::begin, "begin"},
                                                  {Score::Beam::continued, "continue"},
                                                  {Score::Beam::end, "end"}};
    ReadNote note;
    note.rest = event.rest;
    note.pitch = event.rest ? QString() : nameOf(event.pitch);
    // A quarter of 16 ticks gives 4, a sixteenth of 4 ticks gives 1 and a whole note of 64 ticks
    // gives 16.
    note.duration = Score::TicksOf(event.value) / 4; // four divisions to the quarter
    note.type = Types[event.value];
    note.stem = event.stem == Score::Stem::up     ? "up"
                : event.stem == Score::Stem::down ? "down"
                                                  : "";
    note.beams = QStringList{Beams[event.beams[0]], Beams[event.beams[1]]};
    return note;
}

// Returns a marker text when the file cannot be opened, so that a lost file is not taken for an
// empty one.
QByteArray contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// The archive's members in their order, each with its compression method and contents,
// read with libzip's reading side.
struct Member {
    QString name;
    int method;
    QByteArray bytes;
};
// Unpacks the members one after another from memory. Bytes that libzip will not open give an empty
// list, and a member that cannot be read in full gets a marker text as its contents.
QList<Member> membersOf(const QByteArray &archiveBytes)
{
    QList<Member> members;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip does not free it, and archiveBytes must stay
    // in place until zip_discard.
    zip_source_t *source =
        zip_source_buffer_create(archiveBytes.data(), zip_uint64_t(archiveBytes.size()), 0, &error);
    zip_t *archive =
        source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        // An opened archive owns its source, but after a failed open the source is still the
        // caller's to free. Null, from a failed create, is accepted.
        zip_source_free(source);
        return members;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0)
            break;
        Member member{QString::fromUtf8(stat.name), stat.comp_method, {}};
        // This is the unpacked size, so the read must return exactly as many bytes; a short count
        // or -1 for an error is marked.
        member.bytes.resize(qsizetype(stat.size));
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!file || zip_fread(file, member.bytes.data(), stat.size) != zip_int64_t(stat.size))
            member.bytes = "<unreadable>";
        if (file)
            zip_fclose(file);
        members.append(member);
    }
    // Closes without writing anything back and releases the source with the archive.
    zip_discard(archive);
    return members;
}

// The score inside an archive, found as a reader finds it: through the container.
QByteArray rootOf(const QList<Member> &members)
{
    // The container names the score by its full-path, so the position and name of the score's
    // member do not matter. Without a container, or with a path that no member has, the result is
    // a marker text that differs from a real score.
    for (const Member &container : members) {
        if (container.name != "META-INF/container.xml")
            continue;
        QXmlStreamReader xml(container.bytes);
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"rootfile") {
                const QString root = xml.attributes().value("full-path").toString();
                for (const Member &member : members) {
                    if (member.name == root)
                        return member.bytes;
                }
            }
        }
    }
    return "<no root file>";
}

QByteArray bytesOf(const std::string &text)
{
    return QByteArray::fromStdString(text);
}

} // namespace

// Qt Test runs a slot once for each row that its _data partner adds. The tests share no fields:
// each one builds what it needs, so they can run alone or in any order.
class MusicXmlWriterTest : public QObject {
    Q_OBJECT

private slots:
    void barsAsTheScoreDrawsThem_data();
    void barsAsTheScoreDrawsThem();
    void partAndItsInstrument_data();
    void partAndItsInstrument();
    void archiveLayout();
    void writesEachPacking_data();
    void writesEachPacking();
    void cannotCreate_data();
    void cannotCreate();
    void failingWriteKeepsTheOldFile_data();
    void failingWriteKeepsTheOldFile();
    void packingOfPath_data();
    void packingOfPath();
};

void MusicXmlWriterTest::barsAsTheScoreDrawsThem_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("count");
    // Every value with a last bar left part-way, so that rests of more than one value
    // complete it; and for quarters, melodies that end at or just past a bar's end.
    for (const NoteLength &length : LengthTable) {
        // A bar of 64 ticks holds 64 / 16 = 4 quarters, so 9 of them fill two bars and start a
        // third. Of sixteenths there are 33, and rests must fill the 15 places left in the last
        // bar.
        const int perBar = Score::TicksPerBar / length.ticks;
        QTest::addRow("%s", length.caption.data()) << int(length.ticks) << 2 * perBar + 1;
    }
    QTest::newRow("empty") << 16 << 0;
    QTest::newRow("one quarter") << 16 << 1;
    QTest::newRow("a bar of quarters") << 16 << 4;
    QTest::newRow("five quarters") << 16 << 5;
    QTest::newRow("17 quarters") << 16 << 17;
    // 10000 sixteenths fill 625 bars, and the odd one opens bar 626.
    QTest::newRow("10001 sixteenths") << 4 << 10001;
}

// Lays the same notes out with Score::Notation and compares bar by bar, so a change in bar
// splitting, stems or beams that reaches only one side fails here.
void MusicXmlWriterTest::barsAsTheScoreDrawsThem()
{
    QFETCH(int, ticks);
    QFETCH(int, count);

    const auto notes = melodyOf(count);
    const ReadScore score =
        readScore(MusicXml::MusicXmlText(Melody{notes, std::uint8_t(ticks), 0}));
    QCOMPARE(score.error, QString());

    const Score::Notation notation(notes, std::uint8_t(ticks));
    // A melody of no notes must still be written as one bar, even if the notation counts none.
    const int measures = std::max(1, notation.measureCount());
    QCOMPARE(score.measures.size(), measures);
    for (int m = 0; m < measures; ++m) {
        const ReadMeasure &measure = score.measures[m];
        QCOMPARE(measure.number, QString::number(m + 1));
        // The attributes belong to the first bar and the closing barline to the last; a score of
        // one bar has both.
        QCOMPARE(measure.attributes, m == 0);
        QCOMPARE(measure.barline, m + 1 == measures ? "right light-heavy" : "");
        int duration = 0;
        for (const ReadNote &note : measure.notes)
            duration += note.duration;
        // Four quarters of four divisions each: notes and rests together must fill every bar, the
        // last included.
        QCOMPARE(duration, 16);

        if (count == 0) {
            // A bar holding a whole-bar rest, which has no value of its own.
            QCOMPARE(measure.notes.size(), 1);
            QVERIFY(measure.notes[0].rest && measure.notes[0].wholeBar);
            QCOMPARE(measure.notes[0].type, QString());
            continue;
        }
        QList<ReadNote> expected;
        for (const Score::Event &event : notation.measure(m).events)
            expected.append(expectedNote(event));
        QCOMPARE(measure.notes, expected);
    }
}

void MusicXmlWriterTest::partAndItsInstrument_data()
{
    QTest::addColumn<int>("program");
    QTest::newRow("first") << 0;
    QTest::newRow("violin") << 40;
    QTest::newRow("last") << 127;
}

void MusicXmlWriterTest::partAndItsInstrument()
{
    QFETCH(int, program);

    const std::string text = MusicXml::MusicXmlText(Melody{melodyOf(3), 16, std::int16_t(program)});
    QVERIFY(
        text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE score-partwise"));
    const ReadScore score = readScore(text);
    QCOMPARE(score.error, QString());
    QCOMPARE(score.encoding, "UTF-8");
    QCOMPARE(score.doctypeName, "score-partwise");
    QCOMPARE(score.publicId, "-//Recordare//DTD MusicXML 4.0 Partwise//EN");
    QCOMPARE(score.systemId, "http://www.musicxml.org/dtds/partwise.dtd");
    QCOMPARE(score.version, "4.0");

    // fromUtf8 reads up to a null character here, so the names in the table must be
    // null-terminated.
    const QString name = QString::fromUtf8(InstrumentList[std::size_t(program)].data());
    QCOMPARE(score.partName, name);
    QCOMPARE(score.instrumentName, name);
    QCOMPARE(score.midiChannel, "1");
    // MusicXML counts programs from 1 and the melody from 0, so 40 is written as 41 and 127 as
    // 128.
    QCOMPARE(score.midiProgram, QString::number(program + 1));

    QCOMPARE(score.divisions, "4");
    QCOMPARE(score.beats, "4");
    QCOMPARE(score.beatType, "4");
    QCOMPARE(score.clefSign, "G");
    QCOMPARE(score.clefLine, "2");
    QVERIFY(!score.key);
    QCOMPARE(score.tempo, "120");
}

void MusicXmlWriterTest::archiveLayout()
{
    const std::string text = MusicXml::MusicXmlText(Melody{melodyOf(9), 8, 40});
    const MusicXml::Archive archive = MusicXml::MxlArchive(text);
    QCOMPARE(archive.error, std::string());
    const QByteArray bytes(reinterpret_cast<const char *>(archive.bytes.data()),
                           qsizetype(archive.bytes.size()));
    const QList<Member> members = membersOf(bytes);
    QCOMPARE(members.size(), 3);
    QCOMPARE(members[0].name, "mimetype");
    QCOMPARE(members[0].method, ZIP_CM_STORE);
    // A local header takes 30 bytes and the name mimetype 8, so the text begins at byte 38 and
    // runs for 34. This holds only while the member is stored uncompressed and its header has no
    // extra field.
    QCOMPARE(members[0].bytes, "application/vnd.recordare.musicxml");
    // Its text stands at a fixed place, right after the first local header and its name.
    QCOMPARE(bytes.mid(30, 8 + 34), "mimetypeapplication/vnd.recordare.musicxml");
    QCOMPARE(members[1].name, "META-INF/container.xml");
    QCOMPARE(members[2].method, ZIP_CM_DEFLATE);
    // The score's own name is not fixed here; whichever member the container points to must hold
    // the text unchanged.
    QCOMPARE(rootOf(members), bytesOf(text));
}

void MusicXmlWriterTest::writesEachPacking_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("compressed");
    QTest::newRow("musicxml") << "melody.musicxml" << false;
    QTest::newRow("mxl") << "melody.mxl" << true;
}

void MusicXmlWriterTest::writesEachPacking()
{
    QFETCH(QString, name);
    QFETCH(bool, compressed);

    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // If the new bytes were written over the old ones without cutting the file, a tail of x would
    // remain after them.
    QVERIFY(old.write(QByteArray(4 << 20, 'x')) == 4 << 20); // longer than the new file
    old.close();

    const auto notes = melodyOf(17);
    const auto packing = compressed ? MusicXml::Packing::compressed : MusicXml::Packing::plain;
    const auto outcome =
        WriteMusicXmlFile(QFile::encodeName(path).toStdString(), packing, Melody{notes, 8, 73});
    QCOMPARE(outcome.result, WriteResult::written);
    QCOMPARE(outcome.reason, std::string());
    const QByteArray text = bytesOf(MusicXml::MusicXmlText(Melody{notes, 8, 73}));
    const QByteArray written = contents(path);
    QCOMPARE(compressed ? rootOf(membersOf(written)) : written, text);
    // A temporary file left beside the target, hidden or not, would show as a second entry.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{name});
}

void MusicXmlWriterTest::cannotCreate_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("compressed");
    QTest::newRow("missing directory") << "missing/melody.musicxml" << false;
    QTest::newRow("missing directory, mxl") << "missing/melody.mxl" << true;
    // The test makes this folder itself, so the name is taken by something a file cannot replace.
    QTest::newRow("path is a directory") << "folder.mxl" << true;
}

void MusicXmlWriterTest::cannotCreate()
{
    QFETCH(QString, name);
    QFETCH(bool, compressed);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder.mxl"));
    const auto outcome =
        WriteMusicXmlFile(QFile::encodeName(dir.filePath(name)).toStdString(),
                          compressed ? MusicXml::Packing::compressed : MusicXml::Packing::plain,
                          Melody{melodyOf(5), 16, 0});
    QCOMPARE(outcome.result, WriteResult::cannotCreate);
    QVERIFY(!outcome.reason.empty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"folder.mxl"});
}

void MusicXmlWriterTest::failingWriteKeepsTheOldFile_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::newRow("musicxml") << false;
    QTest::newRow("mxl") << true;
}

// A file-size limit makes the system refuse the write part-way, as a full disk would, and
// does so for root too.
void MusicXmlWriterTest::failingWriteKeepsTheOldFile()
{
    QFETCH(bool, compressed);

    QTemporaryDir dir;
    const QString path = dir.filePath(compressed ? "melody.mxl" : "melody.musicxml");
    const QByteArray old = "an earlier score that must survive";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(old), old.size());
    file.close();

    const auto notes = melodyOf(1000);
    const auto packing = compressed ? MusicXml::Packing::compressed : MusicXml::Packing::plain;
    // The size of the finished file, worked out beforehand from the same melody, so that half of
    // it is a limit the writer must run into.
    const std::size_t full =
        compressed ? MusicXml::MxlArchive(MusicXml::MusicXmlText(Melody{notes, 4, 0})).bytes.size()
                   : MusicXml::MusicXmlText(Melody{notes, 4, 0}).size();
    const std::string target = QFile::encodeName(path).toStdString();
    // The limit and the ignored signal apply to a whole process, so a child takes them on and the
    // parent checks the files without them.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error that the writer can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(full / 2), rlim_t(full / 2)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(100);
        const auto outcome = WriteMusicXmlFile(target, packing, Melody{notes, 4, 0});
        // Exit code 0 stands for the expected refusal with a reason. Any other outcome gives 1
        // plus the result, so that a result of 0 does not pass for success; 100 marks a limit that
        // could not be set. The child leaves through _exit and does not return, so its copy of dir
        // does not delete the folder under the parent.
        const bool reported = outcome.result == WriteResult::cannotWrite && !outcome.reason.empty();
        ::_exit(reported ? 0 : 1 + static_cast<int>(outcome.result));
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case there is no exit status to read.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(contents(path), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(path).fileName()});
}

void MusicXmlWriterTest::packingOfPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("packing"); // -1 for none
    QTest::newRow("musicxml") << "score.musicxml" << int(MusicXml::Packing::plain);
    QTest::newRow("xml, in capitals") << "dir/SCORE.XML" << int(MusicXml::Packing::plain);
    QTest::newRow("mxl") << "a.b/score.Mxl" << int(MusicXml::Packing::compressed);
    QTest::newRow("MIDI") << "test.mid" << -1;
    QTest::newRow("no extension") << "score" << -1;
    // Only the last part of the path counts, so a folder's extension gives no packing.
    QTest::newRow("extension of the folder") << "scores.mxl/score" << -1;
}

void MusicXmlWriterTest::packingOfPath()
{
    QFETCH(QString, path);
    QFETCH(int, packing);

    const auto found = MusicXml::PackingOfPath(path.toStdString());
    QCOMPARE(found ? int(*found) : -1, packing);
}

QTEST_APPLESS_MAIN(MusicXmlWriterTest)
#include "musicxml_writer_test.moc"
