// Remote tree and search of rsync accounts: dry runs through the rsync
// adapter against the server kit's rsync daemon.

#include "foundation/SVLocalizedString.h"
#include "foundation/User.h"
#include "platform/KVPlist.h"
#include "rsync/RSyncSearchController.h"

#include "KWConfigTable.h"
#include "KWTestSupport.h"
#include "RsyncServerKit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <gtest/gtest.h>
#include <utime.h>

namespace {

// Logs the delegate calls in the order they come, and gathers the entries of all batches in one
// flat list. Use ended() to wait, ends() to check the course of a run and names() to check what it
// found.
struct Recorder : RSyncSearchControllerDelegateProtocol
{
    QStringList events;
    QVariantList results;
    QStringList runFolders;

    void searchDidStart(RSyncSearchController *c) override
    {
        events << "start";
        // Noted at the start, because the tests check later that this folder is gone.
        runFolders << c->searchFolderPath();
    }
    void searchDidReceiveData(const QVariantList &list, RSyncSearchController *) override
    {
        events << "data";
        // Appends the entries of the batch one by one, not the batch as a single element.
        results << list;
    }
    void searchDidFinishSuccessfully(RSyncSearchController *) override { events << "finish"; }
    void searchDidFailWithError(const QString &error, RSyncSearchController *) override { events << "fail:" + error; }
    void searchDidCancel(RSyncSearchController *) override { events << "cancel"; }

    bool ended() const
    {
        // "cancel" does not count as an end: a cancelled run still sends "finish" after it. Only
        // the last event is looked at, so after a restart this stays true until the new run's
        // first event arrives.
        return !events.isEmpty() && (events.last() == "finish" || events.last().startsWith("fail:"));
    }
    // The events without the data batches.
    QStringList ends() const
    {
        // How many batches a listing takes is not fixed, so they are left out, and error texts are
        // cut down to "fail". For example start, data, data, fail:x becomes start, fail.
        QStringList out = events;
        out.removeAll("data");
        for (QString &e : out)
            if (e.startsWith("fail:"))
                e = "fail";
        return out;
    }
    QStringList names() const
    {
        QStringList out;
        for (const QVariant &r : results)
            out << r.toMap().value("FileName").toString();
        // Sorted so that the order of arrival does not matter. Duplicates are kept, so a file
        // reported twice makes a comparison fail.
        out.sort();
        return out;
    }
};

// Runs searches against the kit's daemon on its direct port. Tests put files into the account's
// folder, set a controller up with prepare(), start it and wait on the Recorder.
class RSyncSearch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mKit.addAccount("alice", "alice-secret");
        ASSERT_TRUE(mKit.start()) << mKit.error().toStdString();
        // The daemon's port is known only once the kit has started. The search folder is placed in
        // the temporary home, where the tests can look for leftovers.
        ASSERT_TRUE(kwtest::useTableWith(mHome.path(), {{"RsyncDirectPort", QString::number(mKit.daemonPort())},
                                                          {"RSyncSearchFolderPath", searchFolder()}}));

        mAccount.setUserName("alice");
        mAccount.setPassword("alice-secret");
        mAccount.setODXServerIP("127.0.0.1");
    }

    QString searchFolder() const { return mHome.path() + "/search"; }

    QString put(const QString &relative, const QByteArray &data = "12345")
    {
        const QString path = mKit.accountFolder("alice") + '/' + relative;
        // An EXPECT, because an ASSERT cannot be used in a function that returns a value. The
        // default content is 5 bytes long, which the size check on report.txt relies on.
        EXPECT_TRUE(kwtest::writeFile(path, data));
        return path;
    }

    // With setKey false, setSearchKey is never called. That differs from an empty key: an empty
    // key matches every file, a key that was never set matches none. The account is handed over
    // here, so changes to mAccount must come before this call.
    void prepare(RSyncSearchController &c, Recorder &r, const QString &root, const QString &key,
                 bool setKey = true)
    {
        c.setDelegate(&r);
        c.setExecutorPath(kwtest::binDir() + "/kw-rsync-adapter");
        c.setUser(mAccount);
        c.setPathRoot(root);
        if (setKey)
            c.setSearchKey(key);
    }

    static bool runToEnd(Recorder &r) { return kwtest::waitUntil([&] { return r.ended(); }, 60000); }

    kwtest::TempHome mHome;
    kwtest::RsyncServerKit mKit;
    User mAccount;
};

