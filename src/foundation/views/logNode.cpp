/*
 * Builds full paths on demand by walking up the parents, so a node stores just its own last path
 * component unless it is the root. Each node owns its children through unique pointers and points
 * back to its parent without owning it; index lookups return -1 or null when nothing matches.
 */
#include "foundation/views/logNode.h"

#include <QFileInfo>

#include <algorithm>

logNode::logNode(const QString &path, logNode *parent, bool isDir, const QDateTime &modificationDate)
    : mRelativePath(parent ? QFileInfo(path).fileName() : path),
      mParent(parent),
      mIsAFile(!isDir),
      mModificationDate(modificationDate)
{
    // A path ending in a slash has an empty file name, so the whole path is kept instead.
    if (parent && mRelativePath.isEmpty())
        mRelativePath = path;
}

QString logNode::fullPath() const
{
    if (!mParent)
        return mRelativePath;
    QString base = mParent->fullPath();
    // A root of "/" already ends in a slash and must not get a second one.
    if (!base.endsWith('/'))
        base += '/';
    return base + mRelativePath;
}

std::vector<std::unique_ptr<logNode>> &logNode::children()
{
    mIsExpanded = true;
    return mChildren;
}

int logNode::numberOfChildren() const
{
    return mIsAFile ? -1 : int(mChildren.size());
}

logNode *logNode::childAtIndex(int index) const
{
    if (mIsAFile || index < 0 || index >= int(mChildren.size()))
        return nullptr;
    return mChildren[size_t(index)].get();
}

int logNode::indexOfChild(const logNode *child) const
{
    for (size_t i = 0; i < mChildren.size(); ++i)
        if (mChildren[i].get() == child)
            return int(i);
    return -1;
}

void logNode::setChildren(std::vector<std::unique_ptr<logNode>> children)
{
    // The old children are destroyed here, so pointers to them become invalid.
    mChildren = std::move(children);
}

void logNode::removeChild(const logNode *child)
{
    mChildren.erase(std::remove_if(mChildren.begin(), mChildren.end(),
                                   [child](const std::unique_ptr<logNode> &c) { return c.get() == child; }),
                    mChildren.end());
}

int logNode::compare(const logNode &other) const
{
    if (mModificationDate < other.mModificationDate)
        return -1;
    if (other.mModificationDate < mModificationDate)
        return 1;
    return 0;
}
