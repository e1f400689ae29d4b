/*
 * Tests how a melody not yet saved is kept on disk and offered at a later start. A dead window is
 * made by opening a Store in a temporary folder, writing a copy and letting the Store go; another
 * Store on the same folder then looks for what is left. Further tests put a Keeper on a real
 * window and compare the folder with what the user did. Where a search or a write might block, or
 * a window must be killed, the program starts itself again with a flag, which main looks for
 * before any test runs.
 */
#include "CopyWriter.h"
#include "Keeper.h"
#include "KeptMelodies.h"
#include "MidiLayout.h"
#include "StartedWindow.h"

#include <QFileDialog>
#include <QProcess>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

using Recovery::KeptMelody;
using Recovery::Store;

namespace {

// The tests pass one of these as the first argument of a child and main compares it, so both sides
// use the same constant. A flag that comes with another number of arguments than its mode takes
// falls through to the ordinary test run.
const char HoldFlag[] = "--hold-a-copy";
const char FindFlag[] = "--find-kept";
const char KeepFlag[] = "--keep-over";

// Run as a child by the lock test: a live window with a copy, until it is killed.
int holdACopy(const char *folder)
{
    std::string why;
    auto store = Store::open(folder, why);
    // The copy is written before the id is printed, so a parent that has read the id can count on
    // the file being there. Note 64 and program 3 are what liveWindowsCopyIsNeverOffered expects
    // to get back.
    if (!store || !store->write(MidiLayout::FileBytes(std::vector<std::uint8_t>{64}, 16, 3), why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    std::puts(store->id().c_str());
    // Standard output is a pipe here and so buffered in full: without the flush the id would stay
    // in this process, which does not end by itself, and the parent would wait for it until its
    // time ran out.
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(60));
}

// Run as a child, so that a start that blocks is seen and ended: what a start finds, its
// warnings a line each and then the id offered.
int findKeptIn(const char *folder)
{
    std::string why;
    auto store = Store::open(folder, why);
    if (!store) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    std::vector<std::string> warnings;
    const auto kept = store->findKept(warnings);
    for (const std::string &warning : warnings)
        std::printf("%s\n", warning.c_str());
    // Printed even when nothing is found, so that one warning makes exactly two lines, the number
    // whatIsNoCopyOfOursIsLeftAlone asks for before it looks at either.
    std::printf("offered: %s\n", kept ? kept->id.c_str() : "none");
    return 0;
}

// Run as a child: a window's writer whose own temporary is not a file, kept over and ended
// as the window ends it; why the write failed is printed.
int keepOver(const char *folder, const char *what)
{
    std::string why;
    auto store = Store::open(folder, why);
    if (!store) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    // Made up before the store is moved into the writer below, after which it can no longer be
    // asked. It has to be the very name the store writes to, or the obstacle would stand in
    // nobody's way.
    const std::string temporary = store->folder() + "/" + store->id() + ".tmp";
    int reader = -1;
    if (std::strcmp(what, "folder") == 0) {
        ::mkdir(temporary.c_str(), 0700);
    } else {
        ::mkfifo(temporary.c_str(), 0600);
        // With O_NONBLOCK the reading end opens without waiting for a writer. While it is held,
        // opening the FIFO for writing succeeds at once; with no reader that open blocks, or fails
        // if it is non-blocking. The two FIFO rows so meet the writer with both answers of the
        // system.
        if (std::strcmp(what, "FIFO with a reader") == 0)
            reader = ::open(temporary.c_str(), O_RDONLY | O_NONBLOCK);
    }
    {
        // The writer lives in a block of its own so that it has ended before the reading end is
        // closed: the FIFO keeps its reader for as long as anything might be written. The line
        // printed here is what the test reads as the reason for the failure.
        Recovery::CopyWriter writer(std::move(store), [](const std::string &failed) {
            std::printf("%s\n", failed.c_str());
            std::fflush(stdout);
        });
        writer.keep(Melody{{60, 62}, 16, 0});
        writer.flush();
    }
    if (reader >= 0)
        ::close(reader);
    return 0;
}

// The defaults, 16 ticks and program 0, are also what a fresh window shows, as the undo in
// restoreIsOneUndoStep finds.
std::vector<std::uint8_t> bytesOf(const std::vector<std::uint8_t> &notes, std::uint8_t ticks = 16,
                                  std::int16_t program = 0)
{
    return MidiLayout::FileBytes(notes, ticks, program);
}

std::string encoded(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Folders are not listed, nor are FIFOs and devices, which need QDir::System; a test that looks
// for those lists the folder itself. The order is by name, so the ".lock" of an id comes before
// its ".mid", and the first name of a single dead window yields its id.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A window of an earlier run that left a copy of notes and ended.
void leaveACopy(const std::string &folder, const std::vector<std::uint8_t> &bytes)
{
    std::string why;
    // The store is local, so its lock is let go on return and a later Store takes the window for
    // dead. What stays behind is a lock file and a copy, both named after this store's id.
    auto store = Store::open(folder, why);
    QVERIFY2(store, why.c_str());
    QVERIFY2(store->write(bytes, why), why.c_str());
}

// Warnings replace what the caller's vector held and are dropped if it gave none. The melody
// returned keeps its claim on the copy for as long as it lives: another Store asked meanwhile is
// not offered it, so a test must hold on to the result or let go of it on purpose.
std::optional<KeptMelody> findKept(Store &store, std::vector<std::string> *warnings = nullptr)
{
    std::vector<std::string> seen;
    auto kept = store.findKept(seen);
    if (warnings)
        *warnings = seen;
    return kept;
}

void undoIn(StartedWindow &w)
{
    // Found by the label the user sees, since the window offers no name for it here. The first
    // match is triggered and ends the search, so the failure below is reached only when no action
    // bears the label.
    for (QAction *action : w.window->actions())
        if (action->text() == "元に戻す")
            return action->trigger();
    QFAIL("no undo");
}

// A link is followed, and -1, which no mode equals, stands for a path that cannot be read. The
// mask keeps the sticky and set-id bits, so that 01777 is told from 0777.
int modeOf(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : -1;
}

// The type and owner of what is at path itself, a link not followed.
std::pair<mode_t, uid_t> kindOf(const QString &path)
{
    // When nothing is there the type bits are 0, which is no kind of file. A path that was deleted
    // between two calls therefore compares unlike what was seen before.
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {0, 0};
    return {status.st_mode & S_IFMT, status.st_uid};
}

// Another user's id to give files to, when we may: root only.
std::optional<uid_t> anotherUser()
{
    // An account with id 0 is turned down as well: a file given to it would still be root's own,
    // and the tests of another user's files would prove nothing.
    const passwd *nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody || nobody->pw_uid == 0)
        return std::nullopt;
    return nobody->pw_uid;
}

// Runs this program as a child with arguments and returns what it printed; a child that does
// not end within the bound is killed and fails the test, as a start that blocks would hang.
QStringList runChild(const QStringList &arguments)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(30000)) {
        child.kill();
        child.waitForFinished(30000);
        // Unlike QFAIL, qFail records the failure without leaving the test function. The test goes
        // on with an empty list, so callers compare the number of lines before they index them.
        QTest::qFail("the child blocked and was killed", __FILE__, __LINE__);
        return {};
    }
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        QTest::qFail(qPrintable("the child failed: " + errors), __FILE__, __LINE__);
    // The output ends in a newline, after which a plain split gives one empty part more: "a\nb\n"
    // would make three lines where two were printed.
    return QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// A copy that is whole MIDI, written by hand: two notes sound at once, as no melody of this
// version holds.
const QByteArray Chord = QByteArray::fromHex("4d546864000000060000000101e0"
                                             "4d54726b0000001800c00000903c64009040648360"
                                             "803c000080400000ff2f00");

} // namespace

