/*
 * Keeps a tri-state selection over a partly loaded tree of paths: a node is ticked (1), unticked
 * (0) or mixed (-1). A change sets one node, pushes its state down to loaded children and then
 * walks up the parents to settle theirs. Ticked paths without a node wait in the pending set, so
 * the selection read back is the topmost ticked nodes joined with that set, less what lies below
 * another entry. The operations call one another with the lock held, which is why the mutex must
 * be recursive. After a change the delegate is told to redraw and, for edits of the selection, to
 * save.
 */
#include "app/views/TreeViewController.h"

#include "app/views/KVTreePaths.h"
#include "foundation/SVUtility.h"
#include "platform/KVVolumes.h"

#include <QDir>
#include <QStandardPaths>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

QString withoutTrailingSlash(QString path)
{
    // The length test keeps "/" itself: "/a//" becomes "/a", but "/" stays "/" and does not turn
    // into an empty path.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// The path above; "" for a path without a parent.
QString parentPath(const QString &path)
{
    if (path == QLatin1String("/"))
        return QString();
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QString();
    // "/a" has its only slash at 0, where left(0) would give "", the answer for no parent. The
    // explicit "/" lets upward loops reach the root.
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

using KVTreePaths::isSameOrInside;

// A path below another path of the set is stored by that one: the walk of
// the folder reaches it, and storing it again would count it twice. The
// volumes folder stands for nothing below it here (it leaves the set on its
// own terms).
void dropNestedPaths(QSet<QString> &paths, const QString &volumes)
{
    // Erasing during the pass is sound in any hash order, because the topmost path of a chain is
    // never erased. With /a, /a/b and /a/b/c, the last still finds /a after /a/b has gone.
    for (auto it = paths.begin(); it != paths.end();) {
        bool below = false;
        for (QString up = parentPath(*it); !below && !up.isEmpty(); up = parentPath(up))
            below = up != volumes && paths.contains(up);
        if (below)
            it = paths.erase(it);
        else
            ++it;
    }
}

} // namespace

// The map gets the controller's own mutex, so both lock the same object. mMutex is declared before
// mMap and is therefore already constructed here.
TreeViewController::TreeViewController() : mMap(mMutex) {}

TreeViewController::~TreeViewController() = default;

void TreeViewController::setDelegate(TreeViewControllerDelegate *delegate)
{
    Lock lock(mMutex);
    mDelegate = delegate;
}

void TreeViewController::setRootNodeWithPath(const QString &path)
{
    Lock lock(mMutex);
    // The root starts mixed, so a child's click finds p == -1 in toggleCheckboxStateforNode and
    // the root does not count as selected itself.
    mRoot = TreeViewNode::initWithPath(path, nullptr, -1, true, QStringLiteral("root"), QString(),
                                       QStringLiteral("root"), &mMap);
    // shared_from_this needs a node that a shared_ptr already owns, so initWithPath must have
    // stored the node before it returns.
    mRootHold = mRoot->shared_from_this();
}

void TreeViewController::setDummyNodeWithMessage(const QString &message)
{
    Lock lock(mMutex);
    // The message text stands in the place of a path, which is why the functions that read the
    // selection take mDummy->fullPath() out again.
    mDummy = TreeViewNode::initWithPath(message, nullptr, -1, false, QString(), QString(), QString(), &mMap);
    mDummyHold = mDummy->shared_from_this();
}

void TreeViewController::clearAllNodes()
{
    Lock lock(mMutex);
    if (mRoot)
        mRoot->setChildren({});
    mMap.nodes.clear();
    mRoot = nullptr;
    mRootHold.reset();
}

// Replaces the pending set as a whole; nodes that already exist keep their state.
void TreeViewController::setBackupSet(const QSet<QString> &paths)
{
    Lock lock(mMutex);
    mPending = paths;
}

void TreeViewController::setHistorySet(const QSet<QString> &paths)
{
    Lock lock(mMutex);
    mHistory = paths;
}

QSet<QString> TreeViewController::getHistorySet() const
{
    Lock lock(mMutex);
    return mHistory;
}

void TreeViewController::additemToBackupSet(const QString &path)
{
    Lock lock(mMutex);
    mPending.insert(path);
}

TreeViewNode *TreeViewController::nodeForPath(const QString &path) const
{
    return mMap.node(path);
}

QString TreeViewController::homeFolderPath()
{
    return KVVolumes::fullPath(QDir::homePath());
}

QStringList TreeViewController::standardFolderPaths()
{
    QStringList paths;
    for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
                                QStandardPaths::MusicLocation, QStandardPaths::PicturesLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        // Only a folder directly below home counts, so one redirected elsewhere is left out. The
        // test compares two unconverted paths; the conversion to the form of the node paths comes
        // after it.
        if (!folder.isEmpty() && parentPath(folder) == QDir::homePath())
            paths.append(KVVolumes::fullPath(folder));
    }
    return paths;
}

