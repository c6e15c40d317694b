#pragma once

#include "KvodxFolder.h"
#include "foundation/KVFileStamps.h"
#include "foundation/KVPartialFiles.h"

#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>
#include <QSet>
#include <QString>
#include <QStringList>

class KvodxFaultScript;
class KvodxOptions;
class KvodxReporter;
class KvodxRunControl;

// One run over a file list: a backup or upload (local files into a folder
// on the drive) or a restore (files from the drive into a local folder).
// Every listed file gives exactly one finished progress line: per="100" with
// "FULL" (new), "INCREMENTAL" (changed) or "FILE IN SYNC" (unchanged, not
// copied); a file that cannot be transferred gives one per-file error line
// and the run goes on. Answers the exit status.
class KvodxTransfer
{
public:
    enum class Direction { ToDrive, FromDrive };

    KvodxTransfer(const KvodxOptions &options, KvodxReporter &reporter, KvodxRunControl &control,
                  const KvodxFaultScript &faults);

    // source: the folder the listed paths are relative to; target: the
    // folder they land in. keepVersions: earlier versions and check files on
    // the drive (backups); versionNames: listed names may carry a version
    // suffix, and the restored file drops it (single-version restore).
    // sourcePath: the source folder's path (backups read the user's tree by
    // path); empty for restores.
    // The drive keeps the mode and times of each folder a backup passes
    // through; a restore gives them back to the folders it wrote into once
    // its files are in place.
    // targetPath: the target folder's path (restores keep a record of the
    // folders they write partial files into, KVPartialFiles).
    int run(Direction direction, KvodxFolder &source, const QString &sourcePath, KvodxFolder &target,
            const QStringList &lines, bool keepVersions, bool versionNames, const QString &targetPath = QString());
    // The run holds the lock of the account folder it writes into: partial
    // files of the fixed form earlier runs used are leftovers there.
    void setHoldsDriveLock(bool held) { mHoldsDriveLock = held; }

    // stamps: what the companion of the list ("<list>.stamps") says of each
    // line kept in *lines, or nothing where there is none that is the list's.
    static bool readList(const QString &path, QStringList *lines, QString *error,
                         std::vector<std::optional<KVFileStamps::Stamp>> *stamps = nullptr);
    // Backups: the stamps of the lines run() is given, one per line; a file
    // with one is not looked at again before it is found in sync.
    void setStamps(std::vector<std::optional<KVFileStamps::Stamp>> stamps) { mStamps = std::move(stamps); }

    // Backups: the drive folder (shown as path, open as fd) is looked at
    // again before each file is reported done. Once it is no longer where it
    // was (its drive removed, the folder moved or deleted), no further file
    // is reported and the run ends with a permanent error that names it.
    void watchTarget(const QString &path, int fd);

private:
    enum class Outcome { Transferred, InSync, Failed, Stopped };

    // Folders held open one below the other from a root, down to the one a
    // line asks for: the next line's folder is mostly a step or two away
    // from it, and is reached from the nearest one they share.
    struct FolderChain
    {
        QStringList names;              // of the folders, from the root down
        std::vector<KvodxFolder> open;  // open[i]: the folder of names[0..i]
        QString key;                    // the names joined by "/", once all are open
        bool complete = false;
    };

    // What one worker keeps between files: the folders it has open, and what
    // it made of the folder part of the last line ("a/b/" of "a/b/c"), which
    // the next lines mostly share.
    struct Worker
    {
        QString sourceKey; // backups: the user's folder open as sourceCache
        KvodxFolder sourceCache;
        FolderChain sourceChain, targetChain; // restores read the drive by chain
        QString versionsKey;
        bool versionsKnown = false;
        QSet<QByteArray> namesWithVersions;

        bool prefixKnown = false;
        QString linePrefix;
        QStringList folders, storedFolders; // the user's names, the drive's
        QString folderKey, storedFolderKey; // the same joined by "/"
        QByteArray shownPrefix;             // folderKey and "/", encoded for a record line
        qsizetype foldersRecorded = 0;      // the leading folders this run has recorded

        // Set on the run's first worker until the others are started:
        // called before its first copy.
        std::function<void()> beforeCopy;