class RecoveryTest : public QObject {
    Q_OBJECT

private slots:
    void stateFolder_data();
    void stateFolder();
    void folderAndCopyAreTheUsersAlone();
    void liveWindowsCopyIsNeverOffered();
    void newestIsOfferedAndTheOthersWait();
    void damagedCopiesAreDeletedWithAWarning_data();
    void damagedCopiesAreDeletedWithAWarning();
    void whatIsNoCopyOfOursIsLeftAlone_data();
    void whatIsNoCopyOfOursIsLeftAlone();
    void ownTemporaryThatIsNoFileIsRefused_data();
    void ownTemporaryThatIsNoFileIsRefused();
    void folderNotOursIsNotUsed_data();
    void folderNotOursIsNotUsed();
    void ownFolderIsMadePrivate_data();
    void ownFolderIsMadePrivate();
    void folderThatCannotBeMade_data();
    void folderThatCannotBeMade();
    void writeThatFailsKeepsTheLastCopy();
    // Qt Test runs the slots in the order they are declared here, so this one must stay ahead of
    // any test in which a Keeper fails to write. The earlier tests that make a Keeper give it a
    // folder it does not use, so they do not use up the one warning.
    void keeperWarnsOfTheFirstFailedWriteOnly();
    void leftoversOfADeadWindowGo();
    void adoptedCopyBecomesOurs();
    void copyIsWrittenSoonAfterAChange();
    void savedMelodyKeepsNoCopy();
    void copyHoldsInstrumentAndLength();
    void restoreIsOneUndoStep();
    void discardDeletesTheCopy();
    void keeperWithoutFolderKeepsNothing();
};

void RecoveryTest::stateFolder_data()
{
    QTest::addColumn<QByteArray>("xdg");
    // A column of its own, because constData() of a null QByteArray still points at a terminating
    // zero. Only this flag lets the test hand over nullptr, as getenv does for a variable that is
    // not set.
    QTest::addColumn<bool>("xdgSet");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QString>("expected");
    QTest::newRow("set") << QByteArray("/s") << true << QByteArray("/h") << "/s/pirolune";
    QTest::newRow("unset") << QByteArray() << false << QByteArray("/h")
                           << "/h/.local/state/pirolune";
    QTest::newRow("empty") << QByteArray("") << true << QByteArray("/h")
                           << "/h/.local/state/pirolune";
    QTest::newRow("relative") << QByteArray("state") << true << QByteArray("/h")
                              << "/h/.local/state/pirolune";
    // Neither value gives an absolute path, so no folder at all is expected, rather than one that
    // would depend on the directory the program was started from.
    QTest::newRow("relative home too") << QByteArray("s") << true << QByteArray("h") << QString();
}

