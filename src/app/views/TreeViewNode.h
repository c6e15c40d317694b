#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>

class TreeViewNode;

// Full path -> node of one tree. The map keeps its nodes alive; a node's
// parent keeps its children alive. Registration takes the tree's recursive
// mutex, so listing threads may create nodes while the tree is in use.
struct TreeViewPathMap
{
    explicit TreeViewPathMap(std::recursive_mutex &treeMutex) : mutex(treeMutex) {}

    std::recursive_mutex &mutex;
    QHash<QString, std::shared_ptr<TreeViewNode>> nodes;

    TreeViewNode *node(const QString &path) const;
};

// One node of a tri-state path tree: 1 ticked, 0 unticked, -1 mixed.
// Children are loaded lazily by whoever lists the folder.
class TreeViewNode : public std::enable_shared_from_this<TreeViewNode>
{
public:
    // Creates a node and registers it in mapTable under its full path
    // (replacing an older entry of that path); the map owns it, and without a
    // map no node is made (nullptr). The name is the last path
    // component when a parent is given, else the whole path. The node is not
    // put into the parent's child list; the creator does that.
    static TreeViewNode *initWithPath(const QString &path, TreeViewNode *parent, int checkBoxState, bool isDir,
                                      const QString &fileSize, const QString &fileVersion,
                                      const QString &modificationDate, TreeViewPathMap *mapTable);
    // A node named name below parent, as initWithPath() makes it but in no
    // map: a thread that builds a folder's children makes them so, and the
    // tree's own thread registers them under their full paths.
    static std::shared_ptr<TreeViewNode> makeUnregistered(const QString &name, TreeViewNode *parent, int checkBoxState,
                                                          bool isDir, const QString &fileSize,
                                                          const QString &fileVersion,
                                                          const QString &modificationDate);
    ~TreeViewNode();

    QString fullPath() const;
    QString relativePath() const { return mRelativePath; }
    void setRelativePath(const QString &name) { mRelativePath = name; }
    void renameTreeNodeWithName(const QString &name) { mRelativePath = name; }

    TreeViewNode *parent() const { return mParent; }
    TreeViewNode *parentNode() const { return mParent; }
    void setParent(TreeViewNode *parent) { mParent = parent; }

    int checkState() const { return mCheckState; }
    int getMCheckState() const { return mCheckState; }
    void setCheckBoxState(int state) { mCheckState = state; }
    void setMCheckState(int state) { mCheckState = state; }

    bool isAFile() const { return mIsAFile; }
    void setIsAFile(bool isFile) { mIsAFile = isFile; }
    bool isExpanded() const { return mIsExpanded; }
    void setIsExpanded(bool expanded) { mIsExpanded = expanded; }
    bool isExcluded() const { return mIsExcluded; }
    void setIsExcluded(bool excluded) { mIsExcluded = excluded; }
    // An item that cannot be chosen on its own (a folder that cannot be read,
    // a name that is not valid text): it keeps its state of 0, the pushes and
    // walks of the tree pass it by, and note says why.
    bool isUnselectable() const { return mIsUnselectable; }
    void setIsUnselectable(bool unselectable) { mIsUnselectable = unselectable; }
    // A symbolic link: shown as a file, never followed.
    bool isLink() const { return mIsLink; }
    void setIsLink(bool link) { mIsLink = link; }
    QString note() const { return mNote; }
    void setNote(const QString &note) { mNote = note; }

    QString fileSize() const { return mFileSize; }
    QString getFileSize() const { return mFileSize; }
    void setFileSize(const QString &size) { mFileSize = size; }
    QString modificationDate() const { return mModificationDate; }
    QString getModificationDate() const { return mModificationDate; }
    void setModificationDate(const QString &date) { mModificationDate = date; }
    QString getFileVersion() const { return mFileVersion; }

    // The child list: marks the node expanded and answers its children (none
    // for a file).
    QList<TreeViewNode *> children();
    // The child list as it stands, without marking the node expanded.
    QList<TreeViewNode *> loadedChildren() const;
    // -1 for a file.
    int numberOfChildren() const;
    // nullptr when the index is outside the list.
    TreeViewNode *childAtIndex(int index) const;
    // Replaces the whole contents of the child list.
    void setChildren(const QList<TreeViewNode *> &children);
    void appendChild(TreeViewNode *child);
    // Takes child out of the list; false when it was not there.
    bool removeChild(TreeViewNode *child);

    // Sort order of child lists: < 0, 0 or > 0.
    int compare(const TreeViewNode *other) const;

    // A new node with copies of name, date and size, the same parent, file
    // flag and check state, and a child list holding the same child nodes.
    // Not registered in any map; version and excluded flag are not copied.
    std::shared_ptr<TreeViewNode> copy() const;

private:
    TreeViewNode() = default;

    QString mRelativePath;
    TreeViewNode *mParent = nullptr;
    QList<std::shared_ptr<TreeViewNode>> mChildren;
    int mCheckState = 0;
    bool mIsAFile = false;
    bool mIsExpanded = false;
    QString mFileSize;
    QString mModificationDate;
    QString mFileVersion;
    bool mIsExcluded = false;
    bool mIsUnselectable = false;
    bool mIsLink = false;
    QString mNote;
};
