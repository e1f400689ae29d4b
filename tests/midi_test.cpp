/*
 * Checks that a melody written to disk as a MIDI file matches the expected layout byte by byte,
 * and that a failed write leaves the earlier file as it was. The helpers build a key sequence and
 * settings, run WriteMidiFile on a path in a fresh temporary directory, then read the file and the
 * directory listing back. The same melody also goes through MidiLayout::FileBytes, so the bytes
 * for playback and the bytes on disk are held to one layout. That layout is 29 fixed bytes plus 8
 * for each note. The listing is compared as well, since a leftover helper file counts as a
 * failure.
 */
#include "MidiFile.h"
#include "MidiLayout.h"
#include "Vocabulary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Keys = QList<int>;

NoteSequence sequenceOf(const Keys &keys)
{
    // A refused key aborts the whole run, since a shorter sequence would make the later byte
    // comparisons fail for a misleading reason.
    NoteSequence sequence;
    for (int key : keys) {
        if (!sequence.AppendKey(static_cast<std::int16_t>(key)))
            qFatal("sequence full");
    }
    return sequence;
}

NoteSequence sequenceOfLength(int count)
{
    NoteSequence sequence;
    // Keys run 0 to 7 and start over, so note k of the file must come from key k % 8; longMelodies
    // relies on this.
    for (int i = 0; i < count; ++i) {
        if (!sequence.AppendKey(static_cast<std::int16_t>(i % 8)))
            qFatal("sequence full");
    }
    return sequence;
}

