#include "foundation/FileReader.h"
#include "KWTempDir.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/views/LogViewController.h"
#include "foundation/views/logNode.h"
#include "foundation/SVLocalizedString.h"

#include "KWTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTextBrowser>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

class RecordingOpener : public KVOpener
{
public:
    bool openURL(const QUrl &url) override { urls.append(url.toString()); return true; }
    bool openFile(const QString &path) override { files.append(path); return true; }
    bool launchApplication(const QString &) override { return false; }
    QStringList urls;
    QStringList files;
};

class LogViewControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SVConfigurationTable::reset();
        mRoot = mHome.path() + "/SessionLogs";
        QDir().mkpath(mRoot);
    }
    void TearDown() override { SVConfigurationTable::reset(); }

    QString log(const QString &relative, const QByteArray &text, const QDateTime &when = QDateTime::currentDateTime())
    {
        const QString path = mRoot + "/" + relative;
        EXPECT_TRUE(kwtest::writeFile(path, text));
        QFile file(path);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(when, QFileDevice::FileModificationTime);
        return path;
    }

    static QStringList names(logNode *node)
    {
        QStringList out;
        for (int i = 0; node && i < node->numberOfChildren(); ++i)
            out << node->childAtIndex(i)->relativePath();
        return out;
    }

    logNode *folder(LogViewController &view, const QString &name)
    {
        logNode *root = view.rootItem();
        for (int i = 0; root && i < root->numberOfChildren(); ++i)
            if (root->childAtIndex(i)->relativePath() == name)
                return root->childAtIndex(i);
        return nullptr;
    }

    kwtest::TempHome mHome;
    QString mRoot;
};

} // namespace

TEST_F(LogViewControllerTest, RootListsBackupThenRestoreThenOthersAndNoFilesOrHiddenEntries)
{
    for (const char *name : {"Zeta", "Rename", "Restore", "Delete", "Backup", ".hidden"})
        QDir().mkpath(mRoot + "/" + name);
    log("stray-file", "x");
    log("Backup/.partial", "x");
    log("Backup/01-01-2026-10-00-00", "one");

    LogViewController view(mRoot);
    view.DisplayLogsFrom(LogViewController::AllLogs);
    const QStringList top = names(view.rootItem());
    ASSERT_EQ(top.size(), 5);
    EXPECT_EQ(top.mid(0, 2), QStringList({"Backup", "Restore"}));
    EXPECT_TRUE(top.contains("Zeta") && top.contains("Delete") && top.contains("Rename"));
    EXPECT_EQ(names(folder(view, "Backup")), QStringList({"01-01-2026-10-00-00"}));
}

TEST_F(LogViewControllerTest, PeriodsKeepLogsFromTheirFirstMidnightNewestFirst)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime weekStart = LogViewController::periodStart(LogViewController::LastWeek, now);
    EXPECT_EQ(weekStart, QDateTime(now.date().addDays(-7), QTime(0, 0)));
    EXPECT_EQ(LogViewController::periodStart(LogViewController::LastTwoWeeks, now).date(), now.date().addDays(-14));
    EXPECT_EQ(LogViewController::periodStart(LogViewController::LastMonth, now).date(), now.date().addMonths(-1));
    EXPECT_FALSE(LogViewController::periodStart(LogViewController::AllLogs, now).isValid());

    log("Backup/at-midnight", "a", weekStart);
    log("Backup/second-before", "b", weekStart.addSecs(-1));
    log("Backup/today", "c", now.addSecs(-60));

    LogViewController view(mRoot);
    view.sortLogs(LogViewController::LastWeek);
    EXPECT_EQ(names(folder(view, "Backup")), QStringList({"today", "at-midnight"}));
    // The newest backup log is shown.
    EXPECT_EQ(view.shownLogPath(), mRoot + "/Backup/today");
    EXPECT_EQ(view.mTextView->toPlainText(), "c");

    // The choice is kept for the next visit.
    LogViewController again(mRoot);
    again.reloadLogViewOnTableViewSelectionChange();
    EXPECT_EQ(names(folder(again, "Backup")).size(), 2);
    again.sortLogs(LogViewController::AllLogs);
    EXPECT_EQ(names(folder(again, "Backup")), QStringList({"today", "at-midnight", "second-before"}));
}