bool TreeViewController::isLocalTree() const
{
    return mDelegate && mDelegate->isDummyNodePresent();
}

bool TreeViewController::isHomeNode(const TreeViewNode *node) const
{
    return isLocalTree() && node && node->fullPath() == homeFolderPath();
}

QList<TreeViewNode *> TreeViewController::deciderChildren(TreeViewNode *node) const
{
    QList<TreeViewNode *> list = node->loadedChildren();
    // Unselectable children cannot be ticked, so counting them would keep a folder from ever
    // becoming fully ticked. The removal works on a copy and leaves the node's own list alone.
    list.removeIf([](const TreeViewNode *child) { return child->isUnselectable(); });
    if (isHomeNode(node)) {
        for (const QString &path : standardFolderPaths()) {
            TreeViewNode *folder = mMap.node(path);
            // A standard folder without a node has no say yet, and one that is also a loaded child
            // must not be listed twice.
            if (folder && !list.contains(folder))
                list.append(folder);
        }
    }
    return list;
}

void TreeViewController::markMixedUpward(TreeViewNode *from)
{
    for (TreeViewNode *a = from; a; a = a->parent())
        a->setCheckBoxState(-1);
}

// Settles the ancestors after a child was unticked, so the child's new state must be set first. If
// /a holds b and c and b was unticked, a ticked c makes /a and all above it mixed; with c unticked
// too, /a becomes 0 and the walk goes on to its parent.
void TreeViewController::untickWalk(TreeViewNode *from)
{
    for (TreeViewNode *a = from; a; a = a->parent()) {
        bool anySelected = false;
        for (TreeViewNode *child : deciderChildren(a)) {
            if (child->checkState() != 0) {
                anySelected = true;
                break;
            }
        }
        if (anySelected) {
            markMixedUpward(a);
            return;
        }
        a->setCheckBoxState(0);
    }
}

// The counterpart of untickWalk: a folder becomes ticked only while all its deciding children are,
// and the first one that fails ends the walk. The flag asks for that folder and those above to
// turn mixed, needed when they were unticked; the caller passes false when the parent is already
// ticked or mixed.
void TreeViewController::tickWalk(TreeViewNode *from, bool mixAboveFirstMismatch)
{
    for (TreeViewNode *a = from; a; a = a->parent()) {
        bool allTicked = true;
        for (TreeViewNode *child : deciderChildren(a)) {
            if (child->checkState() != 1) {
                allTicked = false;
                break;
            }
        }
        if (!allTicked) {
            if (mixAboveFirstMismatch)
                markMixedUpward(a);
            return;
        }
        a->setCheckBoxState(1);
    }
}

void TreeViewController::reload()
{
    if (mDelegate)
        mDelegate->reloadData();
}

void TreeViewController::saveAll()
{
    if (mDelegate) {
        mDelegate->saveHistoryDataToDisk();
        mDelegate->saveDataToDisk();
    }
}

