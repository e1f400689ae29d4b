/*
 * Builds MIDI files byte by byte and checks what MidiReader makes of them: the notes, length and
 * program, or the kind of fault, its note and its text. The helpers nest: line() makes the events,
 * track() closes them into a chunk, file() puts a header in front, and parse() hands the bytes to
 * the reader. Rows that need broken framing call chunk() and header() themselves. Further tests go
 * through the file system with OpenMelodyFile: melodies written and read back, odd kinds of path,
 * missing rights and oversized files. These watch what opening costs as well as what it answers.
 */
#include "MelodyFault.h"
#include "MidiFile.h"
#include "MidiLayout.h"
#include "MidiReader.h"
#include "MusicXmlReader.h"
#include "OpenMelodyFile.h"
#include "ReadFile.h"
#include "Vocabulary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using MidiReader::Problem;

// Needed for the Problem column of the tables. Notes needs no such line, since Qt knows a QList of
// a known type by itself.
Q_DECLARE_METATYPE(MidiReader::Problem)

namespace {

using Notes = QList<int>;

// Hand-built files: small enough to read in the table, exact where a fault hides.
QByteArray hex(const char *text)
{
    // fromHex skips what is not a hex digit, so the spaces in the rows are free to set events
    // apart.
    return QByteArray::fromHex(text);
}

// A variable-length number as MIDI writes it: seven bits a byte, highest first, the top bit set on
// each byte but the last. 480 is 3 * 128 + 96 and becomes 83 60.
QByteArray varLen(quint32 value)
{
    QByteArray bytes(1, static_cast<char>(value & 0x7F));
    // The loop ends once no bits are left, so 0 still gives its one byte, 00.
    while (value >>= 7)
        bytes.prepend(static_cast<char>(0x80 | (value & 0x7F)));
    return bytes;
}

// MIDI stores its numbers with the high byte first: be32(6) is 00 00 00 06.
QByteArray be32(quint32 value)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

// The six bytes after the length are three 16-bit numbers. The format's high byte is written as
// 00, so format must fit in one byte.
QByteArray header(int format, int tracks, int division)
{
    // Adding a char to a QByteArray appends one byte. Tracks and division are therefore split by
    // hand: 0xE728 goes in as E7 and then 28.
    return "MThd" + be32(6) + hex("00") + char(format) + char(tracks >> 8) + char(tracks) +
           char(division >> 8) + char(division);
}

// The length is taken from the body, so a chunk made here is well framed whatever it holds. Rows
// that want a wrong length write tag and length themselves.
QByteArray chunk(const char *tag, const QByteArray &body)
{
    return tag + be32(static_cast<quint32>(body.size())) + body;
}

// A track of the given events, closed by its end-of-track event.
QByteArray track(const QByteArray &events)
{
    // A delta of 0 and then the end-of-track meta event with its length of 0. Rows about tracks
    // cut short call chunk() instead, so that this is not added.
    return chunk("MTrk", events + hex("00ff2f00"));
}

// Notes one after another on channel 0, each note-on `slot` ticks after the one before and
// sounding `sound` of them, with note-offs of velocity 64 as most programs write.
QByteArray line(const Notes &pitches, int slot, int sound, int channel = 0)
{
    QByteArray events;
    for (qsizetype k = 0; k < pitches.size(); ++k) {
        // A delta counts from the event before, here the last note-off, so the gap is slot -
        // sound: a slot of 16 sounding 12 gives deltas 0, 12, 4, 12. For two notes or more, sound
        // must not pass slot, or the difference turns negative and the cast makes it huge. With
        // one note the slot is not used, and rows pass 0.
        events += varLen(k == 0 ? 0 : static_cast<quint32>(slot - sound));
        // The channel sits in the low four bits of the status byte. The pitch is wrapped in a
        // QByteArray because two chars side by side would be added as numbers.
        events += char(0x90 | channel) + QByteArray(1, char(pitches[k])) + hex("64");
        events += varLen(static_cast<quint32>(sound));
        events += char(0x80 | channel) + QByteArray(1, char(pitches[k])) + hex("40");
    }
    return events;
}

// The same events, the first of them `delta` ticks later.
QByteArray after(quint32 delta, const QByteArray &events)
{
    // Drops exactly one byte, so the first delta of events must be one byte long. line() begins
    // with a delta of 0, which is.
    return varLen(delta) + events.mid(1);
}

QByteArray file(int division, const QByteArray &events)
{
    return header(0, 1, division) + track(events);
}

// Goes round the eight keys, so any count gives pitches that have a key, and neighbours differ.
Notes keyNotes(int count)
{
    Notes notes;
    for (int i = 0; i < count; ++i)
        notes << KeyTable[static_cast<std::size_t>(i % 8)].note;
    return notes;
}

// The span borrows the bytes and copies nothing. They stay alive through the call because the
// caller holds them.
MidiReader::Result parse(const QByteArray &bytes)
{
    return MidiReader::ParseMelody(
        std::span(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                  static_cast<std::size_t>(bytes.size())));
}

Notes notesOf(const Melody &melody)
{
    Notes notes;
    for (std::uint8_t note : melody.notes)
        notes << note;
    return notes;
}

// A file that cannot be opened gives a marker text, which no empty file would match.
QByteArray contents(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return in.readAll();
}

// QVERIFY and QCOMPARE return from the function they stand in, so this one must return void. After
// a failure here the calling test runs on, already marked as failed.
void putFile(const QString &path, const QByteArray &bytes)
{
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(out.write(bytes), bytes.size());
}

std::string nativePath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// What this process has read through read() and its kin so far, as the kernel counts it.
std::optional<qint64> bytesReadSoFar()
{
    // Reading this file is itself counted: what the first call reads shows up in the second call's
    // number. Whoever compares the two must leave room for it.
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return std::nullopt;
}

} // namespace

