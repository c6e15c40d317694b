#pragma once

#include "monitor/monitor/DisplayWindowDelegate.h"
#include "monitor/scheduler/KavrinLogViewerWindow.h"

#include <QDateTime>
#include <QObject>
#include <QPlainTextEdit>
#include <QRect>
#include <QVariantMap>

#include <memory>

class DisplayControllerDelegate;
class DisplayWindow;
class KVLevelIndicator;
class QFrame;
class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;
class QTimer;
class QWidget;

// The monitor's status window (account, storage, next backup, last
// session's counts), its list of session logs with open and delete, a log
// viewer, and the notification window.
class DisplayController : public QObject, public DisplayWindowDelegate
{
    Q_OBJECT

public:
    // One row of the session-log list.
    struct SessionLogRow
    {
        QString filePath;
        QString description;
        QDateTime startTime;
    };

    // logsFolder: the session-log folder; empty takes the configured one.
    explicit DisplayController(const QString &logsFolder = QString(), QObject *parent = nullptr);
    ~DisplayController() override;

    void setDelegate(DisplayControllerDelegate *delegate) { mDelegate = delegate; }
    DisplayControllerDelegate *delegate() const { return mDelegate; }

    // Fills and shows the status window. fromUser: asked for from the menu
    // (no last-session section); business: a business account (no upgrade).
    void displayDesktopNotfn(bool fromUser, bool business, const QVariantMap &data);
    void closeWindow();
    // Display lines of a message: each non-empty line one per 70 characters
    // begun, each empty line one.
    static int calculateTotalLinesFromText(const QString &text);
    void resizeWindowFromTextLength(int lines);

    // The session-log list (didClickViewLogs shows it).
    void reloadSessionLogs();
    const QList<SessionLogRow> &sessionLogArray() const { return mSessionLogArray; }
    // Rows are given by their index in sessionLogArray; a row whose file
    // could not be removed stays. Only files inside the log folder are
    // removed, links as links.
    void deleteSelectedSessionLogs(const QList<int> &rows);
    void openSelectedSessionLogs(const QList<int> &rows);
    void openLogViewerForFile(const QString &path);
    QList<int> selectedRows() const;
    // The rows of a session-log folder in folder order: flat logs named
    // "<description> <time>" and the logs of its operation folders.
    static QList<SessionLogRow> sessionLogRows(const QString &folder);
    // Removes one log file inside the folder (a link as a link); false for
    // anything outside it, a folder, or a failed removal.
    static bool removeSessionLog(const QString &folder, const QString &path);

    // The notification window: "Title", "Message", "Subtitle1" to
    // "Subtitle3", "UsedQuota"; closed after "NotificationWindowClose" (120 s).
    void displayMessage(const QVariantMap &data);
    void close();
    DisplayWindow *displayWindow() const { return mDisplayWindow.get(); }

    // DisplayWindowDelegate
    void didClickViewLogs() override;
    void upgradeAccount() override;

    QWidget *desktopNotificationWin = nullptr;
    QLabel *usernameLabel = nullptr;
    QLabel *mQuotaLabel = nullptr;
    QLabel *mQuotaPercentLabel = nullptr;
    QLabel *mNextJobLabel = nullptr;
    KVLevelIndicator *quotaInd = nullptr;
    QWidget *upgradeView = nullptr;
    QFrame *secondLine = nullptr;
    QWidget *backupStatusView = nullptr;
    QLabel *totalFileCountNumberLabel = nullptr;
    QLabel *SyncFileCountNumberLabel = nullptr;
    QLabel *FailureFileCountLabel = nullptr;
    QLabel *FailureFileCountNumberLabel = nullptr;
    QLabel *SuccessFileCountNumberLabel = nullptr;

    QWidget *sessionLogWindow = nullptr;
    QTableView *sessionLogTableView = nullptr;
    KavrinLogViewerWindow *logViewerWindow = nullptr;
    QPlainTextEdit *logViewer = nullptr;

private:
    void buildStatusWindow();
    void buildSessionLogWindow();
    void fillSessionLogModel();
    void placeStatusWindow();
    void layoutStatusWindow();

    QString mLogsFolder;
    DisplayControllerDelegate *mDelegate = nullptr;
    QList<SessionLogRow> mSessionLogArray;
    QStandardItemModel *mSessionLogModel = nullptr;
    std::unique_ptr<DisplayWindow> mDisplayWindow;
    QTimer *mDisplayWindowTimer = nullptr;
    bool mFirstTimeDisplay = true;
    bool mShowBackupStatus = true;
    bool mShowUpgrade = true;
    int mExtraTextHeight = 0;
    QRect mMainWindowFrame;
    QRect mMainLabelFrame;
};
