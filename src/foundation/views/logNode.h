#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

// One entry of the session-log tree: the root folder, an operation folder or
// a log file. A folder's children are read when first asked for and kept
// until the tree is rebuilt.
class logNode
{
public:
    // A node without parent keeps the whole path; any other keeps the last
    // component of the path it is made with.
    logNode(const QString &path, logNode *parent, bool isDir, const QDateTime &modificationDate = QDateTime());

    QString relativePath() const { return mRelativePath; }
    logNode *parentNode() const { return mParent; }
    QString fullPath() const;

    bool isAFile() const { return mIsAFile; }
    void setIsAFile(bool isFile) { mIsAFile = isFile; }
    bool isExpanded() const { return mIsExpanded; }
    void setIsExpanded(bool expanded) { mIsExpanded = expanded; }
    QDateTime getModificationDate() const { return mModificationDate; }
    int checkState() const { return mCheckState; }
    void setCheckBoxState(int state) { mCheckState = state; }

    // Makes the (empty) child list on first use and marks the node expanded.
    std::vector<std::unique_ptr<logNode>> &children();
    // -1 for a file, else the number of children read so far.
    int numberOfChildren() const;
    logNode *childAtIndex(int index) const;
    int indexOfChild(const logNode *child) const;
    void setChildren(std::vector<std::unique_ptr<logNode>> children);
    // Takes the child out of the list (and deletes it).
    void removeChild(const logNode *child);
    // Older first: negative when this node is older than other.
    int compare(const logNode &other) const;

private:
    QString mRelativePath;
    logNode *mParent = nullptr;
    std::vector<std::unique_ptr<logNode>> mChildren;
    int mCheckState = 0;
    bool mIsAFile = false;
    bool mIsExpanded = false;
    QDateTime mModificationDate;
};