void TreeViewController::toggleCheckboxStateforNode(TreeViewNode *node)
{
    if (!node || node->isUnselectable())
        return;
    Lock lock(mMutex);
    TreeViewNode *parent = node->parent();
    const int n = node->checkState();
    const int p = parent ? parent->checkState() : 0;
    const auto pushDown = [&] {
        if (node->isExpanded())
            updateChildNode(node);
    };

    // The node's state n and its parent's p choose the action; a missing parent counts as
    // unticked. For example, n = 1 under a mixed parent unticks, while a mixed node under a mixed
    // parent becomes fully ticked. Each branch sets the node before walking up, since the walks
    // read the children's states.
    if (n == 1 && p != 0) {
        node->setCheckBoxState(0);
        pushDown();
        untickWalk(parent);
    } else if (n == 0 && p == 0) {
        node->setCheckBoxState(1);
        pushDown();
        tickWalk(parent, true);
    } else if ((n == 0 && p != 0) || (n == -1 && p == -1)) {
        node->setCheckBoxState(1);
        pushDown();
        tickWalk(parent, false);
    }

    // The walks may have left the root at 0 or 1. Back at -1, its direct children meet p == -1 at
    // the next click, for which each value of n has a branch above.
    if (mRoot)
        mRoot->setCheckBoxState(-1);
    reload();
    // The node's new state now decides for everything below it, so older pending paths there must
    // go. The added slash keeps /a/bc when the node is /a/b.
    const QString below = node->fullPath() + '/';
    for (auto it = mPending.begin(); it != mPending.end();) {
        if (it->startsWith(below))
            it = mPending.erase(it);
        else
            ++it;
    }
    if (mDelegate)
        mDelegate->saveDataToDisk();
}

void TreeViewController::updateChildNode(TreeViewNode *node)
{
    if (!node)
        return;
    Lock lock(mMutex);
    const int s = node->checkState();
    // A mixed state is not handed down, as it says nothing about a single child. The descent still
    // goes on, so definite states further down reach their own children.
    const bool definite = s == 0 || s == 1;
    if (definite && isHomeNode(node)) {
        for (const QString &path : standardFolderPaths()) {
            TreeViewNode *folder = mMap.node(path);
            if (!folder)
                continue;
            folder->setCheckBoxState(s);
            if (folder->isExpanded())
                updateDummyNodeChild(folder);
        }
    }
    for (TreeViewNode *child : node->loadedChildren()) {
        if (definite && !child->isUnselectable())
            child->setCheckBoxState(s);
        if (child->isExpanded())
            updateChildNode(child);
    }
}

// The same descent as updateChildNode without the home folder step; that function uses it for the
// standard folders.
void TreeViewController::updateDummyNodeChild(TreeViewNode *node)
{
    if (!node)
        return;
    Lock lock(mMutex);
    const int s = node->checkState();
    const bool definite = s == 0 || s == 1;
    for (TreeViewNode *child : node->loadedChildren()) {
        if (definite && !child->isUnselectable())
            child->setCheckBoxState(s);
        if (child->isExpanded())
            updateDummyNodeChild(child);
    }
}

TreeViewNode *TreeViewController::nearestAncestorNode(const QString &path) const
{
    // Starts above the path and stops before "/", so neither the path's own node nor one for "/"
    // is returned.
    for (QString a = parentPath(path); !a.isEmpty() && a != QLatin1String("/"); a = parentPath(a)) {
        if (TreeViewNode *node = mMap.node(a))
            return node;
    }
    return nullptr;
}

