/*
 * Drives the listing, delete, folder size and snapshot controllers against a local account service
 * and checks both ends: what the delegate is told and what the service logged. SetUp starts a
 * fresh service and points the configuration table at it before a test body sends anything. The
 * helpers list, sizeOf and switchSnapshots run one operation each and return the delegate that
 * recorded it, or its result text. Request checks read the service's log, which grows during a
 * test, so they take its last entries or skip those already there.
 */
#include "foundation/KVApplicationDelegateProtocol.h"
#include "foundation/KVUserDefaults.h"
#include "foundation/SVLocalizedString.h"
#include "rsync/RSyncDeleteController.h"
#include "rsync/RSyncListingController.h"
#include "rsync/RSyncSnapshotsController.h"
#include "rsync/RSyncWebScripts.h"
#include "rsync/RsyncFolderSizeController.h"

#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "platform/KVPlist.h"

#include "KWAccountService.h"
#include "KWTestProxy.h"
#include "KWTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QThread>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <thread>

namespace {

const QString kUser = "alice";
// Holds the characters that carry meaning in a form or an address (& + = # %) and a blank, so a
// missing escape would change the password and the login would fail.
const QString kPassword = "p&w+d =#%";

// The fields of a logged request, decoded the way a form is.
QList<QPair<QString, QString>> fieldsOf(const QString &encoded)
{
    QList<QPair<QString, QString>> out;
    for (const QString &part : encoded.split('&', Qt::SkipEmptyParts)) {
        // Splits at the first "=", so a value may hold more of them. Without one, indexOf gives -1
        // and both name and value become the whole part.
        const qsizetype eq = part.indexOf('=');
        QByteArray value = part.mid(eq + 1).toLatin1();
        // Must come before the percent decoding: "a%2Bb+c" gives "a+b c", whereas the other order
        // would turn the escaped plus into a blank as well.
        value.replace('+', ' ');
        out.append({part.left(eq), QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return out;
}

// Gives each test its own service, its own directory tree and a user whose web server is that
// service.
class RSyncWebScriptsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tree = home.path() + "/server/alice";
        QDir().mkpath(tree);
        // Both accounts share one tree. "nosnap" differs in having no snapshots configured, which
        // the snapshot test needs.
        service = std::make_unique<kwtest::AccountService>(QJsonObject{
            {"accounts", QJsonArray{QJsonObject{{"user", kUser}, {"password", kPassword}, {"tree", tree}},
                                    QJsonObject{{"user", "nosnap"}, {"password", "pw"}, {"tree", tree},
                                                {"snapshotsConfigured", false}}}}});
        ASSERT_TRUE(service->start()) << service->error().toStdString();
        // Needs the running service, because httpsHost() holds the port read in start(). The table
        // also names the test authority, so the client can accept the service's certificate.
        SVConfigurationTable::setTablePath(service->configTable({{"RSyncWebDAVHost", service->httpsHost()}}));
        fill(user);
    }

    // The defaults give the account that works; tests pass another name or password to get a
    // refused or differently configured one.
    void fill(User &u, const QString &name = kUser, const QString &password = kPassword) const
    {
        u.setUserName(name);
        u.setPassword(password);
        u.setWebServerIP(service->httpsHost());
    }

    void file(const QString &relative, const QByteArray &data = "x")
    {
        ASSERT_TRUE(kwtest::writeFile(tree + "/" + relative, data));
    }

    // Declared before the service, so it is destroyed after it: the service has been stopped by
    // the time the home holding its tree goes.
    kwtest::TempHome home;
    QString tree;
    std::unique_ptr<kwtest::AccountService> service;
    User user;
};

// ---- listing -------------------------------------------------------------

class Lister : public RSyncListingControllerDelegateProtocol
{
public:
    void fileListingDidStart(RSyncListingController *) override { started = true; }
    void fileListingDidFinishSuccessfully(RSyncListingController *c) override
    {
        done = true;
        // Flattens each entry to "name:type", such as "Documents:D" for a folder or "report.pdf:F"
        // for a file, so that a whole listing compares as one string list, order included.
        for (const QVariant &v : c->fileList())
            names << v.toMap().value("FileName").toString() + ":" + v.toMap().value("FileType").toString();
    }
    void fileListingDidFailWithError(const QString &e, RSyncListingController *) override
    {
        done = true;
        error = e;
    }
    bool started = false;
    bool done = false;
    QStringList names;
    QString error;
};

// Waits before returning, because controller and lister are locals and a reply must arrive while
// both exist. The caller gets a copy of what was recorded; after a timeout the copy has done still
// false.
Lister list(const User &account, const QString &root)
{
    RSyncListingController controller;
    Lister lister;
    controller.setUser(account);
    controller.setPathRoot(root);
    controller.setDelegate(&lister);
    controller.startListing();
    EXPECT_TRUE(lister.started);
    EXPECT_TRUE(kwtest::waitUntil([&] { return lister.done; }));
    return lister;
}

} // namespace

TEST_F(RSyncWebScriptsTest, ListsTheTopAndAFolder)
{
    file("Documents/report.pdf", "12345");
    QDir().mkpath(tree + "/Documents/Old");
    file("a+b&c d*e.txt");
    // Neither this file nor filelist.ldb appears in the expected names below. The lists are
    // compared whole, so the test fails if one of them shows up.
    file(".hidden");
    file("filelist.ldb");
    file("x+y & z*/inside.txt");

    User legacy;
    fill(legacy);
    legacy.setWebServerIP("web1.kavrin.example"); // a legacy name: the WebDAV host answers

    // An empty root lists the top of the tree; the other roots are given without a leading slash.
    const struct
    {
        const User *account;
        QString root;
        QStringList names;
    } cases[] = {
        {&user, "", {"Documents:D", "a+b&c d*e.txt:F", "x+y & z*:D"}},
        {&legacy, "", {"Documents:D", "a+b&c d*e.txt:F", "x+y & z*:D"}},
        {&user, "Documents", {"Old:D", "report.pdf:F"}},
        {&user, "x+y & z*", {"inside.txt:F"}},
    };
    for (const auto &c : cases) {
        const Lister result = list(*c.account, c.root);
        EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
        EXPECT_EQ(result.names, c.names) << c.root.toStdString();
    }

    // The signs travel as words, the blank escaped, after one added "/";
    // the credentials are escaped too.
    const QJsonObject last = service->requests("/cgi-bin/list_files_mac_new_long.cgi").last();
    // The cases run in order, so the last logged request is the one for "x+y & z*", whose name
    // holds all three signs and blanks.
    EXPECT_EQ(last.value("method").toString(), "POST");
    const QString body = last.value("body").toString();
    EXPECT_TRUE(body.endsWith("&path=/xplus_encode_macy%20and_encode_mac%20zstar_encode_mac")) << body.toStdString();
    // The log masks the password; the service has checked it.
    EXPECT_EQ(fieldsOf(body).value(1), qMakePair(QString("passwd"), QString("***")));
    EXPECT_EQ(last.value("headers").toObject().value("User-Agent").toString(), "Kavrin");
    EXPECT_EQ(last.value("headers").toObject().value("Content-Type").toString(),
              "application/x-www-form-urlencoded; charset=utf-8");
}

TEST_F(RSyncWebScriptsTest, AFailedListingReportsTheError)
{
    // One fault is an answer with an error status, the other a connection closed on the client.
    // Both must reach the failure callback with a description and without names.
    for (const QJsonObject &fault : {QJsonObject{{"kind", "status"}, {"status", 500}}, QJsonObject{{"kind", "close"}}}) {
        service->setFaults(QJsonArray{fault});
        const Lister result = list(user, "");
        EXPECT_FALSE(result.error.isEmpty());
        EXPECT_TRUE(result.names.isEmpty());
    }
}

// ---- delete --------------------------------------------------------------

namespace {

// Counts starts instead of flagging them, since one pass may send several requests and reports a
// start for each. Replies are kept per request, in order of arrival.
class Deleter : public RSyncDeleteControllerDelegateProtocol
{
public:
    void deleteDidStart(RSyncDeleteController *) override { ++starts; }
    void deleteDidReceiveData(const QVariantList &items) override
    {
        QStringList paths;
        for (const QVariant &v : items)
            paths << v.toMap().value("FilePath").toString() + ":" + v.toMap().value("FileType").toString();
        replies << paths;
    }
    void deleteDidFinishSuccessfully(RSyncDeleteController *) override { finished = true; }
    void deleteDidFailWithError(const QString &e, RSyncDeleteController *) override { error = e; }
    // A failure is recognised by its text, so one reported with an empty description would leave
    // the wait running until it times out.
    bool done() const { return finished || !error.isEmpty(); }

