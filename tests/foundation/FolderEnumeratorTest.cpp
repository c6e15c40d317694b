/*
 * Builds small trees in a temporary folder, walks them and compares the callbacks, recorded as
 * text, with the expected sequence. Two walks are covered: getFolderSize, which gives a size by
 * path for each top-level item, and FolderSize, which gives a bare size followed by a three-part
 * callback. Both deliver their callbacks before they return, so results can be checked straight
 * after the call; startFolderSizeCalculation works on another thread and has to be waited for.
 * stopEnumeration leaves the walker switched off, so a test that needs a full walk afterwards
 * calls shouldEnumerateFolder(true) first.
 */
#include "foundation/FolderEnumerator.h"

#include "KWTestSupport.h"
#include "platform/KVThreadPriority.h"
#include "platform/KVTiming.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include "KWTempDir.h"
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <cerrno>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Records every callback as one line of text.
class Recorder : public folderEnumeratorDelegateProtocol
{
public:
    QStringList events;
    QStringList files;
    QStringList failures;
    QStringList skipped;
    // Optional hook that runs inside the walk, once per recorded file; tests use it to stop the
    // walk midway or to sample the thread's priorities.
    std::function<void()> onFile;
    // Atomic because the walk may run on another thread while the test polls this flag. The other
    // members are plain and may be read across threads only after it has turned true.
    std::atomic<bool> ended{false};
    Qt::HANDLE thread = nullptr;

    void willStartSizeCalculationForFolder(const QString &path) override { events << "start " + path; }
    void didSkipSpecialItem(const QString &path) override { skipped << path; }
    void didFoundFile(const QString &path) override
    {
        // The path is stored before the hook runs, so a hook that stops the walk still leaves this
        // file in the list.
        files << path;
        // An empty std::function throws when called, hence the test.
        if (onFile)
            onFile();
    }
    void didCalculateSizeofFolder(const QVariantMap &sizes) override
    {
        // A QVariantMap iterates in key order, so a map with several paths would give its lines
        // sorted by path.
        for (auto it = sizes.begin(); it != sizes.end(); ++it)
            events << QString("size %1 %2").arg(it.key()).arg(it.value().toULongLong());
    }
    void didCalculateSizeofFolder(quint64 size) override { events << QString("size %1").arg(size); }
    void didCalculateSizeofFolder(quint64 size, const QString &path, FolderEnumerator *) override
    {
        events << QString("tree %1 %2").arg(path).arg(size);
    }
    void didEndCalculation() override
    {
        // The flag has to be set last: a waiting test reads events and thread as soon as it sees
        // true.
        events << "end";
        thread = QThread::currentThreadId();
        ended = true;
    }
    void didFailToReadItem(const QString &path, int error) override
    {
        failures << QString("%1 %2").arg(path).arg(error);
    }
};

class FolderEnumeratorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        mWalker.setDelegate(&mRec);
        // With this flag off getFolderSize skips its whole list and reports nothing but the end.
        mWalker.shouldEnumerateFolder(true);
    }
    void TearDown() override { KVTiming::clear(); }

    QString path(const QString &rel) const { return mDir.path() + "/" + rel; }
    // Paths such as "set/sub/b.txt" are passed without a folder() call first, so the tests rely on
    // writeFile making the missing parents. A failed ASSERT returns from this helper only; the
    // calling test goes on with the failure recorded.
    void file(const QString &rel, int size) { ASSERT_TRUE(kwtest::writeFile(path(rel), QByteArray(size, 'x'))); }
    void folder(const QString &rel) { ASSERT_TRUE(QDir().mkpath(path(rel))); }

    kwtest::TempDir mDir;
    // Declared before the walker, so it is destroyed after it and the delegate pointer stays valid
    // for the walker's whole life.
    Recorder mRec;
    FolderEnumerator mWalker;
};

TEST_F(FolderEnumeratorTest, EmptyFolderMeasuresZeroAndReportsNoFile)
{
    folder("empty");
    mWalker.getFolderSize({path("empty")});
    // The size counts file contents only; the folder's own directory entry adds nothing.
    EXPECT_EQ(mRec.events, QStringList({"start " + path("empty"), "size " + path("empty") + " 0", "end"}));
    EXPECT_TRUE(mRec.files.isEmpty());
}