TEST_F(RSyncSearch, BrowsesTheTreeAndSearchesNames)
{
    const QString report = put("Documents/report.txt");
    put("Documents/Notes/todo.md", "a list");
    put("Documents/Report Archive/old.txt");
    put("Photos/a.jpg");
    // The photo's thumbnails, sent beside it: never results of their own.
    for (const char *suffix : {"_THINT", "_THSML", "_THTIN"})
        put(QString("Photos/a.jpg") + suffix);
    put("BackUp_nightly.3/Users/jo/report.v2.txt");
    // An empty folder with the key in its name; it must not turn up among the results.
    QDir().mkpath(mKit.accountFolder("alice") + "/Empty Report");
    // A local time, which the listing is expected to show again as local time. It is applied after
    // the file has been written, since writing sets a new time.
    const QDateTime stamp(QDate(2024, 1, 2), QTime(10, 20, 30));
    utimbuf t{stamp.toSecsSinceEpoch(), stamp.toSecsSinceEpoch()};
    ASSERT_EQ(::utime(QFile::encodeName(report).constData(), &t), 0);

    // In the order names() sorts by, where capitals come before small letters: "Report Archive"
    // stands before "report.txt".
    const QStringList everything = {"BackUp_nightly.3/Users/jo/report.v2.txt", "Documents/Notes/todo.md",
                                    "Documents/Report Archive/old.txt", "Documents/report.txt", "Photos/a.jpg"};
    const struct
    {
        QString root;
        QString key;
        bool setKey;
        // Relative to the root of the case: Documents/report.txt is found as report.txt below
        // /Documents/.
        QStringList names;
    } cases[] = {
        {"/", "", true, everything},
        // Any case, anywhere in the path; folders named like the key are no results.
        {"/", "report", true,
         {"BackUp_nightly.3/Users/jo/report.v2.txt", "Documents/Report Archive/old.txt", "Documents/report.txt"}},
        {"/Documents/", "REPORT", true, {"Report Archive/old.txt", "report.txt"}},
        {"/", "*.md", true, {"Documents/Notes/todo.md"}},
        {"/BackUp_nightly.3/", "", true, {"Users/jo/report.v2.txt"}},
        {"/", "nothing-like-this", true, {}},
        {"/", "", false, {}}, // no key ever set: nothing matches
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.root + " key " + (c.setKey ? c.key : "<none>")).toStdString());
        RSyncSearchController controller;
        Recorder r;
        prepare(controller, r, c.root, c.key, c.setKey);
        controller.startSearch();
        EXPECT_TRUE(controller.isRunning());
        ASSERT_TRUE(runToEnd(r));
        EXPECT_EQ(r.ends(), QStringList({"start", "finish"})) << r.events.join(' ').toStdString();
        // At least one batch comes even when nothing matches; it is then empty.
        EXPECT_GE(r.events.count("data"), 1);
        EXPECT_EQ(r.names(), c.names);
        EXPECT_FALSE(controller.isRunning());
        // When a run is over, the controller keeps no entries; the delegate has received them all.
        EXPECT_TRUE(controller.fileList().isEmpty());
        // The run's spill folder is its own and is gone at the end.
        ASSERT_EQ(r.runFolders.size(), 1);
        EXPECT_TRUE(r.runFolders[0].startsWith(searchFolder() + "/"));
        EXPECT_FALSE(QFileInfo::exists(r.runFolders[0]));
        // Only with this root is the file called plain "report.txt"; from "/" its name would
        // include the folder.
        if (c.root == "/Documents/" && !r.results.isEmpty()) {
            for (const QVariant &v : r.results) {
                const QVariantMap m = v.toMap();
                if (m.value("FileName") == "report.txt") {
                    EXPECT_EQ(m.value("FileSize").toString(), "5");
                    EXPECT_EQ(m.value("FileModificationDate").toString(), "2024/01/02 10:20:30");
                }
            }
        }
    }
}

TEST_F(RSyncSearch, FailedListingsEndWithTheirError)
{
    put("Documents/report.txt");
    // One run fails on a folder that does not exist, the other on the login. Both have to end the
    // same way, with an error and no results.
    const struct
    {
        QString root;
        QString password;
    } cases[] = {
        {"/NoSuchFolder/", "alice-secret"},
        {"/", "wrong-secret"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.root + " " + c.password).toStdString());
        // Has to come before prepare(), which passes the account on to the controller.
        mAccount.setPassword(c.password);
        RSyncSearchController controller;
        Recorder r;
        prepare(controller, r, c.root, "");
        controller.startSearch();
        ASSERT_TRUE(runToEnd(r));
        EXPECT_EQ(r.ends(), QStringList({"start", "fail"})) << r.events.join(' ').toStdString();
        EXPECT_TRUE(r.events.last().contains("kvodx error:"));
        EXPECT_TRUE(r.results.isEmpty());
        EXPECT_FALSE(controller.isRunning());
    }
}

