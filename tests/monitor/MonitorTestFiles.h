/*
 * Gives the monitor's tests a temporary home, canned answers for message panes and short helpers
 * that write and read the plists and the schedule archive. SetUp points the configuration table at
 * the monitor's own plist, and the helpers look their paths up there by key, so they belong
 * between SetUp and TearDown. The answer hook and the table path are set through static calls and
 * outlive a single object, so TearDown has to put them back.
 */
#pragma once

#include "KWTestSupport.h"

#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "monitor/scheduler/KavrinScheduleItem.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QStringList>
#include <gtest/gtest.h>

// A home of its own for one case of a table; the configuration table's
// paths follow it there and back.
struct CaseHome
{
    // The member home is built before this body runs, so the reset happens with the new home
    // already in place.
    CaseHome() { SVConfigurationTable::reset(); }
    // This body runs before home is destroyed, so the reset comes first.
    ~CaseHome() { SVConfigurationTable::reset(); }
    QString path() const { return home.path(); }
    kwtest::TempHome home;
};

// Every message pane is answered with `answer` and its text recorded.
struct PaneAnswers
{
    explicit PaneAnswers(int answer = 1) : mAnswer(answer)
    {
        // The hook captures this, so the object must stay where it is while the hook is set. It
        // replaces a hook set earlier, and the destructor clears it without bringing the earlier
        // one back.
        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) -> std::optional<int> {
            messages << pane.mMessageString->text();
            return mAnswer;
        });
    }
    ~PaneAnswers() { AlertPaneWindowController::setAnswerHook(nullptr); }
    void answerWith(int answer) { mAnswer = answer; }
    QStringList messages;
    int mAnswer;
};

// The files the monitor reads and the daemon writes, for the monitor's
// tests: each test has its own home and the monitor's table.
class MonitorFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SVConfigurationTable::setTablePath(kwtest::shareDir() + "/monitor/Localizable.plist");
        // mPaneAnswer is read anew at each pane, so a test may change the answer midway.
        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) -> std::optional<int> {
            mPaneTexts << pane.mMessageString->text();
            return mPaneAnswer;
        });
    }
    void TearDown() override
    {
        // The hook holds a pointer to this fixture and must be gone before the fixture is
        // destroyed.
        AlertPaneWindowController::setAnswerHook(nullptr);
        KVTiming::clear();
        SVConfigurationTable::setTablePath(QString());
    }

    static QString userFile(const char *key, const QString &user)
    {
        // The user is put in before the path is standardized: with user ann, a table value
        // "/x/%@/y" becomes "/x/ann/y".
        return KVSupportFileManager::standardizedPath(SVLocalizedString(key).replace("%@", user));
    }
    static QString file(const char *key) { return KVSupportFileManager::standardizedPath(SVLocalizedString(key)); }

    // Writes the plist, making its folder first.
    static bool writePlist(const QString &path, const QVariant &value)
    {
        // mkpath also succeeds when the folder already exists; if it fails, nothing is written.
        return QDir().mkpath(QFileInfo(path).absolutePath()) && KVPlist::write(path, value);
    }
    static void login(const QString &user)
    {
        // A failed ASSERT_TRUE leaves only this helper. The calling test is marked as failed but
        // goes on.
        ASSERT_TRUE(writePlist(file("LastUserLoginDetailsFilePath"),
                                   QVariantMap{{"KavrinUsername", user}, {"Username", user}, {"Password", "x"},
                                               {"serverName", "127.0.0.1"}}));
    }
    static void quota(const QString &user, const QVariant &totalMB, const QVariant &usedMB)
    {
        QVariantMap details;
        // An invalid QVariant leaves its key out, which gives a details file that lacks that
        // figure.
        if (totalMB.isValid())
            details.insert("TOTALQUOTASIZE", totalMB);
        if (usedMB.isValid())
            details.insert("USEDQUOTASIZE", usedMB);
        ASSERT_TRUE(writePlist(userFile("UserDetailsPath", user), details));
    }
    static KavrinScheduleItem job(const QString &user, int frequency, int status, const QDateTime &when)
    {
        KavrinScheduleItem item;
        item.username = item.kavrinUserName = user;
        item.frequency = frequency;
        item.status = status;
        // Going through whole seconds drops the milliseconds: 12:00:00.750 becomes 12:00:00.
        item.scheduleTime = QDateTime::fromSecsSinceEpoch(when.toSecsSinceEpoch()).toLocalTime();
        item.destination = "MyKavrin";
        return item;
    }
    static void archive(const QList<KavrinScheduleItem> &items)
    {
        ASSERT_TRUE(KavrinScheduleArchive::write(KavrinScheduleArchive::path(), items));
    }
    static QList<KavrinScheduleItem> archived()
    {
        QList<KavrinScheduleItem> items;
        KavrinScheduleArchive::read(KavrinScheduleArchive::path(), &items);
        return items;
    }
    // A backup set of one folder for the user.
    void backupSet(const QString &user, const QStringList &paths)
    {
        // Each path becomes one string of the list, and an empty list writes a set without
        // entries.
        QVariantList set;
        for (const QString &p : paths)
            set << p;
        ASSERT_TRUE(writePlist(userFile("BackupsetPath", user), set));
    }

    kwtest::TempHome mHome;
    QStringList mPaneTexts;
    std::optional<int> mPaneAnswer = 1;
};
