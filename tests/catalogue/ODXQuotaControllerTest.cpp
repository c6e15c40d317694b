/*
 * Runs quota queries through ODXQuotaController and compares what its delegate hears with what the
 * storage utility printed. Each test fills the controller's account and utility path with
 * prepare(), then runQuota() sets the command type and delegate, starts the query and spins the
 * event loop until QuotaReply has counted a callback. The first two tests put a FakeUtility in the
 * utility's place, so that its output can be chosen and its command line read back. The last one
 * asks the storage utility itself about a small backup of known size.
 */
#include "catalogue/ODXQuotaController.h"
#include "catalogue/ODXQuotaControllerDelegateProtocol.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/User.h"
#include "platform/KVPlist.h"

#include "KWTestSupport.h"
#include "StorageUtilityFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "KWTempDir.h"
#include <gtest/gtest.h>

namespace {

// Keeps the last result and counts the callbacks instead of setting a flag, so that a second
// callback, or a success together with a failure, shows up in the totals that runQuota() checks.
struct QuotaReply : ODXQuotaControllerDelegateProtocol
{
    void ODXQuotaCalculationDidFinishSuccessfully(ODXQuotaController *, const QVariantMap &o) override
    {
        output = o;
        ++successes;
    }
    void ODXQuotaCalculationDidFailWithError(const QString &m, ODXQuotaController *) override
    {
        message = m;
        ++failures;
    }
    QVariantMap output;
    QString message;
    int successes = 0;
    int failures = 0;
};

// Has to come before runQuota(), which sets neither account nor utility. The port is handed over
// as a whole option, "--port=8443", and reaches the command line in that form. The password holds
// a space, so it must survive as one piece.
void prepare(ODXQuotaController &controller, const QString &utility, const QString &key = QStringLiteral("pvtkey"))
{
    User &user = controller.userInfo();
    user.setUserName(QStringLiteral("Ann"));
    user.setPassword(QStringLiteral("pass word"));
    user.setPrivateKey(key);
    user.setPort(QStringLiteral("--port=8443"));
    user.setODXServerIP(QStringLiteral("127.0.0.1"));
    controller.setExecutorPath(utility);
}

// Runs one query to its callback.
void runQuota(ODXQuotaController &controller, QuotaReply &reply, const QString &type)
{
    controller.setCommandType(type);
    controller.setDelegate(&reply);
    controller.runCalQuota();
    // Waiting on the sum ends the wait on either outcome. The assertion leaves only this function,
    // not the calling test, which goes on to its own checks with the counters at zero.
    ASSERT_TRUE(kwtest::waitUntil([&] { return reply.successes + reply.failures > 0; }));
    // Exactly one callback per run.
    QCoreApplication::processEvents();
    EXPECT_EQ(reply.successes + reply.failures, 1);
}

} // namespace