// Slots with a _data partner run once per row; the others run once. The tests share no state:
// those that need files make a QTemporaryDir of their own, removed when the test returns.
class MidiReaderTest : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void everyProgramAndLengthInMemory();
    void opens_data();
    void opens();
    void refuses_data();
    void refuses();
    void tooManyNotesStopsAtOnce();
    void refusesForEveryKind_data();
    void refusesForEveryKind();
    void noteNames_data();
    void noteNames();
    void filesOfOtherKinds_data();
    void filesOfOtherKinds();
    void hugeSparseFileIsRefusedUnread();
    void unreadableFile();
    void pathThatIsNotUtf8Opens();
    void readIsBoundedExactly();
};

void MidiReaderTest::roundTrip_data()
{
    QTest::addColumn<Notes>("notes");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("program");

    QTest::newRow("no notes") << Notes{} << 16 << 0;
    for (const NoteLength &length : LengthTable) {
        const int ticks = length.ticks;
        QTest::addRow("every key in %d ticks", ticks) << keyNotes(8) << ticks << 40;
        // ticks % 8 merely picks a key: 4 ticks takes the key at index 4, while a multiple of 8
        // takes the first.
        QTest::addRow("one note of %d ticks", ticks)
            << Notes{KeyTable[static_cast<std::size_t>(ticks % 8)].note} << ticks << 127;
    }
    // 60 and 72 each come twice in a row, which must come back as two notes and not as one long
    // one.
    QTest::newRow("every key alone") << Notes{72, 71, 69, 67, 65, 64, 62, 60, 60, 72, 72} << 4 << 0;
    QTest::newRow("2 notes") << keyNotes(2) << 64 << 127;
    QTest::newRow("4095 notes") << keyNotes(4095) << 8 << 0;
    QTest::newRow("4096 notes") << keyNotes(4096) << 32 << 40;
    // 10001 is the most a sequence holds; one more is refused in tooManyNotesStopsAtOnce.
    QTest::newRow("10001 notes") << keyNotes(10001) << 64 << 127;
}

// What the writer makes, the reader takes back unchanged, through a real file both ways.
void MidiReaderTest::roundTrip()
{
    QFETCH(Notes, notes);
    QFETCH(int, ticks);
    QFETCH(int, program);

    NoteSequence sequence;
    for (int note : notes) {
        const auto key = std::find_if(KeyTable.begin(), KeyTable.end(),
                                      [note](const Key &k) { return k.note == note; });
        // AppendKey takes a place in KeyTable and not a pitch, hence the search above. A refused
        // key ends the test here rather than leaving a shorter melody to compare.
        QVERIFY(sequence.AppendKey(static_cast<std::int16_t>(key - KeyTable.begin())));
    }
    QTemporaryDir dir;
    const QString first = dir.filePath("test.mid");
    const MelodySettings settings{nativePath(first), static_cast<std::uint8_t>(ticks),
                                  static_cast<std::int16_t>(program)};
    QCOMPARE(WriteMidiFile(settings, sequence).result, WriteResult::written);

    const OpenOutcome opened = OpenMelodyFile(nativePath(first));
    QVERIFY2(opened.melody, opened.why.c_str());
    QCOMPARE(notesOf(*opened.melody), notes);
    QCOMPARE(int(opened.melody->program), program);
    // A file without notes tells no length, so there is nothing to compare in that row.
    if (!notes.isEmpty())
        QCOMPARE(int(opened.melody->lengthTicks), ticks);

    // The second file is made purely from what was read back. If its bytes equal the first file's,
    // nothing the writer uses was lost or altered on the way.
    NoteSequence again;
    again.Restore(opened.melody->notes);
    const QString second = dir.filePath("again.mid");
    const MelodySettings settingsAgain{nativePath(second), opened.melody->lengthTicks,
                                       opened.melody->program};
    QCOMPARE(WriteMidiFile(settingsAgain, again).result, WriteResult::written);
    QVERIFY(contents(second) == contents(first));
}

// Every setting the window has, without files: what the file carries besides the notes.
void MidiReaderTest::everyProgramAndLengthInMemory()
{
    // Holds each of the eight keys, with 67 repeated, so the notes are a fair sample while the
    // loops below go through the 128 programs and the lengths.
    const std::vector<std::uint8_t> notes{60, 72, 62, 71, 64, 69, 65, 67, 67, 60};
    for (std::int16_t program = 0; program < 128; ++program) {
        for (const NoteLength &length : LengthTable) {
            const auto bytes = MidiLayout::FileBytes(notes, length.ticks, program);
            const MidiReader::Result result = MidiReader::ParseMelody(bytes);
            QVERIFY(result.melody);
            QVERIFY(result.melody->notes == notes);
            QCOMPARE(result.melody->program, program);
            QCOMPARE(result.melody->lengthTicks, length.ticks);
        }
    }
}

