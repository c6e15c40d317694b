/*
 * Checks the listing of a file's versions and the restore of one of them, mostly against the
 * storage utility working on a test drive. VersionTest makes versions by rewriting a file, moving
 * its modification time and backing it up again. It then reads them back on two roads, the version
 * history controller and the catalogue behind the restore tree. Restores run asynchronously:
 * versionRestore() returns early and RestoreEvents collects what follows until ended() is true.
 * The tests outside the fixture cover names, time estimates and replies with static functions or a
 * FakeUtility.
 */
#include "StorageDriveFixture.h"
#include "StorageUtilityFixture.h"

#include "catalogue/ODXVersionHistoryController.h"
#include "catalogue/ODXVersionHistoryControllerDelegateProtocol.h"
#include "catalogue/ODXVersionRestoreController.h"
#include "catalogue/VersionRestoreProtocol.h"
#include "engine/KavrinProcessLib.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Keeps its own copy of the list, so that history() can return it after its controller is gone.
struct HistoryReply : ODXVersionHistoryControllerDelegateProtocol
{
    QList<FileSystemNode> versions;
    QString error;
    int successes = 0;
    int failures = 0;
    void ODXVersionHistoryDidFinishSuccessfully(ODXVersionHistoryController *, const QList<FileSystemNode> &v) override
    {
        versions = v;
        ++successes;
    }
    void ODXVersionHistoryDidFailWithError(const QString &e, ODXVersionHistoryController *) override
    {
        error = e;
        ++failures;
    }
};

// Writes the callbacks down as text in the order they come, so a test can compare a whole run with
// one list. Progress is kept apart because the number of reports varies from run to run.
struct RestoreEvents : VersionRestoreProtocol
{
    QStringList events;
    QList<QVariantMap> progress;
    QString failure;

    void willStartVersionRestoreforPath(const QString &path, qint64 version, const QString &) override
    {
        events << QString("will start %1 %2").arg(path).arg(version);
    }
    void operationDidStart(ODXVersionRestoreController *) override { events << "started"; }
    void operationDidReceiveData(QVariantMap p, ODXVersionRestoreController *) override { progress << p; }
    void didFinishVersionRestoreforPath(const QString &path, qint64 version, const QString &) override
    {
        events << QString("finished %1 %2").arg(path).arg(version);
    }
    void operationDidFailWithError(const QString &message, ODXVersionRestoreController *) override
    {
        failure = message;
        events << "failed";
    }
    void versionRestoreDidCancel(ODXVersionRestoreController *) override { events << "cancelled"; }
    // A cancel is not an end: the run still reports "finished" or "failed" after it, and a test
    // that stopped waiting at "cancelled" would destroy the controller too early.
    bool ended() const
    {
        return !events.isEmpty() && (events.last().startsWith("finished") || events.last() == "failed");
    }
};

// Sets access and modification time to a whole second. Files rewritten in quick succession could
// otherwise share a time, and the backup might not see the change.
void setModified(const QString &path, qint64 seconds)
{
    const struct timespec t[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, 0), 0);
}

