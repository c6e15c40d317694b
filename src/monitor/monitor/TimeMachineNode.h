#pragma once

#include <QString>

// One row of the Time Machine table: a volume's "Backups.backupdb" folder
// (masked path) and whether it is in the backup set.
class TimeMachineNode
{
public:
    TimeMachineNode(const QString &path, bool checkState) : mPath(path), mCheckState(checkState) {}
    QString Path() const { return mPath; }
    bool checkState() const { return mCheckState; }
    void setCheckState(bool state) { mCheckState = state; }

private:
    QString mPath;
    bool mCheckState = false;
};