void RecoveryTest::stateFolder()
{
    QFETCH(QByteArray, xdg);
    QFETCH(bool, xdgSet);
    QFETCH(QByteArray, home);
    QFETCH(QString, expected);
    const auto folder = Recovery::StateFolder(xdgSet ? xdg.constData() : nullptr, home.constData());
    QCOMPARE(folder ? QString::fromStdString(*folder) : QString(), expected);
}

void RecoveryTest::folderAndCopyAreTheUsersAlone()
{
    QTemporaryDir top;
    const QString folder = top.filePath("state/deeper/pirolune");
    // With a umask of 0 the modes seen below are those the store asks for itself; under the usual
    // 022 a folder asked for with 0777 would already show as 0755. The old value is put back
    // before the first check, since a check that fails leaves the function at once.
    const mode_t umask = ::umask(0);
    std::string why;
    auto store = Store::open(encoded(folder), why);
    ::umask(umask);
    QVERIFY2(store, why.c_str());
    QVERIFY(store->write(bytesOf({60, 62}), why));
    QCOMPARE(modeOf(top.filePath("state")), 0700);
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(QString::fromStdString(store->copyPath())), 0600);
    // The lock too, which the user's next start must open again after a crash.
    QCOMPARE(modeOf(QString::fromStdString(store->folder() + "/" + store->id() + ".lock")), 0600);
    // Only the lock and the copy: the temporary went into the copy's place.
    QCOMPARE(namesIn(folder), QStringList({QString::fromStdString(store->id() + ".lock"),
                                           QString::fromStdString(store->id() + ".mid")}));
}

void RecoveryTest::liveWindowsCopyIsNeverOffered()
{
    QTemporaryDir top;
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {HoldFlag, top.path()});
    QVERIFY(child.waitForReadyRead(30000));
    const QString childId = QString::fromUtf8(child.readLine()).trimmed();
    // Ids are 16 characters long. Other tests rely on it when they cut the id from a file name
    // with left(16).
    QCOMPARE(childId.size(), 16);

    std::string why;
    auto store = Store::open(encoded(top.path()), why);
    QVERIFY2(store, why.c_str());
    QVERIFY(!findKept(*store));
    QVERIFY(namesIn(top.path()).contains(childId + ".mid"));

    child.kill(); // SIGKILL: the kernel lets go of the lock
    QVERIFY(child.waitForFinished(30000));
    // The same store is asked a second time: each search looks at the locks anew, and a copy
    // passed over while its window lived is offered once the window is gone. Waiting for the
    // child's end first makes sure that its lock is free.
    const auto kept = findKept(*store);
    QVERIFY(kept);
    QCOMPARE(QString::fromStdString(kept->id), childId);
    QCOMPARE(kept->melody.notes, std::vector<std::uint8_t>{64});
    QCOMPARE(kept->melody.program, std::int16_t{3});

    // While this start offers it, it is another start's no more than a live window's.
    auto other = Store::open(encoded(top.path()), why);
    QVERIFY(!findKept(*other));
}

void RecoveryTest::newestIsOfferedAndTheOthersWait()
{
    QTemporaryDir top;
    leaveACopy(encoded(top.path()), bytesOf({60}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a later time stamp
    leaveACopy(encoded(top.path()), bytesOf({72, 72}));
    std::string why;
    auto store = Store::open(encoded(top.path()), why);
    auto kept = findKept(*store);
    QVERIFY(kept);
    QCOMPARE(kept->melody.notes, (std::vector<std::uint8_t>{72, 72}));
    QVERIFY(store->discard(std::move(*kept), why));

    // The first store is still open here, so being offered the older copy shows that its search
    // neither deleted that copy nor kept hold of it.
    auto later = Store::open(encoded(top.path()), why);
    kept = findKept(*later);
    QVERIFY(kept);
    QCOMPARE(kept->melody.notes, std::vector<std::uint8_t>{60});
}

void RecoveryTest::damagedCopiesAreDeletedWithAWarning_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const auto whole = bytesOf({60, 62, 64});
    const QByteArray file(reinterpret_cast<const char *>(whole.data()),
                          static_cast<qsizetype>(whole.size()));
    // Made by a formula so that every run sees the same bytes: the first is 11, the second 48, and
    // the eighth wraps round to 270 - 251 = 19.
    QByteArray random(200, '\0');
    for (qsizetype i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 37 + 11) % 251);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("random bytes") << random;
    QTest::newRow("cut short") << file.left(file.size() - 5);
    // A file that is whole MIDI but holds no note counts as damaged too, for there would be
    // nothing to restore.
    const auto none = bytesOf({});
    QTest::newRow("no notes") << QByteArray(reinterpret_cast<const char *>(none.data()),
                                            static_cast<qsizetype>(none.size()));
}

