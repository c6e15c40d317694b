#pragma once

#include <QString>

// One row of the exclusion tables: a full path (or a pattern text), whether
// it is excluded (1) or not (0), and whether it is a file rather than an
// existing folder.
class SourceListNode
{
public:
    SourceListNode() = default;
    SourceListNode(const QString &name, int state, bool isAFile) : mName(name), mState(state), mIsAFile(isAFile) {}

    QString name() const { return mName; }
    void setName(const QString &name) { mName = name; }
    int state() const { return mState; }
    void setState(int state) { mState = state; }
    bool isAFile() const { return mIsAFile; }
    void setIsAFile(bool isAFile) { mIsAFile = isAFile; }

    // Folders before files; nodes of one kind are equal, so a stable sort
    // keeps their order.
    static bool compare(const SourceListNode &a, const SourceListNode &b) { return !a.mIsAFile && b.mIsAFile; }

private:
    QString mName = QStringLiteral("");
    int mState = 0;
    bool mIsAFile = false;
};
