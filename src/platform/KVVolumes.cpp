/*
 * Keeps a folder of symbolic links, one per mounted or hand-attached drive, and translates paths
 * between that folder and the real file system. refresh() reads the mount table, adds the
 * ".attached" list and lets syncFolder() bring the links in line; mountPoints() reads the links
 * back, and the path functions build on it. A ".known" list remembers earlier mount points, so
 * fullPath() can still name a drive that is away. One lock covers settings and refreshes, another
 * the cached links. monitor() watches the kernel's table and signals changes from its event loop.
 */
#include "platform/KVVolumes.h"

#include "platform/KVVolumeNames.h"
#include "platform/KVWholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kDefaultMountTable = "/proc/self/mountinfo";

struct VolumeState
{
    QMutex lock; // guards the fields and serialises refreshes in this process
    std::function<KVVolumes::Settings()> source;
    // Empty stands for the kernel's own table, see mountTablePath().
    QString mountTable;
};

VolumeState &state()
{
    static VolumeState s;
    return s;
}

// Set by monitor() and read by announceChange(), which may run on another thread. While it is
// null, changes are not announced.
std::atomic<KVVolumes *> gMonitor{nullptr};

// Declared early because refreshLocked() must drop the cache, which is defined further down.
void forgetMountPoints();

// The suffix goes on the folder's own name, so "/x/Volumes" gives "/x/Volumes.attached" beside it,
// where syncFolder() does not look. This needs a folder without a trailing slash, as settings()
// delivers it.
QString attachedListPath(const QString &folder)
{
    return folder + QStringLiteral(".attached");
}

// A map of drive names to folders kept beside the volumes folder (JSON);
// entries with an invalid name, or a folder that is not absolute where one
// must be, are left out.
QMap<QString, QString> readDriveMap(const QString &path, bool absoluteOnly)
{
    QMap<QString, QString> result;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return result;
    // Unreadable JSON gives an empty object and so an empty map, the same as a missing file.
    const QJsonObject obj = QJsonDocument::fromJson(f.readAll()).object();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (KVVolumes::isValidDriveName(it.key()) && it.value().isString()
            && (!absoluteOnly || it.value().toString().startsWith('/')))
            result.insert(it.key(), it.value().toString());
    }
    return result;
}

bool writeDriveMap(const QString &path, const QMap<QString, QString> &map)
{
    QJsonObject obj;
    for (auto it = map.begin(); it != map.end(); ++it)
        obj.insert(it.key(), it.value());
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The text goes to a temporary file that replaces the old one on commit(), so a reader never
    // meets a half-written list. commit() also reports an earlier failed write.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(obj).toJson());
    return f.commit();
}

// Drive name -> folder of the attached drives.
QMap<QString, QString> readAttached(const QString &folder) { return readDriveMap(attachedListPath(folder), false); }

bool writeAttached(const QString &folder, const QMap<QString, QString> &attached)
{
    return writeDriveMap(attachedListPath(folder), attached);
}

QString knownListPath(const QString &folder)
{
    return folder + QStringLiteral(".known");
}

// Drive name -> the mount point it last had: where the files of a drive that
// is not attached now are kept.
QMap<QString, QString> readKnown(const QString &folder) { return readDriveMap(knownListPath(folder), true); }

// Entries are added or updated but not removed here; that is what keeps the place of a drive after
// it has been unplugged.
void rememberMountPoints(const QString &folder, const QMap<QString, QString> &wanted)
{
    QMap<QString, QString> known = readKnown(folder);
    bool changed = false;
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        // The root is no drive to look for later. Skipping unchanged entries avoids rewriting the
        // file at each refresh.
        if (it.value() == QLatin1String("/") || known.value(it.key()) == it.value())
            continue;
        known.insert(it.key(), it.value());
        changed = true;
    }
    if (changed)
        writeDriveMap(knownListPath(folder), known);
}

bool ensureFolder(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    QFileInfo info(folder);
    if (info.isDir() && !info.isSymLink())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return true;
}

