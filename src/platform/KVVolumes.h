#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QSocketNotifier;

// The volumes folder: a per-user folder holding one symbolic link per mounted
// volume, named after the volume. The root file system is always there under
// a configured name (the boot volume); drives mounted below /media,
// /run/media or /mnt appear under the last component of their mount point.
// The links are rebuilt from the mount table (/proc/self/mountinfo) on every
// refresh; the monitor refreshes whenever the mount table changes.
//
// Every drive folder of the system is made by pathForDrive(): nothing else
// joins a drive name to the volumes folder.
//
// A folder can be attached under a drive name without mounting anything
// (attachFolder); it stays in the volumes folder until it is detached. Tests
// and the demo use this to present a temporary folder as a mounted drive.
class KVVolumes : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        QString folder;   // the volumes folder, "~" already expanded
        QString rootName; // the name of the root file system's link
    };

    // Where the settings come from; asked at every use. Without a source the
    // folder is "kavrin-wanderly/Volumes" in the user's data folder and the
    // root file system is called "Computer".
    static void setSettingsSource(std::function<Settings()> source);
    static Settings settings();
    static QString volumesFolder();
    static QString rootVolumeName();

    // A drive name fills a path only when it is a single path component: not
    // empty, not "." or "..", without "/", NUL or a line break.
    static bool isValidDriveName(const QString &name);

    // The folder of the named drive in the volumes folder; "" when the name is
    // not a single path component.
    static QString pathForDrive(const QString &name);
    // The destination-drive file of an account holds the drive's folder in
    // the volumes folder ("<volumes>/<name>"). Every program writes and reads
    // it through these two: the writer makes the file owner-only; the reader
    // gives the drive's name (the last component of what the file holds, so
    // a bare name as well), "" when the file is missing or names no drive.
    static bool writeDestinationDrive(const QString &file, const QString &name);
    static QString readDestinationDrive(const QString &file);
    static QString driveOfDestinationText(const QString &text);

    // pathForDrive(rootVolumeName()).
    static QString bootVolumePath();

    // The volumes folder names the drives; it is not where their files are.
    // A path is kept (in the backup set, the engine, the catalogue) and shown
    // as the drive's real path: "<volumes>/<drive>/a/b" is kept as
    // "<mount point of the drive>/a/b", so "<volumes>/<root name>/a/b" as
    // "/a/b" and the boot volume itself as "/". A path below a drive that is
    // not attached, and any path outside the volumes folder, stays as it is.
    static QString maskedPath(const QString &path);
    // The reverse, the form the local tree holds: a kept path below the mount
    // point of an attached drive goes back below that drive in the volumes
    // folder (the deepest mount point wins); one below a drive's usual place
    // (/media/<user>/<name>, /run/media/<user>/<name>, /mnt/<name>) while no
    // drive is attached there goes below <name>; any other path gets the boot
    // prefix. Paths in the volumes folder stay as they are.
    static QString fullPath(const QString &maskedPath);

    // The mount point of each drive of the volumes folder by name (the boot
    // volume's is "/"), read from its links as they stand.
    static QMap<QString, QString> mountPoints();
    // "" when no drive of that name is attached.
    static QString mountPointOfDrive(const QString &name);
    // The name of the drive a path lies on, in either form; the boot volume's
    // name for a path on no other drive, "" for the volumes folder itself.
    static QString driveOfPath(const QString &path);
    // True for a path on an attached drive other than the boot volume.
    static bool isOnOtherDrive(const QString &path);
    // The name of the drive other than the boot volume a path lies on (in
    // either form) when that drive is not attached now; "" for any other path.
    // Where such a drive was mounted there is nothing of it, at most an empty
    // folder of this computer: a backup leaves its items and their copies be.
    static QString detachedDriveOf(const QString &path);
    // True when a component of the path below its drive's mount point begins
    // with "." (the folders that lead to the drive do not count).
    static bool isHiddenPath(const QString &path);
    // What a user is shown for the folder of a drive: its name; any other
    // path as it is.
    static QString displayName(const QString &path);

    // One line of a mount table.
    struct Mount
    {
        QString mountPoint; // unescaped
        QString fileSystemType;
        QString source;
    };
    static QList<Mount> parseMountInfo(const QByteArray &text);
    // Drive name -> mount point for the volumes of a mount table, the root
    // file system under rootName. Names that clash get " 1", " 2", ... added.
    static QMap<QString, QString> volumesFromMountInfo(const QByteArray &text, const QString &rootName);

    // The mount table read by refresh(); /proc/self/mountinfo unless set
    // (tests and the demo point it at a file of their own; "" resets).
    static void setMountTablePath(const QString &path);
    static QString mountTablePath();

    // Rebuilds the links from the mount table and the attached folders. Only
    // symbolic links in the folder are touched. False when the folder cannot
    // be made or the mount table cannot be read.
    static bool refresh();

    // The names in the volumes folder whose link leads to a folder, sorted.
    // Refreshes first.
    static QStringList mountedVolumeNames();

    // Presents folder as the named drive until detachDrive(name). False when
    // the name is not a single path component, the folder does not exist or
    // a mounted volume has that name.
    static bool attachFolder(const QString &name, const QString &folder);
    static bool detachDrive(const QString &name);

    // The process-wide watcher of the mount table, created on first use on the
    // calling thread (the main thread). It emits volumesChanged after every
    // refresh in this process (its own or anyone's) that finds the drives of
    // the folder other than it last told, whichever program changed them.
    static KVVolumes *monitor();

signals:
    void volumesChanged();

private slots:
    void announceIfChanged();

private:
    explicit KVVolumes(QObject *parent = nullptr);
    ~KVVolumes() override;
    void watchMountTable();

    QSocketNotifier *mNotifier = nullptr;
    QMap<QString, QString> mAnnounced; // drive name -> link target, as last told
    int mMountTableFd = -1;
};