QByteArray contents(const QString &path)
{
    // An unreadable file yields a marker text, so that it can't be mistaken for an empty file in a
    // comparison.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

void putFile(const QString &path, const QByteArray &bytes)
{
    // On failure the macros return from this helper alone; the test is marked failed, but its
    // caller runs on.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

MelodySettings settingsFor(const QString &path, int ticks = 16, int program = 0)
{
    return {QFile::encodeName(path).toStdString(), static_cast<std::uint8_t>(ticks),
            static_cast<std::int16_t>(program)};
}

QStringList entries(const QString &dir)
{
    // Hidden and system entries are listed too, so a leftover dot file shows up. QDir sorts by
    // name, which the comparisons with two entries count on.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

// The bytes that playback hears, for the same melody and settings.
QByteArray heard(const NoteSequence &sequence, int ticks, int program)
{
    const auto bytes = MidiLayout::FileBytes(sequence.notes(), static_cast<std::uint8_t>(ticks),
                                             static_cast<std::int16_t>(program));
    return QByteArray(reinterpret_cast<const char *>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

quint32 bigEndian32(const QByteArray &bytes, int at)
{
    quint32 value = 0;
    // The cast to unsigned matters: a plain char of 0x80 or more may be negative and would set all
    // the higher bits. 00 00 7f ff gives 32767.
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<quint8>(bytes[at + i]);
    return value;
}

} // namespace

// QtTest runs each private slot as a test, taking its rows from the slot of the same name ending
// in _data. Each test makes its own temporary directory, so none depends on another's files.
class MidiTest : public QObject {
    Q_OBJECT

private slots:
    void goldenBytes_data();
    void goldenBytes();
    void longMelodies_data();
    void longMelodies();
    void replacesALongerFileEntirely();
    void writingTwiceGivesIdenticalFiles();
    void followsASymlinkAndKeepsPermissions();
    void cannotCreate_data();
    void cannotCreate();
    void unwritableExistingFileIsRefused();
    void failingWriteKeepsTheOldFile_data();
    void failingWriteKeepsTheOldFile();
};

void MidiTest::goldenBytes_data()
{
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("program");
    QTest::addColumn<QByteArray>("bytes");

    // fromHex skips the spaces. The shared part stops after the track's tag; each row goes on with
    // the track length, which counts the bytes after itself.
    const QByteArray header = "4d546864 00000006 0001 0001 0010 4d54726b";
    QTest::newRow("no notes") << Keys{} << 16 << 0
                              << QByteArray::fromHex(header + "00000007 00c00000 ff2f00");
    // The length 0x0f is 15: 4 bytes up to the first event's status, 8 for the note's on and off,
    // and 3 for the end mark.
    QTest::newRow("one note") << Keys{0} << 16 << 0
                              << QByteArray::fromHex(header + "0000000f 00c00000"
                                                              "903c7f10 803c7f10 ff2f00");
    // The byte after a note's off is the wait before the next event: 00 between notes, and the
    // note's length again (10) before the end mark.
    QTest::newRow("two notes") << Keys{0, 2} << 16 << 0
                               << QByteArray::fromHex(header + "00000017 00c00000"
                                                               "903c7f10 803c7f00"
                                                               "90407f10 80407f10 ff2f00");
    QTest::newRow("last instrument")
        << Keys{} << 16 << 127 << QByteArray::fromHex(header + "00000007 00c07f00 ff2f00");
    QTest::newRow("sixteenths") << Keys{7, 3} << 4 << 5
                                << QByteArray::fromHex(header + "00000017 00c00500"
                                                                "90487f04 80487f00"
                                                                "90417f04 80417f04 ff2f00");
    QTest::newRow("eighths") << Keys{1, 6} << 8 << 24
                             << QByteArray::fromHex(header + "00000017 00c01800"
                                                             "903e7f08 803e7f00"
                                                             "90477f08 80477f08 ff2f00");
    QTest::newRow("halves") << Keys{4, 5, 4} << 32 << 64
                            << QByteArray::fromHex(header + "0000001f 00c04000"
                                                            "90437f20 80437f00"
                                                            "90457f20 80457f00"
                                                            "90437f20 80437f20 ff2f00");
    QTest::newRow("wholes") << Keys{3} << 64 << 126
                            << QByteArray::fromHex(header + "0000000f 00c07e00"
                                                            "90417f40 80417f40 ff2f00");
}

void MidiTest::goldenBytes()
{
    QFETCH(Keys, keys);
    QFETCH(int, ticks);
    QFETCH(int, program);
    QFETCH(QByteArray, bytes);

    QTemporaryDir dir;
    const QString path = dir.filePath("test.mid");
    const auto outcome = WriteMidiFile(settingsFor(path, ticks, program), sequenceOf(keys));
    QCOMPARE(outcome.result, WriteResult::written);
    QVERIFY(outcome.reason.empty());
    // Compared as spaced hex so that a mismatch prints readably.
    QCOMPARE(contents(path).toHex(' '), bytes.toHex(' '));
    QCOMPARE(entries(dir.path()), QStringList{"test.mid"});
    QCOMPARE(heard(sequenceOf(keys), ticks, program).toHex(' '), bytes.toHex(' '));
}

void MidiTest::longMelodies_data()
{
    QTest::addColumn<int>("count");
    // 7 + 8 * 4095 is 32767, the largest signed 16-bit value; one more note makes it 32775.
    QTest::newRow("4095, the largest 16-bit event area") << 4095;
    QTest::newRow("4096") << 4096;
    QTest::newRow("10001, a full sequence") << 10001;
}

// Past 4095 notes the event area no longer fits 16 bits; every size must still be exact.
void MidiTest::longMelodies()
{
    QFETCH(int, count);

    QTemporaryDir dir;
    const QString path = dir.filePath("test.mid");
    const NoteSequence sequence = sequenceOfLength(count);
    QCOMPARE(WriteMidiFile(settingsFor(path, 8, 3), sequence).result, WriteResult::written);

    const QByteArray bytes = contents(path);
    QCOMPARE(bytes.size(), 29 + 8 * count);
    QCOMPARE(bigEndian32(bytes, 18), quint32(7 + 8 * count));
    if (count == 4095)
        QCOMPARE(bigEndian32(bytes, 18), quint32(32767));
    QCOMPARE(bytes.mid(22, 4).toHex(), QByteArray("00c00300"));
    for (int k = 0; k < count; ++k) {
        const char note = static_cast<char>(KeyTable[static_cast<std::size_t>(k % 8)].note);
        // The last note is followed by a wait of 8 ticks before the end mark, the others by none.
        const char after = k == count - 1 ? '\x08' : '\x00';
        // The final byte is added as a char, because a zero inside a string literal would end the
        // text there.
        const QByteArray event = QByteArray("\x90") + note + "\x7f\x08\x80" + note + "\x7f" + after;
        if (bytes.mid(26 + 8 * k, 8) != event)
            QFAIL(
                qPrintable(QString("note %1 is %2").arg(k).arg(bytes.mid(26 + 8 * k, 8).toHex())));
    }
    QCOMPARE(bytes.right(3).toHex(), QByteArray("ff2f00"));
    QVERIFY(heard(sequence, 8, 3) == bytes);
}

void MidiTest::replacesALongerFileEntirely()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("test.mid");
    putFile(path, QByteArray(100000, 'x'));
    QCOMPARE(WriteMidiFile(settingsFor(path), sequenceOf({0, 1})).result, WriteResult::written);
    // 29 + 8 * 2 bytes: nothing of the 100000 old ones may remain behind the new end.
    QCOMPARE(contents(path).size(), 45);
    QCOMPARE(entries(dir.path()), QStringList{"test.mid"});
}

void MidiTest::writingTwiceGivesIdenticalFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("test.mid");
    const NoteSequence sequence = sequenceOf({0, 4, 7, 2});
    QCOMPARE(WriteMidiFile(settingsFor(path), sequence).result, WriteResult::written);
    const QByteArray first = contents(path);
    QCOMPARE(WriteMidiFile(settingsFor(path), sequence).result, WriteResult::written);
    QCOMPARE(contents(path), first);
    QCOMPARE(sequence.count(), 4);
}

void MidiTest::followsASymlinkAndKeepsPermissions()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("melody.mid");
    const QString link = dir.filePath("test.mid");
    putFile(target, "old");
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(QFile::link(target, link));

    QCOMPARE(WriteMidiFile(settingsFor(link), sequenceOf({})).result, WriteResult::written);
    // Replacing the link itself by a new file would pass a check of the content alone, so the link
    // and its target are looked at separately.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(contents(target).size(), 29);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &status), 0);
    // The mask drops the file type bits; 0640 is the owner's read and write and the group's read
    // set above.
    QCOMPARE(status.st_mode & 07777, 0640u);
    QCOMPARE(entries(dir.path()), (QStringList{"melody.mid", "test.mid"}));
}

void MidiTest::cannotCreate_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing directory") << "missing/test.mid";
    QTest::newRow("path is a directory") << "test.mid";
    QTest::newRow("no path") << "";
}

