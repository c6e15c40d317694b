// The status window, the session logs and the message entry point of a
// scheduled session.
#include "monitor/monitor/KavrinMonitorController.h"

#include "foundation/KVImages.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "foundation/views/LogViewController.h"
#include "monitor/monitor/DisplayController.h"
#include "monitor/scheduler/KavrinSchedulerController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString sessionLogsFolder()
{
    // Trailing slashes are cut so that the folder has one spelling: "/a/b//" becomes "/a/b", while
    // a lone "/" is kept.
    QString folder = KVSupportFileManager::standardizedPath(KavrinMonitorController::pathForApplicationFile(3));
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

} // namespace

void KavrinMonitorController::setDisplayController(DisplayController *display)
{
    // The old display is let go only while this controller is still its delegate, so a delegate
    // set by someone else survives. A null display is allowed and sends showStatusWindow() back to
    // the window callback.
    if (notificationDisplayController && notificationDisplayController->delegate() == this)
        notificationDisplayController->setDelegate(nullptr);
    notificationDisplayController = display;
    if (display)
        display->setDelegate(this);
    updateWindowItems();
}

void KavrinMonitorController::showStatusWindow()
{
    // Without a display controller the request goes to the callback, and if none is set nothing
    // happens.
    if (!notificationDisplayController) {
        if (mWindows.showStatusWindow)
            mWindows.showStatusWindow();
        return;
    }
    // The account's details come first, so the keys inserted below replace entries of the same
    // name. The schedule text is empty when nothing is scheduled.
    QVariantMap data = constructDetailsforDesktopNotificationWindowForUser(loggedInUserName());
    const auto next = mSchedulerController->nextScheduledItem(clock());
    // A running backup takes precedence over an archive problem. With neither, a StatusMessage
    // already among the details stays as it is.
    data.insert(QStringLiteral("NextScheduledItem"), next ? next->scheduleTimeString() : QString());
    // No transport tells of a session's start, so the scheduler's own view
    // of a running job counts as well.
    if (mIsOperationInProgress || mSchedulerController->isScheduleBackupInProgress())
        data.insert(QStringLiteral("StatusMessage"), SVLocalizedString(QStringLiteral("Scheduled backup is in progress")));
    else if (const QString problem = KavrinSchedulerController::archiveProblemText(); !problem.isEmpty())
        data.insert(QStringLiteral("StatusMessage"), problem);
    notificationDisplayController->displayDesktopNotfn(true, mIsBusinessUser, data);
}

// A message is a list with the payload first and its type second. The type is read through a
// string, so the number 4 and the text " 4 " both select case 4. A text that is no number would
// convert to 0, which is why the conversion flag is checked separately.
void KavrinMonitorController::didReceiveIPCMessage(const QVariantList &message)
{
    if (message.size() < 2)
        return;
    const QVariant payload = message.at(0);
    bool numeric = false;
    const int type = message.at(1).toString().trimmed().toInt(&numeric);
    if (!numeric)
        return;
    switch (type) {
    case 1: {
        const QVariantMap report = payload.toMap();
        // Kept for openLogfile(), and stored even when there is no display. A report without a
        // path, or a payload that is no dictionary, empties it, and openLogfile() then does
        // nothing.
        mSessionLogScheduledBackup = report.value(QStringLiteral("SessionLogPath")).toString();
        if (notificationDisplayController)
            notificationDisplayController->displayDesktopNotfn(
                false, report.value(QStringLiteral("AccountType")).toString() == QLatin1String("Business"), report);
        break;
    }
    case 2:
        mMenu->setToolTip(payload.toString());
        break;
    case 4:
        // The match is exact; any other payload leaves the flag alone. showStatusWindow() reads
        // the flag to announce a running backup.
        if (payload.toString() == QLatin1String("Start"))
            mIsOperationInProgress = true;
        else if (payload.toString() == QLatin1String("Terminate"))
            mIsOperationInProgress = false;
        break;
    default: // 0, 3, 5, 6 and any other type: nothing
        break;
    }
}

