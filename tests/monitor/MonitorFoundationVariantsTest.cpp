/*
 * Checks the monitor's trace logger through the files it writes, then the utility functions for
 * size texts and the system version through tables of inputs and expected strings. For the logger,
 * the fixture points a temporary configuration table at log files in its own folder and installs
 * itself as the source of the two user names. A message passes through the text rewrites, gets a
 * time stamp, waits in a buffer, and reaches its file on request, when the buffer is full, or when
 * the logger is destroyed.
 */
#include "monitor/monitor/MonitorBackupProgressLogger.h"
#include "monitor/monitor/MonitorUtility.h"

#include "foundation/KVApplicationDelegateProtocol.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"

#include "KWTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include "KWTempDir.h"
#include <gtest/gtest.h>

#include <thread>

namespace {

// The message is group 4, after the weekday, the month and AM or PM. The dot does not match a line
// break, so a file with two entries fails. The blank before the line break belongs to the line
// format, not to the message.
const char *const kLine = "^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                          "\\d{1,2} \\d{4} \\d{1,2}:\\d{1,2}:\\d{1,2} (AM|PM) : (.*) \\n$";

class Names : public KVApplicationDelegateProtocol
{
public:
    QString currentkavrinUserName() override { return "alice"; }
    QString currentsolvaneUserName() override { return mapped; }
    // Left writable so that each case can set its own mapped name, or an empty one.
    QString mapped = "mapped_al";
};

class MonitorTraceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        ASSERT_TRUE(QDir().mkpath(mDir.filePath("Logs")));
        KVApplicationDelegateProtocol::setShared(&mNames);
        useTable("Kavrin Wanderly");
    }
    void TearDown() override
    {
        // The shared pointer refers to a member of this fixture, so it has to be cleared before
        // the fixture is destroyed.
        KVApplicationDelegateProtocol::setShared(nullptr);
        SVConfigurationTable::setTablePath(QString());
    }

    // Rewrites the same table.plist on each call, then names its path and resets the table, so a
    // test can switch the application name between two loggers.
    void useTable(const QString &applicationName)
    {
        const QVariantMap table{{"ApplicationName", applicationName},
                                {"InteractiveTraceFilePath", log("InteractiveTraceFilePath")},
                                {"DaemonTraceFilePath", log("DaemonTraceFilePath")}};
        const QString path = mDir.filePath("table.plist");
        ASSERT_TRUE(KVPlist::write(path, table));
        SVConfigurationTable::setTablePath(path);
        SVConfigurationTable::reset();
    }
    QString log(const QString &key) const { return mDir.filePath("Logs/" + key + ".log"); }
    QString read(const QString &key) const { return QString::fromUtf8(kwtest::readFile(log(key))); }
    // The message part of a file holding exactly one line.
    QString message(const QString &key) const
    {
        const QRegularExpressionMatch m = QRegularExpression(kLine).match(read(key));
        // The replacement text matches no expected message, so an empty file or one with several
        // lines shows up as a plain mismatch.
        return m.hasMatch() ? m.captured(4) : QStringLiteral("<no single line>");
    }

    kwtest::TempHome mHome;
    kwtest::TempDir mDir;
    Names mNames;
};

} // namespace