QString linkTarget(const QByteArray &linkPath)
{
    char buf[4096];
    const ssize_t n = ::readlink(linkPath.constData(), buf, sizeof buf);
    // readlink() adds no terminating zero and cuts long targets silently, so a completely filled
    // buffer counts as a failure.
    if (n < 0 || n == static_cast<ssize_t>(sizeof buf))
        return QString();
    return QFile::decodeName(QByteArray(buf, static_cast<int>(n)));
}

// Makes folder/name a link to target, replacing an older link atomically.
// An entry of that name that is not a link is left alone.
bool placeLink(const QString &folder, const QString &name, const QString &target)
{
    const QByteArray path = QFile::encodeName(folder + '/' + name);
    struct stat st;
    if (::lstat(path.constData(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            return false;
        // The result means "something changed", not "the link is right": a link that already
        // points to the target gives false, just as a failure does.
        if (linkTarget(path) == target)
            return false;
    }
    // The new link is made under a temporary name and renamed over the old one, so a reader sees
    // either the old target or the new one. The leading dot hides it from syncFolder() and
    // readMountPoints(). A leftover of the same name is unlinked first, since symlink() does not
    // overwrite.
    const QByteArray tmp =
        QFile::encodeName(folder + QStringLiteral("/.%1.%2.link").arg(name).arg(::getpid()));
    ::unlink(tmp.constData());
    if (::symlink(QFile::encodeName(target).constData(), tmp.constData()) != 0)
        return false;
    if (::rename(tmp.constData(), path.constData()) != 0) {
        ::unlink(tmp.constData());
        return false;
    }
    return true;
}

// True when path lies strictly below one of the folders that hold drives.
bool isDriveMountPoint(const QString &mountPoint)
{
    static const char *const roots[] = {"/media/", "/run/media/", "/mnt/"};
    for (const char *root : roots) {
        const QString r = QString::fromLatin1(root);
        // The size test leaves out the root itself: "/mnt/" is no drive, "/mnt/disk" is one.
        if (mountPoint.startsWith(r) && mountPoint.size() > r.size())
            return true;
    }
    return false;
}

// The kernel writes spaces, tabs, line breaks and backslashes in this table as a backslash and
// three octal digits. "My\040Disk" reads 040 as 32 and gives "My Disk".
QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray oct = field.mid(i + 1, 3);
            bool ok = false;
            const int v = oct.toInt(&ok, 8);
            // Values above one byte, such as \777 (511), are no escape and stay as written.
            if (ok && oct.size() == 3 && v < 256) {
                out.append(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return QFile::decodeName(out);
}

// Brings the links in line with wanted and answers whether one was removed, added or redirected.
// Stale links go first, then missing or outdated ones are placed.
bool syncFolder(const QString &folder, const QMap<QString, QString> &wanted)
{
    bool changed = false;
    QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &e : entries) {
        // Only visible links are managed here; real files and folders that someone put into the
        // volumes folder stay.
        if (!e.isSymLink() || e.fileName().startsWith('.'))
            continue;
        if (!wanted.contains(e.fileName())) {
            // This removes the link alone; the folder it points to is untouched.
            if (::unlink(QFile::encodeName(e.absoluteFilePath()).constData()) == 0)
                changed = true;
        }
    }
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        if (placeLink(folder, it.key(), it.value()))
            changed = true;
    }
    return changed;
}

// The watcher compares the drives with those it last told of: another
// program of the user that follows the same mount table may have placed or
// removed the links before this process refreshed.
void announceChange()
{
    // The call is queued, so it runs in the monitor's own thread from its event loop, whichever
    // thread made the change.
    if (KVVolumes *m = gMonitor.load())
        QMetaObject::invokeMethod(m, "announceIfChanged", Qt::QueuedConnection);
}

// Refreshes with the state lock held; *changed tells whether the folder moved.
bool refreshLocked(const KVVolumes::Settings &s, const QString &table, bool *changed)
{
    *changed = false;
    if (!ensureFolder(s.folder))
        return false;
    // An unreadable table ends the refresh before syncFolder(), so the present links stay instead
    // of all being taken for unplugged drives.
    QFile f(table);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QMap<QString, QString> wanted = KVVolumes::volumesFromMountInfo(f.readAll(), s.rootName);
    const QMap<QString, QString> attached = readAttached(s.folder);
    // A mounted drive wins over an attached folder of the same name.
    for (auto it = attached.begin(); it != attached.end(); ++it) {
        if (!wanted.contains(it.key()))
            wanted.insert(it.key(), it.value());
    }
    *changed = syncFolder(s.folder, wanted);
    if (*changed)
        forgetMountPoints();
    // Done even when no link changed, because another process may have placed the links already.
    rememberMountPoints(s.folder, wanted);
    return true;
}

} // namespace