TEST_F(RSyncSearch, AccountsThatCouldRedirectTheRunAreRefused)
{
    // rsync reads its source as user@host::module/path. A leading "-" would turn it into an
    // option, and a ":" or "/" in the user or server would shift where the parts begin. Blanks in
    // the user and empty parts are refused as well.
    const struct
    {
        QString user;
        QString server;
    } cases[] = {
        {"--rsh=touch x", "127.0.0.1"}, {"evil:host", "127.0.0.1"}, {"a/b", "127.0.0.1"},
        {"a b", "127.0.0.1"},          {"", "127.0.0.1"},           {"alice", "-x"},
        {"alice", "host:1"},           {"alice", "h/x"},            {"alice", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.user + " @ " + c.server).toStdString());
        mAccount.setUserName(c.user);
        mAccount.setODXServerIP(c.server);
        RSyncSearchController controller;
        Recorder r;
        prepare(controller, r, "/", "");
        controller.startSearch();
        // There is no wait before this check: the refusal is reported before startSearch returns.
        EXPECT_EQ(r.ends(), QStringList({"start", "fail"}));
        EXPECT_FALSE(controller.isRunning());
    }
    // rsync ends the user part at the last "@", so an "@" inside stays the user's.
    EXPECT_EQ(RSyncSearchController::searchArguments("jo@example.org", "10.0.0.1", "/Docs/", "65368"),
              QStringList({"-n", "-r", "-v", "-t", "--timeout=90", "--port=65368", "--progress",
                           "--block-size=30720", "--", "jo@example.org@10.0.0.1::solvane/Docs/"}));
}

TEST_F(RSyncSearch, ACancelledSearchRunAgainReturnsItsResults)
{
    QStringList all;
    // The numbers are padded to two digits, so this list is already in the sorted order that
    // names() returns: 02 comes before 10.
    for (int i = 0; i < 40; ++i)
        all << QString("Documents/file-%1.txt").arg(i, 2, 10, QChar('0'));
    for (const QString &f : all)
        put(f);

    const struct
    {
        const char *name;
        // If false, the second start comes while the first run has not yet reported its end.
        bool waitForTheCancelledEnd;
    } cases[] = {{"after the cancelled run ended", true}, {"while the cancelled run is ending", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RSyncSearchController controller;
        Recorder r;
        prepare(controller, r, "/", "file");
        controller.startSearch();
        // Cancelled straight after the start, with no wait between, so the run has had no chance
        // to deliver anything.
        controller.cancelSearch();
        EXPECT_TRUE(controller.searchWasCancelled());
        if (c.waitForTheCancelledEnd) {
            ASSERT_TRUE(runToEnd(r));
            // The exact events are compared here, so a data batch from the cancelled run would
            // fail the test.
            EXPECT_EQ(r.events, QStringList({"start", "cancel", "finish"}));
        }
        controller.startSearch();
        EXPECT_FALSE(controller.searchWasCancelled());
        // The count of starts is needed: in the first case ended() is still true from the
        // cancelled run, and the wait could return before the second run is over.
        ASSERT_TRUE(kwtest::waitUntil([&] { return r.events.count("start") == 2 && r.ended(); }, 60000));
        // The order is the same in both cases, so a start asked for during the ending is reported
        // only after the first run's "finish".
        EXPECT_EQ(r.ends(), QStringList({"start", "cancel", "finish", "start", "finish"}))
            << r.events.join(' ').toStdString();
        // The names of both runs are gathered in one list, so this also shows that the cancelled
        // run added none and no file came twice.
        EXPECT_EQ(r.names(), all);
        for (const QString &folder : r.runFolders)
            EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
    }
}

TEST_F(RSyncSearch, SearchesAtOnceKeepTheirOwnResults)
{
    // Enough entries that each listing spills into files several times.
    const QString longName = QString(60, 'n');
    QStringList inA, inB;
    // Each name has 69 characters, so 1500 of them come to over 100,000 characters per listing.
    // The different endings would show an entry that got into the other search's results.
    for (int i = 0; i < 1500; ++i) {
        inA << QString("%1-%2.txt").arg(longName).arg(i, 4, 10, QChar('0'));
        inB << QString("%1-%2.dat").arg(longName).arg(i, 4, 10, QChar('0'));
    }
    for (const QString &f : inA)
        put("A/" + f, "a");
    for (const QString &f : inB)
        put("B/" + f, "b");
    inA.sort();
    inB.sort();

    RSyncSearchController first, second;
    Recorder a, b;
    prepare(first, a, "/A/", "");
    prepare(second, b, "/B/", "");
    first.startSearch();
    second.startSearch();
    // Both searches share the parent folder, so each needs a folder of its own below it, or they
    // would read each other's spill files.
    ASSERT_NE(first.searchFolderPath(), second.searchFolderPath());
    ASSERT_TRUE(runToEnd(a));
    // This also works if the second search ended during the wait for the first, since the end is
    // read from the record.
    ASSERT_TRUE(runToEnd(b));
    EXPECT_EQ(a.ends(), QStringList({"start", "finish"}));
    EXPECT_EQ(b.ends(), QStringList({"start", "finish"}));
    // Results came in several batches, so spill files were read.
    EXPECT_GT(a.events.count("data"), 1);
    EXPECT_GT(b.events.count("data"), 1);
    EXPECT_EQ(a.names(), inA);
    EXPECT_EQ(b.names(), inB);
    // Both run folders have been removed from the shared parent. The list is also empty if the
    // parent itself no longer exists.
    EXPECT_TRUE(QDir(searchFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

} // namespace
