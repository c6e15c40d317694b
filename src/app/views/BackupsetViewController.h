#pragma once

#include "catalogue/FileSystemNode.h"
#include "foundation/views/DraggableTableViewDelegate.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class DraggableTableView;
class FileSystemController;
class KVListTableModel;
class QLabel;
class QPushButton;
class QTimer;

// The saved backup set as a list with sizes and dates, inside the backup
// tab. Rows leave the set with Delete or the remove buttons; the exclusions
// button opens the monitor's exclusions pane. The list is rebuilt from the
// backup-set file and its size file, on a timer while sizes are computed.
class BackupsetViewController : public QWidget, public DraggableTableViewDelegate
{
    Q_OBJECT

public:
    explicit BackupsetViewController(QWidget *parent = nullptr);
    ~BackupsetViewController() override;

    // The local tree whose set is shown (not owned).
    void setFileSystemController(FileSystemController *controller);

    // Rows: each item's path, its size text (in the version field), its
    // modification date; folders carry the file flag, so they sort first.
    const std::vector<FileSystemNode> &backupSet() const { return mBackupSetArray; }
    void setBackupSetArray(std::vector<FileSystemNode> rows);

    void startBackupSetTimer();
    void stopTimer();
    bool isTimerRunning() const;
    // Rebuilds the list at once (the backup tab calls it after a save).
    void readBackupSetFromFile();
    // Rebuilds the list; from the timer only while the size file changed in
    // the last 5 seconds.
    void UpdateBackupSetSize(bool fromTimer);

    void reloadBackupsetView();
    void setControlsStatus(bool enabled);
    void addRemoveDefaultMessage();
    // The first-use guide over the list, at its right edge.
    void displayGuide(bool shown);

    // DraggableTableViewDelegate: the rows leave the backup set, highest first.
    void deleteIndexes(const QList<int> &rows) override;
    void deleteSeletedItems();
    void deleteAllItems();
    // Opens the monitor's exclusions pane.
    void ViewExclude();

    // The text of a cell by column ("Filename", "size", any other: the date).
    QString objectValue(const QString &column, int row) const;

    DraggableTableView *const mBackupsetTableView;
    QLabel *const mDefaultLabel;
    // Shown in place of the list while the set file cannot be read.
    QLabel *const mProblemLabel;
    QPushButton *const mRemoveButton;
    QPushButton *const mRemoveAllButton;
    QPushButton *const mExcludeButton;
    QLabel *mImgView1 = nullptr;

private:
    QString backupSetFilePath() const;
    QString sizeFilePath() const;

    QPointer<FileSystemController> mFileSystemController;
    QString mProblem;
    std::vector<FileSystemNode> mBackupSetArray;
    KVListTableModel *mModel = nullptr;
    QTimer *mTimer = nullptr;
};
