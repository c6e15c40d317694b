#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <memory>

class QTreeView;
class TreeViewController;
class TreeViewNode;

// A tri-state tree of TreeViewController as an item model for an outline
// view. The tree's nodes are the rows; a row's parent is the node whose child
// list shows it (a subclass may show a node under another parent than its
// own, as the local tree does with the standard folders).
//
// The model keeps, for every node whose rows the view has asked for, the
// rows it reported last. sync() compares these with the tree and announces
// the differences as removed, inserted and changed rows, so expanded folders
// and the selection stay; only a new root resets the model.
//
// Column 0 is the name column with the row's check box; the subclass gives
// the other columns, the texts, icons and what a tick does.
class TreeItemModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    static constexpr int FileName = 0;

    TreeItemModel(TreeViewController *tree, QObject *parent = nullptr);
    ~TreeItemModel() override;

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

    // Sets up an outline view for the model: the "Loading..." cell for the
    // placeholder row, the check-box cell of the name column, no editing,
    // one selected row, a context menu on request, the name column
    // stretched and the others at the given widths.
    static void setUpOutlineView(QTreeView *view, TreeItemModel *model, const QList<int> &columnWidths);
    // A double click: opens a closed row, closes an open one with every row
    // open below it.
    static void toggleExpansion(QTreeView *view, const QModelIndex &index);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

protected:
    TreeViewController *tree() const { return mTree; }
    // While set, folders do not open (no listing may start).
    virtual bool listingsCancelled() const { return false; }
    // The user ticked or unticked the node's row.
    virtual void toggleNode(TreeViewNode *node) = 0;
    // Every role of a row that is not the placeholder, except the check box.
    virtual QVariant nodeData(TreeViewNode *node, int column, int role) const = 0;
    // Extra flags of a row that is not the placeholder.
    virtual Qt::ItemFlags extraFlags(const QModelIndex &) const { return Qt::NoItemFlags; }

private:
    struct Shown
    {
        TreeViewNode *displayParent = nullptr;
        mutable int rowHint = 0;
        QList<std::shared_ptr<TreeViewNode>> rows;
    };

    // The rows of node, taken from the tree the first time they are asked for.
    Shown *shownRows(TreeViewNode *node, TreeViewNode *displayParent) const;
    int rowOf(TreeViewNode *node) const;
    QModelIndex indexOfShown(TreeViewNode *node) const;
    void syncNode(TreeViewNode *node, const QModelIndex &index);
    void forget(TreeViewNode *node);
    void normalise(TreeViewNode *node) const;

    TreeViewController *const mTree;
    TreeViewNode *mRoot = nullptr;
    std::shared_ptr<TreeViewNode> mRootHold;
    mutable QHash<TreeViewNode *, Shown> mShown;
};
