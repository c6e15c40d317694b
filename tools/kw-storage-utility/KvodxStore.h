#pragma once

#include "foundation/KVFileStamps.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/stat.h>

// Files on either side of a transfer, addressed as (folder descriptor, name)
// without following links. A stored file sits at its stored name (the user's
// name, escaped where it could be taken for one of the drive's own files:
// KVDriveNames); its earlier versions beside it as "<name>_SVVER001",
// "<name>_SVVER002", ...; and a check file "<name>_chk" records the current
// version's number and the source's size and modification time.
class KvodxStore
{
public:
    struct Entry
    {
        bool exists = false;
        struct stat st {};
        bool isFile() const { return exists && S_ISREG(st.st_mode); }
        bool isLink() const { return exists && S_ISLNK(st.st_mode); }
        bool isFolder() const { return exists && S_ISDIR(st.st_mode); }
    };

    struct Check
    {
        int version = 0; // 0: no check file
        qint64 size = -1;
        qint64 mtimeSec = 0;
        qint64 mtimeNsec = 0;
    };

    // An open source: a regular file's descriptor, or a link's target text.
    struct Source
    {
        Source() = default;
        ~Source();
        Source(const Source &) = delete;
        Source &operator=(const Source &) = delete;
        int fd = -1;
        bool isLink = false;
        QByteArray linkTarget;
        struct stat st {};
    };

    // Called with the bytes copied so far; answering false stops the copy.
    using Progress = std::function<bool(qint64 done)>;

    enum class Result { Done, Stopped, Failed };

    static Entry entryAt(int dirFd, const QByteArray &name);
    static bool sameContentStamp(const struct stat &a, const struct stat &b);

    // Opens a regular file or reads a link; anything else is refused.
    static bool openSource(int dirFd, const QByteArray &name, Source *source, QString *error);
    // A regular file that openSource would open, or a link, looked at
    // without opening it or reading its target (fd stays -1, linkTarget
    // empty): most files of a backup are found in sync and never read; one
    // that is copied is opened then. False for anything else, which
    // openSource then takes.
    static bool lookAtSource(int dirFd, const QByteArray &name, Source *source);
    // The same from what the walker read of the file (its stamp), without
    // looking at it again; false for anything but a regular file. dirFd is
    // asked only where the stamp does not answer (stampAnswers): it may be
    // -1 (not open) where it does.
    static bool lookAtStamp(int dirFd, const QByteArray &name, const KVFileStamps::Stamp &stamp, Source *source);
    // A regular file of one's own that one may read: its stamp alone says
    // that openSource would open it.
    static bool stampAnswers(const KVFileStamps::Stamp &stamp);

    // Writes the source under the name: into a temporary name in the same
    // folder first, with the source's mode and times, then renamed over the
    // old entry, so a reader sees the old or the new file, never half of
    // one. When keepOldAs is not empty an existing entry is kept under that
    // name. An interrupted or failed copy leaves the old entry in place.
    // exists: whether an entry of that name was there when the caller looked.
    // The temporary name is a partial file of this run's own
    // (KVPartialFiles), which takes nothing already there. A file that
    // changes while it is copied fails ("the file changed while it was
    // backed up"), and the old entry stays.
    static Result write(const Source &source, int dirFd, const QByteArray &name, bool exists,
                        const QByteArray &keepOldAs, const Progress &progress, qint64 *copied, QString *error);

    static QByteArray versionName(const QByteArray &name, int version);
    // "<name>_SVVER<n>" -> name and n; false for other names.
    static bool splitVersionName(const QByteArray &storedName, QByteArray *name, int *version);
    static QByteArray checkName(const QByteArray &name) { return name + "_chk"; }
    // The stored form of a user's name (KVDriveNames::stored).
    static QString storedName(const QString &name);
    // The stored forms of the components of a path of user names.
    static QStringList storedComponents(const QStringList &components);

    static Check readCheck(int dirFd, const QByteArray &name);
    static bool writeCheck(int dirFd, const QByteArray &name, const Check &check);
    // The highest earlier version kept beside the name (0 when none).
    static int highestKeptVersion(int dirFd, const QByteArray &name);
    // The names in a folder that have earlier versions kept beside them.
    static QSet<QByteArray> namesWithVersions(int dirFd);

    // What the drive keeps of a backed-up folder: its mode and times, in
    // the file ".kvodx-folder" inside it (a name no user item takes).
    struct FolderMeta
    {
        bool valid = false;
        mode_t mode = 0;
        struct timespec atime {}, mtime {};
    };
    static FolderMeta readFolderMeta(int dirFd);
    // Writes the meta unless the folder already holds the same; before:
    // what it held (from the same reading).
    static bool writeFolderMeta(int dirFd, const FolderMeta &meta, FolderMeta *before = nullptr);
    static FolderMeta metaOf(const struct stat &st);

    // Moves the entry stored under the name (a file, a link or a folder) to
    // the next version slot beside it, and drops its check file, so that an
    // item of another kind can take the name. The slot taken in *version.
    static bool keepAsVersion(int dirFd, const QByteArray &name, int *version, QString *error);
    // Opens the folder that the components name below the root, making the
    // missing ones; an entry of another kind in the way is kept as a version
    // first (keepAsVersion).
    static int openFolderMakingRoom(int rootFd, const QStringList &components, mode_t mode, QString *error);

    // The entries of a stored item that are present in the folder: the
    // name, its check file and its kept versions.
    static QList<QByteArray> itemEntries(int dirFd, const QByteArray &name);
    // Moves a stored item with its check file and kept versions into another
    // folder under the same names. Nothing is replaced: when one of the
    // names is taken there nothing moves, and a move that fails half way is
    // undone.
    static bool moveItem(int fromDirFd, int toDirFd, const QByteArray &name, QString *error);
};