TEST_F(FolderEnumeratorTest, TopLevelFileIsReportedByTheBackupWalkOnly)
{
    file("top.txt", 123);
    mWalker.getFolderSize({path("top.txt")});
    EXPECT_EQ(mRec.files, QStringList{path("top.txt")});
    EXPECT_EQ(mRec.events, QStringList({"start " + path("top.txt"), "size " + path("top.txt") + " 123", "end"}));

    Recorder tree;
    mWalker.setDelegate(&tree);
    // The same path through the other walk: the callbacks still come in full, but a plain file
    // counts as 0 bytes here instead of 123.
    mWalker.FolderSize({path("top.txt")});
    EXPECT_TRUE(tree.files.isEmpty());
    EXPECT_EQ(tree.events, QStringList({"start " + path("top.txt"), "size 0", "tree " + path("top.txt") + " 0", "end"}));
}

TEST_F(FolderEnumeratorTest, MissingTopLevelPathIsHandedOnWithSizeZero)
{
    mWalker.getFolderSize({path("gone")});
    // A path that does not exist is still passed to didFoundFile, so the receiver learns of it and
    // has to cope with its absence.
    EXPECT_EQ(mRec.files, QStringList{path("gone")});
    EXPECT_EQ(mRec.events, QStringList({"start " + path("gone"), "size " + path("gone") + " 0", "end"}));
}

TEST_F(FolderEnumeratorTest, FolderOfManyBulksReportsEveryFileOnce)
{
    folder("many");
    QSet<QString> expected;
    quint64 bytes = 0;
    for (int i = 0; i < 2500; ++i) {
        const QString rel = QString("many/f%1").arg(i);
        file(rel, i % 7);
        expected.insert(path(rel));
        bytes += i % 7;
    }
    mWalker.getFolderSize({path("many")});
    // The count and the set are both needed: the set alone would hide a file reported twice, the
    // count alone a wrong path.
    EXPECT_EQ(mRec.files.size(), 2500);
    EXPECT_EQ(QSet<QString>(mRec.files.begin(), mRec.files.end()), expected);
    // Event 0 is the start line and event 1 the size line. The sizes run 0 to 6 and repeat, so 357
    // full rounds of 21 bytes and a last file of 0 make 7497. value() gives an empty string
    // instead of asserting if the event is absent.
    EXPECT_EQ(mRec.events.value(1), QString("size %1 %2").arg(path("many")).arg(bytes));
}

TEST_F(FolderEnumeratorTest, NestedFoldersCountIntoTheTopLevelItemAndAreNotReported)
{
    file("set/a.txt", 10);
    file("set/sub/b.txt", 20);
    file("set/sub/deeper/c.txt", 30);
    folder("set/sub/empty");
    file("other/d.txt", 5);
    mWalker.getFolderSize({path("set"), path("other")});
    // The order of files within a folder is up to the file system, so they are sorted; the order
    // of the top-level items is fixed by the list and compared as it comes.
    QStringList files = mRec.files;
    files.sort();
    EXPECT_EQ(files, QStringList({path("other/d.txt"), path("set/a.txt"), path("set/sub/b.txt"),
                                  path("set/sub/deeper/c.txt")}));
    // 10 + 20 + 30 = 60 for the first item; the subfolders get no start or size line of their own,
    // and the empty one adds nothing.
    EXPECT_EQ(mRec.events, QStringList({"start " + path("set"), "size " + path("set") + " 60",
                                        "start " + path("other"), "size " + path("other") + " 5", "end"}));

    Recorder tree;
    mWalker.setDelegate(&tree);
    mWalker.FolderSize({path("set"), path("other")});
    // The three-part callback always names the first path of the list.
    EXPECT_EQ(tree.events, QStringList({"start " + path("set"), "size 60", "tree " + path("set") + " 60",
                                        "start " + path("other"), "size 5", "tree " + path("set") + " 5",
                                        "end"}));
}

