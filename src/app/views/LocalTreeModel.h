#pragma once

#include "app/views/TreeItemModel.h"

#include <QIcon>

class FileSystemController;

// The local tree as an item model for the outline view: the volumes, the
// folders and files of each, the standard folders shown among the volumes
// (their node's parent is the home folder), excluded items in their colour,
// links in italics, and files dropped from the file manager added to the
// backup set.
class LocalTreeModel : public TreeItemModel
{
    Q_OBJECT
public:
    enum Column { FileName = 0, Size = 1, DateModified = 2, ColumnCount = 3 };

    explicit LocalTreeModel(FileSystemController *owner, QObject *parent = nullptr);
    ~LocalTreeModel() override;

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Files dropped from the file manager are added to the backup set.
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

protected:
    bool listingsCancelled() const override;
    void toggleNode(TreeViewNode *node) override;
    QVariant nodeData(TreeViewNode *node, int column, int role) const override;
    Qt::ItemFlags extraFlags(const QModelIndex &) const override { return Qt::ItemIsDropEnabled; }

private:
    QIcon iconFor(const TreeViewNode *node) const;

    FileSystemController *mOwner;
    QIcon mFolderIcon, mFileIcon, mDriveIcon, mComputerIcon, mLinkIcon;
};