void MidiReaderTest::opens_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Notes>("notes");
    QTest::addColumn<int>("ticks"); // 0 for none
    QTest::addColumn<int>("program");

    const QByteArray tempo = hex("00ff510307a120");
    const QByteArray signatures = hex("00ff5804040218080"
                                      "0ff59020000");
    // The length byte 04 is that of "Tune" and must change along with it.
    const QByteArray name = hex("00ff0304") + "Tune";
    const Notes triad{60, 64, 67};

    // A length in the file is ticks * 16 / division: 480 at a division of 480 gives 16, a quarter.
    QTest::newRow("format 0, tempo, signatures and a name first")
        << file(480, tempo + signatures + name + line(triad, 480, 480)) << triad << 16 << 0;
    // The program change 00c028 names program 0x28, which is 40. The 192 ticks at 384 to a quarter
    // come to 8, an eighth.
    QTest::newRow("format 1 with a tempo track") << header(1, 2, 384) + track(tempo + signatures) +
                                                        track(hex("00c028") + line(triad, 192, 192))
                                                 << triad << 8 << 40;
    // After the first status byte, 90, the later events leave it out and begin with their data. A
    // velocity of 00 ends the note, and 0x60 is 96 ticks, one quarter here.
    QTest::newRow("running status and note-ons of velocity 0 as note-offs")
        << file(96, hex("00903c40 603c00 004040 604000 003e40 603e00")) << Notes{60, 64, 62} << 16
        << 0;
    // The deltas are 1, 479, 1, 479, so the notes start at 1 and 481. A slot runs from start to
    // start, giving 480, and the last note's 479 fits within it.
    QTest::newRow("notes starting one tick into their slots, cut short")
        << file(480, hex("01903c40 835f803c40 01903e40 835f803e40")) << Notes{60, 62} << 16 << 0;
    QTest::newRow("the same program twice")
        << header(1, 2, 16) + track(hex("00c005")) + track(hex("00c005") + line(triad, 4, 4))
        << triad << 4 << 5;
    // 8f70 is a delta of 2032 before an empty text event. Time before the first note belongs to no
    // slot. The last note sounds just 32 of its 64 ticks, which is allowed.
    QTest::newRow("silence before the first note")
        << file(16, hex("8f70ff0100") + line(triad, 64, 32)) << triad << 64 << 0;
    // The second note starts at tick 16 and the first ends at tick 16, later in the byte order.
    // Notes that merely touch must not count as sounding together.
    QTest::newRow("next note-on just before the note-off at the same tick")
        << file(16, hex("00903c40 10903e40 00803c40 10803e40")) << Notes{60, 62} << 16 << 0;
    // At tick 16 the same pitch starts again before its note-off comes. That note-off must end the
    // older note, or the new one would have no length.
    QTest::newRow("a pitch repeated that way")
        << file(16, hex("00903c40 10903c40 00803c40 10803c40")) << Notes{60, 60} << 16 << 0;
    QTest::newRow("a note-off with no note sounding")
        << file(16, hex("00804840 00803c00") + line(triad, 16, 16)) << triad << 16 << 0;
    // The empty text event 0x20 ticks on moves the end of the track to 32, and that is where the
    // note is taken to end.
    QTest::newRow("a lone note with no note-off sounds to the end of its track")
        << file(16, hex("00904840 20ff0100")) << Notes{72} << 32 << 0;
    // 700 ticks at 480 come to 23.3, more than a quarter's 16, so the half note of 32 is taken.
    QTest::newRow("a lone note cut short takes the shortest length that holds it")
        << file(480, line({65}, 0, 700)) << Notes{65} << 32 << 0;
    // 960 ticks come to exactly 32. A sound that just fills a length must not be pushed to the
    // next one, 64.
    QTest::newRow("a lone note of exactly a length")
        << file(480, line({65}, 0, 960)) << Notes{65} << 32 << 0;
    // Channel pressure, d0, has one data byte where the controller and the bend have two. A wrong
    // count would shift the reading of what follows.
    QTest::newRow("sysex, controllers, bends and pressure do not count")
        << file(16, hex("00f0057e7f0901f7 00b00764 00e00040 00d040 00a03c10 00f70145") +
                        line(triad, 16, 12) + hex("00b07b00"))
        << triad << 16 << 0;
    // The header says 8 bytes, so the two past the usual six must be stepped over. It declares one
    // track, and the chunks of other kinds do not count towards that.
    QTest::newRow("a longer header and chunks of other kinds")
        << "MThd" + be32(8) + hex("0000 0001 0010 abcd") + chunk("XFIH", "data") +
               track(line(triad, 8, 8)) + chunk("XFKM", "")
        << triad << 8 << 0;
    // The first track starts notes at 0 and 32, the second at 16 and 48. Merged, they make even
    // slots of 16.
    QTest::newRow("notes of two tracks merged by time")
        << header(1, 2, 16) + track(line({60, 64}, 32, 16)) +
               track(after(16, line({62, 65}, 32, 16)))
        << Notes{60, 62, 64, 65} << 16 << 0;
    // ffffff7f is the largest delta, 268435455, and 17 of them come to 4563402735, past 2^32. The
    // slots must still measure 16.
    QTest::newRow("delta times whose sum passes 32 bits before the first note")
        << file(16, (hex("ffffff7f ff0100")).repeated(17) + line(triad, 16, 16)) << triad << 16
        << 0;
    // 00f1 would be malformed inside a track. It follows the end-of-track event, so it is not
    // judged, nor are the bytes after the last declared track.
    QTest::newRow("what follows the end of a track")
        << header(0, 1, 16) + chunk("MTrk", line(triad, 16, 16) + hex("00ff2f00 00f1 0090")) +
               "trailing bytes"
        << triad << 16 << 0;
    QTest::newRow("a division of 24: six ticks are a sixteenth")
        << file(24, line(triad, 6, 6)) << triad << 4 << 0;
    QTest::newRow("no notes, an instrument")
        << file(16, tempo + hex("00c049")) << Notes{} << 0 << 73;
    // A track of no bytes has no end-of-track event either, and is still accepted as a melody
    // without notes.
    QTest::newRow("an empty track") << header(0, 1, 16) + chunk("MTrk", "") << Notes{} << 0 << 0;
}