    int starts = 0;
    QList<QStringList> replies;
    bool finished = false;
    QString error;
};

// The numbered paths of a delete request, in order.
QStringList pathsOf(const QJsonObject &request)
{
    QStringList out;
    // Takes everything after the first "?", which is the query, since the paths of a delete travel
    // in the address and not in the body.
    const QString query = request.value("target").toString().section('?', 1);
    for (const auto &f : fieldsOf(query))
        if (f.first.startsWith("path"))
            out << f.first + "=" + f.second;
    return out;
}

} // namespace

TEST_F(RSyncWebScriptsTest, DeletesGoOutInRequestsOfAtMost25Paths)
{
    // 30 paths need two requests, while 25 just fit into one. The second count checks that a full
    // request is not followed by an empty one.
    for (int count : {30, 25}) {
        QStringList paths;
        for (int i = 1; i <= count; ++i) {
            // Zero-padded to two digits, as in "batch30/f07.txt". The count in the folder name
            // keeps the two rounds apart.
            paths << QStringLiteral("batch%1/f%2.txt").arg(count).arg(i, 2, 10, QChar('0'));
            file(paths.last());
        }
        // The log still holds the requests of the round before, so this round's are those from
        // here on.
        const qsizetype before = service->requests().size();
        RSyncDeleteController controller;
        Deleter deleter;
        controller.setUser(user);
        controller.setDelegate(&deleter);
        controller.startDelete(paths);
        ASSERT_TRUE(kwtest::waitUntil([&] { return deleter.done(); }));
        EXPECT_TRUE(deleter.finished) << deleter.error.toStdString();
        EXPECT_FALSE(controller.isRunning());

        const QList<QJsonObject> requests = service->requests().mid(before);
        // The split is 24 and 6, not 25 and 5: with paths left over, the first request stops one
        // short of the limit.
        const QList<int> sizes = count == 30 ? QList<int>{24, 6} : QList<int>{25};
        ASSERT_EQ(requests.size(), sizes.size()) << count;
        // Runs on across the requests while the numbering in each starts again at 1. In the round
        // of 30, the second request's path1 is therefore paths[24], "batch30/f25.txt".
        qsizetype next = 0;
        for (int r = 0; r < sizes.size(); ++r) {
            QStringList expected;
            for (int k = 1; k <= sizes[r]; ++k)
                expected << QStringLiteral("path%1=%2").arg(k).arg(paths[next++]);
            EXPECT_EQ(pathsOf(requests[r]), expected);
            // value() gives an empty list for a reply that never came, so the check fails instead
            // of reading out of range.
            EXPECT_EQ(deleter.replies.value(r).size(), sizes[r]);
        }
        EXPECT_EQ(deleter.starts, sizes.size());
        // The replies name paths from the top with a leading "/", although they were sent without
        // one.
        EXPECT_EQ(deleter.replies.value(0).value(0), "/" + paths[0] + ":File");
        EXPECT_EQ(QDir(tree + QStringLiteral("/batch%1").arg(count)).entryList(QDir::Files), QStringList());
    }
}

TEST_F(RSyncWebScriptsTest, PathsThatMayNotBeSentOrAreNeverConfirmedEndThePassAsAFailure)
{
    file("alice-notes.txt"); // holds the user name
    file("Folder/inner.txt");
    RSyncDeleteController controller;
    Deleter deleter;
    controller.setUser(user);
    controller.setDelegate(&deleter);
    // The first four are held back before sending: the empty path, ".", the one with ";" and the
    // one leading out of the tree. The remaining three are numbered from 1 without gaps.
    controller.startDelete({"", ".", "a;b", "../outside", "alice-notes.txt", "Folder", "missing.txt"});
    ASSERT_TRUE(kwtest::waitUntil([&] { return deleter.done(); }));

    const QList<QJsonObject> requests = service->requests("/cgi-bin/delete_mac_long_1206.cgi");
    // One request although missing.txt is never confirmed: the unconfirmed path is not sent again.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(pathsOf(requests[0]), QStringList({"path1=alice-notes.txt", "path2=Folder", "path3=missing.txt"}));
    EXPECT_EQ(fieldsOf(requests[0].value("target").toString().section('?', 1)).value(1),
              qMakePair(QString("password"), QString("***")));
    // Deleting a folder confirms its contents as well, with inner.txt ahead of the folder itself.
    // missing.txt has no entry, which is how the client learns that it was not deleted.
    EXPECT_EQ(deleter.replies.value(0),
              QStringList({"/alice-notes.txt:File", "/Folder/inner.txt:File", "/Folder:Folder"}));
    // The pass counts as failed even though two of the paths are gone. What was deleted is known
    // from the replies, not from the final callback.
    EXPECT_FALSE(deleter.finished);
    for (const char *leftOut : {"a;b", "../outside"})
        EXPECT_TRUE(deleter.error.contains(leftOut)) << deleter.error.toStdString();
    EXPECT_FALSE(QFile::exists(tree + "/Folder"));

    // A reply that confirms nothing ends the pass after one request.
    User wrong;
    fill(wrong, kUser, "not the password");
    RSyncDeleteController refused;
    Deleter refusedDeleter;
    refused.setUser(wrong);
    refused.setDelegate(&refusedDeleter);
    refused.startDelete({"one.txt", "two.txt"});
    ASSERT_TRUE(kwtest::waitUntil([&] { return refusedDeleter.done(); }));
    // The log includes the request of the first pass, so a total of 2 means one request here.
    EXPECT_EQ(service->requests("/cgi-bin/delete_mac_long_1206.cgi").size(), 2);
    EXPECT_TRUE(refusedDeleter.error.contains("one.txt, two.txt")) << refusedDeleter.error.toStdString();
}

// Calls the address builder directly, so it needs neither the fixture nor a service.
TEST(RSyncDeleteController, ARequestStaysBelowTheAddressLimitAndLeavesRefusedPathsOut)
{
    const QString base = "https://h/cgi-bin/delete_mac_long_1206.cgi?user=u&password=p";
    const QString longName(1000, 'n');
    QStringList longPaths;
    for (int i = 0; i < 25; ++i)
        longPaths << QStringLiteral("%1/%2").arg(i).arg(longName);
    // Each path adds about 1009 characters ("&path1=", "0/" and the 1000 of the name) to a base of
    // 60. Seven make 7123; an eighth would make 8132 and pass the limit of 8000.
    const QString url = RSyncDeleteController::urlForUser("u", "p", "h", longPaths, 8000);
    const int taken = int(url.count("&path"));
    EXPECT_LT(url.size(), 8000);
    // Shows that the builder did not stop early: the first path left out would have reached the
    // limit. Paths are taken from the front, so that one is longPaths[taken].
    EXPECT_GE(url.size() + QStringLiteral("&path%1=%2").arg(taken + 1).arg(longPaths[taken]).size(), 8000);
    EXPECT_EQ(taken, 7);

    // Of seven paths two remain, "a" and "d+e&f", numbered 1 and 2. A ".." inside a path is
    // refused as well as one at its start.
    EXPECT_EQ(RSyncDeleteController::urlForUser("u", "p", "h", {"a", ".", "b;c", "", "d+e&f", "/", "x/../y"}, 8000),
              base + "&path1=a&path2=dplus_encode_maceand_encode_macf");
}

// ---- folder size ---------------------------------------------------------

namespace {

// Also records the thread of the callback, so a test can tell where the answer was delivered.
class Sizer : public RsyncFolderSizeControllerDelegateProtocol
{
public:
    void FolderSizeCalculationDidFinishSuccessfully(RsyncFolderSizeController *, const QVariantMap &output) override
    {
        size = output.value("fileSize").toString();
        thread = QThread::currentThread();
    }
    void FolderSizeCalculationDidFailWithError(const QString &e, RsyncFolderSizeController *) override
    {
        error = e;
        thread = QThread::currentThread();
    }
    QString size;
    QString error;
    QThread *thread = nullptr;
};

// Supplies the two user names needed for the mapping of snapshot folders, here from "alice" to
// "bob".
class Names : public KVApplicationDelegateProtocol
{
public:
    QString currentkavrinUserName() override { return "alice"; }
    QString currentsolvaneUserName() override { return "bob"; }
};

// Does not wait, unlike list(): the answer has to arrive before startFolderSizeCalculation()
// returns, or the returned Sizer would hold neither size nor error.
Sizer sizeOf(const User &account, const QString &path)
{
    RsyncFolderSizeController controller;
    RSyncWebScripts::copyAccount(account, controller.userInfo());
    controller.setFilePath(path);
    Sizer sizer;
    controller.setDelegate(&sizer);
    controller.startFolderSizeCalculation();
    return sizer;
}

} // namespace

TEST_F(RSyncWebScriptsTest, AFolderSizeComesInKilobytes)
{
    // The two files hold 2048 + 1000 = 3048 bytes, just under 3 x 1024, and the size expected is
    // "3". The second lies a level deeper, so subfolders have to be counted.
    file("Photos/a.jpg", QByteArray(2048, 'a'));
    file("Photos/deeper/b.jpg", QByteArray(1000, 'b'));
    const Sizer ok = sizeOf(user, "/Photos");
    EXPECT_EQ(ok.size, "3");
    EXPECT_TRUE(ok.error.isEmpty());

    // Answered on the thread that asked, any thread.
    Sizer fromWorker;
    std::thread worker([&] { fromWorker = sizeOf(user, "/Photos"); });
    // Joined before fromWorker is read, so the two threads never touch it at the same time.
    worker.join();
    EXPECT_EQ(fromWorker.size, "3") << fromWorker.error.toStdString();
    EXPECT_NE(fromWorker.thread, QThread::currentThread());

    const struct
    {
        QJsonObject fault;
        QString error; // empty: any description
    } failures[] = {
        {{{"kind", "empty"}}, "Error"},
        {{{"kind", "status"}, {"status", 500}}, ""},
        {{{"kind", "close"}}, ""},
    };
    // An empty reply has the fixed text "Error", while for the other two faults any description
    // will do.
    for (const auto &f : failures) {
        service->setFaults(QJsonArray{f.fault});
        const Sizer failed = sizeOf(user, "/Photos");
        EXPECT_TRUE(failed.size.isEmpty());
        if (f.error.isEmpty())
            EXPECT_FALSE(failed.error.isEmpty());
        else
            EXPECT_EQ(failed.error, f.error);
    }
    // Removes the last fault so that the requests below get real replies.
    service->setFaults(QJsonArray());

    // A reply without a blank, and a missing folder, are the failure "Error".
    EXPECT_EQ(sizeOf(user, "/NoSuchFolder").error, "Error");

    // Snapshot folders go out with the mapped user name once the application
    // names both; without that, as they are.
    sizeOf(user, "/BackUp_nightly.2_alice/x+y");
    Names names;
    // The shared pointer refers to a local, so it is set back to null before names goes out of
    // scope and later tests start without a delegate.
    KVApplicationDelegateProtocol::setShared(&names);
    sizeOf(user, "/BackUp_nightly.2_alice/x+y");
    KVApplicationDelegateProtocol::setShared(nullptr);
    const QList<QJsonObject> requests = service->requests("/cgi-bin/compute_size_long.cgi");
    // Guards the index below. The last two requests are the ones sent without and with the names;
    // in both the plus sign travels as a word.
    ASSERT_GE(requests.size(), 2);
    EXPECT_TRUE(requests[requests.size() - 2].value("target").toString().endsWith(
        "&path=/BackUp_nightly.2_alice/xplus_encode_macy"));
    EXPECT_TRUE(requests.last().value("target").toString().endsWith("&path=/BackUp_nightly.2_bob/xplus_encode_macy"));
}

TEST_F(RSyncWebScriptsTest, AnAuthenticatingProxyGetsTheCredentialsOfTheProxySettings)
{
    file("Photos/a.jpg", QByteArray(4096, 'a'));
    kwtest::TestProxy proxy("proxy user", "proxy:pw");
    ASSERT_TRUE(proxy.start());
    // Has to follow SetUp, because creating the service clears the proxy variables. For the same
    // reason the setting does not carry over to the next test of this fixture.
    qputenv("https_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(proxy.port()));
    const QString settings = KVSupportFileManager::kvFileManager()->pathForApplicationFile(56);
    ASSERT_FALSE(settings.isEmpty());
    QDir().mkpath(QFileInfo(settings).absolutePath());

    // The first try goes out before the settings file exists, so the proxy gets no credentials it
    // accepts and the size request fails.
    EXPECT_FALSE(sizeOf(user, "/Photos").error.isEmpty()) << "no credentials configured yet";
    // The settings hold the proxy password encrypted, and the check of credentialsSeen() below
    // shows that it reaches the proxy in plain form.
    ASSERT_TRUE(KVPlist::write(settings, QVariantMap{{"ProxyEnable", 1},
                                                     {"ProxyAuthEnable", 1},
                                                     {"ProxyAddress", "127.0.0.1"},
                                                     {"ProxyPort", QString::number(proxy.port())},
                                                     {"ProxyUserName", "proxy user"},
                                                     {"ProxyPassword", KVStringExtensions::encryptedString("proxy:pw")}}));
    const Sizer through = sizeOf(user, "/Photos");
    EXPECT_EQ(through.size, "4") << through.error.toStdString();
    // Counts 1 although two requests were tried: the one without credentials was not let through.
    EXPECT_EQ(proxy.passed(), 1);
    // The password itself holds a colon, so user and password have to be parted at the first one.
    EXPECT_EQ(proxy.credentialsSeen().last(), "proxy user:proxy:pw");
}

// ---- snapshots -----------------------------------------------------------

namespace {

// result stays empty until one of the three outcomes arrives, which is what switchSnapshots()
// waits for.
class Switcher : public RSyncSnapshotsControllerDelegateProtocol
{
public:
    void RSyncSnapShotsOperationDidStart(RSyncSnapshotsController *) override { started = true; }
    void RSyncSnapshotsEnabledSuccessfully(RSyncSnapshotsController *) override { result = "enabled"; }
    void RSyncSnapshotsDisabledSuccessfully(RSyncSnapshotsController *) override { result = "disabled"; }
    void RSyncSnapShotsOperationDidFailWithError(const QString &e, RSyncSnapshotsController *) override
    {
        result = "failed: " + e;
    }
    bool started = false;
    QString result;
};

QString switchSnapshots(const User &account, bool enable)
{
    RSyncSnapshotsController controller;
    Switcher switcher;
    controller.setUser(account);
    controller.setDelegate(&switcher);
    // The start must be reported before the call returns, since it is checked ahead of the wait.
    enable ? controller.enableSnapshots() : controller.disableSnapshots();
    EXPECT_TRUE(switcher.started);
    EXPECT_TRUE(kwtest::waitUntil([&] { return !switcher.result.isEmpty(); }));
    return switcher.result;
}

} // namespace

TEST_F(RSyncWebScriptsTest, SnapshotsAreSwitchedOnAndOff)
{
    // The key ends in a blank. It has to match exactly, or the lookup finds nothing.
    const auto remembered = [] { return KVUserDefaults::standardUserDefaults().objectForKey("ShowSnapshotsKey "); };
    // Looks at account 0, which is alice in the fixtures of SetUp, as the service last wrote it.
    const auto onServer = [&] {
        return service->fixtures().value("accounts").toArray().at(0).toObject().value("snapshots").toString();
    };
    EXPECT_EQ(switchSnapshots(user, true), "enabled");
    EXPECT_EQ(remembered(), QVariant(true));
    EXPECT_EQ(onServer(), "on");
    // A newly made controller knows the state, so it is not kept in the controller that did the
    // switching.
    EXPECT_TRUE(RSyncSnapshotsController().snapshotsStatus());
    EXPECT_EQ(switchSnapshots(user, true), "enabled"); // asked twice, still on
    EXPECT_EQ(switchSnapshots(user, false), "disabled");
    EXPECT_EQ(remembered(), QVariant(false));
    EXPECT_EQ(onServer(), "off");

    User noSnapshots;
    fill(noSnapshots, "nosnap", "pw");
    User wrong;
    fill(wrong, kUser, "wrong");
    const QString notConfigured =
        "failed: Snapshots are not configured for this account. Please contact support at support@kavrin.example.";
    const QString tryLater = "failed: Failed to enable/disable 'Snapshots'. Try again later.";
    EXPECT_EQ(switchSnapshots(noSnapshots, true), notConfigured); // the reply "N"
    // The reply has to be exactly "N" to mean not configured. One that merely contains the letter
    // gets the general message.
    EXPECT_EQ(switchSnapshots(wrong, true), tryLater);            // a longer reply holding "N"
    service->setFaults(QJsonArray{QJsonObject{{"kind", "empty"}, {"times", 1}}});
    EXPECT_EQ(switchSnapshots(user, true), tryLater);
    service->setFaults(QJsonArray{QJsonObject{{"kind", "status"}, {"status", 503}}});
    EXPECT_TRUE(switchSnapshots(user, true).startsWith("failed: The server answered with status 503"));
    // None of the failed attempts to enable changed the remembered state; it is still the false of
    // the last successful switch.
    EXPECT_EQ(remembered(), QVariant(false));
}