class VersionTest : public StorageDriveTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, since it prepares the drive and session; the shorter runner
        // timings are set on top of that.
        StorageDriveTest::SetUp();
        KVTiming::set("RunnerPoll", 0.02);
        KVTiming::set("RunnerExitPause", 0.02);
        KVTiming::set("RunnerFinishDelay", 0.02);
    }

    HistoryReply history(const QString &path, const QString &utility = StorageDrive::utility())
    {
        ODXVersionHistoryController controller;
        useTestAccount(controller, utility);
        HistoryReply reply;
        controller.setDelegate(&reply);
        controller.setFilePath(path);
        controller.StartVersionHistory();
        // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used
        // in a function that returns one. After a timeout the caller gets a reply with both
        // counters at zero.
        EXPECT_TRUE(kwtest::waitUntil([&] { return reply.successes + reply.failures > 0; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(reply.successes + reply.failures, 1);
        return reply;
    }

    // The version each file of a folder is shown with in the restore tree,
    // from the catalogue the drive's files were handed to.
    QMap<QString, QString> versionsListedIn(const QString &folder)
    {
        // Opens the database by itself, under the name "jo", so a manager that wrote to it has to
        // be shut down first. The query answers before it returns, and the result is read straight
        // after it. A file that is not listed later reads as an empty version.
        KVDatabaseWrapper listing;
        EXPECT_TRUE(listing.initializeDatabaseAtPath(catalogueFolder(), "jo", true));
        QueryResult r;
        listing.setDelegate(&r);
        listing.fetchChildrenForPath(item(folder).mid(1));
        QMap<QString, QString> versions;
        for (const QVariant &entry : r.output.toList())
            versions.insert(entry.toMap().value("FileName").toString(), entry.toMap().value("VersionInfo").toString());
        return versions;
    }

    // The versions Show Versions lists for a file, as "number:size".
    QStringList versionsOf(const QString &file)
    {
        QStringList versions;
        // The loop's reference is bound to a member of the returned reply, which keeps the whole
        // temporary alive until the loop ends. A failed query gives an empty list, and history()
        // itself does not mark it as an error.
        for (const FileSystemNode &v : history(item(file)).versions)
            versions << v.fileVersion() + ":" + v.sizeInBytes().toString();
        return versions;
    }

    // A version as the version list hands it over.
    static KVVersion chosen(const FileSystemNode &node)
    {
        // The number is carried twice, as text and as an integer, and the size as a byte count and
        // as display text. A test that builds a KVVersion by hand fills just the ones it needs.
        KVVersion version;
        version.setVersion(node.fileVersion());
        version.setVersionID(node.fileVersion().toLongLong());
        version.SetSizeinBytes(node.sizeInBytes().toDouble());
        version.setSize(node.fileSize());
        version.setLMD(node.modificationDate());
        return version;
    }

    // Everything is set before versionRestore(), which returns while the run is still going on.
    // The controller and the events belong to the caller and must live until events.ended().
    void restore(ODXVersionRestoreController &controller, RestoreEvents &events, const QString &path,
                 const KVVersion &version, const QString &into, const QString &utility = StorageDrive::utility())
    {
        useTestAccount(controller, utility);
        controller.setVersionFilepath(path);
        controller.setSelectedVersionObj(version);
        controller.setDelegate(&events);
        controller.setRestoreDestination(into);
        controller.versionRestore();
    }
};

} // namespace

TEST_F(VersionTest, ThreeBackupsListThreeVersionsAndTheSecondRestoresByteForByte)
{
    const QString file = localFile("Docs/report.txt", "first");
    const QList<QByteArray> contents = {"first", "second, longer", "third!"};
    for (int i = 0; i < contents.size(); ++i) {
        ASSERT_TRUE(kwtest::writeFile(file, contents[i]));
        // Steps of 100 seconds give each content a time of its own, and each pass of the loop adds
        // one version.
        setModified(file, 1700000000 + i * 100);
        backUp({file});
    }

    const HistoryReply reply = history(item(file));
    ASSERT_EQ(reply.successes, 1) << reply.error.toStdString();
    ASSERT_EQ(reply.versions.size(), 3);
    // The list starts with the oldest version, so index i holds version i + 1. The sizes are 5, 14
    // and 6 bytes.
    for (int i = 0; i < 3; ++i) {
        const FileSystemNode &node = reply.versions[i];
        EXPECT_EQ(node.fullPath(), item(file));
        EXPECT_EQ(node.fileVersion(), QString::number(i + 1));
        EXPECT_EQ(node.sizeInBytes().toULongLong(), quint64(contents[i].size()));
        EXPECT_EQ(node.fileSize(), QString("%1 B").arg(contents[i].size()));
        EXPECT_FALSE(node.modificationDate().isEmpty());
        EXPECT_TRUE(node.isAFile());
    }

    const QString into = work.path() + "/restored";
    QDir().mkpath(into);
    ODXVersionRestoreController controller;
    RestoreEvents events;
    // Index 1 is version 2, neither the first nor the current one, so its content can come only
    // from a kept copy.
    restore(controller, events, item(file), chosen(reply.versions[1]), into);
    EXPECT_TRUE(controller.isRestoring());
    ASSERT_TRUE(kwtest::waitUntil([&] { return events.ended(); })) << events.events.join(", ").toStdString();
    // The complete list is compared: nothing may be told twice, and no failure may slip in
    // between.
    EXPECT_EQ(events.events, (QStringList{"will start " + item(file) + " 2", "started", "finished " + item(file) + " 2"}))
        << events.failure.toStdString();
    EXPECT_FALSE(controller.isRestoring());
    // The file returns under its plain name, without the suffix that the stored copy carries.
    EXPECT_EQ(kwtest::readFile(into + "/report.txt"), "second, longer");
    ASSERT_FALSE(events.progress.isEmpty());
    const QVariantMap last = events.progress.last();
    EXPECT_EQ(last.value("fileTransferedStatus").toString(), "Done");
    EXPECT_EQ(last.value("percentage").toString(), "100");
    EXPECT_EQ(last.value("filename").toString(), item(file));
    EXPECT_EQ(last.value("totalsize").toString(), "14 B");
    // The work files go, the secrets with them.
    EXPECT_FALSE(QFileInfo::exists(controller.temporaryFolder() + "/OutData.txt"));
    // The file "version" is still there after the run. It holds the item's path with the number
    // filled up to three digits, and no line break at the end.
    EXPECT_EQ(kwtest::readFile(controller.temporaryFolder() + "/version"), item(file).toUtf8() + "_SVVER002");
}

TEST_F(VersionTest, FailedRestoresAreFailures)
{
    const QString file = localFile("a.txt", "only");
    backUp({file});
    const QString into = work.path() + "/restored";
    QDir().mkpath(into);

    // No version 7 of a file backed up once.
    KVVersion missing;
    // The number is set as text and as an integer so that both agree on a version that does not
    // exist. The backup above ran once and made version 1 only.
    missing.setVersion("7");
    missing.setVersionID(7);
    missing.SetSizeinBytes(4);
    {
        ODXVersionRestoreController controller;
        RestoreEvents events;
        restore(controller, events, item(file), missing, into);
        ASSERT_TRUE(kwtest::waitUntil([&] { return events.ended(); }));
        EXPECT_EQ(events.events.last(), "failed");
        EXPECT_FALSE(events.failure.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(into + "/a.txt"));
    }
    // A utility that is not there.
    {
        ODXVersionRestoreController controller;
        RestoreEvents events;
        KVVersion one;
        one.setVersion("1");
        // The path below the work folder names no program, so the failure comes from the start
        // itself and not from anything the utility printed.
        restore(controller, events, item(file), one, into, work.path() + "/none");
        ASSERT_TRUE(kwtest::waitUntil([&] { return events.ended(); }));
        EXPECT_EQ(events.events.last(), "failed");
        EXPECT_TRUE(events.failure.contains("Unable to start the storage utility")) << events.failure.toStdString();
        EXPECT_FALSE(QFileInfo::exists(into + "/a.txt"));
    }
    // No work folder, so no list for the utility: it is not started.
    {
        // The file manager is shared by the whole process. The name has to change before the
        // controller is made and used, and "jo" is put back at the end for whatever runs next.
        KVSupportFileManager::kvFileManager()->setKavrinUserName("..");
        ODXVersionRestoreController controller;
        RestoreEvents events;
        KVVersion one;
        one.setVersion("1");
        restore(controller, events, item(file), one, into);
        ASSERT_TRUE(kwtest::waitUntil([&] { return events.ended(); }));
        // mid(1) skips the "will start" entry. "started" is told even though no utility runs, and
        // the failure follows it.
        EXPECT_EQ(events.events.mid(1), (QStringList{"started", "failed"}));
        EXPECT_FALSE(QFileInfo::exists(into + "/a.txt"));
        KVSupportFileManager::kvFileManager()->setKavrinUserName("jo");
    }
}

TEST_F(VersionTest, CancelTellsAtOnceAndTheEndFollows)
{
    const QString file = localFile("a.txt", "only");
    backUp({file});
    const QString faults = work.path() + "/faults";
    ASSERT_TRUE(kwtest::writeFile(faults, "stall 30\n"));
    // The child takes its environment at the start, so the script must be named before the restore
    // begins. Once the runner is running the variable can go again without changing the stalled
    // run.
    qputenv("KVODX_FAULTS", faults.toUtf8());
    KVVersion one;
    one.setVersion("1");
    one.setVersionID(1);
    one.SetSizeinBytes(4);
    ODXVersionRestoreController controller;
    RestoreEvents events;
    restore(controller, events, item(file), one, work.path());
    // Cancelling before this point would meet a run without a process; the test wants one that is
    // already stalled.
    ASSERT_TRUE(kwtest::waitUntil([&] { return controller.runner()->isRunning(); }));
    controller.cancelRestore();
    qunsetenv("KVODX_FAULTS");
    // No events are processed between the cancel and this check, so the delegate must have been
    // told inside cancelRestore() itself.
    EXPECT_EQ(events.events.last(), "cancelled");
    EXPECT_FALSE(controller.isRestoring());
    EXPECT_EQ(kwtest::readFile(SVLocalizedString("VersionRestoreCancelCheck")), "3");
    // ended() passes over "cancelled", so this waits for the report that comes once the process is
    // gone. Even after a cancel that report is "finished".
    ASSERT_TRUE(kwtest::waitUntil([&] { return events.ended(); }));
    EXPECT_EQ(events.events, (QStringList{"will start " + item(file) + " 1", "started", "cancelled",
                                          "finished " + item(file) + " 1"}));
}

// Numbers below 100 are filled with zeros to three digits, so 7 becomes "007", while 123 stays as
// it is.
TEST(VersionRestoreRules, StoredNamesAndEstimates)
{
    for (const auto &[version, name] : QList<QPair<int, QString>>{
             {7, "/Docs/a.txt_SVVER007"}, {42, "/Docs/a.txt_SVVER042"}, {123, "/Docs/a.txt_SVVER123"}})
        EXPECT_EQ(ODXVersionRestoreController::storedVersionName("/Docs/a.txt", version), name);

    // The rate is done / elapsed and the time left (total - done) / rate. In the last row that is
    // 2e8 / 200000 = 1000 bytes a second and 9,999,800,000 seconds, or 2777722 hours, 13 minutes
    // and 20 seconds. This does not fit an int, so the estimate stops at 2147483647. In the fourth
    // row the text is 47 hours less the elapsed half hour, 46:30:00. The shortest time shown is
    // one second, even with nothing elapsed.
    const struct
    {
        double elapsed, done, total;
        const char *text;
        int estimate; // -1: none set
    } cases[] = {
        {10, 5, 2000, "00:00:01", -1},       // under a byte a second
        {10, 1000, 2000, "00:00:10", -1},    // 100 bytes a second, 1000 to go
        {0, 1000, 1000, "00:00:01", -1},     // nothing left
        {1800, 1e6, 1e12, "46:30:00", 169182}, // over 47 hours after half an hour
        {10, 10, 1e9, "00:46:30", 60},       // over 47 hours in the first seconds
        {200000, 2e8, 1e13, "2777722:13:20", 2147483647}, // past the replacement window: as computed
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at -1 so that a call which leaves the estimate alone can be told from one that
        // sets it.
        int estimate = -1;
        EXPECT_EQ(ODXVersionRestoreController::estimatedTimeText(c.elapsed, c.done, c.total, &estimate), c.text);
        EXPECT_EQ(estimate, c.estimate);
    }
}

// Feeds parseOutput() directly, with no process running. The version's size is set beforehand
// because amounts are measured against it.
TEST_F(VersionTest, ProgressLines)
{
    ODXVersionRestoreController controller;
    RestoreEvents events;
    controller.setDelegate(&events);
    controller.setVersionFilepath("/Mac1/a.txt");
    KVVersion version;
    version.setSize("1000 B");
    version.SetSizeinBytes(1000);
    controller.setSelectedVersionObj(version);
    controller.parseOutput("<p tottrf_sz=\"400\" per=\"40\" rate_trf=\"512.00 kB/s\" trf_type=\"FULL\" />\n"
                           "<p tottrf_sz=\"1000\" per=\"100\" trf_type=\"INCREMENTAL\" />\n"
                           "\n"
                           "<p tottrf_sz=\"1500\" per=\"10\" />\n"
                           "not a progress line\n",
                           controller.runner());
    // Five lines, four reports: the blank one is skipped, while the text that is no progress line
    // still produces a report with default values.
    ASSERT_EQ(events.progress.size(), 4);
    const QVariantMap &first = events.progress[0];
    EXPECT_EQ(first.value("fileTransferedStatus").toString(), "In Progress");
    EXPECT_EQ(first.value("tansferMode").toString(), "[Full Restore]");
    EXPECT_EQ(first.value("percentage").toString(), "40");
    EXPECT_EQ(first.value("filesize").toString(), "1000 B");
    // 512 kB a second is 4 megabits, not 4 kilobits.
    EXPECT_EQ(first.value("speed").toString(), "4 Mb/s");
    // Joins the amount, the version's size and the speed. 512 kB a second are 512 * 8 = 4096
    // kilobits, and 4096 / 1024 gives the 4 Mb/s.
    EXPECT_EQ(first.value("transferSpeed").toString(), "400 B out of 1000 B (4 Mb/s)");
    EXPECT_EQ(events.progress[1].value("fileTransferedStatus").toString(), "Done");
    EXPECT_EQ(events.progress[1].value("tansferMode").toString(), "[Incremental Restore]");
    // More than the version's size: all of it, and back to in progress.
    EXPECT_EQ(events.progress[2].value("fileTransferedStatus").toString(), "In Progress");
    // The line itself says per="10", but its 1500 bytes exceed the 1000 of the version, so the
    // amount is held at 1000 B and the percentage follows from that.
    EXPECT_EQ(events.progress[2].value("percentage").toString(), "100");
    EXPECT_EQ(events.progress[2].value("cumulativetransfersize").toString(), "1000 B");
    EXPECT_EQ(events.progress[3].value("tansferMode").toString(), "[Sync File]");
    EXPECT_EQ(events.progress[3].value("percentage").toString(), "0");
}

// The output decides first: once something was printed the query succeeds, even with error text
// beside it or with no version line in it, which gives an empty list. Without output the error
// text becomes the message, and if both are empty the controller supplies its own.
TEST(VersionHistoryReplies, OutputAndFailures)
{
    kwtest::TempHome home;
    FakeUtility fake;
    const QString ver1 = "<ver mod_time=\"2024/05/01 10:00:00\" size=\"3.9\" ver=\"1\" />";
    const QString ver2 = "<ver mod_time=\"2024/05/02 10:00:00\" size=\"2048\" ver=\"2\" />";
    const struct
    {
        const char *name;
        QString out, err;
        QStringList versions; // "version:bytes"; empty with a failure
        QString error;
    } cases[] = {
        {"blank lines between", ver1 + "\n\n" + ver2 + "\n\n", "", {"1:3", "2:2048"}, ""},
        {"error text beside output", ver2 + "\n", "kvodx error: late", {"2:2048"}, ""},
        {"unreadable lines", "x\n" + ver1 + "\n", "", {"1:3"}, ""},
        {"no version lines", "hello\n", "", {}, ""},
        {"error only", "", "kvodx error: no such file in the backup: /a", {}, "kvodx error: no such file in the backup: /a"},
        {"silence", "", "", {}, "kvodx error: the storage utility gave no answer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer(c.out, c.err);
        ODXVersionHistoryController controller;
        useTestAccount(controller, fake.path());
        HistoryReply reply;
        controller.setDelegate(&reply);
        controller.setFilePath("/Mac1/a.txt");
        controller.StartVersionHistory();
        ASSERT_TRUE(kwtest::waitUntil([&] { return reply.successes + reply.failures > 0; }));
        QStringList seen;
        for (const FileSystemNode &node : reply.versions) {
            EXPECT_EQ(node.fullPath(), "/Mac1/a.txt");
            seen << node.fileVersion() + ":" + node.sizeInBytes().toString();
        }
        EXPECT_EQ(seen, c.versions);
        // The error is compared in the successful rows too, where it must have stayed empty.
        EXPECT_EQ(reply.error, c.error);
        EXPECT_EQ(reply.failures, c.error.isEmpty() ? 0 : 1);
        if (QString(c.name) == "blank lines between") {
            // The size "3.9" is cut down and not rounded, in the byte count as well as in the
            // text.
            EXPECT_EQ(reply.versions[0].fileSize(), "3 B");
        }
    }

    // The key goes along unless the account uses the default key; no secret
    // is on the command line.
    for (bool defaultKey : {false, true}) {
        fake.answer(ver1, "");
        ODXVersionHistoryController controller;
        useTestAccount(controller, fake.path());
        // Both rounds set the same private key and differ only in this flag, so a missing key
        // option can only come from it.
        controller.userInfo().setISDefaultKey(defaultKey);
        controller.userInfo().setPrivateKey("my key");
        HistoryReply reply;
        controller.setDelegate(&reply);
        controller.setFilePath("/Mac1/a.txt");
        controller.StartVersionHistory();
        ASSERT_TRUE(kwtest::waitUntil([&] { return reply.successes + reply.failures > 0; }));
        const QStringList args = fake.arguments();
        // The paths of the password and key files are not known beforehand, so these two options
        // are reduced to their names. The others are compared in full, and the order counts as
        // well.
        QStringList shape;
        for (const QString &a : args)
            shape << (a.startsWith("--password-file=") ? "--password-file=" : a.startsWith("--pvt-key=") ? "--pvt-key=" : a);
        QStringList expected = {"--version-info", "--no-relative", "--timeout=900", "--proxy=", "--xml-output", "--port=8443"};
        if (!defaultKey)
            expected << "--pvt-key=";
        expected << "--password-file=" << "jo@127.0.0.1::solvane/Mac1/a.txt";
        EXPECT_EQ(shape, expected);
        EXPECT_EQ(fake.seen("password"), "jo password");
        // With the default key no key file is passed along, so there is nothing to compare.
        if (!defaultKey) {
            EXPECT_EQ(fake.seen("key"), "my key");
        }
    }
}

// The restore tree's listing gives each file the version the drive holds,
// so that Show Versions can be offered for a file of two versions or more.
TEST_F(VersionTest, TheListingGivesEachFileItsVersionFromTheDrive)
{
    const QString file = localFile("Docs/report.txt", "first");
    const QString once = localFile("Docs/once.txt", "only");
    const QList<QByteArray> contents = {"first", "second, longer", "third!"};
    for (int i = 0; i < contents.size(); ++i) {
        ASSERT_TRUE(kwtest::writeFile(file, contents[i]));
        setModified(file, 1700000000 + i * 100);
        // The second file goes along in the first run only and so stays at version 1, while the
        // report reaches version 3.
        backUp(i == 0 ? QStringList{file, once} : QStringList{file});
    }
    // Each file is entered once, after all three backups. A count of entries would give 1 for
    // both, so the 3 expected for the report has to come from the drive.
    auto manager = catalogueManager();
    manager->addBackedUpFile(file);
    manager->addBackedUpFile(once);
    manager->shutDown();
    EXPECT_EQ(versionsListedIn(local.path() + "/Docs"), (QMap<QString, QString>{{"report.txt", "3"}, {"once.txt", "1"}}));
}

// A backup run killed after it had put a changed file in place but before it
// had written the file's check file (a resident utility ended from outside,
// say) leaves the check of the version before; the next run finds the file
// in sync and leaves it so. The kept earlier version must stay listed and
// numbered as it is on the drive, in the restore tree, in Show Versions and
// after the next change.
TEST_F(VersionTest, ACheckFileLeftByAKilledRunHidesNoVersion)
{
    const QString file = localFile("Docs/report.txt", "first");
    setModified(file, 1700000000);
    backUp({file});
    const QString check = onDrive(file) + "_chk";
    const QByteArray firstCheck = kwtest::readFile(check);
    // An empty check here would make the two rounds below the same case.
    ASSERT_FALSE(firstCheck.isEmpty());
    ASSERT_TRUE(kwtest::writeFile(file, "second, longer"));
    setModified(file, 1700000100);
    backUp({file});
    // Makes sure that the second backup did keep the first content as a version; the rest of the
    // test depends on this copy.
    ASSERT_EQ(kwtest::readFile(onDrive(file) + "_SVVER001"), "first");

    // The check as the killed run left it: the one before, or emptied while
    // it was written.
    for (const QByteArray &left : {firstCheck, QByteArray()}) {
        SCOPED_TRACE(left.isEmpty() ? "emptied check" : "check of the version before");
        // Each round writes the check anew, so the second does not depend on what the first left
        // behind.
        ASSERT_TRUE(kwtest::writeFile(check, left));
        backUp({file}); // in sync: nothing copied, the check stays
        // Proves that the run left the check alone. Had it been rewritten, the expectations below
        // would only look at an ordinary drive.
        ASSERT_EQ(kwtest::readFile(check), left);

        auto manager = catalogueManager();
        manager->addBackedUpFile(file);
        manager->shutDown();
        // One kept copy and the current file make version 2, although the check is out of date or
        // empty.
        EXPECT_EQ(versionsListedIn(local.path() + "/Docs").value("report.txt"), "2");
        // "first" has 5 bytes and "second, longer" has 14.
        EXPECT_EQ(versionsOf(file), (QStringList{"1:5", "2:14"}));
    }

    // The next change keeps the second version beside the first.
    ASSERT_TRUE(kwtest::writeFile(file, "third!"));
    setModified(file, 1700000200);
    // The check is still the emptied one from the last round, so the number for the copy kept now
    // cannot come from it. The content must go to _SVVER002, since a second _SVVER001 would
    // overwrite "first".
    backUp({file});
    EXPECT_EQ(kwtest::readFile(onDrive(file) + "_SVVER001"), "first");
    EXPECT_EQ(kwtest::readFile(onDrive(file) + "_SVVER002"), "second, longer");
    EXPECT_EQ(versionsOf(file), (QStringList{"1:5", "2:14", "3:6"}));
}
