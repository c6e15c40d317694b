#pragma once

#include "catalogue/FileSystemNode.h"

#include <QWidget>

#include <vector>

class KVListTableModel;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class VersionViewControllerDelegate;

// The stored versions of one backed-up file (version, size, date); the
// chosen one is restored into the owning tab's restore folder.
class VersionViewController : public QWidget
{
    Q_OBJECT

public:
    explicit VersionViewController(QWidget *parent = nullptr);
    ~VersionViewController() override;

    // Not owned; must outlive the list or be cleared.
    void setDelegate(VersionViewControllerDelegate *delegate) { mDelegate = delegate; }
    VersionViewControllerDelegate *delegate() const { return mDelegate; }

    void setVersionFilepath(const QString &path) { mVersionFilePath = path; }
    QString versionFilePath() const { return mVersionFilePath; }
    void setFileLabel(const QString &text);
    // true hides and stops the spinner; false shows it.
    void setHiddenVersionHistoryProgress(bool hidden);
    void setVersionsArray(const std::vector<FileSystemNode> &versions);
    void removeAllVersionsArray();
    void reloadVersionView();
    const std::vector<FileSystemNode> &versionsArray() const { return mVersionsArray; }

    // The close button.
    void toggle();
    // Restores the selected version; nothing without a selected row.
    void performVersionRestore();

    QTableView *const mVersionTableView;
    QLabel *const mFileLabel;
    QPushButton *const mCloseButton;
    QProgressBar *const mProgressIndicator;

    // The text of a cell by column identifier ("versions", "size", "mod");
    // any other column, or a row outside the list, is empty.
    QString objectValue(const QString &column, int row) const;

private:
    VersionViewControllerDelegate *mDelegate = nullptr;
    std::vector<FileSystemNode> mVersionsArray;
    QString mVersionFilePath;
    KVListTableModel *mModel = nullptr;
};