KVVolumes::KVVolumes(QObject *parent) : QObject(parent) {}

KVVolumes::~KVVolumes()
{
    // From here on announceChange() finds no receiver.
    gMonitor.store(nullptr);
    if (mMountTableFd >= 0)
        ::close(mMountTableFd);
}

void KVVolumes::setSettingsSource(std::function<Settings()> source)
{
    QMutexLocker locker(&state().lock);
    state().source = std::move(source);
}

KVVolumes::Settings KVVolumes::settings()
{
    // The source is copied under the lock but called outside it: it is the caller's code and may
    // come back to a method here that takes the same lock, which is not recursive.
    std::function<Settings()> source;
    {
        QMutexLocker locker(&state().lock);
        source = state().source;
    }
    Settings s;
    if (source)
        s = source();
    if (s.folder.isEmpty())
        s.folder = KVVolumeNames::defaultFolder();
    // Other methods compare with folder + "/" and append suffixes to the folder's name, so
    // trailing slashes must go. "/" itself is kept.
    while (s.folder.size() > 1 && s.folder.endsWith('/'))
        s.folder.chop(1);
    if (!isValidDriveName(s.rootName))
        s.rootName = QStringLiteral("Computer");
    return s;
}

QString KVVolumes::volumesFolder() { return settings().folder; }
QString KVVolumes::rootVolumeName() { return settings().rootName; }

bool KVVolumes::isValidDriveName(const QString &name)
{
    return KVVolumeNames::isValidDriveName(name);
}

QString KVVolumes::pathForDrive(const QString &name)
{
    if (!isValidDriveName(name))
        return QString();
    return volumesFolder() + '/' + name;
}

bool KVVolumes::writeDestinationDrive(const QString &file, const QString &name)
{
    // An invalid name gives an empty path, so this one test refuses bad names as well.
    const QString folder = pathForDrive(name);
    if (file.isEmpty() || folder.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(file).absolutePath());
    if (!KVWholeFile::writeText(file, folder))
        return false;
    // The mode is set after the text has been written, so false here can also mean that the file
    // exists with its text but with other permissions.
    return QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString KVVolumes::readDestinationDrive(const QString &file)
{
    QFile f(file);
    if (file.isEmpty() || !f.open(QIODevice::ReadOnly))
        return QString();
    return driveOfDestinationText(QString::fromUtf8(f.readAll()));
}

QString KVVolumes::driveOfDestinationText(const QString &text)
{
    QString path = text.trimmed();
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    // Only the last component counts, so a text written while the volumes folder lay elsewhere
    // still gives its drive: "/old/Volumes/Backup/" gives "Backup". A text of "/" leaves an empty
    // name and gives "".
    const QString name = path.section('/', -1);
    return isValidDriveName(name) ? name : QString();
}

QString KVVolumes::bootVolumePath()
{
    const Settings s = settings();
    return s.folder + '/' + s.rootName;
}

namespace {

// The links of the volumes folder as last read, kept while the folder is
// unchanged. A change made in this process clears them at once; one made by
// another process changes the folder's times. Times of the last second are
// not trusted: two changes within one clock tick leave the same time.
struct MountPointCache
{
    QMutex lock;
    QString folder;
    // The folder's newest time in nanoseconds when the links were read; -1 matches no real time
    // and forces a new read.
    qint64 changedNs = -1;
    QMap<QString, QString> points;
};

MountPointCache &mountPointCache()
{
    static MountPointCache c;
    return c;
}

void forgetMountPoints()
{
    MountPointCache &c = mountPointCache();
    QMutexLocker locker(&c.lock);
    c.changedNs = -1;
}

QMap<QString, QString> readMountPoints(const QString &folder)
{
    QMap<QString, QString> points;
    QDir dir(folder);
    // Hidden entries are not asked for, which skips placeLink()'s temporary links. QDir::System
    // keeps links whose target is gone.
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!KVVolumes::isValidDriveName(name))
            continue;
        // An entry that is not a link gives an empty target and drops out with the relative ones
        // below.
        const QString target = linkTarget(QFile::encodeName(folder + '/' + name));
        if (target.startsWith('/'))
            points.insert(name, target.size() > 1 && target.endsWith('/') ? target.chopped(1) : target);
    }
    return points;
}