TEST_F(LogViewControllerTest, LongLogsAreClippedOnACharacterBoundaryWithALinkToTheWholeLog)
{
    auto opener = std::make_shared<RecordingOpener>();
    KVWorkspaceExtensions::setOpener(opener);
    const QByteArray whole(LogViewController::kShownLogBytes, 'a');
    // 10239 ASCII bytes then a two-byte character straddling the limit.
    QByteArray straddling(LogViewController::kShownLogBytes - 1, 'b');
    straddling += "\xc3\xa9 tail";
    const QByteArray invalid = "bad \xff\xfe bytes";
    log("Backup/whole", whole, QDateTime::currentDateTime().addSecs(-30));
    log("Backup/clipped", straddling, QDateTime::currentDateTime().addSecs(-20));
    log("Backup/invalid", invalid, QDateTime::currentDateTime().addSecs(-10));

    LogViewController view(mRoot);
    view.resize(700, 400);
    view.DisplayLogsFrom(LogViewController::AllLogs);
    logNode *backup = folder(view, "Backup");
    ASSERT_EQ(names(backup), QStringList({"invalid", "clipped", "whole"}));

    // Not valid text: shown with replacement characters, never the last log's text.
    EXPECT_TRUE(view.mTextView->toPlainText().startsWith("bad "));
    EXPECT_TRUE(view.mTextView->toPlainText().contains(QChar(0xFFFD)));

    QModelIndex backupIndex = view.mOutlineView->model()->index(0, 0);
    view.mOutlineView->setCurrentIndex(view.mOutlineView->model()->index(2, 0, backupIndex));
    EXPECT_EQ(view.mTextView->toPlainText(), QString(whole));

    view.mOutlineView->setCurrentIndex(view.mOutlineView->model()->index(1, 0, backupIndex));
    const QString shown = view.mTextView->toPlainText();
    EXPECT_TRUE(shown.startsWith(QString(LogViewController::kShownLogBytes - 1, 'b') + "... "));
    EXPECT_FALSE(shown.contains(QChar(0xFFFD)));
    EXPECT_TRUE(shown.contains("[Log clipped]"));
    EXPECT_TRUE(shown.contains("View entire log"));

    const QString html = view.mTextView->toHtml();
    ASSERT_TRUE(html.contains("href=\"file://"));
    emit view.mTextView->anchorClicked(QUrl::fromLocalFile(mRoot + "/Backup/clipped"));
    EXPECT_EQ(opener->files, QStringList({mRoot + "/Backup/clipped"}));
    KVWorkspaceExtensions::setOpener(nullptr);
}

TEST_F(LogViewControllerTest, DeletingStaysInsideTheLogRootAndRemovesLinksAsLinks)
{
    kwtest::TempDir outside;
    const QString target = outside.path() + "/precious.txt";
    ASSERT_TRUE(kwtest::writeFile(target, "keep me"));
    QDir().mkpath(outside.path() + "/folder");
    ASSERT_TRUE(kwtest::writeFile(outside.path() + "/folder/inner.txt", "keep me too"));
    log("Restore/r1", "1");
    log("Restore/r2", "2");
    QDir().mkpath(mRoot + "/Backup");
    ASSERT_TRUE(QFile::link(target, mRoot + "/Backup/link-to-file"));
    ASSERT_TRUE(QFile::link(outside.path() + "/folder", mRoot + "/Backup/link-to-folder"));
    // An operation folder that is itself a link is never entered.
    ASSERT_TRUE(QFile::link(outside.path() + "/folder", mRoot + "/Delete"));

    LogViewController view(mRoot);
    view.DisplayLogsFrom(LogViewController::AllLogs);
    EXPECT_EQ(folder(view, "Delete"), nullptr);
    auto *model = view.mOutlineView->model();
    const QModelIndex backup = model->index(0, 0);
    ASSERT_EQ(model->rowCount(backup), 2);
    view.DeleteLog(backup);
    EXPECT_EQ(model->rowCount(backup), 0);
    EXPECT_TRUE(QFileInfo(mRoot + "/Backup").isDir());
    EXPECT_FALSE(QFileInfo(mRoot + "/Backup/link-to-file").isSymLink());
    EXPECT_FALSE(QFileInfo(mRoot + "/Backup/link-to-folder").isSymLink());
    EXPECT_EQ(kwtest::readFile(target), "keep me");
    EXPECT_EQ(kwtest::readFile(outside.path() + "/folder/inner.txt"), "keep me too");

    // A single log row goes, its neighbour stays.
    const QModelIndex restore = model->index(1, 0);
    ASSERT_EQ(model->rowCount(restore), 2);
    const QString first = view.nodeForIndex(model->index(0, 0, restore))->fullPath();
    view.DeleteLog(model->index(0, 0, restore));
    EXPECT_EQ(model->rowCount(restore), 1);
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_EQ(QDir(mRoot + "/Restore").entryList(QDir::Files).size(), 1);
}