TEST_F(FolderEnumeratorTest, LinksAreReportedAndNeverFollowedSpecialFilesAreSkipped)
{
    file("set/real.txt", 4);
    // Lies outside the walked folder and is reachable only through dirlink, so following the link
    // would show as 5000 extra bytes and an extra file.
    file("outside/big.bin", 5000);
    ASSERT_EQ(symlink(qPrintable(path("outside")), qPrintable(path("set/dirlink"))), 0);
    ASSERT_EQ(symlink("real.txt", qPrintable(path("set/filelink"))), 0);
    ASSERT_EQ(mkfifo(qPrintable(path("set/pipe")), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray sockPath = QFile::encodeName(path("set/sock"));
    // The socket path must fit the fixed sun_path array. The strict comparison leaves room for the
    // closing zero, which the zero-initialised struct already holds.
    ASSERT_LT(size_t(sockPath.size()), sizeof(addr.sun_path));
    memcpy(addr.sun_path, sockPath.constData(), sockPath.size());
    // bind is what creates the socket's entry in the folder; socket() alone leaves nothing on disk
    // to be skipped.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);

    mWalker.getFolderSize({path("set")});
    close(sock);
    QStringList files = mRec.files;
    files.sort();
    EXPECT_EQ(files, QStringList({path("set/dirlink"), path("set/filelink"), path("set/real.txt")}));
    // A link's size is the byte length of its target text: the full path of "outside" for dirlink
    // and the 8 bytes of "real.txt" for filelink. With the 4 bytes of the real file that makes the
    // expected total.
    const quint64 linkBytes = quint64(path("outside").toUtf8().size()) + 8;
    EXPECT_EQ(mRec.events.value(1), QString("size %1 %2").arg(path("set")).arg(4 + linkBytes));

    // Skipped, but named.
    QStringList skipped = mRec.skipped;
    skipped.sort();
    EXPECT_EQ(skipped, QStringList({path("set/pipe"), path("set/sock")}));

    // A FIFO chosen as a top-level item is not handed on either.
    Recorder top;
    mWalker.setDelegate(&top);
    mWalker.getFolderSize({path("set/pipe")});
    EXPECT_TRUE(top.files.isEmpty());
    EXPECT_EQ(top.skipped, QStringList{path("set/pipe")});
}

TEST_F(FolderEnumeratorTest, SystemFoldersAreNeverEntered)
{
    // The match goes by whole path components from the root: "/proc/" and "/proc/self" count,
    // while "/process" merely shares letters and "/home/dev" has the name in the wrong place.
    const struct
    {
        const char *path;
        bool system;
    } cases[] = {
        {"/proc", true},    {"/proc/self", true}, {"/sys/kernel", true}, {"/dev", true},
        {"/run/user", true}, {"/proc/", true},    {"/process", false},   {"/running", false},
        {"/devices", false}, {"/home/dev", false}, {"/", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FolderEnumerator::isSystemFolder(c.path), c.system) << c.path;

    // Even when chosen directly, a system folder gets its start and size lines, with size 0, so
    // the caller still sees one result per item.
    mWalker.getFolderSize({"/proc/self", "/dev"});
    EXPECT_TRUE(mRec.files.isEmpty());
    EXPECT_EQ(mRec.events, QStringList({"start /proc/self", "size /proc/self 0", "start /dev", "size /dev 0", "end"}));
}

TEST_F(FolderEnumeratorTest, NameThatCannotBeTextIsReportedAsAFailure)
{
    folder("odd");
    file("odd/fine.txt", 3);
    // The bytes ff and fe cannot occur in UTF-8, so the name cannot go through a QString. The path
    // is therefore put together as raw bytes, and the file is made and removed with C calls.
    const QByteArray bad = QFile::encodeName(path("odd")) + "/bad\xff\xfe";
    FILE *f = fopen(bad.constData(), "w");
    ASSERT_NE(f, nullptr);
    fputs("12345", f);
    fclose(f);
    mWalker.getFolderSize({path("odd")});
    unlink(bad.constData());
    EXPECT_EQ(mRec.files, QStringList{path("odd/fine.txt")});
    // The 5 bytes of the unreadable name are left out of the size; only the 3 of fine.txt count.
    EXPECT_EQ(mRec.events.value(1), "size " + path("odd") + " 3");
    ASSERT_EQ(mRec.failures.size(), 1);
    // Only the error at the end is compared, because the name itself has no exact text form to
    // compare with.
    EXPECT_TRUE(mRec.failures.first().endsWith(QString(" %1").arg(EILSEQ)));
}

// The walk runs in a child without root rights, so that a folder of mode 000
// really cannot be read; the child prints what it saw on a pipe.
TEST_F(FolderEnumeratorTest, UnreadableFolderIsReportedAndTheRestIsWalked)
{
    file("set/open/a.txt", 7);
    file("set/locked/secret.txt", 100);
    ASSERT_EQ(chmod(qPrintable(path("set/locked")), 0), 0);
    // Temporary folders are usually open to their owner alone; the child, running as another user,
    // has to be able to pass through this one.
    chmod(qPrintable(mDir.path()), 0755);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        // Root reads folders whatever their mode, so the rights are dropped first. The group has
        // to change before the user, since after setuid the process may no longer change its
        // group.
        if (geteuid() == 0) {
            const passwd *nobody = getpwnam("nobody");
            if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                _exit(3);
        }
        Recorder rec;
        FolderEnumerator walker;
        walker.setDelegate(&rec);
        walker.shouldEnumerateFolder(true);
        walker.getFolderSize({path("set")});
        const QByteArray out = (rec.files.join(',') + "|" + rec.events.value(1) + "|" + rec.failures.join(','))
                                   .toUtf8();
        if (write(fds[1], out.constData(), out.size()) != out.size())
            _exit(4);
        // _exit ends the child without running destructors or the rest of the test program; a
        // normal return would delete the parent's temporary folder and run the remaining tests
        // twice.
        _exit(0);
    }
    // While the parent keeps its own copy of the write end open, read never reports the end of the
    // data and the loop below would hang.
    close(fds[1]);
    QByteArray got;
    char buf[4096];
    ssize_t n;
    // The pipe is emptied before waitpid, so a child with more output than the pipe holds cannot
    // block while the parent waits for it to exit.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Gives the folder its rights back so that the temporary tree can be removed. It stands before
    // the assertions because a failed one leaves the test at once.
    chmod(qPrintable(path("set/locked")), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The three parts are files, size line and failures. The 100 bytes behind the locked folder
    // are missing from the 7, and the failure names the folder, not the file in it.
    EXPECT_EQ(QString::fromUtf8(got), QString("%1|size %2 7|%3 %4")
                                          .arg(path("set/open/a.txt"), path("set"), path("set/locked"))
                                          .arg(EACCES));
}

TEST_F(FolderEnumeratorTest, StopEndsEachWalkAsItsCallersExpect)
{
    for (int i = 0; i < 50; ++i)
        file(QString("first/f%1").arg(i), 1);
    file("second/g", 1);

    // Stops the walk from inside its first file callback. That file still counts, hence size 1;
    // the other 49 and the second folder are not reached, yet the end is announced.
    mRec.onFile = [this] { mWalker.stopEnumeration(); };
    mWalker.getFolderSize({path("first"), path("second")});
    EXPECT_EQ(mRec.files.size(), 1);
    EXPECT_EQ(mRec.events, QStringList({"start " + path("first"), "size " + path("first") + " 1", "end"}));

    // The folder-size walk ends after the current item, without the
    // three-part callback and without didEndCalculation.
    Recorder tree;
    tree.onFile = [this] { mWalker.stopEnumeration(); };
    mWalker.setDelegate(&tree);
    // The stop above left the walker off; without this the second walk would not start from the
    // same state as the first.
    mWalker.shouldEnumerateFolder(true);
    mWalker.FolderSize({path("first"), path("second")});
    EXPECT_EQ(tree.files.size(), 1);
    EXPECT_EQ(tree.events, QStringList({"start " + path("first"), "size 1"}));

    // A walker whose flag is off skips the whole list of the backup walk.
    Recorder idle;
    mWalker.setDelegate(&idle);
    // The flag is still off from the stop in the walk before.
    mWalker.getFolderSize({path("first")});
    EXPECT_EQ(idle.events, QStringList{"end"});
}

TEST_F(FolderEnumeratorTest, FolderSizeCalculationRunsOnAThreadOfItsOwn)
{
    file("tree/a", 11);
    file("tree/b/c", 22);
    mWalker.startFolderSizeCalculation({path("tree")});
    // Waiting for the end flag makes the walk's writes to the recorder visible here, so its plain
    // members can be read from now on.
    ASSERT_TRUE(kwtest::waitUntil([this] { return mRec.ended.load(); }));
    EXPECT_NE(mRec.thread, QThread::currentThreadId());
    EXPECT_EQ(mRec.events, QStringList({"start " + path("tree"), "size 33", "tree " + path("tree") + " 33", "end"}));
}

} // namespace

// The walk leaves the disk and the processor to others by its priority, not
// by pausing: the lowest best-effort I/O level (not the idle class, which a
// busy disk would starve) and a higher nice value while it walks, the calling
// thread's own priorities again afterwards.
TEST_F(FolderEnumeratorTest, TheWalkRunsWithTheLowestBestEffortIoAndAHigherNiceValue)
{
    file("set/a.txt", 1);
    file("set/sub/b.txt", 1);
    // The walk raises the nice value of the thread it runs on, and without root rights that cannot
    // be undone. A thread of its own keeps the higher value from staying with the tests that
    // follow.
    std::thread([&] {
        const int ioBefore = KVLowThreadPriority::ioClass();
        const int niceBefore = KVLowThreadPriority::niceValue();
        QList<int> ioSeen, levelSeen, niceSeen;
        // Samples are taken in the file callback, while the walk is in progress; before and after
        // it the thread has its own values.
        mRec.onFile = [&] {
            ioSeen << KVLowThreadPriority::ioClass();
            levelSeen << KVLowThreadPriority::ioLevel();
            niceSeen << KVLowThreadPriority::niceValue();
        };
        mWalker.getFolderSize({path("set")});
        // Two files give two samples. Class 2 is best effort on Linux, and 7 is the lowest of its
        // levels.
        EXPECT_EQ(ioSeen, QList<int>({2, 2}));
        EXPECT_EQ(levelSeen, QList<int>({7, 7}));
        // 19 is the highest nice value there is (a run already at 10 or more).
        const int niceWalking = std::min(niceBefore + KVLowThreadPriority::kNiceIncrement, 19);
        EXPECT_EQ(niceSeen, QList<int>({niceWalking, niceWalking}));
        EXPECT_EQ(KVLowThreadPriority::ioClass(), ioBefore);
        if (::geteuid() == 0) { // taking a nice value back needs the right to
            EXPECT_EQ(KVLowThreadPriority::niceValue(), niceBefore);
        }
    }).join();
    EXPECT_EQ(mRec.files.size(), 2);
}

TEST_F(FolderEnumeratorTest, FilesInFoldersComeWithTheSizeLstatGives)
{
    struct Sizes : Recorder
    {
        QStringList sized;
        // Recorder leaves this call alone and gets didFoundFile for such files; overriding it
        // takes the place of that plain call.
        void didFoundFileOfSize(const QString &path, quint64 size) override
        {
            sized << QString("%1 %2").arg(path).arg(size);
        }
    } sizes;
    folder("set/sub");
    file("set/plain.txt", 17);
    file("set/sub/Årdal ünïcode.txt", 5);
    ASSERT_EQ(::symlink("plain.txt", QFile::encodeName(path("set/link")).constData()), 0);
    mWalker.setDelegate(&sizes);
    mWalker.getFolderSize({path("set")});
    QStringList expected;
    for (const QString rel : {"set/plain.txt", "set/sub/Årdal ünïcode.txt", "set/link"}) {
        struct stat st;
        // lstat, not stat, so the link is measured itself: 9 bytes for the text "plain.txt", not
        // the 17 of the file it points to.
        ASSERT_EQ(::lstat(QFile::encodeName(path(rel)).constData(), &st), 0);
        expected << QString("%1 %2").arg(path(rel)).arg(st.st_size);
    }
    sizes.sized.sort();
    expected.sort();
    EXPECT_EQ(sizes.sized, expected);
    EXPECT_TRUE(sizes.files.isEmpty()); // the sized call stands in for the plain one
}
