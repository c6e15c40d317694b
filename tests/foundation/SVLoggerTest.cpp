/*
 * Checks two logging layers: static SVLogger calls that put a line straight into a file, and
 * SVBackupProgressLogger, which collects lines per file and writes them on a flush, past a size
 * limit or when it is destroyed. The fixture writes a property list that maps log keys to files in
 * a temporary folder and points SVConfigurationTable at it, so both layers reach the same files
 * and a test can read them back. The table path and the application delegate are shared by the
 * whole process, so they are set up before a test and cleared after it.
 */
#include "foundation/KVApplicationDelegateProtocol.h"
#include "foundation/SVBackupProgressLogger.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "platform/KVPlist.h"

#include "KWTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include "KWTempDir.h"
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace {

// Day, hour, minute and second take one or two digits because log dates are not padded with zeros.
// The text is put into larger patterns through arg(), which replaces every %1 in them with this
// one value.
const char *const kDate = "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                          "\\d{1,2} \\d{4} \\d{1,2}:\\d{1,2}:\\d{1,2} (AM|PM)";

// Supplies the pair of names for the user name rewrite: a line that mentions "mapped_al" comes out
// with "alice". Tests install it through setShared(), which takes a plain pointer, so the object
// has to outlive the logging calls.
class Names : public KVApplicationDelegateProtocol
{
public:
    QString currentkavrinUserName() override { return "alice"; }
    QString currentsolvaneUserName() override { return "mapped_al"; }
};

class SVLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        useTable("Kavrin Wanderly");
    }
    // Runs after the test body has returned, when a local Names object is already gone, so the
    // shared pointer must not be left set for the next test.
    void TearDown() override
    {
        KVApplicationDelegateProtocol::setShared(nullptr);
        SVConfigurationTable::setTablePath(QString());
    }

    // Rewrites the whole table with the same log paths, so a second call within a test changes the
    // product name and nothing else. A failed ASSERT in here leaves this helper only: called from
    // SetUp it keeps the test body from running, called from a test the body goes on.
    void useTable(const QString &applicationName)
    {
        QVariantMap table{{"ApplicationName", applicationName}};
        for (const char *key : {"InteractiveTraceFilePath", "MonitorTraceFilePath", "DaemonTraceFilePath",
                                "InteractiveSessionLog", "ScheduledBackupLog", "SyncInteractiveSessionLog"})
            table.insert(key, log(key));
        const QString path = mDir.filePath("table.plist");
        ASSERT_TRUE(KVPlist::write(path, table));
        SVConfigurationTable::setTablePath(path);
        // A second call passes the same path as before, so the change is in the file's content
        // alone; the reset follows the path so that the new content counts.
        SVConfigurationTable::reset();
    }
    // The table key doubles as the file name, so "DaemonTraceFilePath" is found at
    // Logs/DaemonTraceFilePath.log both by the loggers and by read().
    QString log(const QString &key) const { return mDir.filePath("Logs/" + key + ".log"); }
    QString read(const QString &key) const { return QString::fromUtf8(kwtest::readFile(log(key))); }
    void makeLogsFolder() { ASSERT_TRUE(QDir().mkpath(mDir.filePath("Logs"))); }

    kwtest::TempHome mHome;
    kwtest::TempDir mDir;
};

// The line date uses a 12-hour clock without padding: 13:07:09 gives "1:7:9 PM", five past
// midnight gives "12:5:0 AM", and noon stays 12 with PM. The file date uses the 24-hour clock and
// pads the month alone, so March 5 becomes "03-5".
TEST(SVLoggerDates, LinesAndSessionFilesUseTheirPatterns)
{
    const struct
    {
        QDateTime when;
        const char *line;
        const char *file;
    } cases[] = {
        {QDateTime(QDate(2024, 3, 5), QTime(13, 7, 9)), "Tue Mar 5 2024 1:7:9 PM", "03-5-2024-13-7-9"},
        {QDateTime(QDate(2023, 12, 31), QTime(0, 5, 0)), "Sun Dec 31 2023 12:5:0 AM", "12-31-2023-0-5-0"},
        {QDateTime(QDate(2025, 1, 10), QTime(12, 0, 59)), "Fri Jan 10 2025 12:0:59 PM", "01-10-2025-12-0-59"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SVLogger::lineDate(c.when), c.line);
        EXPECT_EQ(SVLogger::sessionFileDate(c.when), c.file);
    }
}

