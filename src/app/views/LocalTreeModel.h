#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <memory>

class FileSystemController;
class TreeViewController;
class TreeViewNode;

// The local tree as an item model for the outline view. The tree's nodes are
// the rows; a row's parent is the node whose child list shows it (the
// standard folders are shown among the volumes although their node's parent
// is the home folder).
//
// The model keeps, for every node whose rows the view has asked for, the
// rows it reported last. sync() compares these with the tree and announces
// the differences as removed, inserted and changed rows, so expanded folders
// and the selection stay; only a new root resets the model.
class LocalTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Column { FileName = 0, Size = 1, DateModified = 2, ColumnCount = 3 };

    explicit LocalTreeModel(FileSystemController *owner, QObject *parent = nullptr);
    ~LocalTreeModel() override;

    TreeViewNode *nodeForIndex(const QModelIndex &index) const;
    // The index of a node the view knows; invalid for the root and for nodes
    // whose rows were never asked for.
    QModelIndex indexForNode(TreeViewNode *node, int column = 0) const;
    bool isPlaceholder(const QModelIndex &index) const;

    // Brings the rows in line with the tree.
    void sync();

    // The state a row shows: a ticked folder's rows show ticked, an unticked
    // folder's rows (and a node without parent) unticked, a mixed folder's
    // rows their own state.
    static int displayedState(const TreeViewNode *node);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Files dropped from the file manager are added to the backup set.
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

private:
    struct Shown
    {
        TreeViewNode *displayParent = nullptr;
        mutable int rowHint = 0;
        QList<std::shared_ptr<TreeViewNode>> rows;
    };

    TreeViewController *tree() const;
    // The rows of node, taken from the tree the first time they are asked for.
    Shown *shownRows(TreeViewNode *node, TreeViewNode *displayParent) const;
    int rowOf(TreeViewNode *node) const;
    QModelIndex indexOfShown(TreeViewNode *node) const;
    void syncNode(TreeViewNode *node, const QModelIndex &index);
    void forget(TreeViewNode *node);
    void normalise(TreeViewNode *node) const;
    QIcon iconFor(const TreeViewNode *node) const;

    FileSystemController *mOwner;
    TreeViewNode *mRoot = nullptr;
    std::shared_ptr<TreeViewNode> mRootHold;
    mutable QHash<TreeViewNode *, Shown> mShown;
    QIcon mFolderIcon, mFileIcon, mDriveIcon, mComputerIcon, mLinkIcon;
};