void TreeViewController::addNodeWithPath(const QString &path, int checkBoxState, bool isDir,
                                         const QString &fileSize, const QString &fileVersion,
                                         const QString &modificationDate)
{
    Lock lock(mMutex);
    if (!mRoot)
        return;
    const QString p = withoutTrailingSlash(path);

    if (TreeViewNode *existing = mMap.node(p)) {
        // An already ticked node is skipped because toggling could untick it.
        if (existing->checkState() != 1)
            toggleCheckboxStateforNode(existing);
        return;
    }

    // The state a path takes back from the history set: 1 when it is there
    // itself, mixed when paths below it are (they become pending).
    const auto fromHistory = [this](const QString &q, int otherwise) {
        // An entry for the path itself ends the search at once. Otherwise, with /a/b/c in the
        // history set and q = /a/b, /a/b/c moves to the pending set and the result is -1.
        if (mHistory.remove(q))
            return 1;
        bool moved = false;
        const QString below = q + '/';
        for (auto it = mHistory.begin(); it != mHistory.end();) {
            if (it->startsWith(below)) {
                mPending.insert(*it);
                it = mHistory.erase(it);
                moved = true;
            } else {
                ++it;
            }
        }
        return moved ? -1 : otherwise;
    };

    if (TreeViewNode *parent = mMap.node(parentPath(p))) {
        int n = fromHistory(p, checkBoxState);
        // Only an expanded parent gets a new child node; below a collapsed one a ticked path waits
        // in the pending set instead.
        if (parent->isExpanded()) {
            // Below a ticked folder the children are ticked, so the new node takes 1 whatever was
            // asked for.
            if (parent->checkState() == 1)
                n = 1;
            else if (parent->checkState() == 0 && n == 1)
                markMixedUpward(parent);
            TreeViewNode *node =
                TreeViewNode::initWithPath(p, parent, n, isDir, fileSize, fileVersion, modificationDate, &mMap);
            parent->appendChild(node);
        } else {
            if (parent->checkState() == 0 && n == 1)
                markMixedUpward(parent);
            if (n == 1)
                mPending.insert(p);
        }
        reload();
    } else if (TreeViewNode *ancestor = nearestAncestorNode(p)) {
        if (ancestor == mRoot) {
            // The volume the path lies on gets its node under the root.
            const QString rootPath = mRoot->fullPath();
            // With the root /r and p = /r/v/x, rest is "v/x" and volume becomes /r/v. That node
            // cannot exist yet, or it would have been the nearest ancestor.
            const QString rest = p.mid(rootPath.size() + (rootPath.endsWith('/') ? 0 : 1));
            const QString volume = (rootPath.endsWith('/') ? rootPath : rootPath + '/') + rest.section('/', 0, 0);
            if (mRoot->checkState() == 0 && checkBoxState == 1)
                mRoot->setCheckBoxState(-1);
            // Called for its effect on the sets; the result is not used, as the volume's node
            // starts mixed with p pending below it.
            fromHistory(volume, 0);
            TreeViewNode *node = TreeViewNode::initWithPath(volume, mRoot, -1, isDir, fileSize, fileVersion,
                                                            modificationDate, &mMap);
            mRoot->appendChild(node);
            reload();
        }
        if (ancestor->checkState() == 0) {
            markMixedUpward(ancestor);
            reload();
        }
        mPending.insert(p);
    }
    saveAll();
}

void TreeViewController::removeNodeWithPath(const QString &path)
{
    Lock lock(mMutex);
    const QString p = withoutTrailingSlash(path);
    if (TreeViewNode *node = mMap.node(p)) {
        toggleCheckboxStateforNode(node);
    } else if (mPending.remove(p)) {
        TreeViewNode *a = nearestAncestorNode(p);
        if (a && a->checkState() == -1) {
            // Climbs while no pending path is left at or below the folder. With /a/d still
            // pending, removing /a/b/c unticks a mixed /a/b but stops at /a. The climb does not go
            // on into the root.
            while (a) {
                bool stillPending = false;
                for (const QString &q : std::as_const(mPending)) {
                    if (isSameOrInside(q, a->fullPath())) {
                        stillPending = true;
                        break;
                    }
                }
                if (stillPending)
                    break;
                a->setCheckBoxState(0);
                TreeViewNode *up = a->parent();
                a = (up && up != mRoot) ? up : nullptr;
            }
        }
    }
    saveAll();
    reload();
}

