#include "SchedulingDaemon.h"

#include "KWTestSupport.h"

#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "monitor/scheduler/KavrinSchedulerDaemonFiles.h"
#include "platform/KVPlist.h"
#include "platform/KVVolumes.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using Files = KavrinSchedulerDaemonFiles;

namespace {

KavrinScheduleItem job(const QString &user, int frequency, const QDateTime &when)
{
    KavrinScheduleItem item;
    item.username = item.kavrinUserName = user;
    item.frequency = frequency;
    item.scheduleTime = QDateTime::fromSecsSinceEpoch(when.toSecsSinceEpoch()).toLocalTime();
    item.destination = "MyKavrin";
    return item;
}

QString findFile(const QString &root, const QString &name)
{
    QDirIterator it(root, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

QString userFile(const char *key, const QString &user)
{
    return KVSupportFileManager::standardizedPath(SVLocalizedString(key).replace("%@", user));
}

} // namespace

TEST(SchedulingDaemon, RunsTheImmediateJobOfTheCommandFileAndWritesItsStatus)
{
    const struct
    {
        const char *name;
        bool driveAttached;
        int status;
    } cases[] = {{"drive attached", true, KavrinScheduleItem::Completed},
                 {"no drive", false, KavrinScheduleItem::Canceled}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kwtest::TempHome home;
        SVConfigurationTable::setTablePath(kwtest::shareDir() + "/monitor/Localizable.plist");
        QTemporaryDir drive;
        if (c.driveAttached) {
            ASSERT_TRUE(KVVolumes::attachFolder("Backup Drive", drive.path()));
        }
        const QString docs = home.path() + "/docs";
        ASSERT_TRUE(kwtest::writeFile(docs + "/report.txt", "quarterly figures\n"));
        const QString set = home.path() + "/Backupset.plist";
        ASSERT_TRUE(KVPlist::write(set, QVariantList{docs}));
        ASSERT_TRUE(kwtest::writeFile(userFile("DestinationDrivePath", "alice"), "Backup Drive"));

        const QDateTime now = QDateTime::currentDateTime();
        KavrinScheduleItem immediate = job("alice", KavrinScheduleItem::Immediate, now.addSecs(-1));
        immediate.processReferenceFile = set;
        const KavrinScheduleItem later = job("bob", KavrinScheduleItem::Daily, now.addSecs(3600));
        ASSERT_TRUE(KavrinScheduleArchive::write(KavrinScheduleArchive::path(), {immediate, later}));
        ASSERT_TRUE(Files::queueImmediateJob());

        const kwtest::ProgramRun run = kwtest::runProgram(kwtest::binDir() + "/kw-scheduling-daemon", {"--once"});
        ASSERT_EQ(run.status, 0) << run.err.constData();

        QList<KavrinScheduleItem> items;
        ASSERT_EQ(KavrinScheduleArchive::read(KavrinScheduleArchive::path(), &items),
                  KavrinScheduleArchive::ReadResult::Ok);
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0].status, c.status);
        EXPECT_TRUE(items[1] == later);
        EXPECT_EQ(Files::readSchedulerState(), QString("0"));
        EXPECT_EQ(Files::runningUser("Schedule"), QString());
        const QVariantMap failures = KVPlist::read(userFile("BackupFailCountFilePath", "alice")).toMap();
        if (c.driveAttached) {
            const QString copy = findFile(drive.path() + "/KavrinWanderly/alice/MyKavrin", "report.txt");
            ASSERT_FALSE(copy.isEmpty());
            EXPECT_EQ(kwtest::readFile(copy), "quarterly figures\n");
            EXPECT_TRUE(failures.isEmpty());
        } else {
            EXPECT_TRUE(failures.value("ViewScheduleDetails").toBool());
        }
        SVConfigurationTable::setTablePath(QString());
    }
}

TEST(SchedulingDaemon, RecurringJobsMoveToTheirNextStartAfterARun)
{
    const QTimeZone utc = QTimeZone::utc();
    auto at = [&](int month, int day, int hour) { return QDateTime(QDate(2026, month, day), QTime(hour, 0), utc); };
    const struct
    {
        int frequency;
        QList<int> days;
        QDateTime start;
        QDateTime now;
        QDateTime next;
    } cases[] = {
        {KavrinScheduleItem::Hourly, {}, at(3, 16, 10), at(3, 16, 10).addSecs(600), at(3, 16, 11)},
        {KavrinScheduleItem::Daily, {}, at(3, 16, 10), at(3, 16, 11), at(3, 17, 10)},
        {KavrinScheduleItem::Weekdays, {}, at(3, 20, 9), at(3, 20, 10), at(3, 23, 9)},      // Friday to Monday
        {KavrinScheduleItem::ChosenWeekdays, {0, 3}, at(3, 18, 9), at(3, 18, 10), at(3, 22, 9)},
        {KavrinScheduleItem::Monthly, {}, at(1, 31, 9), at(1, 31, 10), at(2, 28, 9)},
        {KavrinScheduleItem::Daily, {}, at(3, 10, 10), at(3, 16, 11), at(3, 17, 10)},      // missed days skipped
    };
    for (const auto &c : cases) {
        KavrinScheduleItem item;
        item.frequency = c.frequency;
        item.selectedDaysForSchedule = c.days;
        item.scheduleTime = c.start;
        EXPECT_EQ(SchedulingDaemon::nextStartAfterRun(item, c.now), c.next) << c.frequency;
    }
}
