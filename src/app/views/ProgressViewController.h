#pragma once

#include "foundation/KavrinDBManagerProtocol.h"

#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QToolButton;
class ProgressViewDelegateProtocol;
class SVBackupProgressLogger;

// The panel that stands in place of a tab's list while an operation runs:
// status line, current file, elapsed and estimated time, speed, percentage
// text and bar, and the pause/resume, stop and hide buttons. Built in code;
// its parts are public and carry their names as object names. The panel
// keeps no operation state except whether its pause button shows "resume";
// a new operation does not reset that. Main thread only.
class ProgressViewController : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressViewController(QWidget *parent = nullptr);

    // Not owned; must outlive the panel or be cleared.
    void setDelegate(ProgressViewDelegateProtocol *delegate) { mDelegateObject = delegate; }
    ProgressViewDelegateProtocol *delegate() const { return mDelegateObject; }

    // Empties speed, times, file line and percentage, shows "Preparing file
    // list..." and hides the pause and stop buttons.
    void onOperationStart();
    void setProgressStatus(const QString &text);
    void setFilePath(const QString &text);
    void setSpeedtext(const QString &text);
    void setEstimatedTime(const QString &text);
    void setElapsedTime(const QString &text);
    // The text holds a number: shown as "<text> %", the bar set to its value
    // (a text that is no number leaves the bar empty).
    void setPercentage(const QString &text);
    void setHiddenPauseButton(bool hidden);
    void setHiddenPauseAndStopButton(bool hidden);
    // Whether the pause button shows "resume" (the operation is paused).
    bool isPaused() const { return mPaused; }
    void refreshView();
    // What one progress record of an operation told, once the panel showed
    // it: the tab that runs the operation passes it on to its mini box, its
    // file count and its session logs.
    struct OperationProgress
    {
        bool hasPercentage = false;
        QString percentage;
        bool hasFile = false;
        int totalFileCount = 0;
        QString fileName;
        QString transferMode;
        QString fileSize;
        // The file's transfer is done (a file counts only then).
        bool fileDone = false;
        // What the backup read of a done file, where the record says it (the
        // catalogue then need not look at the file again).
        std::optional<KVBackedUpStat> backedUp;
        // "<percentage> %", the mini box's text.
        QString miniPercentage() const { return percentage + QStringLiteral(" %"); }
        // The session-log line of a done file: " <mode> File: <name> File size: <size>".
        QString doneLine() const;
    };
    // Shows what an operation's progress dictionary holds (percentage,
    // estimated time, the file line with its transfer mode — none for a file
    // found in sync — and size, speed) under the status text, and says what
    // it held. An empty record only shows the stop button.
    OperationProgress showOperationProgress(const QVariantMap &progress, const QString &status);
    // What the record holds, with no panel to show it on.
    static OperationProgress readOperationProgress(const QVariantMap &progress);
    // The panel's showOperationProgress, or the plain reading without one.
    static OperationProgress showOperationProgress(ProgressViewController *panel, const QVariantMap &progress,
                                                   const QString &status);
    // A done file's line, written where a tab's operation logs it: the
    // interactive session log, the operation's session file (when the tab
    // has a logger and a file) and the online operation log. Records of a
    // file not done yet write nothing.
    static void logDoneFile(const OperationProgress &read, SVBackupProgressLogger *sessionLogger,
                            const QString &sessionFilePath);
    // The count lines that close an operation's session log, in order:
    // considered, in sync, done now. kind is "backup" or "restore".
    static QStringList countLines(const QString &kind, int considered, int inSync, int doneNow);

    // Button actions.
    void toggle();
    void stop();
    void pause();
    void autoPause();

    QLabel *const mProceesStatus;
    QLabel *const mFilePath;
    QLabel *const mElapsedTime;
    QLabel *const mEstimatedTime;
    QLabel *const mProgressText;
    QLabel *const mPercentageText;
    QToolButton *const mPauseButton;
    QToolButton *const mStopButton;
    QToolButton *const mAutoPauseButton;
    QLabel *const mSpeedText;
    QProgressBar *const mLevelIndicator;
    QToolButton *const mHideButton;

private:
    void showPauseImage(bool paused);

    ProgressViewDelegateProtocol *mDelegateObject = nullptr;
    bool mPaused = false;
};