void KavrinMonitorController::openLogfile()
{
    // Empty until a type 1 message has brought a path. The scheduler's log viewer is the fallback
    // when the desktop cannot open the file.
    if (mSessionLogScheduledBackup.isEmpty())
        return;
    if (!KVWorkspaceExtensions::openFile(mSessionLogScheduledBackup))
        mSchedulerController->openLogViewerForFile(mSessionLogScheduledBackup);
}

// --- The monitor's own list of session logs ---------------------------------------

void KavrinMonitorController::buildSessionLogListWindow()
{
    // The window has no parent, and the model, table and buttons are its children, so they live
    // exactly as long as it does. The list is filled separately by reloadSessionLogs().
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("sessionLogWindow"));
    window->setWindowTitle(SVLocalizedString(QStringLiteral("Session Logs")));
    window->resize(560, 340);
    mSessionLogModel = new QStandardItemModel(0, 2, window);
    mSessionLogModel->setHorizontalHeaderLabels(
        {SVLocalizedString(QStringLiteral("Operation")), SVLocalizedString(QStringLiteral("Started"))});
    mSessionLogTableView = new QTableView(window);
    mSessionLogTableView->setObjectName(QStringLiteral("sessionLogTableView"));
    mSessionLogTableView->setAccessibleName(QStringLiteral("Session logs"));
    mSessionLogTableView->setModel(mSessionLogModel);
    mSessionLogTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    mSessionLogTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mSessionLogTableView->horizontalHeader()->setStretchLastSection(true);
    mSessionLogTableView->verticalHeader()->hide();
    mSessionLogTableView->setColumnWidth(0, 200);
    auto *open = new QPushButton(SVLocalizedString(QStringLiteral("Open")), window);
    open->setObjectName(QStringLiteral("openSelectedSessionLogs"));
    auto *remove = new QPushButton(SVLocalizedString(QStringLiteral("Delete")), window);
    remove->setObjectName(QStringLiteral("deleteSelectedSessionLogs"));
    // Turns the selection into ascending row numbers, as Qt promises no order for selectedRows().
    // The numbers serve directly as indexes into mSessionLogArray, which holds because the model
    // is filled in array order and the table does not sort; enabling sorting would make the
    // buttons act on the wrong logs.
    const auto selected = [this] {
        QList<int> rows;
        for (const QModelIndex &index : mSessionLogTableView->selectionModel()->selectedRows())
            rows.append(index.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    connect(open, &QPushButton::clicked, this, [this, selected] { openSelectedSessionLogs(selected()); });
    connect(remove, &QPushButton::clicked, this, [this, selected] { deleteSelectedSessionLogs(selected()); });
    connect(mSessionLogTableView, &QTableView::doubleClicked, this,
            [this](const QModelIndex &index) { openSelectedSessionLogs({index.row()}); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(remove);
    buttons->addWidget(open);
    auto *layout = new QVBoxLayout(window);
    layout->addWidget(mSessionLogTableView, 1);
    layout->addLayout(buttons);
    mSessionLogListWindow = window;
}

void KavrinMonitorController::fillSessionLogListModel()
{
    // Only the rows are removed; clear() would drop the column headers as well. Row n of the model
    // must stay entry n of mSessionLogArray.
    mSessionLogModel->removeRows(0, mSessionLogModel->rowCount());
    for (const SessionLogRow &row : mSessionLogArray) {
        auto *description = new QStandardItem(row.description);
        description->setToolTip(row.filePath);
        mSessionLogModel->appendRow({description, new QStandardItem(QLocale().toString(row.startTime, QLocale::ShortFormat))});
    }
}

void KavrinMonitorController::reloadSessionLogs()
{
    // The array is rebuilt from the folder in any case, while the model exists only once the list
    // window has been built.
    mSessionLogArray.clear();
    for (const DisplayController::SessionLogRow &row : DisplayController::sessionLogRows(sessionLogsFolder()))
        mSessionLogArray.append({row.filePath, row.description, row.startTime});
    if (mSessionLogModel)
        fillSessionLogListModel();
}

void KavrinMonitorController::viewLog()
{
    // The order matters: the window brings the model that the reload fills, and refilling removes
    // the old rows together with their selection, so the first row can be selected only
    // afterwards.
    if (!mSessionLogListWindow)
        buildSessionLogListWindow();
    reloadSessionLogs();
    if (!mSessionLogArray.isEmpty())
        mSessionLogTableView->selectRow(0);
    mSessionLogListWindow->show();
    mSessionLogListWindow->raise();
    mSessionLogListWindow->activateWindow();
}

void KavrinMonitorController::deleteSelectedSessionLogs(const QList<int> &rows)
{
    // Works in two passes: files are removed first, and only rows whose file really went are
    // dropped from the array, so a log that could not be deleted stays listed. The model is then
    // refilled from the array without reading the folder again.
    const QString folder = sessionLogsFolder();
    QList<int> removed;
    for (int row : rows)
        if (row >= 0 && row < mSessionLogArray.size() && DisplayController::removeSessionLog(folder, mSessionLogArray[row].filePath))
            removed.append(row);
    // Highest row first, so the remaining indexes stay valid. For rows 1 and 3, removing 1 first
    // would shift the other entry to 2, and removeAt(3) would hit its neighbour.
    std::sort(removed.begin(), removed.end(), std::greater<int>());
    for (int row : removed)
        mSessionLogArray.removeAt(row);
    if (mSessionLogModel)
        fillSessionLogListModel();
}

void KavrinMonitorController::openSelectedSessionLogs(const QList<int> &rows)
{
    for (int row : rows) {
        // Rows outside the array are skipped and the others still open, each falling back to the
        // scheduler's viewer by itself.
        if (row < 0 || row >= mSessionLogArray.size())
            continue;
        const QString path = mSessionLogArray[row].filePath;
        if (!KVWorkspaceExtensions::openFile(path))
            mSchedulerController->openLogViewerForFile(path);
    }
}

// --- The session-log browser -----------------------------------------------------

void KavrinMonitorController::addLogViewToWindow()
{
    // The window is made once, but the log view and its layout are made on each call. Call this
    // only while mLogViewController is null, as viewSessionLog() does, because mSessionView can
    // hold just one layout.
    if (!mSessionLogWindow) {
        auto *window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(QStringLiteral("mSessionLogWindow"));
        window->setWindowTitle(SVLocalizedString(QStringLiteral("Session Logs")));
        window->resize(760, 480);
        KVImages::setWindowPattern(window);
        mSessionView = new QWidget(window);
        mSessionView->setObjectName(QStringLiteral("mSessionView"));
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(mSessionView);
        mSessionLogWindow = window;
    }
    mLogViewController = new LogViewController(sessionLogsFolder(), mSessionView);
    mLogViewController->setObjectName(QStringLiteral("mLogViewController"));
    auto *inner = new QVBoxLayout(mSessionView);
    inner->setContentsMargins(8, 8, 8, 8);
    inner->addWidget(mLogViewController);
    mLogViewController->initializers();
    mLogViewController->reloadLogViewOnTableViewSelectionChange();
}

void KavrinMonitorController::viewSessionLog()
{
    // An existing view is refreshed and reused; the first call builds both the view and its
    // window, so the window exists by the time it is shown.
    if (mLogViewController)
        mLogViewController->reloadLogViewOnTableViewSelectionChange();
    else
        addLogViewToWindow();
    mSessionLogWindow->show();
    mSessionLogWindow->raise();
    mSessionLogWindow->activateWindow();
}

void KavrinMonitorController::closeSeesionLog()
{
    // Hidden, not destroyed, so the next viewSessionLog() finds the same view.
    if (mSessionLogWindow)
        mSessionLogWindow->hide();
}
