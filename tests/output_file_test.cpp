// The file that replaces another only when complete: what it refuses to replace (and then
// leaves exactly as it was), the links it follows, the names it keeps byte for byte, and a
// set of files put in place whole or not at all.
#include "OutputFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using API::LinkAtName;
using API::OutputFile;

namespace {

std::string Native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Every entry, by its bytes (as Latin-1, which keeps each byte): QDir reads names as text.
QStringList Entries(const QString &directory)
{
    QStringList names;
    DIR *folder = ::opendir(Native(directory).c_str());
    // A marker entry, so that a folder that cannot be opened does not pass for an empty one.
    if (!folder)
        return {"(none)"};
    while (const dirent *entry = ::readdir(folder)) {
        const QString name = QString::fromLatin1(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(folder);
    // readdir promises no order, so lists are sorted before they are compared; the literal lists
    // in the tests must be in sorted order too.
    names.sort();
    return names;
}

// By the name's bytes, which need not be text.
void Put(const std::string &path, const QByteArray &bytes)
{
    // An existing file is emptied but keeps its inode and mode; a new one gets 0644 less the
    // umask.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed check returns from Put alone: the test is marked as failed, but its caller goes on.
    QVERIFY(file >= 0);
    QCOMPARE(::write(file, bytes.constData(), std::size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(file);
}

QByteArray Contents(const std::string &path)
{
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return "(none)";
    // At most 256 bytes are read back. The texts used here are short, but aSetGoesInPlaceWhole
    // writes whole paths, which have to fit as well.
    char bytes[256];
    const ssize_t count = ::read(file, bytes, sizeof bytes);
    ::close(file);
    return QByteArray(bytes, count < 0 ? 0 : qsizetype(count));
}

// A view without the terminating null. Nothing is copied, so the text must outlive the span.
std::span<const std::uint8_t> Bytes(const char *text)
{
    return {reinterpret_cast<const std::uint8_t *>(text), std::strlen(text)};
}

// Creates, writes and commits in that order; the first step that fails gives false and the later
// ones are not called.
bool Write(const std::string &path, const char *text, LinkAtName links = LinkAtName::follow)
{
    OutputFile file;
    return file.create(path, links) && file.write(Bytes(text)) && file.commit();
}

struct stat StatusOf(const std::string &path)
{
    // lstat describes a link itself instead of the file behind it. Its result is not checked: on
    // failure the caller gets the zeroed struct.
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

} // namespace

class OutputFileTest : public QObject {
    Q_OBJECT

private slots:
    void refusedAndLeftAsItWas_data();
    void refusedAndLeftAsItWas();
    void replacesWhatItMay();
    void followsALinkOfTheUsersOwn();
    void aNewFileTakesTheUmask();
    void aSetGoesInPlaceWhole();
    void aSetThatCannotGoInPlaceLeavesTheOldFiles();
};

void OutputFileTest::refusedAndLeftAsItWas_data()
{
    QTest::addColumn<QString>("what"); // made at the name before the write
    QTest::addColumn<int>("links");
    QTest::addColumn<QString>("reason"); // a part of what the refusal says

    const int follow = int(LinkAtName::follow);
    const int refuse = int(LinkAtName::refuse);
    QTest::newRow("a folder") << "folder" << follow << "a directory";
    QTest::newRow("a FIFO") << "fifo" << follow << "a FIFO";
    QTest::newRow("a FIFO with a reader") << "fifo reader" << follow << "a FIFO";
    QTest::newRow("a copy of /dev/null") << "device" << follow << "a character device";
    QTest::newRow("a link to a FIFO") << "link fifo" << follow << "a FIFO";
    QTest::newRow("a link to a folder") << "link folder" << follow << "a directory";
    QTest::newRow("a link to no file") << "link none" << follow << "a symbolic link to no file";
    QTest::newRow("a link where links are refused") << "link file" << refuse << "symbolic link";
    QTest::newRow("a file the user may not write") << "read-only" << follow << "Permission";
    // NAME.XXXXXX beside it must fit the folder's 255 bytes.
    QTest::newRow("a name of 249 bytes") << "long 249" << follow << "too long";
    // The seven bytes of .XXXXXX turn 249 into 256, one too many, while 248 would still fit. A
    // name of 255 bytes is valid in itself and fails for the same reason; one of 256 is too long
    // on its own.
    QTest::newRow("a name of 255 bytes") << "long 255" << follow << "too long";
    QTest::newRow("a name of 256 bytes") << "long 256" << follow << "File name too long";
    QTest::newRow("no name after the folder") << "slash" << follow << "Is a directory";
}

// Builds what the row names, lists the folder and expects create itself to refuse, before any
// write or commit. Afterwards the listing, the victim and the earlier contents must be unchanged.
void OutputFileTest::refusedAndLeftAsItWas()
{
    QFETCH(QString, what);
    QFETCH(int, links);
    QFETCH(QString, reason);
    QTemporaryDir directory;
    const std::string folder = Native(directory.path());
    const std::string victim = folder + "/victim";
    Put(victim, "victim");
    std::string name = folder + "/out.wav";
    int reader = -1;
    if (what == "folder" || what == "link folder") {
        QVERIFY(QDir(directory.path()).mkdir("sub"));
        Put(folder + "/sub/inside", "inside");
    }
    if (what.startsWith("fifo") || what == "link fifo")
        QCOMPARE(::mkfifo((folder + "/pipe").c_str(), 0644), 0);
    if (what == "folder")
        name = folder + "/sub";
    else if (what.startsWith("fifo"))
        name = folder + "/pipe";
    else if (what == "device") {
        if (::geteuid() != 0)
            QSKIP("only root may make a device node");
        name = folder + "/null";
        // On Linux, major 1 and minor 3 are the numbers of the null device, here under another
        // name.
        QCOMPARE(::mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    } else if (what == "link fifo")
        QCOMPARE(::symlink("pipe", name.c_str()), 0);
    else if (what == "link folder")
        QCOMPARE(::symlink("sub", name.c_str()), 0);
    else if (what == "link none")
        QCOMPARE(::symlink("none", name.c_str()), 0);
    else if (what == "link file")
        QCOMPARE(::symlink("victim", name.c_str()), 0);
    else if (what == "read-only") {
        if (::geteuid() == 0)
            QSKIP("root may write any file");
        name = victim;
        QCOMPARE(::chmod(victim.c_str(), 0444), 0);
    } else if (what.startsWith("long")) {
        // The number after the space is the length in bytes: "long 249" gives 245 letters and the
        // 4 bytes of .wav.
        name = folder + "/" + std::string(what.section(' ', 1).toUInt() - 4, 'n') + ".wav";
        // A name of 256 bytes cannot be made in the folder, so no earlier file can stand there.
        if (what != "long 256")
            Put(name, "earlier");
    } else if (what == "slash")
        name = folder + "/";
    if (what == "fifo reader") {
        // O_NONBLOCK lets this open return without a writer. With a reader present, opening the
        // pipe for writing would succeed at once, so the refusal cannot be owed to a missing
        // reader.
        reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
    }
    const QStringList before = Entries(directory.path());

    OutputFile file;
    QVERIFY(!file.create(name, LinkAtName(links)));
    QVERIFY2(QString::fromStdString(file.errorText()).contains(reason), file.errorText().c_str());
    QVERIFY(file.errorText().find('\n') == std::string::npos);
    QCOMPARE(Entries(directory.path()), before);
    QCOMPARE(Contents(victim), QByteArray("victim"));
    if (what.contains("folder"))
        QCOMPARE(Entries(directory.filePath("sub")), QStringList{"inside"});
    if (what.startsWith("long") && what != "long 256")
        QCOMPARE(Contents(name), QByteArray("earlier"));
    if (reader >= 0) {
        char byte = 0;
        // 0 means that no writer holds the pipe and no byte waits in it; with a writer still
        // connected but silent, this non-blocking read would give -1.
        QCOMPARE(::read(reader, &byte, 1), 0); // no writer ever came
        ::close(reader);
    }
}

// The longest name that leaves room beside it, and names that are no valid text, which are
// written as given, byte for byte.
void OutputFileTest::replacesWhatItMay()
{
    QTemporaryDir directory;
    const std::string folder = Native(directory.path());
    // 244 letters and .wav make 248 bytes, and a suffix of seven brings them to the limit of 255.
    // The bytes ff, fe and fd cannot occur in UTF-8, while c3 a9 is a valid two-byte letter.
    const std::string names[] = {
        folder + "/" + std::string(244, 'n') + ".wav",
        folder + "/\xff\xfe.pdf",
        folder + "/\xfd.pdf",
        folder + "/caf\xc3\xa9.pdf",
    };
    for (const std::string &name : names) {
        Put(name, "earlier");
        QVERIFY2(Write(name, "new"), name.c_str());
        QCOMPARE(Contents(name), QByteArray("new"));
    }
    QCOMPARE(Entries(directory.path()).size(), 4);
    // The same for a name at which no file stood before.
    QVERIFY(Write(folder + "/\xfc.pdf", "made"));
    QCOMPARE(Contents(folder + "/\xfc.pdf"), QByteArray("made"));
    QCOMPARE(Entries(directory.path()).size(), 5);
    // QTemporaryDir would remove them by their names as text.
    for (const std::string &name : names)
        QCOMPARE(::unlink(name.c_str()), 0);
    QCOMPARE(::unlink((folder + "/\xfc.pdf").c_str()), 0);
    QVERIFY(Entries(directory.path()).isEmpty());
}

// A link the user made to a file of theirs, elsewhere: the kernel's own open follows it, so
// does the write, and the link stays a link to the replaced file, which keeps its mode.
void OutputFileTest::followsALinkOfTheUsersOwn()
{
    QTemporaryDir directory;
    const std::string folder = Native(directory.path());
    QVERIFY(QDir(directory.path()).mkdir("real"));
    const std::string real = folder + "/real/melody.mid";
    Put(real, "earlier");
    // Unlike the 0644 that Put asks for, so that a mode set afresh could be told from one that was
    // kept.
    QCOMPARE(::chmod(real.c_str(), 0640), 0);
    // A relative target counts from the link's own folder, not from the working directory. The
    // chain below takes two steps to reach the file.
    QCOMPARE(::symlink("real/melody.mid", (folder + "/relative.mid").c_str()), 0);
    QCOMPARE(::symlink(real.c_str(), (folder + "/absolute.mid").c_str()), 0);
    QCOMPARE(::symlink("relative.mid", (folder + "/chain.mid").c_str()), 0);

    for (const char *link : {"relative.mid", "absolute.mid", "chain.mid"}) {
        // Each round writes the link's own name, so the text read back shows that this round's
        // write arrived.
        QVERIFY2(Write(folder + "/" + link, link), link);
        QCOMPARE(Contents(real), QByteArray(link));
        QVERIFY(S_ISLNK(StatusOf(folder + "/" + link).st_mode));
        QCOMPARE(StatusOf(real).st_mode & 07777, 0640u);
    }
    // Neither the links' folder nor the target's may keep a temporary file.
    QCOMPARE(Entries(directory.path()),
             (QStringList{"absolute.mid", "chain.mid", "real", "relative.mid"}));
    QCOMPARE(Entries(directory.filePath("real")), QStringList{"melody.mid"});
}

void OutputFileTest::aNewFileTakesTheUmask()
{
    QTemporaryDir directory;
    const std::string folder = Native(directory.path());
    // Under 027 a mode of 0666 comes down to 0640, the value expected below. The umask belongs to
    // the whole process and is put back before the checks, since a failed one returns early.
    const mode_t was = ::umask(027);
    const bool written = Write(folder + "/new.mid", "new");
    ::umask(was);
    QVERIFY(written);
    QCOMPARE(StatusOf(folder + "/new.mid").st_mode & 07777, 0640u);
}

// Creates and writes all three files first, then puts them in place with one call. Pages 1 and 3
// replace old files and page 2 is new, so one set covers both cases.
void OutputFileTest::aSetGoesInPlaceWhole()
{
    QTemporaryDir directory;
    const std::string folder = Native(directory.path());
    Put(folder + "/page-1.svg", "old 1");
    Put(folder + "/page-3.svg", "old 3");
    const ino_t oldThird = StatusOf(folder + "/page-3.svg").st_ino;
    OutputFile files[3];
    std::vector<OutputFile *> set;
    for (int page = 0; page < 3; ++page) {
        const std::string name = folder + "/page-" + std::to_string(page + 1) + ".svg";
        QVERIFY(files[page].create(name, LinkAtName::refuse));
        QVERIFY(files[page].write(Bytes(name.c_str())));
        set.push_back(&files[page]);
    }
    QCOMPARE(OutputFile::commitAll(set), std::size_t(3));
    for (int page = 1; page <= 3; ++page) {
        const std::string name = folder + "/page-" + std::to_string(page) + ".svg";
        QCOMPARE(Contents(name), QByteArray::fromStdString(name));
    }
    // A different inode shows that a new file took the name, instead of new bytes going into the
    // old file.
    QVERIFY(StatusOf(folder + "/page-3.svg").st_ino != oldThird);
    QCOMPARE(Entries(directory.path()), (QStringList{"page-1.svg", "page-2.svg", "page-3.svg"}));
}

// The third file's rename fails after the first two are in place (its new file is taken
// away under it, as a rename refused for any reason would): the old files come back, the
// very same files, and the page that had none has none again.
void OutputFileTest::aSetThatCannotGoInPlaceLeavesTheOldFiles()
{
    QTemporaryDir directory;
    const std::string folder = Native(directory.path());
    Put(folder + "/page-1.png", "old 1");
    Put(folder + "/page-3.png", "old 3");
    Put(folder + "/page-4.png", "old 4");
    // Indexed by page number: entry 0 is unused, and entry 2 stays 0 for the page that had no
    // file.
    ino_t old[5] = {};
    for (int page : {1, 3, 4})
        old[page] = StatusOf(folder + "/page-" + std::to_string(page) + ".png").st_ino;
    const QStringList before = Entries(directory.path());

    OutputFile files[4];
    std::vector<OutputFile *> set;
    for (int page = 0; page < 4; ++page) {
        QVERIFY(files[page].create(folder + "/page-" + std::to_string(page + 1) + ".png",
                                   LinkAtName::refuse));
        QVERIFY(files[page].write(Bytes("new")));
        set.push_back(&files[page]);
    }
    // The pattern wants a further dot after .png, so it finds the new file waiting beside page 3
    // and not page-3.png itself.
    const QStringList temporaries =
        QDir(directory.path()).entryList(QStringList{"page-3.png.*"}, QDir::Files);
    QCOMPARE(temporaries.size(), 1);
    QVERIFY(QFile::remove(directory.filePath(temporaries.front())));

    // The index of the file that failed, which is also the number put in place before it. Full
    // success would give the size of the set, here 4.
    QCOMPARE(OutputFile::commitAll(set), std::size_t(2));
    QCOMPARE(files[2].errorText(), std::string(std::strerror(ENOENT)));
    // This also shows that page 2, put in place and then taken back, is gone.
    QCOMPARE(Entries(directory.path()), before);
    for (int page : {1, 3, 4}) {
        const std::string name = folder + "/page-" + std::to_string(page) + ".png";
        QCOMPARE(Contents(name), QByteArray("old ") + QByteArray::number(page));
        // The same inode means that the old file itself is back, not a copy with equal bytes.
        QCOMPARE(StatusOf(name).st_ino, old[page]);
    }
}

QTEST_MAIN(OutputFileTest)
#include "output_file_test.moc"