TEST_F(SVLoggerTest, EachLineFormHasItsLayout)
{
    makeLogsFolder();
    const QString session = mDir.filePath("Logs/op.log");
    for (int type = 0; type < 4; ++type)
        SVLogger::logMsg(QString("message %1").arg(type), type, session);
    // Types outside 0 to 3 write nothing. The pattern below is anchored at both ends and lists
    // four lines, so text from either of these calls would break the match.
    SVLogger::logMsg("never", 4, session);
    SVLogger::logMsg("never", -1, session);
    SVLogger::logInteractiveTrace("In ExecuteBackup");
    SVLogger::logInteractiveTrace("Exit of ExecuteBackup");
    SVBackupProgressLogger logger;
    // The true flushes at once; with false the line would still be in memory when the file is read
    // below.
    logger.logDaemonTrace("In ExecuteBackup", true);

    const QString typed = QString::fromUtf8(kwtest::readFile(session));
    const QRegularExpression typedForm(QString("^Information : %1 : message 0 \\n"
                                               "Success : %1 : message 1 \\n"
                                               "Error : %1 : message 2 \\n"
                                               "Warning : %1 : message 3 \\n$")
                                           .arg(kDate));
    EXPECT_TRUE(typedForm.match(typed).hasMatch()) << typed.toStdString();

    const QString direct = read("InteractiveTraceFilePath");
    const QRegularExpression directForm(
        QString("^%1 : In ExecuteBackup \\n%1 : Exit of ExecuteBackup \\n$").arg(kDate));
    EXPECT_TRUE(directForm.match(direct).hasMatch()) << direct.toStdString();

    const QString buffered = read("DaemonTraceFilePath");
    EXPECT_TRUE(QRegularExpression(QString("^%1 : In ExecuteBackup \\n$").arg(kDate)).match(buffered).hasMatch())
        << buffered.toStdString();
}

