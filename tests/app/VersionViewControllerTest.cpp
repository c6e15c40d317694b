/*
 * Drives the version list widget without an application around it: a stub tab answers the widget's
 * requests and receives the restore's messages. The first test fills the list, reads cells back as
 * text, then closes it; the second selects a row and follows a restore from the widget through the
 * tab's controller to an end message. The tab must be set as delegate before either action, since
 * closing, the controller and the destination folder all come from it.
 */
#include "app/views/VersionViewController.h"
#include "app/views/VersionViewControllerDelegate.h"
#include "catalogue/ODXVersionRestoreController.h"
#include "catalogue/VersionRestoreProtocol.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVTiming.h"

#include "KWTestSupport.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// One object plays both roles: owner of the list and listener of the restore. Handing out itself
// as the restore delegate lets a test see in one place what was asked for and what came of it.
class Tab : public VersionViewControllerDelegate, public VersionRestoreProtocol
{
public:
    void removeVersionView() override { ++removals; }
    ODXVersionRestoreController *versionRestoreController() override { return &controller; }
    QString restoreDestination() override { return destination; }
    VersionRestoreProtocol *versionRestoreDelegate() override { return this; }

    void willStartVersionRestoreforPath(const QString &path, qint64 version, const QString &into) override
    {
        started << QString("%1 %2 %3").arg(path).arg(version).arg(into);
    }
    // Finish, failure and cancel set the same flag, so ended means the restore is over, not that
    // it succeeded.
    void didFinishVersionRestoreforPath(const QString &, qint64, const QString &) override { ended = true; }
    void operationDidFailWithError(const QString &, ODXVersionRestoreController *) override { ended = true; }
    void versionRestoreDidCancel(ODXVersionRestoreController *) override { ended = true; }

    ODXVersionRestoreController controller;
    QString destination;
    QStringList started;
    int removals = 0;
    bool ended = false;
};

std::vector<FileSystemNode> versions()
{
    // The middle row carries a version text that is no number, which the restore test selects.
    std::vector<FileSystemNode> rows = {{"/home/ann/report.txt", "12 B", "12/01/2026 10:00:00", true, "1"},
                                        {"/home/ann/report.txt", "14 B", "12/02/2026 10:00:00", true, "abc"},
                                        {"/home/ann/report.txt", "16 B", "12/03/2026 10:00:00", true, "3"}};
    // The byte count is the text before the first space, so "12 B" gives 12.
    for (auto &row : rows)
        row.setSizeInBytes(qlonglong(row.fileSize().section(' ', 0, 0).toLongLong()));
    return rows;
}

} // namespace

TEST(VersionViewControllerTest, ListsVersionsByColumnAndClosesThroughItsTab)
{
    VersionViewController list;
    Tab tab;
    list.setDelegate(&tab);
    list.setFileLabel("report.txt");
    list.setVersionsArray(versions());
    EXPECT_EQ(list.mVersionTableView->model()->rowCount(), 3);
    EXPECT_EQ(list.objectValue("versions", 2), "3");
    EXPECT_EQ(list.objectValue("size", 0), "12 B");
    EXPECT_EQ(list.objectValue("mod", 1), "12/02/2026 10:00:00");
    // An unknown column and a row past the end both give an empty text; with three rows the last
    // valid index is 2.
    EXPECT_EQ(list.objectValue("other", 0), "");
    EXPECT_EQ(list.objectValue("versions", 3), "");

    list.setHiddenVersionHistoryProgress(false);
    list.resize(420, 220);
    list.show();
    // A child widget counts as visible only while its window is shown, so the indicator can't be
    // checked before this point.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    EXPECT_TRUE(list.mProgressIndicator->isVisible());
    list.setHiddenVersionHistoryProgress(true);
    EXPECT_FALSE(list.mProgressIndicator->isVisible());

    // Restoring with nothing chosen does nothing; the list stays.
    list.performVersionRestore();
    EXPECT_EQ(tab.removals, 0);
    EXPECT_TRUE(tab.started.isEmpty());
    QTest::mouseClick(list.mCloseButton, Qt::LeftButton);
    EXPECT_EQ(tab.removals, 1);
    list.removeAllVersionsArray();
    EXPECT_EQ(list.mVersionTableView->model()->rowCount(), 0);
}

TEST(VersionViewControllerTest, RestoresTheChosenVersionIntoTheTabsFolderOfThatMoment)
{
    kwtest::TempHome home;
    SVConfigurationTable::reset();
    KVTiming::set("RunnerPoll", 0.02);
    VersionViewController list;
    Tab tab;
    // This first folder must differ from the later one, or the test could not tell when the
    // destination is read.
    tab.destination = home.path() + "/first";
    list.setDelegate(&tab);
    list.setVersionFilepath("/home/ann/report.txt");
    list.setVersionsArray(versions());
    // The tab's folder changes after the list was filled.
    tab.destination = home.path() + "/Restored here";
    list.mVersionTableView->selectRow(1);
    list.performVersionRestore();
    EXPECT_EQ(tab.removals, 1);
    // A version text that is no number gives the id 0.
    ASSERT_EQ(tab.started.size(), 1);
    EXPECT_EQ(tab.started[0], "/home/ann/report.txt 0 " + home.path() + "/Restored here");
    // The restore ends asynchronously; waiting here keeps the list, the tab and its controller
    // alive until its end message has come.
    ASSERT_TRUE(kwtest::waitUntil([&] { return tab.ended; }));
    QCoreApplication::processEvents();
    KVTiming::clear();
    SVConfigurationTable::reset();
}