TEST_F(MonitorTraceTest, RewritesOfTheMonitor)
{
    // The mapped name is found in any letter case and becomes the current user name. The
    // "::solvane" prefix is also matched in any case, but is rewritten only when the application
    // name is exactly "Kavrin"; lower-case "kavrin" leaves it alone, and so does a bare "solvane".
    // An empty mapped name skips the first rewrite, not the second.
    const struct
    {
        const char *applicationName;
        const char *mapped;
        const char *in;
        const char *out;
    } cases[] = {
        {"Kavrin Wanderly", "mapped_al", "MAPPED_AL in solvane ::SOLVANE", "alice in solvane ::SOLVANE"},
        {"Kavrin", "mapped_al", "mapped_al x::SOLVANE in solvane", "alice x::kavrin in solvane"},
        {"kavrin", "mapped_al", "::solvane", "::solvane"},
        {"Solvane Wanderly", "mapped_al", "::solvane kavrin", "::solvane kavrin"},
        // No mapped name: the text stays as it is.
        {"Kavrin", "", "abc ::solvane", "abc ::kavrin"},
        {"Kavrin Wanderly", "", "abc", "abc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        useTable(c.applicationName);
        mNames.mapped = c.mapped;
        // message() accepts exactly one line, so what the case before wrote has to go first.
        QFile::remove(log("InteractiveTraceFilePath"));
        QFile::remove(log("DaemonTraceFilePath"));
        MonitorBackupProgressLogger logger;
        logger.logInteractiveTrace(c.in, true);
        logger.logDaemonTrace(c.in, true);
        EXPECT_EQ(message("InteractiveTraceFilePath"), c.out);
        EXPECT_EQ(message("DaemonTraceFilePath"), c.out);
    }
}

TEST_F(MonitorTraceTest, MissingMessageWritesNothingAndFullBufferIsWritten)
{
    MonitorBackupProgressLogger logger;
    logger.logInteractiveTrace("buffered", false);
    // A null message is ignored together with its request to write: the line buffered just before
    // stays in memory and no file appears. An empty string that is not null behaves differently,
    // as shown below.
    logger.logInteractiveTrace(QString(), true);
    logger.logDaemonTrace("buffered", false);
    logger.logDaemonTrace(QString(), true);
    EXPECT_FALSE(QFileInfo::exists(log("InteractiveTraceFilePath")));
    EXPECT_FALSE(QFileInfo::exists(log("DaemonTraceFilePath")));

    // An empty daemon message adds no line but writes what is buffered.
    logger.logDaemonTrace(QString(""), true);
    EXPECT_EQ(message("DaemonTraceFilePath"), "buffered");
    EXPECT_TRUE(logger.pendingDaemonTrace().isEmpty());

    // The buffer goes out as soon as it holds the limit or more.
    QFile::remove(log("InteractiveTraceFilePath"));
    logger.logInteractiveTrace(QString(), false);
    // One entry here is 100 characters plus about 32 for the stamp and separators. Stopping 200
    // short of the limit leaves room for a whole entry, so no write may happen inside this loop.
    while (logger.pendingInteractiveTrace().size() + 200 < MonitorBackupProgressLogger::kBufferLimit) {
        logger.logInteractiveTrace(QString(100, 'x'), false);
        ASSERT_FALSE(QFileInfo::exists(log("InteractiveTraceFilePath")));
    }
    const QString before = logger.pendingInteractiveTrace();
    // The file's appearance marks the write. The buffer was below the limit before the last entry,
    // so the text must reach the limit but exceed it by less than one entry, well within the 200
    // allowed below.
    while (QFileInfo::exists(log("InteractiveTraceFilePath")) == false)
        logger.logInteractiveTrace(QString(100, 'y'), false);
    EXPECT_TRUE(logger.pendingInteractiveTrace().isEmpty());
    const QString written = read("InteractiveTraceFilePath");
    EXPECT_GE(written.size(), MonitorBackupProgressLogger::kBufferLimit);
    EXPECT_LT(written.size(), MonitorBackupProgressLogger::kBufferLimit + 200);
    // The older text must come first in the file, which shows that the buffer is written whole and
    // in order.
    EXPECT_TRUE(written.startsWith(before));
}

TEST_F(MonitorTraceTest, DaemonLinesFromAnotherThreadKeepTheirOrderAndLeftoversAreWrittenAtTheEnd)
{
    {
        MonitorBackupProgressLogger logger;
        logger.logDaemonTrace("first", false);
        bool done = false;
        // The main thread must not simply join here: it would block while the worker waits for it
        // to add the line, and neither could go on.
        std::thread worker([&] {
            logger.logDaemonTrace("second", false);
            done = true;
        });
        // The worker's line is added by the main thread, so it waits for the
        // event loop.
        EXPECT_TRUE(kwtest::waitUntil([&] { return done; }, 5000));
        worker.join();
        logger.logDaemonTrace("third", false);
        logger.logInteractiveTrace("still buffered", false);
        // All three lines are still in memory at this point, so the file read after the closing
        // brace can only come from the logger's destructor.
        EXPECT_FALSE(QFileInfo::exists(log("DaemonTraceFilePath")));
    }
    // Skipping empty parts drops the piece after the last line break. The blank that ends each
    // entry remains, hence the trailing space in the expected endings.
    const QStringList lines = read("DaemonTraceFilePath").split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" : first "));
    EXPECT_TRUE(lines[1].endsWith(" : second "));
    EXPECT_TRUE(lines[2].endsWith(" : third "));
    EXPECT_EQ(message("InteractiveTraceFilePath"), "still buffered");
}