// Files as players and notation programs write them, each a feature of the format.
void MidiReaderTest::opens()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Notes, notes);
    QFETCH(int, ticks);
    QFETCH(int, program);

    const MidiReader::Result result = parse(bytes);
    // The fault's text becomes the message when a row that should open does not.
    QVERIFY2(result.melody, MidiReader::FaultText(result.fault).c_str());
    QCOMPARE(notesOf(*result.melody), notes);
    // 0: a melody of no notes tells no length.
    QCOMPARE(result.melody->notes.empty() ? 0 : int(result.melody->lengthTicks), ticks);
    QCOMPARE(int(result.melody->program), program);
}

void MidiReaderTest::refuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Problem>("problem");
    QTest::addColumn<int>("note");
    QTest::addColumn<int>("pitch");
    QTest::addColumn<QString>("text");

    const QString notMidi = "MIDIファイルではありません。";
    const QString truncated = "ファイルが途中で終わっています。";
    const QString malformed = "MIDIファイルの中身が壊れています。";
    const QString format = "この形式のMIDIファイルには対応していません。";
    const QString timing = "このMIDIファイルの時間の刻み方には対応していません。";
    const QString unknownLength =
        "音符の長さが、16分音符・8分音符・4分音符・2分音符・全音符のどれでもありません。";
    // A sound run of three quarters, put around the broken parts so that the broken part is the
    // one thing wrong.
    const QByteArray notes = line({60, 62, 64}, 16, 16);

    QTest::newRow("empty") << QByteArray() << Problem::notMidi << 0 << 0 << notMidi;
    // The first three letters agree with the MIDI tag and the fourth does not, so the whole tag
    // has to be compared.
    QTest::newRow("text") << QByteArray("MThe is not a header") << Problem::notMidi << 0 << 0
                          << notMidi;
    QTest::newRow("RIFF-wrapped") << "RIFF" + be32(100) + "RMIDdata" << Problem::notMidi << 0 << 0
                                  << notMidi;
    // The size is given because a literal taken by itself would end at its first NUL. What is left
    // is the tag and two of the four length bytes.
    QTest::newRow("a header with no length")
        << QByteArray("MThd\0\0", 6) << Problem::truncated << 0 << 0 << truncated;
    // Eight bytes do follow the length of 4, so nothing is cut off: the header is wrong in itself,
    // hence malformed and not truncated.
    QTest::newRow("a header shorter than 6") << "MThd" + be32(4) + hex("00000001 0000 0010")
                                             << Problem::malformed << 0 << 0 << malformed;
    QTest::newRow("a header length of 0xFFFFFFFF")
        << "MThd" + be32(0xFFFFFFFF) + hex("00000001") << Problem::truncated << 0 << 0 << truncated;
    QTest::newRow("format 2") << header(2, 1, 16) + track(notes) << Problem::unsupportedFormat << 0
                              << 0 << format;
    QTest::newRow("no track") << header(0, 0, 16) << Problem::noTracks << 0 << 0
                              << "MIDIファイルにトラックがありません。";
    QTest::newRow("no track, format 1") << header(1, 0, 16) << Problem::noTracks << 0 << 0
                                        << "MIDIファイルにトラックがありません。";
    // The top bit of the division is set, which in MIDI means time in frames and not in ticks to a
    // quarter.
    QTest::newRow("SMPTE timing") << header(0, 1, 0xE728) + track(notes)
                                  << Problem::unsupportedTiming << 0 << 0 << timing;
    // Lengths are measured as a share of the division, so 0 must be refused before anything is
    // measured by it.
    QTest::newRow("a division of 0")
        << header(0, 1, 0) + track(notes) << Problem::unsupportedTiming << 0 << 0 << timing;
    QTest::newRow("65535 tracks declared, one there")
        << header(1, 65535, 16) + track(notes) << Problem::truncated << 0 << 0 << truncated;
    QTest::newRow("a track length of 0xFFFFFFFF")
        << header(0, 1, 16) + "MTrk" + be32(0xFFFFFFFF) + notes << Problem::truncated << 0 << 0
        << truncated;
    // A chunk that would be skipped must still have its length checked against the file, even with
    // a good track behind it.
    QTest::newRow("an unknown chunk longer than the file")
        << header(0, 1, 16) + "XFIH" + be32(0x7FFFFFFF) + track(notes) << Problem::truncated << 0
        << 0 << truncated;
    QTest::newRow("an event cut off by its chunk")
        << header(0, 1, 16) + chunk("MTrk", notes + hex("00903c")) << Problem::truncated << 0 << 0
        << truncated;
    // The top bit of 81 promises another byte, and the chunk ends there.
    QTest::newRow("a delta cut off by its chunk")
        << header(0, 1, 16) + chunk("MTrk", notes + hex("81")) << Problem::truncated << 0 << 0
        << truncated;
    // MIDI allows four bytes for such a number. The value here is 0, so it is the count of bytes
    // that is refused and not the size.
    QTest::newRow("a delta of 5 bytes")
        << file(16, hex("8080808000") + notes) << Problem::malformed << 0 << 0 << malformed;
    QTest::newRow("a meta length of 5 bytes")
        << file(16, hex("00ff01ffffffff7f") + notes) << Problem::malformed << 0 << 0 << malformed;
    QTest::newRow("running status with none before it")
        << file(16, hex("003c40") + notes) << Problem::malformed << 0 << 0 << malformed;
    // After a meta event the old status 90 no longer holds, so the data byte 3c has nothing to
    // belong to.
    QTest::newRow("running status after a meta event")
        << file(16, hex("00903c40 00ff0100 103c00")) << Problem::malformed << 0 << 0 << malformed;
    QTest::newRow("running status after a sysex")
        << file(16, hex("00903c40 00f00105 103c00")) << Problem::malformed << 0 << 0 << malformed;
    // 8fffff7f is well formed in four bytes and means 33554431. The number is good but the chunk
    // is too short, so this is truncated, unlike the length of 5 bytes above.
    QTest::newRow("a meta event longer than its chunk")
        << header(0, 1, 16) + chunk("MTrk", notes + hex("00ff018fffff7f") + "text")
        << Problem::truncated << 0 << 0 << truncated;
    QTest::newRow("a sysex longer than its chunk")
        << header(0, 1, 16) + chunk("MTrk", hex("00f08fffff7f7e") + notes) << Problem::truncated
        << 0 << 0 << truncated;
    QTest::newRow("a status byte where data belongs")
        << file(16, hex("00903c90") + notes) << Problem::malformed << 0 << 0 << malformed;
    // The notes before it are whole, and the track is refused all the same: a fault in the bytes
    // outweighs what was read already.
    QTest::newRow("a system message inside a track")
        << file(16, notes + hex("00f8")) << Problem::malformed << 0 << 0 << malformed;

    // Eleven good notes come first, so the bad one is the 12th. This problem also fills in the
    // pitch; the rows for other problems expect 0 there.
    QTest::newRow("a pitch no key plays")
        << file(16, line(keyNotes(11) << 66, 16, 16)) << Problem::noKeyForPitch << 12 << 66
        << "12番目の音符はF♯4で、どの鍵盤にもありません。";
    QTest::newRow("a pitch below the keys")
        << file(16, line({59}, 16, 16)) << Problem::noKeyForPitch << 1 << 59
        << "1番目の音符はB3で、どの鍵盤にもありません。";
    // The notes start at 0, 16, 48 and 64. The second slot is 32 against the first one's 16, so
    // note 2 is blamed.
    QTest::newRow("a slot longer than the ones before")
        << file(16, line({60, 62}, 16, 16) + after(16, line({64, 65}, 16, 16)))
        << Problem::unevenLength << 2 << 0 << "2番目の音符がほかの音符より長くなっています。";
    // The third note starts at 32 and the fourth at 40, a slot of 8 after two of 16.
    QTest::newRow("a slot shorter than the ones before")
        << file(16, line({60, 62}, 16, 16) + after(0, line({64}, 16, 8)) + line({65}, 8, 8))
        << Problem::unevenLength << 3 << 0 << "3番目の音符がほかの音符より短くなっています。";
    // The last note sounds 0x11 ticks, 17, one more than the slot of 16.
    QTest::newRow("the last note sounding longer than the slot")
        << file(16, line({60, 62}, 16, 16) + hex("00904040 11804040")) << Problem::unevenLength << 3
        << 0 << "3番目の音符がほかの音符より長くなっています。";
    QTest::newRow("a slot of no length")
        << file(16, line({60, 62}, 12, 12)) << Problem::unknownLength << 0 << 0 << unknownLength;
    QTest::newRow("a lone note longer than a whole note")
        << file(16, line({60}, 0, 65)) << Problem::unknownLength << 0 << 0 << unknownLength;
    // 2 ticks at 7 to a quarter come to 4.57, near a sixteenth's 4 but not equal. A result rounded
    // down would let it pass.
    QTest::newRow("a slot that is no length at an odd division")
        << file(7, line({60, 62}, 2, 2)) << Problem::unknownLength << 0 << 0 << unknownLength;
    // A slot measured in 32 bits would wrap to 16 ticks here.
    QTest::newRow("a slot past 32 bits")
        << file(16, line({60}, 16, 16) + hex("ffffff7f ff0100").repeated(16) +
                        after(16, line({62}, 16, 16)))
        << Problem::unknownLength << 0 << 0 << unknownLength;
    // The fifth note sounds from 64 to 80 and the sixth starts at 72. The blame goes to the note
    // that comes in, not to the one already sounding.
    QTest::newRow("a note starting while another sounds")
        << file(16, line({60, 62, 64, 65}, 16, 16) + hex("00904040 08904340 08804040 08804340"))
        << Problem::overlapping << 6 << 0 << "2つの音符が同時に鳴っています（6番目の音符）。";
    QTest::newRow("two notes starting at once")
        << file(16, hex("00903c40 00904040 10803c40 00804040")) << Problem::overlapping << 2 << 0
        << "2つの音符が同時に鳴っています（2番目の音符）。";
    // 60 sounds from 0 to 24 while 62 starts at 16 in the other track. Neither track overlaps by
    // itself; it shows when they are merged.
    QTest::newRow("notes of two tracks sounding together")
        << header(1, 2, 16) + track(line({60, 64}, 32, 24)) + track(after(16, line({62}, 16, 16)))
        << Problem::overlapping << 2 << 0 << "2つの音符が同時に鳴っています（2番目の音符）。";
    QTest::newRow("a note on another channel")
        << file(16, line({60, 62}, 16, 16) + after(0, line({64}, 16, 16, 1)))
        << Problem::severalChannels << 3 << 0
        << "3番目の音符がほかの音符と別のチャンネルにあります。";
    // The two programs are set on different channels, and the notes use just one of them. Two
    // different programs are refused even so.
    QTest::newRow("two programs") << header(1, 2, 16) + track(hex("00c000")) +
                                         track(hex("00c105") + notes)
                                  << Problem::severalPrograms << 0 << 0
                                  << "2つ以上の楽器が使われています。";
}