        // Files found in sync whose lines are not yet handed over.
        struct InSyncFile
        {
            qint64 size;
            size_t nameAt, nameSize; // of its name (as a record line gives it) in inSyncNames
        };
        std::vector<InSyncFile> inSync;
        std::string inSyncNames;
    };

    int runLines(Direction direction, KvodxFolder &source, KvodxFolder &target, const QStringList &lines,
                 bool keepVersions, bool versionNames);
    // Backups: the folders on the way to a file (key: their names joined),
    // recorded once per run, from the one at index from; chain: the drive's
    // folders for them, where it holds them open.
    void recordFolders(KvodxFolder &target, const QStringList &folders, const QString &key, qsizetype from,
                       const FolderChain *chain);
    // Restores: the modes and times of the folders written into.
    void restoreFolders(KvodxFolder &source, KvodxFolder &target);
    // A listed folder ("<path>/"): made on the other side with its mode and
    // times, and reported as a file of size 0 is.
    Outcome transferFolder(Direction direction, KvodxFolder &source, KvodxFolder &target, const QString &line,
                           bool keepVersions);
    Outcome transferOne(Worker &worker, Direction direction, KvodxFolder &source, KvodxFolder &target,
                        const QString &line, bool keepVersions, bool versionNames,
                        const KVFileStamps::Stamp *stamp = nullptr);
    // The last component of the line in *last, with the worker's folders set
    // for the line; false (with the reason) for a name splitRelative refuses.
    // *last is a part of the line.
    static bool splitLine(Worker &w, const QString &line, QStringView *last, QString *error);
    // The folder the components name below the root (key: the components
    // joined by "/"), opened through the chain; made with the mode when
    // create is set. makeRoom: an entry of another kind in the way is kept
    // as a version first. Its descriptor (held by the chain), or -1.
    int openChain(FolderChain &chain, KvodxFolder &root, const QStringList &components, const QString &key,
                  bool create, mode_t mode, bool makeRoom, QString *error);
    // The folder the worker's line is in on the source side.
    int sourceFolder(Worker &w, KvodxFolder &root, bool toDrive, QString *error);
    // counted: what the file adds to the bytes transferred (-1: done).
    // encodedName: the name as a record line carries it (--xml-output).
    // Answers what to hand the reporter's writeQueued once mLock is let go.
    // batch: the line is added to it instead (*batchDone set when it says
    // a file is done), and 0 answered.
    quint64 progress(qint64 size, qint64 done, qint64 transferredBefore, const char *type, const QString &name,
                     const QByteArray &encodedName, qint64 counted = -1, std::string *batch = nullptr,
                     bool *batchDone = nullptr);
    // The worker's lines of files found in sync, handed to the reporter.
    void reportInSync(Worker &w);
    QByteArray rateText(qint64 transferred);
    void fileError(const QString &what, const QString &name, const QString &reason);
    // Not cancelled, and not paused (or no longer): the next file may start.
    bool controlGoOn();
    bool controlThrottle(double busySeconds);

    const KvodxOptions &mOptions;
    KvodxReporter &mReporter;
    KvodxRunControl &mControl;
    const KvodxFaultScript &mFaults;

    QElapsedTimer mClock;
    std::mutex mLock;        // the reporter and the totals
    std::mutex mControlLock; // the run control
    qint64 mTransferred = 0; // bytes copied by this run
    qint64 mInSync = 0;      // bytes found in sync
    qint64 mSkippedOverLimit = 0;
    qint64 mRateMs = -1, mRateBytes = -1; // what mRateText was worked out for
    QByteArray mRateText;
    QString mSourcePath;
    // The watched drive folder: its path as given, the path its open folder
    // had at the start, and that folder's identity.
    QString mWatchedPath, mWatchedRealPath;
    dev_t mWatchedDevice = 0;
    ino_t mWatchedInode = 0;
    bool targetStillThere() const;
    std::atomic<bool> mTargetGone{false};
    std::mutex mFoldersLock; // the two sets below, and making room on the drive
    QSet<QString> mFoldersRecorded; // backups: folders whose meta this run wrote
    QSet<QString> mFoldersTouched;  // restores: target folders written into
    bool mHoldsDriveLock = false;
    QString mTargetPath;
    KVPartialFiles::Record *mRecord = nullptr; // restores: the folders of its partial files
    std::vector<std::optional<KVFileStamps::Stamp>> mStamps;
};