TEST_F(MonitorTraceTest, HomeRelativePathNamesTheFileInTheHomeFolder)
{
    // Written by hand because useTable() puts the logs in the test folder; here the leading tilde
    // must lead to QDir::homePath().
    const QVariantMap table{{"ApplicationName", "Kavrin Wanderly"},
                            {"InteractiveTraceFilePath", "~/InteractiveTrace.log"}};
    const QString path = mDir.filePath("table.plist");
    ASSERT_TRUE(KVPlist::write(path, table));
    SVConfigurationTable::setTablePath(path);
    SVConfigurationTable::reset();
    MonitorBackupProgressLogger logger;
    logger.logInteractiveTrace("at home", true);
    EXPECT_TRUE(QString::fromUtf8(kwtest::readFile(QDir::homePath() + "/InteractiveTrace.log"))
                    .endsWith(" : at home \n"));
}

TEST(MonitorUtilityTest, SizeTextsRoundUpToOneDecimal)
{
    // Any remainder rounds up: 1025 / 1024 is just over 1.0 and gives 1.1 KB, and 1560 / 1024 =
    // 1.523 gives 1.6. The unit is chosen before rounding, so 1048575 becomes 1024 KB and not 1
    // MB. GB is the largest unit, which is why the highest 64-bit value gives so long a number.
    // Missing, zero and negative sizes all read "0 bytes", and a fraction of a byte is cut off.
    const struct
    {
        QVariant size;
        const char *text;
    } cases[] = {
        {QVariant(), "0 bytes"},
        {QVariant(0), "0 bytes"},
        {QVariant(-5), "0 bytes"},
        {QVariant(500), "500 bytes"},
        {QVariant(1023), "1023 bytes"},
        {QVariant(1024), "1 KB"},
        {QVariant(1025), "1.1 KB"},
        {QVariant(1500), "1.5 KB"},
        {QVariant(1560), "1.6 KB"},
        {QVariant(2048), "2 KB"},
        {QVariant(1048575), "1024 KB"},
        {QVariant(1048576), "1 MB"},
        {QVariant(qlonglong(1073741824)), "1 GB"},
        {QVariant(qlonglong(5) * 1073741824 + 1), "5.1 GB"},
        {QVariant(quint64(18446744073709551615ULL)), "17179869184 GB"},
        {QVariant(1500.0), "1.5 KB"},
        {QVariant(999.9), "999 bytes"},
        {QVariant(QString("1560")), "1.6 KB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size.toString().toStdString());
        EXPECT_EQ(MonitorUtility::formatedFileSizeAsString(c.size), c.text);
    }
}

TEST(MonitorUtilityTest, TruncatedSizeTextsTakeThousandDivisorsForWholeThousandsOfMegabytes)
{
    // The same 1560 bytes give 1.5 KB here and 1.6 KB in the test above. For whole thousands of
    // megabytes the divisor changes: 1048576000000 / 1048576000 is 1000 GB, where 1073741824 would
    // give about 976.6.
    const struct
    {
        QVariant size;
        const char *text;
    } cases[] = {
        {QVariant(), "0 bytes"},
        {QVariant(-3), "0 bytes"},
        {QVariant(500), "500 bytes"},
        {QVariant(1500), "1.5 KB"},
        {QVariant(1560), "1.5 KB"},   // 1.523 to the nearest tenth
        {QVariant(1572864), "1.5 MB"},
        {QVariant(qlonglong(1048576000)), "1024 MB"}, // 1000 MiB: divisor 1,024,000
        {QVariant(qlonglong(1073741824)), "1 GB"},
        {QVariant(qlonglong(1048576000000)), "1000 GB"},
        {QVariant(qlonglong(2147483648000)), "2 TB"},
        {QVariant(QString("2048")), "2 KB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size.toString().toStdString());
        EXPECT_EQ(MonitorUtility::formatedFileSizeAsStringWithDecimalTruncated(c.size), c.text);
    }
}

TEST(MonitorUtilityTest, SystemVersionHasThreeNumbers)
{
    kwtest::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    // The value may be quoted or bare, and absent parts are filled with 0. Each part is read as a
    // number, so "22.04" loses its leading zero and becomes 22.4.0. Text without a VERSION_ID
    // gives 0.0.0, the same as a file that does not exist.
    const struct
    {
        const char *file;
        const char *version;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12.0.0"},
        {"VERSION_ID=22.04\n", "22.4.0"},
        {"ID=x\nVERSION_ID=\"3.19.1\"\n", "3.19.1"},
        {"ID=rolling\n", "0.0.0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath("os-release");
        ASSERT_TRUE(kwtest::writeFile(path, c.file));
        EXPECT_EQ(MonitorUtility::MacOSVersionWithBugfix(path), c.version);
    }
    EXPECT_EQ(MonitorUtility::MacOSVersionWithBugfix(dir.filePath("missing")), "0.0.0");
}
