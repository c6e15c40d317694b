#pragma once

#include <QString>
#include <QStringList>

#include <mutex>

// The folder of one run's work files inside a folder that several runs (of
// one program or of several) share: "<parent>/<label>-<pid>-<n>", mode 0700.
// The run owns it while this object holds the exclusive lock on the folder's
// "owner.lock"; the kernel lets the lock go when the process ends, so a
// folder whose lock no one holds is what an ended run left.
//
// The lock is not handed to children: a program the run starts does not keep
// the folder owned after the run's own process has gone.
class KVRunFolder
{
public:
    KVRunFolder() = default;
    // The folder goes with the object.
    ~KVRunFolder();
    KVRunFolder(const KVRunFolder &) = delete;
    KVRunFolder &operator=(const KVRunFolder &) = delete;

    // A new folder of this run in parent (made when missing), after the one
    // held so far has gone; the leftovers of ended runs in parent go too.
    // False, with nothing held, when the folder cannot be made or locked.
    bool claim(const QString &parent, const QString &label);
    // Removes the folder with everything in it and lets the lock go.
    void remove();

    bool isClaimed() const;
    QString path() const;
    QString parent() const;

    // The folders in parent that a live run owns (this process's own among
    // them), whose names begin with "<label>-" when a label is given.
    static QStringList ownedFolders(const QString &parent, const QString &label = QString());
    // The folders in parent that no run owns, whose names begin with
    // "<label>-" when a label is given.
    static QStringList leftOverFolders(const QString &parent, const QString &label = QString());
    // Removes what ended runs left in parent: their folders, and plain files
    // lying in parent itself (no run keeps files there). Answers the paths
    // removed.
    static QStringList removeLeftOvers(const QString &parent);

    static QString lockName() { return QStringLiteral("owner.lock"); }

private:
    void removeLocked();

    mutable std::mutex mLock;
    QString mParent;
    QString mPath;
    int mFd = -1;
};
