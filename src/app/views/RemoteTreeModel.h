#pragma once

#include "app/views/TreeItemModel.h"

#include <QIcon>
#include <QSet>
#include <functional>

// The account's backup as an item model for the restore tab's outline view:
// name (with the row's check box and icon), size, date modified and, for
// drive accounts, the version of each file.
class RemoteTreeModel : public TreeItemModel
{
    Q_OBJECT
public:
    enum Column { FileName = 0, Size = 1, DateModified = 2, Version = 3, ColumnCount = 4 };

    // toggle: what a click on a row's check box does.
    RemoteTreeModel(TreeViewController *tree, std::function<void(TreeViewNode *)> toggle,
                    QObject *parent = nullptr);
    ~RemoteTreeModel() override;

    // While set, no folder opens and the view shows nothing below the root.
    void setCancelled(bool cancelled) { mCancelled = cancelled; }
    // rsync accounts: the server's snapshot folders show the logged-in name
    // in place of the account's user name.
    void setSnapshotNames(const QString &userName, const QString &loggedUserName);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The text of the "Name" column for a node's name.
    QString shownName(const QString &name) const;

protected:
    bool listingsCancelled() const override { return mCancelled; }
    void toggleNode(TreeViewNode *node) override;
    QVariant nodeData(TreeViewNode *node, int column, int role) const override;

private:
    std::function<void(TreeViewNode *)> mToggle;
    bool mCancelled = false;
    QString mUserName, mLoggedUserName;
    QIcon mFolderIcon, mFileIcon, mNetworkIcon;
};