TEST_F(LogViewControllerTest, OldFlatLogsMoveIntoTheirFoldersOnce)
{
    log("Backup-05-01-2026-10-00-00", "old backup");
    log("Restore_05-02-2026-11-00-00", "old restore");
    log("BackupOld", "not a log of the old layout");
    log("Backup-", "no time");
    LogViewController::MoveOldLogsAtPath(mRoot);
    for (const char *word : {"Backup", "Restore", "Delete", "Rename"})
        EXPECT_TRUE(QFileInfo(mRoot + "/" + word).isDir()) << word;
    EXPECT_EQ(kwtest::readFile(mRoot + "/Backup/05-01-2026-10-00-00"), "old backup");
    EXPECT_EQ(kwtest::readFile(mRoot + "/Restore/05-02-2026-11-00-00"), "old restore");
    EXPECT_TRUE(QFileInfo::exists(mRoot + "/BackupOld"));
    EXPECT_TRUE(QFileInfo::exists(mRoot + "/Backup-"));

    // Once the folder exists, nothing more moves.
    log("Backup-06-01-2026-10-00-00", "later");
    LogViewController::MoveOldLogsAtPath(mRoot);
    EXPECT_TRUE(QFileInfo::exists(mRoot + "/Backup-06-01-2026-10-00-00"));
}

TEST_F(LogViewControllerTest, BrowserScreenshot)
{
    const QDateTime now = QDateTime::currentDateTime();
    log("Backup/" + QString("12-18-2026-21-00-00"),
        "Backup started at 12-18-2026 21:00:00\nBacked up: /home/user/Documents/report.odt\n"
        "Backed up: /home/user/Pictures/beach.jpg\n\nFiles backed up: 2\nFiles in sync: 130\nFailed: 0\n",
        now.addSecs(-3600));
    log("Backup/" + QString("12-17-2026-21-00-00"), "Backup started\n", now.addDays(-1));
    log("Restore/" + QString("12-18-2026-22-10-05"), "Restore started\n", now.addSecs(-600));
    QDir().mkpath(mRoot + "/Delete");
    QDir().mkpath(mRoot + "/Rename");

    LogViewController view(mRoot);
    view.resize(760, 420);
    view.show();
    view.DisplayLogsFrom(LogViewController::AllLogs);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.mTextView->toPlainText().contains("Files in sync: 130"));
    EXPECT_EQ(view.mPopupButton->currentData().toInt(), int(LogViewController::AllLogs));
    EXPECT_FALSE(kwtest::saveScreenshot(&view, "LogBrowser").isEmpty());
}

TEST(FileReaderTest, ReadsLinesAcrossChunksAndTheLastLineWithoutDelimiter)
{
    kwtest::TempDir dir;
    const QString path = dir.path() + "/lines.txt";
    ASSERT_TRUE(kwtest::writeFile(path, "first line here\nsecond\r\n\nlast without end"));
    auto reader = FileReader::initWithFilePath(path);
    ASSERT_TRUE(reader);
    reader->setChunkSize(3);
    EXPECT_EQ(reader->readLine(), "first line here\n");
    EXPECT_EQ(reader->readTrimmedLine(), "second");
    EXPECT_EQ(reader->readLine(), "\n");
    EXPECT_EQ(reader->readLine(), "last without end");
    EXPECT_TRUE(reader->readLine().isNull());

    auto again = FileReader::initWithFilePath(path);
    again->setLineDelimiter("\r\n");
    QStringList lines;
    again->enumerateLinesUsingBlock([&](const QString &line, bool *stop) {
        lines << line;
        *stop = lines.size() == 1;
    });
    EXPECT_EQ(lines, QStringList({"first line here\nsecond\r\n"}));
    EXPECT_EQ(FileReader::initWithFilePath(dir.path() + "/missing"), nullptr);
    EXPECT_EQ(FileReader::rangeOfData_dd("abcabd", "abd"), 3);
    EXPECT_EQ(FileReader::rangeOfData_dd("abc", "x"), -1);
}
