// API's plain part as the store of kept melodies uses it: read and replace relative to an open
// folder, with what must not be followed refused.
#include "FileName.h"
#include "ReadFile.h"
#include "ReplaceFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A failed check in here marks the test as failed but returns from this helper only, so the
// calling test runs on.
void putFile(const QString &path, const QByteArray &bytes)
{
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(out.write(bytes), bytes.size());
}

// The text for a file that cannot be opened keeps a missing file apart from an empty one.
QByteArray contents(const QString &path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(missing)");
}

// Holds a folder's descriptor open for the calls that take names relative to it, and closes it at
// the end of the test's scope. O_DIRECTORY makes opening anything but a folder fail, which leaves
// fd() at -1.
class Folder {
public:
    explicit Folder(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {}
    ~Folder() { ::close(m_fd); }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// strlen leaves out the terminating null, so the result equals the bytes of a file holding just
// the text.
std::vector<std::uint8_t> bytesOf(const char *text)
{
    return std::vector<std::uint8_t>(text, text + std::strlen(text));
}

} // namespace

// Qt Test runs the private slots as tests, and calls a slot ending in _data first to fill the
// table for its namesake.
class ApiTest : public QObject {
    Q_OBJECT
private slots:
    void readAtFollowsALinkOnlyWhenAsked();
    void replaceAtGivesItsModeAndLeavesNoTemporary();
    void replaceAtNeverWritesThroughALink();
    void lowerCaseExtension_data();
    void lowerCaseExtension();
};

void ApiTest::readAtFollowsALinkOnlyWhenAsked()
{
    QTemporaryDir dir;
    putFile(dir.filePath("real"), "abc");
    // QFile::link takes the target first and the new link's name second.
    QVERIFY(QFile::link(dir.filePath("real"), dir.filePath("link")));
    const Folder folder(dir.path());
    QVERIFY(folder.fd() >= 0);

    // A refused link must yield no bytes at all, and a reason to tell.
    const API::ReadResult refused = API::ReadFileAt(folder.fd(), "link", 10, API::LastLink::refuse);
    QCOMPARE(refused.problem, API::ReadProblem::cannotRead);
    QVERIFY(refused.bytes.empty());
    QVERIFY(!refused.reason.empty());

    const API::ReadResult followed =
        API::ReadFileAt(folder.fd(), "link", 10, API::LastLink::follow);
    QCOMPARE(followed.problem, API::ReadProblem::none);
    QCOMPARE(followed.bytes, bytesOf("abc"));
    // The time reported has to be that of the file the link leads to, so it is compared with the
    // target's own, down to the nanoseconds.
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(dir.filePath("real")).constData(), &status), 0);
    QCOMPARE(followed.modified.tv_sec, status.st_mtim.tv_sec);
    QCOMPARE(followed.modified.tv_nsec, status.st_mtim.tv_nsec);
}

void ApiTest::replaceAtGivesItsModeAndLeavesNoTemporary()
{
    QTemporaryDir dir;
    putFile(dir.filePath("copy"), "old");
    const Folder folder(dir.path());
    // With no mask, the mode found below is what the call itself set, not one narrowed by the
    // user's umask. The mask belongs to the whole process, so it is put back before any check can
    // leave the function.
    const mode_t saved = ::umask(0);
    const API::ReplaceResult replaced =
        API::ReplaceFileAt(folder.fd(), "copy", "copy.tmp", bytesOf("new"), 0600);
    ::umask(saved);
    QCOMPARE(replaced.failed, API::ReplaceStep::none);
    QCOMPARE(contents(dir.filePath("copy")), QByteArray("new"));
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(dir.filePath("copy")).constData(), &status), 0);
    // st_mode also carries the file type; 07777 keeps just the permission bits.
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    QVERIFY(!QFile::exists(dir.filePath("copy.tmp")));
}

// A link planted where the temporary goes must not lead the write to its target.
void ApiTest::replaceAtNeverWritesThroughALink()
{
    QTemporaryDir dir;
    putFile(dir.filePath("copy"), "old");
    putFile(dir.filePath("elsewhere"), "untouched");
    QVERIFY(QFile::link(dir.filePath("elsewhere"), dir.filePath("copy.tmp")));
    const Folder folder(dir.path());
    const API::ReplaceResult replaced =
        API::ReplaceFileAt(folder.fd(), "copy", "copy.tmp", bytesOf("new"), 0600);
    // The replacement must stop at creating the temporary, leaving both the link's target and the
    // file to be replaced as they were.
    QCOMPARE(replaced.failed, API::ReplaceStep::create);
    QVERIFY(!replaced.reason.empty());
    QCOMPARE(contents(dir.filePath("elsewhere")), QByteArray("untouched"));
    QCOMPARE(contents(dir.filePath("copy")), QByteArray("old"));
}

void ApiTest::lowerCaseExtension_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("extension"); // "-" for none
    QTest::newRow("plain") << "melody.mid"
                           << "mid";
    QTest::newRow("any case") << "Score.MusicXML"
                              << "musicxml";
    QTest::newRow("the last dot") << "a.tar.GZ"
                                  << "gz";
    // Only the part after the last slash counts, or this would give "folder/melody".
    QTest::newRow("a dot in a folder only") << "some.folder/melody"
                                            << "-";
    // Unlike std::filesystem's extension(), a leading dot does begin an extension here.
    QTest::newRow("a name that is all extension") << "dir/.pdf"
                                                  << "pdf";
    // A final dot gives an extension that is present but empty, which differs from having none.
    QTest::newRow("a dot at the end") << "melody."
                                      << "";
    QTest::newRow("no dot") << "melody"
                            << "-";
}

void ApiTest::lowerCaseExtension()
{
    QFETCH(QString, path);
    QFETCH(QString, extension);
    const auto told = API::LowerCaseExtension(path.toStdString());
    // The result is tested for presence before it is dereferenced, and "-" rows end here since
    // they have no text to compare.
    if (extension == "-") {
        QVERIFY(!told);
        return;
    }
    QVERIFY(told);
    QCOMPARE(QString::fromStdString(*told), extension);
}

// The tests show no window, so this main starts without a GUI application and needs no display.
QTEST_GUILESS_MAIN(ApiTest)
#include "api_test.moc"
