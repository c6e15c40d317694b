/*
 * Builds a tree of paths in which a node stores its own name and fullPath() joins the names up to
 * the top on demand. Shared pointers in the path map and in child lists own the nodes, while the
 * link to the parent is a plain pointer. Registering a node and listing it under its parent are
 * separate steps. A later rename changes fullPath() but not the map key.
 */
#include "app/views/TreeViewNode.h"

namespace {

const QString kNightlyPrefix = QStringLiteral("BackUp_nightly");

// Trailing slashes go first, so "/a/b//" becomes "/a/b" and yields "b"; "/" stays whole, and a
// name without a slash comes back as it is.
QString lastComponent(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const int slash = p.lastIndexOf('/');
    if (slash < 0 || p == QLatin1String("/"))
        return p;
    return p.mid(slash + 1);
}

} // namespace

TreeViewNode *TreeViewPathMap::node(const QString &path) const
{
    // The lock covers the lookup only; the pointer handed back lasts as long as the map or a child
    // list holds the node.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto it = nodes.constFind(path);
    return it == nodes.constEnd() ? nullptr : it.value().get();
}

TreeViewNode *TreeViewNode::initWithPath(const QString &path, TreeViewNode *parent, int checkBoxState, bool isDir,
                                         const QString &fileSize, const QString &fileVersion,
                                         const QString &modificationDate, TreeViewPathMap *mapTable)
{
    // The map owns every node of a tree; without one there is no owner.
    if (!mapTable)
        return nullptr;
    const std::shared_ptr<TreeViewNode> node = makeUnregistered(parent ? lastComponent(path) : path, parent,
                                                                checkBoxState, isDir, fileSize, fileVersion,
                                                                modificationDate);
    std::lock_guard<std::recursive_mutex> lock(mapTable->mutex);
    mapTable->nodes.insert(node->fullPath(), node);
    return node.get();
}

std::shared_ptr<TreeViewNode> TreeViewNode::makeUnregistered(const QString &name, TreeViewNode *parent,
                                                             int checkBoxState, bool isDir, const QString &fileSize,
                                                             const QString &fileVersion,
                                                             const QString &modificationDate)
{
    // The constructor is private and so out of reach of std::make_shared.
    std::shared_ptr<TreeViewNode> node(new TreeViewNode);
    node->mRelativePath = name;
    node->mParent = parent;
    node->mCheckState = checkBoxState;
    node->mIsAFile = !isDir;
    node->mFileSize = fileSize;
    node->mFileVersion = fileVersion;
    node->mModificationDate = modificationDate;
    return node;
}

TreeViewNode::~TreeViewNode()
{
    // Children can outlive this node through the map, so their back pointers are cleared lest
    // fullPath() follow a dead one. Children shared with a copy() may name another parent and are
    // left alone.
    for (const auto &child : mChildren) {
        if (child->mParent == this)
            child->mParent = nullptr;
    }
}

QString TreeViewNode::fullPath() const
{
    if (!mParent)
        return mRelativePath;
    const QString base = mParent->fullPath();
    // A top node "/" already ends in the separator: with "home" it gives "/home", and "docs" below
    // that gives "/home/docs".
    if (base.endsWith('/'))
        return base + mRelativePath;
    return base + '/' + mRelativePath;
}

QList<TreeViewNode *> TreeViewNode::children()
{
    mIsExpanded = true;
    return loadedChildren();
}

QList<TreeViewNode *> TreeViewNode::loadedChildren() const
{
    QList<TreeViewNode *> list;
    if (mIsAFile)
        return list;
    list.reserve(mChildren.size());
    for (const auto &child : mChildren)
        list.append(child.get());
    return list;
}

int TreeViewNode::numberOfChildren() const
{
    return mIsAFile ? -1 : int(mChildren.size());
}

TreeViewNode *TreeViewNode::childAtIndex(int index) const
{
    if (mIsAFile || index < 0 || index >= mChildren.size())
        return nullptr;
    return mChildren.at(index).get();
}

void TreeViewNode::setChildren(const QList<TreeViewNode *> &children)
{
    if (mIsAFile)
        return;
    // The new list is complete before the old one goes, so a child in both survives even if the
    // old list was its last owner. Parent pointers are left as they are.
    QList<std::shared_ptr<TreeViewNode>> list;
    list.reserve(children.size());
    for (TreeViewNode *child : children) {
        if (child)
            list.append(child->shared_from_this());
    }
    mChildren = list;
}

void TreeViewNode::appendChild(TreeViewNode *child)
{
    if (!mIsAFile && child)
        mChildren.append(child->shared_from_this());
}

bool TreeViewNode::removeChild(TreeViewNode *child)
{
    for (int i = 0; i < mChildren.size(); ++i) {
        if (mChildren.at(i).get() == child) {
            // This destroys child if the list held its last reference.
            mChildren.removeAt(i);
            return true;
        }
    }
    return false;
}

// Nightly names come first, ordered among themselves with case; then folders before files, then
// full paths without case. So "BackUp_nightly2" precedes a folder "Zoo", which precedes a file
// "a.txt". other must not be null.
int TreeViewNode::compare(const TreeViewNode *other) const
{
    const bool mine = mRelativePath.startsWith(kNightlyPrefix);
    const bool theirs = other->mRelativePath.startsWith(kNightlyPrefix);
    if (mine && theirs)
        return mRelativePath.compare(other->mRelativePath);
    if (mine != theirs)
        return mine ? -1 : 1;
    if (mIsAFile != other->mIsAFile)
        return mIsAFile ? 1 : -1;
    return fullPath().compare(other->fullPath(), Qt::CaseInsensitive);
}

std::shared_ptr<TreeViewNode> TreeViewNode::copy() const
{
    std::shared_ptr<TreeViewNode> node(new TreeViewNode);
    node->mRelativePath = mRelativePath;
    node->mModificationDate = mModificationDate;
    node->mFileSize = mFileSize;
    node->mParent = mParent;
    node->mIsAFile = mIsAFile;
    node->mCheckState = mCheckState;
    if (!mIsAFile)
        node->mChildren = mChildren;
    return node;
}
