#pragma once

#include <QDateTime>
#include <QWidget>

#include <memory>
#include <vector>

class logNode;
class QComboBox;
class QModelIndex;
class QPushButton;
class QSplitter;
class QTextBrowser;
class QTreeView;
class QUrl;

// The session-log browser: operation folders and their logs on the left
// (newest first, limited to a period), the chosen log on the right, with
// open and delete. Used by the main application's log tab and by the
// monitor's session-log window alike.
class LogViewController : public QWidget
{
    Q_OBJECT

public:
    // Period tags of the pop-up, kept in the user default "logsFrom".
    enum PeriodTag { LastWeek = 0, LastMonth = 1, AllLogs = 2, LastTwoWeeks = 3 };
    // Logs up to this size are shown whole; longer ones are clipped.
    static constexpr qint64 kShownLogBytes = 10240;

    // rootPath: the session-log root; empty takes the configured one.
    explicit LogViewController(const QString &rootPath = QString(), QWidget *parent = nullptr);
    ~LogViewController() override;

    QString rootPath() const { return mRootPath; }

    // Moves flat logs of an older layout ("Backup-<time>") into their
    // operation folders, once, and makes sure the four folders exist.
    static void MoveOldLogsAtPath(const QString &rootPath);
    // Selects the period item of the stored "logsFrom".
    void initializers();
    // Rebuilds the tree for the stored period and shows the newest log.
    void reloadLogViewOnTableViewSelectionChange();
    // The period pop-up's action: stores the chosen tag and shows its logs.
    void sortLogs(int tag);
    void DisplayLogsFrom(int tag);
    // Removes the clicked row's log, or every log of the clicked folder
    // (the folder stays). Only ever inside the session-log root; a link is
    // removed as a link.
    void DeleteLog(const QModelIndex &index);
    // Opens the selected log in the user's editor.
    void OpenLoagInDefaultApp();
    void expandeNode(const QModelIndex &index);

    // Whole calendar days from first's day to second's (negative when
    // second lies earlier).
    static int daysBetweenDate(const QDateTime &first, const QDateTime &second);
    // The first moment of the period of a tag; invalid for "all".
    static QDateTime periodStart(int tag, const QDateTime &now = QDateTime::currentDateTime());

    // The log shown on the right (empty when none).
    QString shownLogPath() const { return mShownPath; }
    logNode *rootItem() const { return mRootItem.get(); }
    logNode *nodeForIndex(const QModelIndex &index) const;

    QTreeView *const mOutlineView;
    QSplitter *const mSplitView;
    QTextBrowser *const mTextView;
    QPushButton *const mOpenButton;
    QPushButton *const mDeleteButton;
    QComboBox *const mPopupButton;

private:
    class Model;

    void rebuild(const QDateTime &start);
    void showPeriodItem(int tag);
    void fetchchildrenForItem(logNode *node);
    std::vector<std::unique_ptr<logNode>> readFolder(logNode *node) const;
    void ReloadTextView();
    void loadTextViewWithFilePath(const QString &path);
    void selectionChanged();
    void linkClicked(const QUrl &url);
    void showContextMenu(const QPoint &at);
    bool removeInsideRoot(const QString &path) const;

    QString mRootPath;
    std::unique_ptr<logNode> mRootItem;
    Model *mModel = nullptr;
    QDateTime mSortDate;
    int mNumberOfDays = 0;
    QString mShownPath;
};
