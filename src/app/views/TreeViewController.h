#pragma once

#include "app/views/TreeViewNode.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

// What the tree asks of its owner. Only reloadData is required; the local
// tree answers isDummyNodePresent() with true, which switches on the handling
// of the standard folders below the home folder.
class TreeViewControllerDelegate
{
public:
    virtual ~TreeViewControllerDelegate() = default;
    virtual void reloadData() = 0;
    virtual void saveDataToDisk() {}
    virtual void saveHistoryDataToDisk() {}
    virtual void saveEmptyDataToDisk() {}
    virtual void setmCancelOperation(bool cancel) { (void)cancel; }
    virtual bool isDummyNodePresent() const { return false; }
};

// A tri-state tree of paths with lazily loaded children. Paths that are
// ticked before their node exists wait in the pending set; saved paths whose
// items are missing wait in the history set and come back ticked when a node
// for them, or above them, is added again.
//
// The recursive mutex serialises the path map and the pending set between
// the main thread and the listing threads: every public operation takes it,
// and so does node registration. A thread that holds it must not wait for
// the main thread.
class TreeViewController
{
public:
    TreeViewController();
    ~TreeViewController();
    TreeViewController(const TreeViewController &) = delete;
    TreeViewController &operator=(const TreeViewController &) = delete;

    void setDelegate(TreeViewControllerDelegate *delegate);
    TreeViewControllerDelegate *delegate() const { return mDelegate; }

    void setRootNodeWithPath(const QString &path);
    void setDummyNodeWithMessage(const QString &message);
    // Empties the root's child list and the path map and drops the root; the
    // pending and history sets stay.
    void clearAllNodes();

    void setBackupSet(const QSet<QString> &paths);
    void setHistorySet(const QSet<QString> &paths);
    QSet<QString> getHistorySet() const;
    void additemToBackupSet(const QString &path);

    // The user clicked the node's check box.
    void toggleCheckboxStateforNode(TreeViewNode *node);
    // Push a node's state down to its loaded children.
    void updateChildNode(TreeViewNode *node);
    void updateDummyNodeChild(TreeViewNode *node);

    // Makes sure the path is in the tree and ticked.
    void addNodeWithPath(const QString &path, int checkBoxState, bool isDir, const QString &fileSize,
                         const QString &fileVersion, const QString &modificationDate);
    // Unticks the path.
    void removeNodeWithPath(const QString &path);
    // The item is gone: its node and subtree leave the tree, its ticked
    // parts go into the history set.
    void deleteNodeFromTreeWithPath(const QString &path);
    // Unticks every node.
    void removeAllNode();

    // Ticked nodes whose parent is not ticked; empty when nothing is ticked.
    QList<TreeViewNode *> getAllSelectedNode() const;
    QSet<QString> getBackupSet() const;
    // The selection in the stored form: paths on the boot volume without the
    // boot volume's prefix ("/" for the whole boot volume).
    QSet<QString> getMaskedBackupSet() const;

    TreeViewNode *mRootItem() const { return mRoot; }
    TreeViewNode *mDummyNode() const { return mDummy; }
    TreeViewPathMap *mMapTable() { return &mMap; }
    const TreeViewPathMap *mMapTable() const { return &mMap; }
    // The live pending set; hold mutex() while using it from another thread.
    QSet<QString> &mBackupSet() { return mPending; }
    std::recursive_mutex *mutex() { return &mMutex; }

    // The node of a full path, or nullptr.
    TreeViewNode *nodeForPath(const QString &path) const;

    // The home folder's node path and the standard folders that the local
    // tree shows apart from the home folder's own children.
    static QString homeFolderPath();
    static QStringList standardFolderPaths();

private:
    bool isLocalTree() const;
    bool isHomeNode(const TreeViewNode *node) const;
    // The children that decide a node's state: its child list, and for the
    // home node of the local tree also the standard folders.
    QList<TreeViewNode *> deciderChildren(TreeViewNode *node) const;
    void markMixedUpward(TreeViewNode *from);
    void untickWalk(TreeViewNode *from);
    void tickWalk(TreeViewNode *from, bool mixAboveFirstMismatch);
    void reload();
    void saveAll();
    TreeViewNode *nearestAncestorNode(const QString &path) const;
    QSet<QString> maskedSelection(const QSet<QString> &paths) const;

    mutable std::recursive_mutex mMutex;
    TreeViewPathMap mMap;
    // Root and placeholder stay alive apart from the path map.
    std::shared_ptr<TreeViewNode> mDummyHold;
    std::shared_ptr<TreeViewNode> mRootHold;
    TreeViewNode *mDummy = nullptr;
    TreeViewNode *mRoot = nullptr;
    QSet<QString> mPending;
    QSet<QString> mHistory;
    TreeViewControllerDelegate *mDelegate = nullptr;
};