void TreeViewController::deleteNodeFromTreeWithPath(const QString &path)
{
    Lock lock(mMutex);
    const QString p = withoutTrailingSlash(path);
    TreeViewNode *node = mMap.node(p);
    if (!node)
        return;
    // Keeps the node alive to the end: the map gives up its reference before removeChild still
    // uses the pointer.
    std::shared_ptr<TreeViewNode> keep = node->shared_from_this();

    TreeViewNode *parent = node->parent();
    if (!parent) {
        node->setChildren({});
        if (mDelegate)
            mDelegate->setmCancelOperation(true);
        reload();
        if (node == mRoot) {
            mRoot = nullptr;
            mRootHold.reset();
        }
        mMap.nodes.clear();
        mHistory.clear();
        mPending.clear();
        return;
    }

    // Let the ancestors forget the node before it goes. Only a node that is
    // part of the selection is unticked; an unticked one stays out of it.
    if (parent != mRoot && parent->checkState() == -1) {
        // A mixed node under a mixed parent would be ticked by the toggle. Set to 1 first, it
        // takes the branch that unticks it and updates the ancestors.
        if (node->checkState() == -1)
            node->setCheckBoxState(1);
        if (node->checkState() == 1)
            toggleCheckboxStateforNode(node);
    }

    // The keys are collected first, because removing entries would invalidate the running
    // iterator.
    QStringList gone;
    for (auto it = mMap.nodes.constBegin(); it != mMap.nodes.constEnd(); ++it) {
        if (!isSameOrInside(it.key(), p))
            continue;
        gone.append(it.key());
        const TreeViewNode *n = it.value().get();
        if (n->checkState() == 1 && (!n->parent() || n->parent()->checkState() != 1))
            mHistory.insert(it.key());
    }
    for (const QString &key : gone)
        mMap.nodes.remove(key);
    parent->removeChild(node);
    reload();
    saveAll();
}

void TreeViewController::removeAllNode()
{
    Lock lock(mMutex);
    // The states are set directly, without walks, since all nodes in the map end at 0. This
    // includes the root, a case addNodeWithPath tests for.
    for (const auto &node : std::as_const(mMap.nodes))
        node->setCheckBoxState(0);
    if (mDelegate) {
        mDelegate->saveHistoryDataToDisk();
        mDelegate->saveEmptyDataToDisk();
    }
    reload();
}

QList<TreeViewNode *> TreeViewController::getAllSelectedNode() const
{
    Lock lock(mMutex);
    QList<TreeViewNode *> selected;
    const auto nodes = mMap.nodes;
    for (const auto &node : nodes) {
        // A ticked node under a ticked parent is already covered by it: with /a/b and /a/b/c both
        // ticked, only /a/b is returned. The result holds plain pointers that do not keep the
        // nodes alive.
        if (node->checkState() == 1 && (!node->parent() || node->parent()->checkState() != 1))
            selected.append(node.get());
    }
    return selected;
}

QSet<QString> TreeViewController::getBackupSet() const
{
    Lock lock(mMutex);
    QSet<QString> paths;
    for (const TreeViewNode *node : getAllSelectedNode())
        paths.insert(node->fullPath());
    if (mDummy)
        paths.remove(mDummy->fullPath());
    paths.unite(mPending);
    if (mPending.size() > 1)
        paths.remove(KVVolumes::volumesFolder());
    // Runs after the join, so a pending path below a ticked folder is dropped as well.
    dropNestedPaths(paths, KVVolumes::volumesFolder());
    return paths;
}

QSet<QString> TreeViewController::maskedSelection(const QSet<QString> &paths) const
{
    QSet<QString> masked;
    for (const QString &path : paths)
        masked.insert(KVVolumes::maskedPath(path));
    return masked;
}

QSet<QString> TreeViewController::getMaskedBackupSet() const
{
    Lock lock(mMutex);
    QSet<QString> selected;
    for (const TreeViewNode *node : getAllSelectedNode())
        selected.insert(node->fullPath());
    if (mDummy)
        selected.remove(mDummy->fullPath());
    const QString volumes = KVVolumes::volumesFolder();
    QSet<QString> full = selected;
    full.unite(mPending);
    // Nesting is resolved on full paths, before masking. Afterwards the whole boot volume reads
    // "/", which would seem to contain the paths of the other volumes.
    dropNestedPaths(full, volumes);
    // Selected and pending paths are each cut down to the survivors in full, then masked
    // separately.
    selected.intersect(full);
    QSet<QString> result = maskedSelection(selected);
    if (result.isEmpty() && mPending.isEmpty())
        return {};
    result.unite(maskedSelection(mPending & full));
    // When the volumes folder is all that is left, it stands for the volumes mounted now, and
    // their paths take its place.
    if (result == QSet<QString>{volumes}) {
        result.clear();
        for (const QString &mounted : SVUtility::listMountedVolumesPaths())
            result.insert(mounted);
    }
    if (mPending.size() > 1)
        result.remove(volumes);
    return result;
}