void MidiReaderTest::refuses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Problem, problem);
    QFETCH(int, note);
    QFETCH(int, pitch);
    QFETCH(QString, text);

    const MidiReader::Result result = parse(bytes);
    // A refused file gives no melody at all, not even the notes read before the fault.
    QVERIFY(!result.melody);
    QCOMPARE(result.fault.problem, problem);
    QCOMPARE(result.fault.note, note);
    QCOMPARE(int(result.fault.pitch), pitch);
    QCOMPARE(QString::fromStdString(MidiReader::FaultText(result.fault)), text);
}

// Past the most a window holds, notes are counted and not kept, and the file is read on for
// what else it has: shortening a file of notes at once would not make it a melody.
void MidiReaderTest::tooManyNotesStopsAtOnce()
{
    // The full count is parsed first, to show that 10001 notes are accepted and that it is the one
    // note more that is refused.
    const QByteArray full = file(16, line(keyNotes(10001), 16, 16));
    QVERIFY(parse(full).melody);

    const MidiReader::Result tooMany = parse(file(16, line(keyNotes(10002), 16, 16)));
    QVERIFY(!tooMany.melody);
    QCOMPARE(tooMany.faults.size(), std::size_t(1));
    QCOMPARE(tooMany.fault.problem, Problem::tooManyNotes);
    QCOMPARE(MidiReader::FaultText(tooMany.fault), std::string("音符が10001個を超えています。"));

    // Broken past the 10002nd note: a broken file is still refused for that alone.
    const QByteArray broken =
        header(0, 1, 16) + chunk("MTrk", line(keyNotes(10002), 16, 16) + hex("00f1"));
    QCOMPARE(parse(broken).fault.problem, Problem::malformed);
    QCOMPARE(parse(broken).faults.size(), std::size_t(1));
}