void RecoveryTest::damagedCopiesAreDeletedWithAWarning()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir top;
    // A real window leaves the copy first and only the contents are then replaced. The name and
    // the lock stay as a dead window leaves them, so that nothing but the bytes can be the cause
    // of the deletion.
    leaveACopy(encoded(top.path()), bytesOf({67}));
    const QString name = namesIn(top.path()).filter(".mid").constFirst();
    QFile damaged(top.filePath(name));
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write(bytes);
    damaged.close();

    std::string why;
    auto store = Store::open(encoded(top.path()), why);
    std::vector<std::string> warnings;
    QVERIFY(!findKept(*store, &warnings));
    QCOMPARE(warnings.size(), std::size_t{1});
    QVERIFY2(QString::fromStdString(warnings[0]).contains(name), warnings[0].c_str());
    QVERIFY2(QString::fromStdString(warnings[0]).contains("is deleted"), warnings[0].c_str());
    // The dead window's lock goes together with its copy. The one file left is the lock of the
    // store that made the search.
    QCOMPARE(namesIn(top.path()), QStringList(QString::fromStdString(store->id() + ".lock")));
}

void RecoveryTest::whatIsNoCopyOfOursIsLeftAlone_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("name"); // the name it takes: the copy's, or its lock's
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("why");
    const QString notACopy = "not a kept melody, left as it is";
    QTest::newRow("a FIFO at a copy") << "FIFO"
                                      << ".mid" << notACopy << "(not a regular file)";
    QTest::newRow("a FIFO at a lock") << "FIFO"
                                      << ".lock"
                                      << "not a kept melody's lock, left as it is" << QString();
    QTest::newRow("a device at a copy") << "device"
                                        << ".mid" << notACopy << "(not a regular file)";
    QTest::newRow("a folder at a copy") << "folder"
                                        << ".mid" << notACopy << "(a folder)";
    QTest::newRow("another user's copy") << "another user's"
                                         << ".mid" << notACopy << "(another user's file)";
    QTest::newRow("a chord") << "chord"
                             << ".mid"
                             << "a kept melody that this version cannot open is left in place"
                             << "同時に鳴っています";
}

void RecoveryTest::whatIsNoCopyOfOursIsLeftAlone()
{
    QFETCH(QString, planted);
    QFETCH(QString, name);
    QFETCH(QString, said);
    QFETCH(QString, why);
    const std::optional<uid_t> other = anotherUser();
    if ((planted == "device" || planted == "another user's") && !other)
        QSKIP("only root makes devices and gives files away");

    QTemporaryDir top;
    leaveACopy(encoded(top.path()), bytesOf({60}));
    const QString id = namesIn(top.path()).constFirst().left(16);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a later time stamp
    // A good copy beside it is offered all the same.
    leaveACopy(encoded(top.path()), bytesOf({72}));
    // The expression matches names that do not begin with the first window's id, which leaves the
    // lock and the copy of the second window; either gives the same 16 characters.
    const QString good =
        namesIn(top.path()).filter(QRegularExpression("^(?!" + id + ")")).constFirst().left(16);

    const QString path = top.filePath(id + name);
    const QByteArray at = QFile::encodeName(path);
    // mkfifo, mknod and mkdir all fail on a name that is taken, so the file has to go first. The
    // chord and the change of owner need the file itself and keep it.
    if (planted != "chord" && planted != "another user's")
        QCOMPARE(::unlink(at.constData()), 0);
    // Where the owner is changed below, a group of -1 tells chown to leave the group as it is, so
    // that the owner is the only difference from a good copy.
    if (planted == "FIFO")
        QCOMPARE(::mkfifo(at.constData(), 0600), 0);
    else if (planted == "device") // the numbers of the null device, in the test's own folder
        QCOMPARE(::mknod(at.constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    else if (planted == "folder")
        QCOMPARE(::mkdir(at.constData(), 0700), 0);
    else if (planted == "another user's")
        QCOMPARE(::chown(at.constData(), *other, static_cast<gid_t>(-1)), 0);
    if (planted == "chord") {
        // Written after the good copy, so this file has the later time stamp of the two. The good
        // one must be offered even though it is not the newest.
        QFile copy(path);
        QVERIFY(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
        copy.write(Chord);
    }
    const auto before = kindOf(path);

    const QStringList lines = runChild({FindFlag, top.path()});
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(said + ": " + path) && lines[0].contains(why),
             qPrintable(lines[0]));
    QVERIFY2(!lines[0].contains("delete"), qPrintable(lines[0]));
    QCOMPARE(lines[1], "offered: " + good);
    QCOMPARE(kindOf(path), before);
    if (planted == "chord") {
        QFile copy(path);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), Chord);
    }
    // Left as it is start after start, and never offered.
    QCOMPARE(runChild({FindFlag, top.path()}).size(), 2);
    QCOMPARE(kindOf(path), before);
}

