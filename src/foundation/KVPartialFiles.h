#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <mutex>

// Partial files: what a storage-utility run writes a file into before it
// takes the file's name. Each is named ".kvodx-part-<hash of the name>-
// <process id>-<random>", so two runs never take each other's, and a
// leftover names the run that left it.
//
// A restore writes them into the user's folders; it keeps a record of those
// folders (one file per run, in the user's own utility folder) for as long
// as it runs. A run that is killed leaves its record; the next restore run
// and the next start of the session engine remove, in the recorded folders
// only, the partial files of that run, and nothing else.
class KVPartialFiles
{
public:
    static QByteArray temporaryName(const QByteArray &name);
    // The process id in a partial file's name; 0 for the fixed form
    // ".kvodx-part-<hash>" earlier runs used; -1 for any other name.
    static qint64 ownerOf(const QByteArray &name);
    // A process of that id is running (or cannot be told apart from one).
    static bool isRunning(qint64 pid);
    // Removes, in the open folder, the partial files whose run no longer
    // runs (and the fixed-form ones when fixedToo: only a run that holds the
    // folder's lock may take those for leftovers). The number removed.
    static int removeLeftovers(int dirFd, bool fixedToo);

    static QString recordFolder();
    // Clears the folders of every record whose run no longer runs, then the
    // record. The number of partial files removed.
    static int sweepRecords();

    // The record of this run's folders; made at the first folder, removed
    // by finish() once every partial file of the run is gone.
    class Record
    {
    public:
        Record() = default;
        ~Record();
        Record(const Record &) = delete;
        Record &operator=(const Record &) = delete;
        // Notes the folder (an absolute path) before a partial file is
        // written into it; false when the record cannot be written.
        bool add(const QString &folder);
        void finish();

    private:
        std::mutex mLock;
        QSet<QString> mFolders;
        QString mPath;
        int mFd = -1;
    };
};