// A refusal names every kind of fault the file has, most telling first, each by its first
// note and how many there are.
void MidiReaderTest::refusesForEveryKind_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // An orchestral file, as a user brings one: a second channel playing along below the
    // keys, and more notes than a window holds.
    Notes low;
    // Pitch 43 lies below the lowest key, 60, so each low note is a fault by its pitch as well as
    // by its channel.
    for (int k = 0; k < 6000; ++k)
        low << 43;
    // The file has 12000 notes. The pitch line names its first note and counts the others, so its
    // 4000 and that one agree with the 4001 of the lines above it.
    QTest::newRow("notes at once on two channels, below the keys, too many")
        << header(1, 2, 16) + track(line(keyNotes(6000), 16, 16)) + track(line(low, 16, 16, 1))
        << "同時に鳴っている音符が4001個あります（2番目から）。\n"
           "ほかの音符と別のチャンネルにある音符が4001個あります（2番目から）。\n"
           "2番目の音符はG2で、どの鍵盤にもありません（ほかに4000個）。\n"
           "音符が10001個を超えています。";
    // 61, 63 and 66 have no key: the first is named and two more are counted. The fourth note
    // starts at 48 and the fifth at 80, a slot of 32 after slots of 16.
    QTest::newRow("pitches no key plays and a slot of another length")
        << file(16, line({60, 61, 62, 63}, 16, 16) + after(16, line({64, 66}, 16, 16)))
        << "2番目の音符はC♯4で、どの鍵盤にもありません（ほかに2個）。\n"
           "4番目の音符がほかの音符より長くなっています。";
    QTest::newRow("two programs and notes at once")
        << header(1, 2, 16) + track(hex("00c000") + line({60, 62}, 16, 16)) +
               track(hex("00c005") + line({64}, 16, 16))
        << "2つの音符が同時に鳴っています（2番目の音符）。\n2つ以上の楽器が使われています。";
}