void RecoveryTest::ownTemporaryThatIsNoFileIsRefused_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("FIFO") << "FIFO";
    QTest::newRow("FIFO with a reader") << "FIFO with a reader";
    QTest::newRow("folder") << "folder";
}

void RecoveryTest::ownTemporaryThatIsNoFileIsRefused()
{
    QFETCH(QString, planted);
    QTemporaryDir top;
    // The child's writer must fail, say why, and let the child end.
    const QStringList said = runChild({KeepFlag, top.path(), planted});
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].contains(".tmp") && said[0].contains("not a regular file"),
             qPrintable(said[0]));
    // QDir::System makes Qt list FIFOs, which it otherwise leaves out; without it the check for
    // the temporary would fail in the FIFO rows although the file is still there.
    const QStringList left =
        QDir(top.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(left.filter(".tmp").size(), 1); // still there, not replaced
    QVERIFY(left.filter(".mid").isEmpty());
}

void RecoveryTest::folderNotOursIsNotUsed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("a link to an open folder") << "link"
                                              << "a symbolic link";
    QTest::newRow("another user's folder") << "another user's"
                                           << "belongs to another user";
    QTest::newRow("another user's open folder") << "another user's open"
                                                << "belongs to another user";
}

void RecoveryTest::folderNotOursIsNotUsed()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);
    const std::optional<uid_t> other = anotherUser();
    if (kind.startsWith("another") && !other)
        QSKIP("only root gives a folder away");
    QTemporaryDir top;
    const QString folder = top.filePath("pirolune");
    // The folder whose mode and contents must not change: for a link what it points to, otherwise
    // the folder itself. The link is relative, so "open" is looked up beside it in the temporary
    // folder.
    const QString target = kind == "link" ? top.filePath("open") : folder;
    QVERIFY(QDir(top.path()).mkdir(QFileInfo(target).fileName()));
    // The rows of another user's folder run as root only, and root is not held back by either
    // mode. A refusal must therefore come from the store looking at the owner, not from the system
    // denying access.
    const mode_t mode = kind == "another user's" ? 0700 : 0777;
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode), 0);
    if (kind == "link")
        QCOMPARE(::symlink("open", QFile::encodeName(folder).constData()), 0);
    else
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), *other, static_cast<gid_t>(-1)), 0);
    const auto untouched = [&] {
        QCOMPARE(modeOf(target), static_cast<int>(mode));
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                        QDir::NoDotAndDotDot),
                 QStringList());
    };

    std::string why;
    QVERIFY(!Store::open(encoded(folder), why));
    QVERIFY2(QString::fromStdString(why).contains(folder) &&
                 QString::fromStdString(why).contains(said),
             why.c_str());
    untouched();

    // The window works as without a folder, and says why in one line.
    StartedWindow w;
    // Has to stand before the Keeper, whose constructor gives the warning. Qt Test fails the test
    // if the message does not come, and the pattern allows no line break, so a reason spread over
    // two lines would not match.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression("^Cannot keep the melody for the next start: not using " +
                                         QRegularExpression::escape(folder) + ": [^\n]*$"));
    Recovery::Keeper keeper(w.window->document(), w.window.get(), encoded(folder));
    QVERIFY(!keeper.keeping());
    // The two keys must reach the melody though nothing is kept. offer and flush are called as at
    // a real start and end: the first must return without a box to wait for, the second without
    // writing into the folder.
    w.press({0, 1});
    keeper.offer();
    keeper.flush();
    QCOMPARE(w.window->sequence().count(), 2);
    untouched();
}

void RecoveryTest::ownFolderIsMadePrivate_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("open to all") << 0777;
    QTest::newRow("sticky and open to all") << 01777;
    QTest::newRow("open to the group") << 0770;
    QTest::newRow("readable by all") << 0755;
}

void RecoveryTest::ownFolderIsMadePrivate()
{
    QFETCH(int, mode);
    QTemporaryDir top;
    const QString folder = top.filePath("pirolune");
    QVERIFY(QDir(top.path()).mkdir("pirolune"));
    // Set with chmod because the mode given when a folder is made is narrowed by the umask. The
    // user's own folder is tightened to 0700 rather than refused, and the sticky bit goes too:
    // 01777 also ends as 0700.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), static_cast<mode_t>(mode)), 0);
    std::string why;
    auto store = Store::open(encoded(folder), why);
    QVERIFY2(store, why.c_str());
    QCOMPARE(modeOf(folder), 0700);
    QVERIFY2(store->write(bytesOf({60}), why), why.c_str());
}

void RecoveryTest::folderThatCannotBeMade_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("folder");
    QTest::newRow("a file in its place") << "pirolune"
                                         << "pirolune";
    QTest::newRow("a file in a parent's place") << "state"
                                                << "state/pirolune";
}