// The utility's answer, as a stand-in prints it, against what the delegate
// is told.
TEST(ODXQuotaControllerTest, RepliesAndFailures)
{
    kwtest::TempHome home;
    FakeUtility fake;
    const QString line = QStringLiteral("<quota quota_used=\"1024 KB\" totalquota=\"4096\" files_count=\"3\" />\n");
    // One row is one query. In the "FromFile" rows a used quota of "1024 KB" is reported as
    // "1024", while the empty type passes the text on unchanged. A failure with ERROR hands over
    // standard output exactly as printed, line break included, and so an empty message when the
    // text stood on the error stream alone. The maintenance and wrong key messages arrive without
    // their line break.
    struct Case
    {
        const char *name;
        QString type;
        QString out;
        QString err;
        bool success;
        QString message; // failure
        QString used, total, count;
    } cases[] = {
        {"file mode cuts the unit", "FromFile", line, "", true, "", "1024", "4096", "3"},
        {"direct mode keeps it", "", line, "", true, "", "1024 KB", "4096", "3"},
        {"split element", "", "<quota quota_used=\"5\"\ntotalquota=\"9\" files_count=\"1\" />\n", "", true, "", "5",
         "9", "1"},
        {"later line with the count only", "",
         "<quota quota_used=\"5\" totalquota=\"9\" files_count=\"1\" />\n<quota files_count=\"7\" />\n", "", true, "",
         "5", "9", "7"},
        {"flat form", "", "[12][4]\n", "", true, "", "12", "", "4"},
        {"no quota line", "", "hello\n", "", true, "", "", "", ""},
        {"total of zero is unknown", "", "<quota quota_used=\"0\" totalquota=\"0\" files_count=\"0\" />\n", "", true,
         "", "0", "", "0"},
        {"ERROR on output", "", "ERROR: quota service down\n", "", false, "ERROR: quota service down\n", "", "", ""},
        {"ERROR on error stream only", "", "", "ERROR: refused\n", false, "", "", "", ""},
        {"ERROR beats a quota line", "FromFile", line, "ERROR\n", false, line, "", "", ""},
        {"maintenance", "", "", "account is under maintenance\n", false, "account is under maintenance", "", "", ""},
        {"wrong key", "FromFile", "", "encryption verification failed\n", false, "encryption verification failed", "", "", ""},
        {"lower-case error", "", "", "kvodx error: no such account\n", false, "", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer(c.out, c.err);
        ODXQuotaController controller;
        prepare(controller, fake.path());
        QuotaReply reply;
        runQuota(controller, reply, c.type);
        EXPECT_EQ(reply.successes, c.success ? 1 : 0);
        if (c.success) {
            EXPECT_EQ(reply.output.value("usedquota").toString(), c.used);
            EXPECT_EQ(reply.output.value("totalquota").toString(), c.total);
            EXPECT_EQ(reply.output.value("filecount").toString(), c.count);
            // A missing entry also reads as an empty string, so the values alone could not tell an
            // unknown figure from one left out. The size shows that three entries are there even
            // when no quota line was found.
            EXPECT_EQ(reply.output.size(), 3);
        } else {
            EXPECT_EQ(reply.message, c.message);
        }
    }
}

// The command line as the utility receives it: secrets only in private files
// that are gone after the run, the proxy's login only in the child's
// environment.
TEST(ODXQuotaControllerTest, CommandLineKeepsSecretsOff)
{
    kwtest::TempHome home;
    FakeUtility fake;
    const QString settings = KVSupportFileManager::kvFileManager()->pathForApplicationFile(56);
    ASSERT_FALSE(settings.isEmpty());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).absolutePath()));
    // The settings must be on disk before the controller runs. The proxy password is stored
    // encrypted, yet the utility is expected to see the plain "pr0xy", so it is decrypted on the
    // way.
    ASSERT_TRUE(KVPlist::write(settings, QVariantMap{{"ProxyEnable", 1},
                                                     {"ProxyAuthEnable", 1},
                                                     {"ProxyAddress", "127.0.0.1"},
                                                     {"ProxyPort", "3128"},
                                                     {"ProxyUserName", "bob"},
                                                     {"ProxyPassword", KVStringExtensions::encryptedString("pr0xy")}}));
    struct Case
    {
        QString type;
        QString option;
    } cases[] = {{"FromFile", "--quota-fromfile"}, {"", "--get-quota"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option.toStdString());
        fake.answer("<quota quota_used=\"1\" />\n", "");
        ODXQuotaController controller;
        prepare(controller, fake.path(), QStringLiteral("my secret key"));
        QuotaReply reply;
        runQuota(controller, reply, c.type);
        const QStringList args = fake.arguments();
        // Stops here on any other count, because the checks below index the list up to args[7].
        ASSERT_EQ(args.size(), 8);
        EXPECT_EQ(args[0], c.option);
        EXPECT_EQ(args[1], "--timeout=30");
        EXPECT_EQ(args[2], "--port=8443");
        ASSERT_TRUE(args[3].startsWith("--password-file="));
        ASSERT_TRUE(args[4].startsWith("--pvt-key="));
        EXPECT_EQ(args[5], "--xml-output");
        // The places for login and password around the colon stay empty. The login itself,
        // "bob:pr0xy", is looked for in the child's environment further down.
        EXPECT_EQ(args[6], "--proxy=:@127.0.0.1:3128");
        EXPECT_EQ(args[7], "Ann@127.0.0.1::solvane/");
        // Joining the arguments finds a secret wherever it stands, also as part of a longer
        // option.
        EXPECT_FALSE(args.join(' ').contains("pass word"));
        EXPECT_FALSE(args.join(' ').contains("secret"));
        EXPECT_FALSE(args.join(' ').contains("pr0xy"));
        EXPECT_EQ(fake.seen("password"), "pass word");
        EXPECT_EQ(fake.seen("key"), "my secret key");
        EXPECT_EQ(fake.seen("modes"), "600 600 700");
        EXPECT_EQ(fake.seen("proxyauth"), "bob:pr0xy");
        // The numbers are the lengths of the option names: "--password-file=" has 16 characters
        // and "--pvt-key=" has 10, so mid() leaves the bare path.
        EXPECT_FALSE(QFileInfo::exists(args[3].mid(16)));
        EXPECT_FALSE(QFileInfo::exists(args[4].mid(10)));
    }
    // The variable is meant for the child alone; set in this process it would be inherited by
    // every program started later.
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("KVODX_PROXY_AUTH"));
}

// Against the storage utility itself, after a backup made with key "alpha".
TEST(ODXQuotaControllerTest, QuotaFromTheStorageUtility)
{
    kwtest::TempHome home;
    StorageDrive drive;
    const QByteArray a(1000, 'a');
    const QByteArray b(234, 'b');
    drive.source("Docs/a.txt", a);
    drive.source("Docs/b.txt", b);
    ASSERT_EQ(drive.backup({"Docs/a.txt", "Docs/b.txt"}, QStringLiteral("alpha")), 0);

    struct Case
    {
        const char *name;
        QString type;
        QString key;
        bool success;
    } cases[] = {
        {"direct", "", "alpha", true},
        {"from file", "FromFile", "alpha", true},
        {"wrong key at login", "FromFile", "beta", false},
        {"wrong key later", "", "beta", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ODXQuotaController controller;
        prepare(controller, StorageDrive::utility(), c.key);
        QuotaReply reply;
        runQuota(controller, reply, c.type);
        if (c.success) {
            ASSERT_EQ(reply.successes, 1) << reply.message.toStdString();
            // 1000 + 234 bytes, so "1234" is expected in both modes, with no unit to cut.
            EXPECT_EQ(reply.output.value("usedquota").toString(), QString::number(a.size() + b.size()));
            EXPECT_EQ(reply.output.value("filecount").toString(), "2");
            EXPECT_GT(reply.output.value("totalquota").toString().toLongLong(), 0);
        } else {
            ASSERT_EQ(reply.failures, 1);
            // A wrong key gives the same message in both modes, whichever step of the run notices
            // it.
            EXPECT_EQ(reply.message, "encryption verification failed");
        }
    }
}