void MidiReaderTest::refusesForEveryKind()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);

    const MidiReader::Result result = parse(bytes);
    QVERIFY(!result.melody);
    QCOMPARE(QString::fromStdString(MidiReader::RefusalText(result)), text);
}

// The octave is pitch / 12 - 1, so 60 gives 4 and 0 gives -1. 59 and 60 lie on either side of the
// step from one octave to the next.
void MidiReaderTest::noteNames_data()
{
    QTest::addColumn<int>("pitch");
    QTest::addColumn<QString>("name");
    QTest::newRow("middle C") << 60 << "C4";
    QTest::newRow("sharp") << 66 << "F♯4";
    QTest::newRow("below middle C") << 59 << "B3";
    QTest::newRow("the top key") << 72 << "C5";
    QTest::newRow("A sharp") << 70 << "A♯4";
    QTest::newRow("lowest") << 0 << "C-1";
    QTest::newRow("highest") << 127 << "G9";
}

void MidiReaderTest::noteNames()
{
    QFETCH(int, pitch);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(NoteName(static_cast<std::uint8_t>(pitch))), name);
}

void MidiReaderTest::filesOfOtherKinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    // True where the outcome carries a reason besides the text shown. The empty file is the one
    // row without: it was read, and its content is what was turned down.
    QTest::addColumn<bool>("hasReason");

    // Read whole, and then no kind of melody file by its first bytes.
    QTest::newRow("empty file") << "empty"
                                << "MIDIファイルでもMusicXMLファイルでもありません。" << false;
    QTest::newRow("directory") << "directory"
                               << "フォルダーです。" << true;
    // Opening a FIFO for reading in the plain way waits until a writer comes, so this row would
    // hang a reader that opened first and asked later.
    QTest::newRow("FIFO with no writer") << "fifo"
                                         << "普通のファイルではありません。" << true;
    QTest::newRow("FIFO with a silent writer") << "fifo with writer"
                                               << "普通のファイルではありません。" << true;
    QTest::newRow("endless device") << "/dev/zero"
                                    << "普通のファイルではありません。" << true;
    QTest::newRow("null device") << "/dev/null"
                                 << "普通のファイルではありません。" << true;
    QTest::newRow("missing file") << "missing"
                                  << "ファイルがありません。" << true;
    // The path goes on below a regular file, as if that were a folder. It is told in the same
    // words as a missing file.
    QTest::newRow("a file taken for a folder") << "through a file"
                                               << "ファイルがありません。" << true;
    QTest::newRow("no path") << ""
                             << "ファイルを読めません。" << true;
    QTest::newRow("a path with a NUL") << "nul"
                                       << "ファイルを読めません。" << true;
    QTest::newRow("larger than any melody") << "large"
                                            << "ファイルが大きすぎます。" << true;
    // The kernel's files tell a size of 0 and then give more: what was read is not the
    // file that was measured.
    QTest::newRow("not the size it tells") << "/proc/self/status"
                                           << "読んでいる間にファイルが変わりました。" << true;
}

