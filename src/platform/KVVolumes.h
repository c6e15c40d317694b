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
    // pathForDrive(rootVolumeName()).
    static QString bootVolumePath();

    // Paths on the boot volume are stored without the boot volume's prefix:
    // "<volumes>/<root name>/a/b" is kept as "/a/b" and the boot volume
    // itself as "/". Paths on other volumes keep their full form.
    static QString maskedPath(const QString &path);
    // The reverse: a path outside the volumes folder gets the boot prefix.
    static QString fullPath(const QString &maskedPath);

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
    // refresh (its own or anyone's in this process) that changed the folder.
    static KVVolumes *monitor();

signals:
    void volumesChanged();

private:
    explicit KVVolumes(QObject *parent = nullptr);
    ~KVVolumes() override;
    void watchMountTable();

    QSocketNotifier *mNotifier = nullptr;
    int mMountTableFd = -1;
};