void RecoveryTest::folderThatCannotBeMade()
{
    QFETCH(QString, file);
    QFETCH(QString, folder);
    QTemporaryDir top;
    // A plain file where a folder is needed stops root as well, so unlike a folder without write
    // permission this works whoever runs the test.
    QFile in(top.filePath(file));
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.close();
    std::string why;
    QVERIFY(!Store::open(encoded(top.filePath(folder)), why));
    QVERIFY2(QString::fromStdString(why).contains(top.path()), why.c_str());

    // The window works as ever, and says why once.
    StartedWindow w;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot keep the melody.*"));
    Recovery::Keeper keeper(w.window->document(), w.window.get(), encoded(top.filePath(folder)));
    QVERIFY(!keeper.keeping());
    w.press({0, 1});
    keeper.offer();
    keeper.flush();
    QCOMPARE(w.window->sequence().count(), 2);
}

void RecoveryTest::writeThatFailsKeepsTheLastCopy()
{
    QTemporaryDir top;
    std::string why;
    auto store = Store::open(encoded(top.path()), why);
    const auto first = bytesOf({60, 62});
    QVERIFY(store->write(first, why));

    // A disk that fills part-way through the next copy, as a file-size limit makes it.
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it leaves
    // the write to fail with an error, much as a full disk would.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, since one below the hard limit can be raised again without
    // being root. Fifty notes take more than 100 bytes, so the write stops part-way. Limit and
    // signal are both put back before the checks, which may leave the function and would otherwise
    // pass them on to later tests.
    small.rlim_cur = 100;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const bool written = store->write(bytesOf(std::vector<std::uint8_t>(50, 64)), why);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(!written);
    QVERIFY2(QString::fromStdString(why).contains(".tmp"), why.c_str());

    QFile copy(QString::fromStdString(store->copyPath()));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray(reinterpret_cast<const char *>(first.data()),
                                        static_cast<qsizetype>(first.size())));
    // The half-written temporary must be removed as well, not only kept out of the copy's place.
    QCOMPARE(namesIn(top.path()).filter(".tmp"), QStringList());
}

// Warnings of the program's own, gathered; any other message goes on as before.
struct Warnings {
    Warnings() { previous = qInstallMessageHandler(gather); }
    ~Warnings() { qInstallMessageHandler(previous); }
    static void gather(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtWarningMsg && text.startsWith("Cannot keep"))
            seen << text;
        else
            previous(type, context, text);
    }
    // Static because Qt takes a plain function as its handler, with no object to go with it. The
    // list is not emptied by a new Warnings, so a second one in the same process would start with
    // the lines already gathered.
    static inline QStringList seen;
    static inline QtMessageHandler previous = nullptr;
};

void RecoveryTest::keeperWarnsOfTheFirstFailedWriteOnly()
{
    // One line a process, whatever fails after: this test runs before any other that makes
    // a keeper's write fail.
    QTemporaryDir state;
    StartedWindow w;
    Recovery::Keeper keeper(w.window->document(), w.window.get(), encoded(state.path()));
    QVERIFY(keeper.keeping());
    // A folder removed under the running window: no one, root included, writes in it.
    QVERIFY(QDir(state.path()).removeRecursively());
    // Installed only for the rest of this test; the destructor puts the old handler back even when
    // a check leaves early. The count is read straight after flush, so flush must not return
    // before the write has been tried.
    Warnings warnings;
    w.press({0});
    keeper.flush();
    QCOMPARE(Warnings::seen.size(), 1);
    QVERIFY2(Warnings::seen[0].contains(".tmp"), qPrintable(Warnings::seen[0]));
    w.press({1});
    keeper.flush();
    QCOMPARE(Warnings::seen.size(), 1);
}