void MidiTest::cannotCreate()
{
    QFETCH(QString, name);

    QTemporaryDir dir;
    // Made for every row, though just one uses it as the path; the others then show that it is
    // left alone and empty.
    QVERIFY(QDir(dir.path()).mkdir("test.mid"));
    // An empty name must not go through filePath, which would still put the directory in front of
    // it.
    const QString path = name.isEmpty() ? QString() : dir.filePath(name);
    const auto outcome = WriteMidiFile(settingsFor(path), sequenceOf({0, 1, 2}));
    QCOMPARE(outcome.result, WriteResult::cannotCreate);
    QVERIFY(!outcome.reason.empty());
    QCOMPARE(entries(dir.path()), QStringList{"test.mid"});
    QVERIFY(entries(dir.filePath("test.mid")).isEmpty());
}

void MidiTest::unwritableExistingFileIsRefused()
{
    // Permission bits don't stop root, so the write would succeed there.
    if (::geteuid() == 0)
        QSKIP("root may write any file");
    QTemporaryDir dir;
    const QString path = dir.filePath("test.mid");
    putFile(path, "keep me");
    // The directory stays writable, so a rename over the file would work; the refusal must come
    // from the file's own permissions.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    QCOMPARE(WriteMidiFile(settingsFor(path), sequenceOf({0})).result, WriteResult::cannotCreate);
    QCOMPARE(contents(path), QByteArray("keep me"));
    QCOMPARE(entries(dir.path()), QStringList{"test.mid"});
}

void MidiTest::failingWriteKeepsTheOldFile_data()
{
    QTest::addColumn<int>("sizeLimit");
    QTest::newRow("nothing fits") << 0;
    QTest::newRow("header only") << 14;
    // 829 bytes: the limit falls 3 bytes into the 101st note's events.
    QTest::newRow("events part-way") << 26 + 8 * 100 + 3;
    // The whole file takes 8029 bytes, and 8028 are allowed.
    QTest::newRow("all but the last byte") << 29 + 8 * 1000 - 1;
}

// A file-size limit makes the system refuse a write part-way, as a full disk would,
// and does so for root too.
void MidiTest::failingWriteKeepsTheOldFile()
{
    QFETCH(int, sizeLimit);

    QTemporaryDir dir;
    const QString path = dir.filePath("test.mid");
    const QByteArray old = "an earlier melody that must survive";
    putFile(path, old);
    const MelodySettings settings = settingsFor(path);
    const NoteSequence sequence = sequenceOfLength(1000);

    // The limit is set in a child process, because a lowered hard limit can't be raised again
    // without privileges and would spoil later writes of the test program.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // By default this signal kills the process; when it is ignored, the write returns an error
        // that WriteMidiFile can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(sizeLimit), static_cast<rlim_t>(sizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(100);
        const auto outcome = WriteMidiFile(settings, sequence);
        // The child leaves through _exit, which runs no destructors, so the temporary directory
        // survives for the parent to examine. Status 0 means the failure was reported with a
        // reason, 100 that no limit could be set, and other values are 1 plus the result.
        const bool reported = outcome.result == WriteResult::cannotWrite && !outcome.reason.empty();
        ::_exit(reported ? 0 : 1 + static_cast<int>(outcome.result));
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(contents(path), old);
    QCOMPARE(entries(dir.path()), QStringList{"test.mid"});
}

QTEST_APPLESS_MAIN(MidiTest)
#include "midi_test.moc"