// Component-wise: "/a/b" lies in "/a", "/ab" does not; everything lies in "/".
bool isSameOrBelow(const QString &path, const QString &folder)
{
    // "/" already ends in the separator that the general test looks for after the folder, so it
    // needs its own case.
    if (folder == QLatin1String("/"))
        return path.startsWith('/');
    return path == folder || (path.startsWith(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// "<name>" and what follows it for a path in one of the places drives are
// mounted at, whether or not a drive is there now.
bool usualDrivePlace(const QString &path, QString *name, QString *rest)
{
    // "/media/user/Disk/a/b" splits into media, user, Disk, a, b: index 2 gives the name "Disk"
    // and the rest "a/b". Under /run/media the name is at index 3, under /mnt at index 1.
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    qsizetype at = -1;
    if (parts.size() >= 3 && parts[0] == QLatin1String("media"))
        at = 2;
    else if (parts.size() >= 4 && parts[0] == QLatin1String("run") && parts[1] == QLatin1String("media"))
        at = 3;
    else if (parts.size() >= 2 && parts[0] == QLatin1String("mnt"))
        at = 1;
    if (at < 0 || !KVVolumes::isValidDriveName(parts[at]))
        return false;
    *name = parts[at];
    *rest = QStringList(parts.mid(at + 1)).join('/');
    return true;
}

} // namespace

QMap<QString, QString> KVVolumes::mountPoints()
{
    const Settings s = settings();
    struct stat st;
    qint64 changed = -1;
    // The time is taken before the links are read, so a change in between leaves a later time and
    // makes the next call read again.
    if (::stat(QFile::encodeName(s.folder).constData(), &st) == 0) {
        const qint64 m = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        const qint64 c = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        // The later of the two counts: the modification time can be set back by a program, the
        // change time moves on even then.
        changed = qMax(m, c);
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        // A folder time ahead of the clock gives a negative age and is distrusted in the same way.
        if (qint64(now.tv_sec) * 1000000000 + now.tv_nsec - changed < 1000000000)
            changed = -1; // too recent to tell a later change apart
    }
    MountPointCache &c = mountPointCache();
    QMutexLocker locker(&c.lock);
    // With changed at -1 the links are read anew at each call until the folder has been quiet for
    // a second.
    if (changed < 0 || changed != c.changedNs || c.folder != s.folder) {
        c.points = readMountPoints(s.folder);
        c.folder = s.folder;
        c.changedNs = changed;
    }
    // Works on a copy, so the root entry added below does not enter the cache, which holds only
    // what the folder shows.
    QMap<QString, QString> points = c.points;
    // The root drive is known even before a refresh has made its link.
    if (!points.contains(s.rootName))
        points.insert(s.rootName, QStringLiteral("/"));
    return points;
}

QString KVVolumes::mountPointOfDrive(const QString &name)
{
    if (!isValidDriveName(name))
        return QString();
    // A valid name without a link gives "", which the callers read as "not attached".
    return mountPoints().value(name);
}

// Turns a path in the volumes folder into the real one: with Disk mounted at "/media/user/Disk",
// "<folder>/Disk/a" becomes "/media/user/Disk/a". Other paths come back unchanged.
QString KVVolumes::maskedPath(const QString &path)
{
    const QString folder = volumesFolder();
    if (!path.startsWith(folder + '/'))
        return path;
    const QString rest = path.mid(folder.size() + 1);
    const QString name = rest.section('/', 0, 0);
    // The tail keeps its leading slash, so it can be appended to the mount point directly.
    QString tail = rest.mid(name.size());
    if (tail == QLatin1String("/"))
        tail.clear();
    const QString point = mountPointOfDrive(name);
    if (point.isEmpty())
        return path; // not attached: nothing tells where its files are
    // Joining "/" and "/etc" would double the slash, so for the root drive the tail alone is the
    // path.
    if (point == QLatin1String("/"))
        return tail.isEmpty() ? QStringLiteral("/") : tail;
    return point + tail;
}

// The reverse of maskedPath(). The candidates are tried from the surest to the weakest: attached
// drives, drives known from earlier, the usual mount places, and at last the root drive, which
// holds all other absolute paths.
QString KVVolumes::fullPath(const QString &maskedPath)
{
    const Settings s = settings();
    const QString &folder = s.folder;
    // Relative paths, and paths already in the volumes folder, have nothing to translate.
    if (!maskedPath.startsWith('/') || maskedPath == folder || maskedPath.startsWith(folder + '/'))
        return maskedPath;
    const QMap<QString, QString> points = mountPoints();
    // The drive with the longest mount point that holds the path, if any.
    const auto driveHolding = [&](const QMap<QString, QString> &drives, bool attachedOnly) -> QString {
        QString bestName;
        QString bestPoint;
        for (auto it = drives.cbegin(); it != drives.cend(); ++it) {
            // The root would hold every path, so it is left for the end. In the known list a drive
            // that is attached now is skipped too, since its current mount point has already been
            // tried and the old one no longer speaks for it.
            if (it.key() == s.rootName || it.value() == QLatin1String("/") || (!attachedOnly && points.contains(it.key())))
                continue;
            // The longest mount point wins: with drives at "/mnt/a" and "/mnt/a/b", the path
            // "/mnt/a/b/x" belongs to the second and keeps "/x" as its rest.
            if (isSameOrBelow(maskedPath, it.value()) && it.value().size() > bestPoint.size()) {
                bestName = it.key();
                bestPoint = it.value();
            }
        }
        return bestName.isEmpty() ? QString() : folder + '/' + bestName + maskedPath.mid(bestPoint.size());
    };
    if (const QString attached = driveHolding(points, true); !attached.isEmpty())
        return attached;
    // A drive that is not attached now, by the mount point it last had.
    if (const QString known = driveHolding(readKnown(folder), false); !known.isEmpty())
        return known;
    QString name;
    QString rest;
    // A drive of this name that is attached has its mount point elsewhere, so the path must not be
    // given to it; it falls through to the root drive.
    if (usualDrivePlace(maskedPath, &name, &rest) && name != s.rootName && !points.contains(name))
        return folder + '/' + name + (rest.isEmpty() ? QString() : QStringLiteral("/") + rest);
    const QString boot = folder + '/' + s.rootName;
    // Avoids a trailing slash after the root drive's name.
    if (maskedPath == QLatin1String("/"))
        return boot;
    return boot + maskedPath;
}

QString KVVolumes::driveOfPath(const QString &path)
{
    const QString folder = volumesFolder();
    // fullPath() leaves a relative path as it is, so it fails the test below and has no drive.
    const QString full = fullPath(path);
    if (!full.startsWith(folder + '/'))
        return QString();
    return full.mid(folder.size() + 1).section('/', 0, 0);
}

// True only for a drive that is attached now; detachedDriveOf() answers for one that is not.
bool KVVolumes::isOnOtherDrive(const QString &path)
{
    const QString drive = driveOfPath(path);
    return !drive.isEmpty() && drive != rootVolumeName() && !mountPointOfDrive(drive).isEmpty();
}

QString KVVolumes::detachedDriveOf(const QString &path)
{
    const QString drive = driveOfPath(path);
    if (drive.isEmpty() || drive == rootVolumeName() || !mountPointOfDrive(drive).isEmpty())
        return QString();
    return drive;
}

// Looks for dot names only below the drive's own top. The way to a drive may contain one, as the
// default volumes folder under "~/.local/share" does, and that must not hide all its files.
bool KVVolumes::isHiddenPath(const QString &path)
{
    const QString real = maskedPath(path);
    QString below = real;
    const QString drive = driveOfPath(real);
    if (!drive.isEmpty() && drive != rootVolumeName()) {
        const QString point = mountPointOfDrive(drive);
        if (!point.isEmpty() && isSameOrBelow(real, point))
            below = real.mid(point.size());
        else if (real.startsWith(volumesFolder() + '/'))
            below = real.mid(volumesFolder().size() + 1 + drive.size());
    }
    for (const QString &part : below.split('/', Qt::SkipEmptyParts)) {
        if (part.startsWith('.') && part != QLatin1String(".") && part != QLatin1String(".."))
            return true;
    }
    return false;
}

QString KVVolumes::displayName(const QString &path)
{
    const QString folder = volumesFolder();
    QString p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    if (p.startsWith(folder + '/')) {
        // Only a drive's own path gets the short name; something deeper contains a "/", which
        // makes the name invalid, and the path is returned as given.
        const QString name = p.mid(folder.size() + 1);
        if (isValidDriveName(name))
            return name;
    }
    return path;
}

QList<KVVolumes::Mount> KVVolumes::parseMountInfo(const QByteArray &text)
{
    QList<Mount> mounts;
    for (const QByteArray &line : text.split('\n')) {
        // In "36 25 8:1 / /mnt/disk rw - ext4 /dev/sdb1 rw" the mount point is field 4, the dash
        // field 6, the type field 7 and the source field 8. Optional fields push the dash further,
        // so it is searched for, starting at 6 so that a "-" among the fixed fields is not
        // mistaken for it.
        const QList<QByteArray> fields = line.split(' ');
        // id parent major:minor root mount-point options [optional...] - type source super
        const int dash = fields.indexOf("-", 6);
        if (fields.size() < 7 || dash < 0 || dash + 1 >= fields.size())
            continue;
        Mount m;
        m.mountPoint = unescapeMountField(fields[4]);
        m.fileSystemType = QString::fromLatin1(fields[dash + 1]);
        if (dash + 2 < fields.size())
            m.source = unescapeMountField(fields[dash + 2]);
        mounts.append(m);
    }
    return mounts;
}

QMap<QString, QString> KVVolumes::volumesFromMountInfo(const QByteArray &text, const QString &rootName)
{
    QMap<QString, QString> volumes;
    // Entered first, so a drive mounted under the same name has to take a numbered one.
    volumes.insert(rootName, QStringLiteral("/"));
    QStringList seen;
    for (const Mount &m : parseMountInfo(text)) {
        // An autofs line is only the automounter's trigger. It is skipped before the point is
        // marked as seen, so the file system mounted there later in the table still counts.
        if (!isDriveMountPoint(m.mountPoint) || m.fileSystemType == QLatin1String("autofs"))
            continue;
        if (seen.contains(m.mountPoint)) // mounted over: one volume
            continue;
        seen.append(m.mountPoint);
        const QString base = m.mountPoint.section('/', -1, -1, QString::SectionSkipEmpty);
        if (!isValidDriveName(base))
            continue;
        QString name = base;
        // Three drives called Disk become "Disk", "Disk 1" and "Disk 2", in the order of the
        // table.
        for (int n = 1; volumes.contains(name); ++n)
            name = QStringLiteral("%1 %2").arg(base).arg(n);
        volumes.insert(name, m.mountPoint);
    }
    return volumes;
}

// An empty path brings the kernel's table back. The monitor checks the path once, when it is
// created, so a table of one's own must be set before that.
void KVVolumes::setMountTablePath(const QString &path)
{
    QMutexLocker locker(&state().lock);
    state().mountTable = path;
}

QString KVVolumes::mountTablePath()
{
    QMutexLocker locker(&state().lock);
    return state().mountTable.isEmpty() ? QString::fromLatin1(kDefaultMountTable) : state().mountTable;
}

bool KVVolumes::refresh()
{
    // Both values are fetched before the lock is taken, because settings() and mountTablePath()
    // take it themselves.
    const Settings s = settings();
    const QString table = mountTablePath();
    bool changed = false;
    bool ok;
    {
        QMutexLocker locker(&state().lock);
        ok = refreshLocked(s, table, &changed);
    }
    if (ok)
        announceChange();
    return ok;
}

QStringList KVVolumes::mountedVolumeNames()
{
    refresh();
    QStringList names;
    QDir dir(volumesFolder());
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &e : entries) {
        // isDir() follows the link, so a drive whose target has gone is not listed although its
        // link is still there.
        if (e.isDir() && isValidDriveName(e.fileName()))
            names.append(e.fileName());
    }
    return names;
}

bool KVVolumes::attachFolder(const QString &name, const QString &folder)
{
    if (!isValidDriveName(name) || !QFileInfo(folder).isDir())
        return false;
    const QString target = QFileInfo(folder).absoluteFilePath();
    const Settings s = settings();
    const QString table = mountTablePath();
    bool changed = false;
    {
        QMutexLocker locker(&state().lock);
        QFile f(table);
        QByteArray mountInfo;
        if (f.open(QIODevice::ReadOnly))
            mountInfo = f.readAll();
        // A mounted drive, or the root's name, cannot be taken over by an attached folder. An
        // unreadable table counts as empty, and then only the root's name is refused.
        if (volumesFromMountInfo(mountInfo, s.rootName).contains(name))
            return false;
        QMap<QString, QString> attached = readAttached(s.folder);
        attached.insert(name, target);
        // The list must be on disk before the refresh, since refreshLocked() reads it back from
        // there.
        if (!ensureFolder(s.folder) || !writeAttached(s.folder, attached))
            return false;
        refreshLocked(s, table, &changed);
    }
    if (changed)
        announceChange();
    return true;
}

bool KVVolumes::detachDrive(const QString &name)
{
    const Settings s = settings();
    const QString table = mountTablePath();
    bool changed = false;
    {
        QMutexLocker locker(&state().lock);
        QMap<QString, QString> attached = readAttached(s.folder);
        // Only names from the attached list can be detached; a drive known just from the mount
        // table gives false.
        if (!attached.remove(name))
            return false;
        if (!writeAttached(s.folder, attached))
            return false;
        refreshLocked(s, table, &changed);
    }
    if (changed)
        announceChange();
    return true;
}

KVVolumes *KVVolumes::monitor()
{
    static KVVolumes *instance = [] {
        auto *m = new KVVolumes;
        // The starting picture is read before watching begins, so links changed by the first
        // refresh are announced.
        m->mAnnounced = readMountPoints(volumesFolder());
        // Stored before watchMountTable(), whose refresh announces through gMonitor. Calling
        // monitor() from there would enter this initialisation a second time.
        gMonitor.store(m);
        m->watchMountTable();
        return m;
    }();
    return instance;
}

void KVVolumes::announceIfChanged()
{
    QMap<QString, QString> now = readMountPoints(volumesFolder());
    // Several queued calls for one change end here after the first, so listeners get one signal.
    if (now == mAnnounced)
        return;
    // Updated before the signal, so a listener that refreshes is compared with the new state.
    mAnnounced = std::move(now);
    emit volumesChanged();
}

void KVVolumes::watchMountTable()
{
    const QString table = mountTablePath();
    if (table != QLatin1String(kDefaultMountTable))
        return; // a table of our own changes only when its owner says so (refresh())
    mMountTableFd = ::open(kDefaultMountTable, O_RDONLY | O_CLOEXEC);
    if (mMountTableFd < 0)
        return;
    // The kernel marks the mount table exceptional whenever a mount changes.
    mNotifier = new QSocketNotifier(mMountTableFd, QSocketNotifier::Exception, this);
    connect(mNotifier, &QSocketNotifier::activated, this, [] { KVVolumes::refresh(); });
    // Brings the links up to date with mounts made before the watch began; from then on the
    // notifier triggers the refreshes.
    refresh();
}