void RecoveryTest::leftoversOfADeadWindowGo()
{
    QTemporaryDir top;
    leaveACopy(encoded(top.path()), bytesOf({60}));
    const QString id = namesIn(top.path()).constFirst().left(16);
    // Killed between writing its temporary and the rename; and one that left only its lock.
    for (const QString &name : {id + ".tmp", QString("0123456789abcdef.lock")}) {
        QFile leftover(top.filePath(name));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
    }
    // Files of no window's are left alone, even of an id's length: one that holds a melody
    // is not offered, one that holds none is not deleted.
    QFile(top.filePath("notes.txt")).open(QIODevice::WriteOnly);
    const auto melody = bytesOf({72});
    QStringList foreign;
    // Both names have 16 characters before the dot and yet are no ids: one has letters that are
    // not hexadecimal digits, the other is the id used above in capitals.
    for (const QString name : {"mytuneforhanae01.mid", "0123456789ABCDEF.mid"}) {
        QFile file(top.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (name.startsWith("my"))
            file.write(reinterpret_cast<const char *>(melody.data()),
                       static_cast<qsizetype>(melody.size()));
        else
            file.write("not a melody");
        foreign << name;
    }

    std::string why;
    auto store = Store::open(encoded(top.path()), why);
    std::vector<std::string> warnings;
    auto kept = findKept(*store, &warnings);
    QVERIFY(kept);
    QCOMPARE(QString::fromStdString(kept->id), id);
    QCOMPARE(warnings, std::vector<std::string>{});
    const QString own = QString::fromStdString(store->id());
    QStringList expected =
        QStringList{id + ".lock", id + ".mid", own + ".lock", "notes.txt"} + foreign;
    // Ids differ from run to run, so where the two windows' files fall among the others is not
    // known beforehand.
    expected.sort();
    QCOMPARE(namesIn(top.path()), expected);
}

void RecoveryTest::adoptedCopyBecomesOurs()
{
    QTemporaryDir top;
    leaveACopy(encoded(top.path()), bytesOf({65, 67}));
    std::string why;
    auto store = Store::open(encoded(top.path()), why);
    auto kept = findKept(*store);
    QVERIFY(kept);
    QVERIFY2(store->adopt(std::move(*kept), why), why.c_str());
    const QString own = QString::fromStdString(store->id());
    // The copy now goes by this store's id, and the dead window's lock is gone along with the old
    // name, so no later search comes upon the same melody twice.
    QCOMPARE(namesIn(top.path()), QStringList({own + ".lock", own + ".mid"}));
    // Ours now: no other start is offered it while we live, and one is after.
    auto other = Store::open(encoded(top.path()), why);
    QVERIFY(!findKept(*other));
    // Letting go of the store frees its lock as the end of a window does, and what was adopted is
    // left for the next start.
    store.reset();
    QVERIFY(findKept(*other));
}

void RecoveryTest::copyIsWrittenSoonAfterAChange()
{
    // Kept without a flush, as when the program is killed a while after a key.
    QTemporaryDir state;
    StartedWindow w;
    Recovery::Keeper keeper(w.window->document(), w.window.get(), encoded(state.path()));
    const QString copy = QString::fromStdString(keeper.copyPath());
    w.press({0, 2});
    // The macro runs the event loop while it waits, so that timers fire as they do in a running
    // window; a plain sleep would hold them up. The bound is far above any delay expected.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(copy), 10000);
    std::string why;
    auto other = Store::open(encoded(state.path()), why);
    QVERIFY(!findKept(*other)); // the live window's
}

void RecoveryTest::savedMelodyKeepsNoCopy()
{
    QTemporaryDir state;
    StartedWindow w;
    Recovery::Keeper keeper(w.window->document(), w.window.get(), encoded(state.path()));
    QVERIFY(keeper.keeping());
    const QString copy = QString::fromStdString(keeper.copyPath());
    const auto copied = [&] {
        keeper.flush();
        return QFile::exists(copy);
    };
    QVERIFY(!copied()); // nothing yet: an empty melody

    const auto undo = [&] {
        undoIn(w);
    };
    // What the user does, in turn; expected below tells whether a copy is kept after each.
    const std::vector<std::pair<const char *, std::function<void()>>> steps = {
        {"key",
         [&] {
             w.press({0, 2});
         }},
        {"written",
         [&] {
             w.action("CreateMidi")->trigger();
         }},
        {"instrument",
         [&] {
             w.combo1()->setCurrentIndex(4);
         }},
        {"instrument back",
         [&] {
             w.combo1()->setCurrentIndex(0);
         }},
        {"length",
         [&] {
             w.option(0)->click();
         }},
        {"copied",
         [&] {
             // Both handlers are set up before the action that opens their dialog, because a modal
             // dialog does not return until it is answered. Return in the name field accepts the
             // proposed name, which brings up the question about replacing the file.
             whenShown<QFileDialog>([](QFileDialog *dialog) {
                 auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
                 // The copy goes over test.mid, which the dialog proposes.
                 whenShown<QMessageBox>(
                     [](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
                 QTest::keyClick(name, Qt::Key_Return);
             });
             w.action("SaveCopy")->trigger();
         }},
        {"key after",
         [&] {
             w.press({5});
         }},
        {"undo to the copied", undo},
        {"key again",
         [&] {
             w.press({6});
         }},
        {"cleared",
         [&] {
             w.action("AllClear")->trigger();
         }},
        {"clear undone", undo},
        {"opened",
         [&] {
             w.window->openFile(w.outputPath());
         }},
        {"key after open",
         [&] {
             w.press({7});
         }},
    };
    // Matched to the steps by index, so a new step needs its value here. A copy is expected just
    // when the melody is not empty and differs from what was last written, copied or opened:
    // another instrument after writing gives true, going back to the first gives false again.
    const std::vector<bool> expected = {true,  false, true,  false, true,  false, true,
                                        false, true,  false, true,  false, true};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].second();
        QVERIFY2(copied() == expected[i], steps[i].first);
    }
}

void RecoveryTest::copyHoldsInstrumentAndLength()
{
    QTemporaryDir state;
    StartedWindow w;
    {
        Recovery::Keeper keeper(w.window->document(), w.window.get(), encoded(state.path()));
        // Keys 0, 4 and 7 become the notes 60, 67 and 72 expected below. No flush follows the
        // changes, so whatever is still waiting must be written by the time the Keeper is
        // destroyed at the end of the block.
        w.press({0, 4, 7});
        w.combo1()->setCurrentIndex(40);
        w.option(1)->click();
        // Closing the window does not take the copy away: the next start offers it.
    }
    std::string why;
    auto store = Store::open(encoded(state.path()), why);
    const auto kept = findKept(*store);
    QVERIFY(kept);
    QCOMPARE(kept->melody.notes, (std::vector<std::uint8_t>{60, 67, 72}));
    QCOMPARE(kept->melody.program, std::int16_t{40});
    QCOMPARE(kept->melody.lengthTicks, w.window->lengthTicks());
    // Makes sure that the option really moved the length away from its default of 16; otherwise
    // the comparison above would hold even if the copy did not carry the length.
    QVERIFY(w.window->lengthTicks() != 16);
}

void RecoveryTest::restoreIsOneUndoStep()
{
    QTemporaryDir state;
    leaveACopy(encoded(state.path()), bytesOf({62, 64, 65}, 8, 12));
    StartedWindow w;
    Recovery::Keeper keeper(w.window->document(), w.window.get(), encoded(state.path()));
    // Set up before offer is called, because offer returns only after the box has been answered.
    whenShown<QMessageBox>([](QMessageBox *box) {
        QCOMPARE(box->windowTitle(), QString("確認"));
        QCOMPARE(box->text(), QString("保存されていない旋律が残っています。復元しますか？"));
        QCOMPARE(box->icon(), QMessageBox::Question);
        QStringList buttons;
        for (QAbstractButton *button : box->buttons())
            buttons << button->text();
        // The order in which a message box lists its buttons depends on the platform, so the
        // labels are sorted before they are compared.
        buttons.sort();
        QCOMPARE(buttons, QStringList({"復元", "破棄"}));
        QVERIFY(box->parentWidget() && box->isModal());
        // Esc answers nothing; the box stays until a button is chosen.
        QTest::keyClick(box, Qt::Key_Escape);
        QVERIFY(box->isVisible());
        for (QAbstractButton *button : box->buttons())
            if (button->text() == "復元")
                button->click();
    });
    keeper.offer();
    QCOMPARE(w.text1()->toPlainText(), QString("レミファ"));
    QCOMPARE(w.combo1()->currentIndex(), 12);
    QCOMPARE(w.window->lengthTicks(), std::uint8_t{8});
    // This window's copy now, unsaved: one file, ours.
    keeper.flush();
    // Exactly one copy, under this window's id: the dead window's file must be gone, or a later
    // start would offer the same melody again.
    QCOMPARE(namesIn(state.path()).filter(".mid"),
             QStringList(QFileInfo(QString::fromStdString(keeper.copyPath())).fileName()));

    // A single undo has to take back notes, instrument and length together: from three notes,
    // program 12 and 8 ticks to an empty melody, 0 and 16. As an empty melody needs no copy, the
    // next flush removes the file.
    undoIn(w);
    QVERIFY(w.text1()->toPlainText().isEmpty());
    QCOMPARE(w.combo1()->currentIndex(), 0);
    QCOMPARE(w.window->lengthTicks(), std::uint8_t{16});
    keeper.flush();
    QVERIFY(namesIn(state.path()).filter(".mid").isEmpty());
}

void RecoveryTest::discardDeletesTheCopy()
{
    QTemporaryDir state;
    leaveACopy(encoded(state.path()), bytesOf({62}));
    StartedWindow w;
    Recovery::Keeper keeper(w.window->document(), w.window.get(), encoded(state.path()));
    whenShown<QMessageBox>([](QMessageBox *box) {
        for (QAbstractButton *button : box->buttons())
            if (button->text() == "破棄")
                button->click();
    });
    keeper.offer();
    QVERIFY(w.text1()->toPlainText().isEmpty());
    // The dead window's lock must go along with its copy; what is left is the lock under this
    // window's own id.
    QCOMPARE(
        namesIn(state.path()),
        QStringList(QFileInfo(QString::fromStdString(keeper.copyPath())).baseName() + ".lock"));
    keeper.offer(); // nothing is left to offer: no box, or this would wait for one
}

void RecoveryTest::keeperWithoutFolderKeepsNothing()
{
    StartedWindow w;
    QTest::ignoreMessage(QtWarningMsg, "Cannot keep the melody for the next start: no home folder");
    Recovery::Keeper keeper(w.window->document(), w.window.get(), std::nullopt);
    QVERIFY(!keeper.keeping());
}

int main(int argc, char **argv)
{
    // The child modes come before the QApplication: they need no window, and Qt Test would not
    // know their flags. Their return value becomes the exit code, which runChild takes for a
    // failure when it is not 0.
    if (argc == 3 && std::strcmp(argv[1], HoldFlag) == 0)
        return holdACopy(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], FindFlag) == 0)
        return findKeptIn(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], KeepFlag) == 0)
        return keepOver(argv[2], argv[3]);
    QApplication app(argc, argv);
    RecoveryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "recovery_test.moc"