void MidiReaderTest::filesOfOtherKinds()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QFETCH(bool, hasReason);

    QTemporaryDir dir;
    std::string path = nativePath(dir.filePath("test.mid"));
    // Stays -1 unless a row opens the FIFO, and that decides whether there is something to close.
    int writer = -1;
    if (kind == "empty") {
        putFile(dir.filePath("test.mid"), {});
    } else if (kind == "directory") {
        QVERIFY(QDir(dir.path()).mkdir("test.mid"));
    } else if (kind.startsWith("fifo")) {
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        if (kind == "fifo with writer") {
            // On Linux O_RDWR opens a FIFO at once, with no reader there yet. It leaves a writer
            // that sends nothing, so a read from the other end would wait for good.
            writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            QVERIFY(writer >= 0);
        }
    } else if (kind.startsWith('/')) {
        path = kind.toStdString();
    } else if (kind == "through a file") {
        putFile(dir.filePath("test.mid"), "x");
        path += "/inner.mid";
    } else if (kind == "") {
        path.clear();
    } else if (kind == "nul") {
        putFile(dir.filePath("test.mid"), QByteArray(100, 'x'));
        // The NUL is added as a counted string, since it would end a literal. The part before it
        // names a file that exists: a path cut at the NUL would open that file and give another
        // answer.
        path += std::string(1, '\0') + "more";
    } else if (kind == "large") {
        QFile out(dir.filePath("test.mid"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        // One byte past the largest size allowed, set with resize so that no content has to be
        // written.
        QVERIFY(out.resize(qint64(MusicXmlReader::MaxXmlSize) + 1));
    }

    // A read that blocked would hang the suite; this ends it with a failure instead.
    ::alarm(60);
    const OpenOutcome outcome = OpenMelodyFile(path);
    ::alarm(0);
    // Closed before the checks, because a failing QVERIFY returns from the test at once and would
    // leave the descriptor open.
    if (writer >= 0)
        ::close(writer);
    QVERIFY(!outcome.melody);
    QCOMPARE(QString::fromStdString(outcome.why), why);
    QCOMPARE(!outcome.reason.empty(), hasReason);
}

// Refused by its size: a sparse file of 4 GB must cost no more than a small one.
void MidiReaderTest::hugeSparseFileIsRefusedUnread()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.mid");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QVERIFY(out.write(QByteArray(100, 'x')) > 0);
    // The size is 2^32, whose low 32 bits are 0, so a size held in 32 bits would look like an
    // empty file. The cast keeps the shift itself in 64 bits.
    QVERIFY(out.resize(qint64(4) << 30));
    out.close();

    // The two counts stand directly around the call, so that little else of the process's reading
    // falls between them.
    const auto before = bytesReadSoFar();
    const OpenOutcome outcome = OpenMelodyFile(nativePath(path));
    const auto after = bytesReadSoFar();
    QVERIFY(!outcome.melody);
    QCOMPARE(QString::fromStdString(outcome.why), QString("ファイルが大きすぎます。"));
    // Skipped just here, after the refusal and its text were checked, so those are tested on
    // kernels without the count as well.
    if (!before || !after)
        QSKIP("the kernel does not count this process's reads");
    // The allowance covers small reads, the counter file's own among them, and is far below the 4
    // GB of the file.
    QVERIFY2(*after - *before < 4096, qPrintable(QString::number(*after - *before)));
}

// Root may read anything, so as root the check runs in a child that is nobody.
void MidiReaderTest::unreadableFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("test.mid");
    putFile(path, QByteArray(100, 'x'));
    // Not even the owner may read the file now. Deleting it later asks for rights on the folder,
    // which the owner keeps.
    QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
    // Others get the right to pass through the folder. Without it the child would be stopped at
    // the folder, and the file's own mode would not be put to the test.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ExeGroup |
                                                  QFile::ExeOther));
    const std::string native = nativePath(path);

    // Gives a bool because it may run in the forked child, where a failed QVERIFY would not reach
    // the parent's report.
    const auto check = [&native] {
        const OpenOutcome outcome = OpenMelodyFile(native);
        return !outcome.melody && outcome.why == "ファイルを読む権限がありません。" &&
               !outcome.reason.empty();
    };
    if (::geteuid() != 0) {
        QVERIFY(check());
        return;
    }
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        constexpr uid_t Nobody = 65534;
        // The group must go first: once the user is no longer root, the process may not change its
        // group. _exit skips destructors, so the child does not remove the folder the parent still
        // uses.
        if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            ::_exit(100);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this comes before the code is read. 0 is a
    // pass, 1 a wrong outcome, 100 a failure to give up root.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

// A name in no encoding at all is still a name of the file system, and the file opens.
void MidiReaderTest::pathThatIsNotUtf8Opens()
{
    QTemporaryDir dir;
    // ff and fe occur nowhere in UTF-8. A hex escape takes in as many hex digits as follow, so the
    // space and the dot after them also mark where they end.
    const std::string path = nativePath(dir.path()) + "/\xff\xfe melody \x80.mid";
    const auto bytes = MidiLayout::FileBytes(std::vector<std::uint8_t>{64, 65}, 8, 12);
    // The plain system call takes the bytes of the name as they are, where a QString would have to
    // decode them. O_EXCL makes sure the file is new.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);

    const OpenOutcome outcome = OpenMelodyFile(path);
    // QTemporaryDir cannot name it to remove it.
    QCOMPARE(::unlink(path.c_str()), 0);
    // Comes after the unlink, so a failure here does not leave a file that keeps the folder from
    // being removed.
    QVERIFY2(outcome.melody, outcome.why.c_str());
    QCOMPARE(notesOf(*outcome.melody), (Notes{64, 65}));
    QCOMPARE(int(outcome.melody->program), 12);
}

void MidiReaderTest::readIsBoundedExactly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bytes");
    putFile(path, "0123456789");
    // The limit itself still fits: 10 bytes under a limit of 10. With 9 the file is refused and no
    // bytes come back, so a caller cannot take a cut file for a whole one.
    const API::ReadResult fits = API::ReadFile(nativePath(path), 10);
    QCOMPARE(fits.problem, API::ReadProblem::none);
    QCOMPARE(fits.bytes.size(), std::size_t(10));
    QCOMPARE(API::ReadFile(nativePath(path), 9).problem, API::ReadProblem::tooLarge);
    QVERIFY(API::ReadFile(nativePath(path), 9).bytes.empty());
}

// No application object is made; the tests run on plain calls. The moc file below is included
// because the Q_OBJECT class is defined in this .cpp.
QTEST_APPLESS_MAIN(MidiReaderTest)
#include "midi_reader_test.moc"