// Rewrites are chosen by a bit set, and 15 sets the four lowest bits. Matching ignores case while
// the replacement is fixed lower case text, so "In Solvane" becomes "in kavrin".
TEST_F(SVLoggerTest, RewritesFollowTheOperation)
{
    makeLogsFolder();
    // Without a delegate there is no pair of names to swap, so "mapped_al" stays even though its
    // bit is set in 15.
    KVApplicationDelegateProtocol::setShared(nullptr);
    EXPECT_EQ(SVLogger::rewriteLine("user@srv::SOLVANE/x In Solvane mapped_al", 15),
              "user@srv::kavrin/x in kavrin mapped_al");

    Names names;
    KVApplicationDelegateProtocol::setShared(&names);
    const int all = 15;
    // Rows with a single flag show that the rewrites do not depend on each other: with the remote
    // flag alone, "In Solvane::solvane" changes after the colons and keeps its beginning.
    const struct
    {
        const char *in;
        int rewrites;
        const char *out;
    } cases[] = {
        {"a::Solvane/b", SVLogger::RewriteSolvaneRemote, "a::kavrin/b"},
        {"stored IN SOLVANE", SVLogger::RewriteInSolvane, "stored in kavrin"},
        {"Mapped_Al and mapped_al", SVLogger::RewriteUserName, "alice and alice"},
        {"kavrin stays", all, "kavrin stays"},
        {"In Solvane::solvane", SVLogger::RewriteSolvaneRemote, "In Solvane::kavrin"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SVLogger::rewriteLine(c.in, c.rewrites), c.out) << c.in;

    // The brand rewrite is made only for that product name, after the others.
    useTable("Solvane for Mac");
    // Order matters here: the remote rewrite first gives "x::kavrin Kavrin", then the brand
    // rewrite turns both names into "solvane". The other way round, the remote part would end as
    // "kavrin".
    EXPECT_EQ(SVLogger::rewriteLine("x::solvane Kavrin", all), "x::solvane solvane");

    // Each operation makes its own set: the main application's buffered
    // trace keeps the mapped name, the direct trace keeps "in solvane".
    useTable("Kavrin Wanderly");
    SVBackupProgressLogger logger;
    logger.logInteractiveTrace("mapped_al in solvane ::solvane", true);
    logger.logSyncInteractiveSession("mapped_al in solvane ::solvane", true);
    SVLogger::logMonitorTrace("mapped_al in solvane ::solvane");
    // The same input ends in three ways, one for each set of rewrites. Just the end of the text is
    // compared because the date in front of it varies.
    EXPECT_TRUE(read("InteractiveTraceFilePath").endsWith(" : mapped_al in kavrin ::kavrin \n"));
    EXPECT_TRUE(read("SyncInteractiveSessionLog").endsWith(" : alice in kavrin ::kavrin \n"));
    EXPECT_TRUE(read("MonitorTraceFilePath").endsWith(" : alice in solvane ::kavrin \n"));
}

TEST_F(SVLoggerTest, BufferIsWrittenInOneAppendOnceItPassesTheLimit)
{
    makeLogsFolder();
    SVBackupProgressLogger logger;
    const QString message(1000, 'm');
    int lines = 0;
    // Nothing is flushed by hand, so the file first appears when the buffer has passed its limit,
    // and the line count at that moment belongs to exactly one write.
    while (!QFileInfo::exists(log("DaemonTraceFilePath"))) {
        logger.logDaemonTrace(message, false);
        ++lines;
        // Stops the loop if the buffer is never written. With messages of 1000 characters it
        // allows for about 100,000 characters, so a kBufferLimit above that needs a higher bound
        // here.
        ASSERT_LT(lines, 100);
    }
    const QString written = read("DaemonTraceFilePath");
    EXPECT_EQ(written.count('\n'), lines);
    EXPECT_GT(written.size(), SVBackupProgressLogger::kBufferLimit);
    // One line less stayed under the limit.
    EXPECT_LE(written.size() - written.size() / lines, SVBackupProgressLogger::kBufferLimit);

    // The write emptied the buffer, so this line starts a new one and the file stays as it was.
    logger.logDaemonTrace("after", false);
    EXPECT_EQ(read("DaemonTraceFilePath"), written);
    // A trace call with an empty message does nothing, even when a flush is asked for: "after"
    // stays buffered until the next call with text. Session logs differ, as an empty message to
    // writeSessionLog() writes what is waiting.
    logger.logDaemonTrace(QString(), true);
    EXPECT_EQ(read("DaemonTraceFilePath"), written);
    logger.logDaemonTrace("flushed", true);
    EXPECT_TRUE(QRegularExpression(QString("^%1 : after \\n%1 : flushed \\n$").arg(kDate))
                    .match(read("DaemonTraceFilePath").mid(written.size()))
                    .hasMatch());
}

TEST_F(SVLoggerTest, EachFileKeepsItsOwnBuffer)
{
    makeLogsFolder();
    const QString opA = mDir.filePath("Logs/A.log");
    const QString opB = mDir.filePath("Logs/B.log");
    SVBackupProgressLogger logger;
    logger.logSolvaneSession("interactive line", false);
    logger.logDaemonSession("scheduled line", false);
    logger.writeSessionLog("line for A", opA, false);
    // Flushing one file must leave the lines waiting for the others alone, which the three checks
    // below confirm.
    logger.logSyncInteractiveSession("sync line", true);
    EXPECT_TRUE(read("SyncInteractiveSessionLog").contains("sync line"));
    EXPECT_FALSE(read("SyncInteractiveSessionLog").contains("interactive line"));
    EXPECT_FALSE(QFileInfo::exists(log("InteractiveSessionLog")));

    // No message: what is buffered for that file is written.
    logger.writeSessionLog("line for B", opB, false);
    logger.writeSessionLog(QString(), opA, false);
    EXPECT_TRUE(QString::fromUtf8(kwtest::readFile(opA)).endsWith(" : line for A \n"));
    EXPECT_FALSE(QFileInfo::exists(opB));

    // Refreshing drops the per-operation buffers only.
    logger.refreshSessionLogBuffer();
    // An empty message would write the line for B if it were still buffered; no file appears, so
    // the refresh has discarded it.
    logger.writeSessionLog(QString(), opB, false);
    EXPECT_FALSE(QFileInfo::exists(opB));
    // The interactive and scheduled session lines were buffered before the refresh and still come
    // out here, each in its own file.
    logger.flushAll();
    EXPECT_TRUE(read("InteractiveSessionLog").startsWith("Information : "));
    EXPECT_TRUE(read("ScheduledBackupLog").contains(" : scheduled line \n"));
}

TEST_F(SVLoggerTest, BuffersAreWrittenWhenTheLoggerGoes)
{
    makeLogsFolder();
    {
        // The inner block ends the logger's life before the file is read, so the destructor is
        // what writes the line; the check inside the block shows that nothing was written earlier.
        SVBackupProgressLogger logger;
        logger.logInteractiveTrace("kept until the end", false);
        EXPECT_FALSE(QFileInfo::exists(log("InteractiveTraceFilePath")));
    }
    EXPECT_TRUE(read("InteractiveTraceFilePath").endsWith(" : kept until the end \n"));
}

// Run by the test below in a process of its own: leaves lines in the shared
// logger's buffers and ends the process normally.
TEST_F(SVLoggerTest, DISABLED_ChildLeavesLinesBuffered)
{
    // SetUp has given this process a table of its own. The parent's table replaces it, so that the
    // lines land in the folder where the parent looks for them.
    SVConfigurationTable::setTablePath(qEnvironmentVariable("KW_LOGGER_TABLE"));
    SVConfigurationTable::reset();
    SVBackupProgressLogger::progressLogger().logInteractiveTrace("trace at exit", false);
    SVBackupProgressLogger::progressLogger().logSyncInteractiveSession("session at exit", false);
    // std::exit() runs the destructors of static objects and the exit handlers but does not return
    // to the test, so TearDown does not clear the table path before the shared logger writes its
    // buffers.
    std::exit(0);
}

TEST_F(SVLoggerTest, SharedLoggerIsFlushedAtExit)
{
    makeLogsFolder();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KW_LOGGER_TABLE", mDir.filePath("table.plist"));
    child.setProcessEnvironment(env);
    // Starts this same test program again, limited to the one disabled test. The filter holds that
    // test's name as text, so renaming the test means changing it here too.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=SVLoggerTest.DISABLED_ChildLeavesLinesBuffered"});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    EXPECT_TRUE(read("InteractiveTraceFilePath").endsWith(" : trace at exit \n"));
    EXPECT_TRUE(read("SyncInteractiveSessionLog").endsWith(" : session at exit \n"));
}

TEST_F(SVLoggerTest, SecretsNeverReachALog)
{
    makeLogsFolder();
    // The first proxy password contains an "@" itself, so its end has to be found at the last "@"
    // and not at the first.
    const QStringList args{"/usr/bin/storage", "--o=/tmp/out", "--pvt-key=KEYSECRET", "--password-file=PWSECRET",
                           "--proxy=bob:PROXY@SECRET@127.0.0.1:3128", "--port=443", "u@127.0.0.1::solvane/"};
    // Options that carry a secret are left out completely here, name included, while maskSecrets()
    // below keeps the option and replaces the value with stars.
    EXPECT_EQ(SVLogger::commandLineForLog(args), "/usr/bin/storage --o=/tmp/out --port=443 u@127.0.0.1::solvane/");

    // For the proxy just the password is masked: "bob" before the colon and the host after the
    // last "@" remain. An empty password or an empty option has nothing to hide and comes back
    // unchanged.
    const struct
    {
        const char *in;
        const char *out;
    } cases[] = {
        {"run --pvt-key=KEYSECRET --x", "run --pvt-key=***** --x"},
        {"--password-file=PWSECRET", "--password-file=*****"},
        {"a --proxy=bob:PROXY@SECRET@127.0.0.1:3128 b", "a --proxy=bob:*****@127.0.0.1:3128 b"},
        {"--proxy=:@127.0.0.1:3128", "--proxy=:@127.0.0.1:3128"},
        {"--proxy=", "--proxy="},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SVLogger::maskSecrets(c.in), c.out) << c.in;

    // Whatever a caller hands over, the files never hold the secrets.
    const QString careless = args.join(' ');
    SVLogger::logInteractiveTrace(careless);
    SVLogger::logMsg(careless, SVLogger::Error, log("InteractiveSessionLog"));
    SVBackupProgressLogger logger;
    logger.logDaemonTrace(careless, true);
    for (const char *key : {"InteractiveTraceFilePath", "InteractiveSessionLog", "DaemonTraceFilePath"}) {
        const QString text = read(key);
        // An empty or missing log would also contain no secret, so the harmless option has to be
        // found before the checks below mean anything.
        EXPECT_TRUE(text.contains("--o=/tmp/out")) << key;
        // PROXY and SECRET are looked up separately to catch a password masked up to its first "@"
        // only. The comparison respects case, so the option name "--proxy" does not count as a
        // hit.
        for (const char *secret : {"KEYSECRET", "PWSECRET", "PROXY", "SECRET"})
            EXPECT_FALSE(text.contains(secret)) << key << " " << secret;
    }
}

TEST_F(SVLoggerTest, TheFirstLineMakesTheLogsFolderAndEveryTraceLineEnds)
{
    // No Logs folder yet: nothing may be lost, and the daemon's direct
    // trace lines do not run into the buffered ones.
    SVLogger::logDaemonTrace("first");
    SVBackupProgressLogger logger;
    logger.logDaemonTrace("buffered", true);
    SVLogger::logDaemonTrace("second");
    // Direct and buffered writes go to one file and must appear in call order, each ending in its
    // own line break.
    const QRegularExpression lines(
        QString("^%1 : first \\n%1 : buffered \\n%1 : second \\n$").arg(kDate));
    const QString trace = read("DaemonTraceFilePath");
    EXPECT_TRUE(lines.match(trace).hasMatch()) << trace.toStdString();
    struct stat st;
    ASSERT_EQ(stat(qPrintable(mDir.filePath("Logs")), &st), 0);
    // Masking with 0777 drops the file type bits. The folder that the logger makes is open to its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const QString nested = mDir.filePath("nowhere/deeper/log.txt");
    // Two folder levels are missing here, so the write has to create the whole path and not just
    // the last folder.
    SVLogger::writeToFile(nested, "text");
    EXPECT_EQ(kwtest::readFile(nested), "text");
}

TEST_F(SVLoggerTest, WritingAppendsAndCreatesPrivately)
{

    const QString path = mDir.filePath("log.txt");
    // Empty text is not written at all, so it does not leave an empty file behind.
    SVLogger::writeToFile(path, "");
    EXPECT_FALSE(QFileInfo::exists(path));
    SVLogger::writeToFile(path, "first ü\n");
    SVLogger::writeToFile(path, "second\n");
    EXPECT_EQ(kwtest::readFile(path), "first ü\nsecond\n");
    struct stat st;
    ASSERT_EQ(stat(qPrintable(path), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The table from SetUp is the other expected file; any further name would be a helper file
    // left next to the log.
    EXPECT_EQ(QDir(mDir.path()).entryList(QDir::Files), QStringList({"log.txt", "table.plist"}));
}

TEST_F(SVLoggerTest, TracesFromManyThreadsKeepWholeLines)
{
    makeLogsFolder();
    SVBackupProgressLogger logger;
    // Both threads share one logger and one buffer. Each uses its own letter, so a line mixed from
    // two calls contains both letters and fails the pattern below.
    auto run = [&logger](char c) {
        const QString message(80, QChar(c));
        for (int i = 0; i < 5000; ++i)
            logger.logInteractiveTrace(message, false);
    };
    std::thread a(run, 'a');
    std::thread b(run, 'b');
    a.join();
    b.join();
    // Buffers were written along the way whenever they passed the limit; this writes the rest, and
    // it comes after both joins so that no line can be added later.
    logger.flushAll();
    const QStringList lines = read("InteractiveTraceFilePath").split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 10000);
    const QRegularExpression whole(QString("^%1 : (a{80}|b{80}) $").arg(kDate));
    for (const QString &line : lines)
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
}

// The limit counts characters, not bytes. The text repeats letters of two, three and one bytes, so
// 20480 characters take 40960 bytes, and the tail begins at index 9520 with a three-byte letter.
TEST_F(SVLoggerTest, TailOfALogIsItsLastCharacters)
{
    const QString big = mDir.filePath("big.txt");
    QString text;
    for (int i = 0; i < 30000; ++i)
        text += QChar(i % 3 == 0 ? u'é' : (i % 3 == 1 ? u'€' : u'x'));
    ASSERT_TRUE(kwtest::writeFile(big, text.toUtf8()));
    const QString small = mDir.filePath("small.txt");
    ASSERT_TRUE(kwtest::writeFile(small, "short ü"));

    EXPECT_EQ(SVLogger::getUTT8StringFromFile(big), text.right(20480));
    EXPECT_EQ(SVLogger::getUTT8StringFromFile(small), "short ü");
    EXPECT_EQ(SVLogger::getUTT8StringFromFile(mDir.filePath("missing.txt")), "");
}

TEST_F(SVLoggerTest, SessionFileNamesByOperation)
{
    const struct
    {
        int kind;
        const char *word;
    } cases[] = {
        {0, ""},         {-1, ""},        {13, ""},
        {1, "Backup"},   {2, "Restore"},  {3, "Rename"}, {9, "Rename"}, {4, "Delete"},
        {5, "Automatic_Sync"}, {6, "VersionRestore"}, {7, "Put_Back"}, {8, "Empty_Trash"},
        {10, "Delete_Forever"}, {11, "Continuous_Backup"}, {12, "Create_Directory"},
    };
    const QRegularExpression date("^\\d{2}-\\d{1,2}-\\d{4}-\\d{1,2}-\\d{1,2}-\\d{1,2}$");
    for (const auto &c : cases) {
        // The call takes the kind alone and adds the current time itself, so the date is checked
        // against a pattern and not a fixed value.
        const QString name = SVLogger::constructSessionFileNameforOperarion(c.kind);
        if (!*c.word) {
            EXPECT_EQ(name, "") << c.kind;
            continue;
        }
        ASSERT_TRUE(name.startsWith(c.word)) << c.kind;
        // The date follows the word without a separator, as in "Backup03-5-2024-13-7-9", so
        // cutting off the word must leave a complete date.
        EXPECT_TRUE(date.match(name.mid(int(strlen(c.word)))).hasMatch()) << name.toStdString();
    }
}

} // namespace
