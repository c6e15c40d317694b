/*
 * Keeps a backup catalogue in two SQLite databases: a journal that collects the rows of one run,
 * and a master that the journal is merged into and that listings, searches, renames and deletions
 * work on. A run makes a journal with initializeDatabaseAtPath, adds its rows, and
 * unInitializeDatabase gives the file its finished name. The merge reads the journal open in
 * mDatabase and writes the master through a second connection, in one transaction. The queries
 * open the master in that same mDatabase and answer through the delegate. KVMasterRowCheck
 * foretells, with a connection of its own, which rows a merge would leave as they are.
 */
#include "catalogue/KVDatabaseWrapper.h"

#include "catalogue/KVCatalogueSchema.h"
#include "foundation/KVDriveNames.h"
#include "foundation/SVUtility.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kCannotAccess = QStringLiteral("LDB cannot be accessed");
const QString kUpdateFailed = QStringLiteral("Database update failed");

// Guards gMergeRowObserver. The atomic flag beside it spares the merge this lock on every row
// while no observer is set.
std::mutex gObserverLock;
std::function<void(int)> gMergeRowObserver;
std::atomic<bool> gHasMergeRowObserver{false};

// Copies the observer under the lock and calls the copy after the lock is released, so an observer
// may call setMergeRowObserver itself without blocking on this mutex.
void notifyRow(int rows)
{
    // Relaxed order is enough: the flag is a hint, and the function object itself is read under
    // the lock.
    if (!gHasMergeRowObserver.load(std::memory_order_relaxed))
        return;
    std::function<void(int)> observer;
    {
        std::lock_guard<std::mutex> lock(gObserverLock);
        observer = gMergeRowObserver;
    }
    if (observer)
        observer(rows);
}

// A name that may stand as one path component.
bool isSingleComponent(const QString &name)
{
    // Line breaks are refused besides "/" and NUL, although a file system may allow them in a
    // name, so renameInMaster and deleteFile turn such names down.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0))
        && !name.contains(QLatin1Char('\n')) && !name.contains(QLatin1Char('\r'));
}

// "/Mac1/Users/jo/a.txt" -> parent "/Mac1/Users/jo", name "a.txt".
void splitPath(const QString &path, QString *parent, QString *name)
{
    // Without a "/" the parent is empty and the whole text is the name. "/a.txt" has an empty
    // parent too, so callers that need a folder name add the "/" again. A closing "/" gives an
    // empty name.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    *parent = slash < 0 ? QString() : path.left(slash);
    *name = path.mid(slash + 1);
}

// Scramble of path characters: every UTF-16 unit except the three that give
// a path its shape moves by a fixed offset within the remaining units.
constexpr char16_t kKeptUnits[] = {u'\'', u'/', u'\\'};
// decryptPath uses the same number negated, so paths scrambled with one value can only be read
// back with that value.
constexpr int kScrambleOffset = 7;
// The 65536 UTF-16 units less the three kept ones: ranks run from 0 to 65532.
constexpr int kScrambleUnits = 0x10000 - 3;

// Position of a unit among those that move: one is taken off for each kept unit below it. "a" (97)
// lies above "'" (39), "/" (47) and "\" (92) and has rank 94; "A" (65) lies above two of them and
// has rank 63.
int unitRank(char16_t u)
{
    int r = u;
    for (char16_t kept : kKeptUnits)
        r -= (u > kept) ? 1 : 0;
    return r;
}

// Inverse of unitRank: steps over each kept unit the running value has reached, which works only
// while kKeptUnits is in ascending order. Rank 94 passes 39, 47 and 92, becoming 95, 96 and 97,
// which is "a" again.
char16_t unitForRank(int r)
{
    int u = r;
    for (char16_t kept : kKeptUnits)
        if (u >= kept)
            ++u;
    return char16_t(u);
}

// Works unit by unit, so the length of the path and the places of its separators and quotes stay
// as they are.
QString scramble(const QString &path, int offset)
{
    QString out = path;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (u == u'\'' || u == u'/' || u == u'\\')
            continue;
        // Adding kScrambleUnits keeps the sum from going below zero for a negative offset, since %
        // keeps the sign in C++. With offset 7 "a" goes from rank 94 to 101, which is "h"; with -7
        // "h" comes back to 94.
        const int r = (unitRank(u) + offset + kScrambleUnits) % kScrambleUnits;
        c = QChar(unitForRank(r));
    }
    return out;
}

// Shared by the whole process, so two journals made in the same millisecond still get different
// names.
std::atomic<quint32> gJournalCounter{0};

// The version numbers of the files of one backed-up folder, as the drive
// holds them: the number in a file's check file, else one more than its
// highest kept version. The folder is reached from the account folder
// without following links.
class DriveFolderVersions
{
public:
    // Opens one component at a time, each relative to the folder above it. O_NOFOLLOW guards only
    // the last component of a path, so opening the joined path at once would follow a link higher
    // up. When a step fails mFd stays -1 and versionOf answers with an empty text.
    DriveFolderVersions(const QString &accountFolder, const QString &catalogueFolder)
    {
        mFd = ::open(QFile::encodeName(accountFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The empty parts of a leading or closing "/" are dropped: "/Mac1/Users/" opens "Mac1",
        // then "Users".
        for (const QString &name : catalogueFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (mFd < 0)
                break;
            // The catalogue holds the user's names, while the drive may hold a name in another
            // form, so each component is turned into its stored form.
            const int next = ::openat(mFd, QFile::encodeName(KVDriveNames::stored(name)).constData(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(mFd);
            // The folder above is closed already, so one descriptor is held at a time, and a
            // failed open is kept as -1 to end the loop.
            mFd = next;
        }
    }
    ~DriveFolderVersions()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    // The object owns its descriptor; a copy would close it a second time.
    DriveFolderVersions(const DriveFolderVersions &) = delete;
    DriveFolderVersions &operator=(const DriveFolderVersions &) = delete;

    // Empty when the drive holds no such file.
    QString versionOf(const QString &name)
    {
        if (mFd < 0)
            return QString();
        // The names of the check file and of the kept versions are built on the stored name. When
        // that is "a.txt" they are "a.txt_chk" and, for version 3, "a.txt_SVVER003".
        const QByteArray stored = QFile::encodeName(KVDriveNames::stored(name));
        struct stat st {};
        // A folder has no version. The entry itself is examined, not what a link points to.
        if (::fstatat(mFd, stored.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            return QString();
        const int fd = ::openat(mFd, (stored + "_chk").constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            char buffer[512];
            // A failed read gives -1, which is treated like an empty check file and leaves the
            // version at 0.
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            ::close(fd);
            // 0 means no usable number, which is also what toInt gives for text that is not a
            // number.
            int version = 0;
            // A size of -1 matches no file, so a check without a size line never counts as
            // describing the file.
            qint64 size = -1, seconds = -1;
            // The time in a check may have a fraction, but whole seconds are compared: "mtime
            // 100.25" gives 100.
            for (const QByteArray &line : QByteArray(buffer, n > 0 ? qsizetype(n) : 0).split('\n')) {
                if (line.startsWith("version "))
                    version = line.mid(8).trimmed().toInt();
                else if (line.startsWith("size "))
                    size = line.mid(5).trimmed().toLongLong();
                else if (line.startsWith("mtime "))
                    seconds = line.mid(6).trimmed().split('.').value(0).toLongLong();
            }
            // A check that does not describe the file, and whose number a
            // kept version holds, was left by a run ended between putting
            // the file in place and writing its check: the file is newer
            // than every kept version.
            const auto slotTaken = [&] {
                struct stat kept {};
                // Numbers are padded to three digits and longer ones stay whole: version 7 is
                // looked for as "_SVVER007" and version 1234 as "_SVVER1234".
                return ::fstatat(mFd, (stored + "_SVVER" + QByteArray::number(version).rightJustified(3, '0')).constData(),
                                 &kept, AT_SYMLINK_NOFOLLOW) == 0;
            };
            // slotTaken comes last, so the extra look-up is made only for a check that does not
            // match the file. A check that says 4 and does not match is still believed while no
            // kept version 4 exists.
            if (version > 0 && ((size == qint64(st.st_size) && seconds == qint64(st.st_mtim.tv_sec)) || !slotTaken()))
                return QString::number(version);
        }
        // The way out when the check gives no answer. A file with kept versions 1 to 3 is version
        // 4; one with none has 0 as its highest and is version 1.
        readKeptVersions();
        return QString::number(mHighestKept.value(stored, 0) + 1);
    }

private:
    // Lists the folder once for all its files, at the first file that needs it. Versions kept
    // after that are not seen by this object.
    void readKeptVersions()
    {
        if (mKeptRead)
            return;
        // Set before the listing is tried, so a folder that cannot be read is not tried again for
        // every file in it.
        mKeptRead = true;
        // fdopendir takes over the descriptor it is given and closedir closes it. A duplicate is
        // handed over so that mFd stays open for versionOf.
        const int fd = ::dup(mFd);
        DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        while (const dirent *e = ::readdir(dir)) {
            QByteArray base;
            int version = 0;
            // readdir gives the entries in no set order, so the highest number met so far is kept
            // for each file.
            if (KVDriveNames::splitVersionName(QByteArray(e->d_name), &base, &version))
                mHighestKept[base] = qMax(mHighestKept.value(base, 0), version);
        }
        ::closedir(dir);
    }

    // Owned by this object; -1 when the folder could not be reached.
    int mFd = -1;
    bool mKeptRead = false;
    QHash<QByteArray, int> mHighestKept;
};

// The name part of a journal path (from cut on) as the master stores it:
// "'name'", with every doubled "'" single and "/" back to "\\".
void masterNameOf(const QByteArray &path, qsizetype cut, QByteArray *quotedName)
{
    // At most the name and its two quotes; trimmed to what was written.
    quotedName->resize(path.size() - cut + 2);
    char *out = quotedName->data();
    *out++ = '\'';
    const char *in = path.constData();
    for (qsizetype i = cut; i < path.size(); ++i) {
        const char c = in[i];
        // Of a doubled "'" one is written and the other skipped, while a single one is written as
        // it is. In journal form "/" stands for a "\" inside a name, so "a/b" is stored as "a\b".
        if (c == '\'' && i + 1 < path.size() && in[i + 1] == '\'') {
            *out++ = '\'';
            ++i;
        } else {
            *out++ = c == '/' ? '\\' : c;
        }
    }
    *out++ = '\'';
    quotedName->truncate(out - quotedName->constData());
}

// A file of that stored name ("'name'") is shown with a thumbnail.
bool isImageName(const QByteArray &quotedName)
{
    // Index 0 is the opening quote, so a dot at index 1 begins the name: ".png" is a hidden file
    // and not an image. In "'a.jpg'" the dot is at 2, and the question asked is about "x.jpg".
    const qsizetype dot = quotedName.lastIndexOf('.');
    return dot > 1
        && SVUtility::isSupportedImage(QString::fromUtf8("x." + quotedName.mid(dot + 1, quotedName.size() - dot - 2)));
}

// The folder names of the folder part of a journal path, as they are.
QStringList folderNamesOf(const QByteArray &journalFolder)
{
    // The path is split at "\" first and the separators are swapped within each piece after that:
    // "\\Mac1\a/b\" gives "Mac1" and "a\b". The empty pieces before the first name are dropped.
    QStringList names = QString::fromUtf8(journalFolder)
                            .replace(QStringLiteral("''"), QStringLiteral("'"))
                            .split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (QString &name : names)
        name = KVCatalogueSchema::swapSeparators(name);
    return names;
}

// Whether a name as the master stores it ("'name'") is one the merge files
// from a clean journal path: the name between the quotes not empty, neither
// "." nor "..", without a "/" or a NUL.
bool isCleanStoredName(QByteArrayView stored)
{
    // Two quotes and one character make three bytes, the least a stored name can have. The test
    // also makes the calls to front, back and sliced valid.
    if (stored.size() < 3 || stored.front() != '\'' || stored.back() != '\'')
        return false;
    const QByteArrayView name = stored.sliced(1, stored.size() - 2);
    if (name == "." || name == "..")
        return false;
    for (const char c : name)
        if (c == '/' || c == '\0')
            return false;
    return true;
}

// The order of the bytes, as SQLite's binary collation sorts text.
inline int compareBytes(QByteArrayView a, QByteArrayView b)
{
    // memcmp compares unsigned bytes, so text beyond ASCII sorts after ASCII, as in SQLite. When
    // the common part is equal the shorter text comes first. markUnchanged relies on this order
    // being the one its statement returns rows in.
    const qsizetype common = std::min(a.size(), b.size());
    // An empty view may hold a null pointer, which must not be given to memcmp.
    if (common > 0) {
        if (const int order = std::memcmp(a.data(), b.data(), size_t(common)))
            return order;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Whether a journal path is one the merge may file: the journal form of an
// absolute path (two backslashes, then names separated by one backslash),
// every name non-empty and neither "." nor "..". A folder (the deletion of a
// whole tree) ends in a backslash.
bool isCleanJournalPath(const QByteArray &path, bool folderAllowed)
{
    // A doubled "'" stands for one; neither form can make a name empty, "."
    // or "..", so the names are checked as they are stored.
    if (!path.startsWith("\\\\"))
        return false;
    const char *names = path.constData() + 2;
    qsizetype size = path.size() - 2;
    // One closing "\" is taken off and no more: "\\Mac1\\" keeps an empty last name and is refused
    // by the loop.
    if (folderAllowed && size > 0 && names[size - 1] == '\\')
        --size;
    // The root alone, "\\", names nothing to file, so it is refused; markUnchanged lets it through
    // by a test of its own.
    if (size == 0)
        return false;
    qsizetype start = 0;
    // Runs one past the last character, so that the end of the text closes the last name just as a
    // separator does.
    for (qsizetype i = 0; i <= size; ++i) {
        if (i < size && names[i] != '\\') {
            if (names[i] == '\0')
                return false;
            continue;
        }
        // In "\\Mac1\..\a" the second name has length 2 and is "..", so the whole path is refused.
        // A name such as "..a" has length 3 and passes.
        const qsizetype length = i - start;
        if (length == 0 || (names[start] == '.' && (length == 1 || (length == 2 && names[start + 1] == '.'))))
            return false;
        start = i + 1;
    }
    return true;
}

} // namespace

KVDatabaseWrapper::KVDatabaseWrapper() = default;

KVDatabaseWrapper::~KVDatabaseWrapper()
{
    closeDatabase();
}

// ---------------------------------------------------------------- paths ---

QString KVDatabaseWrapper::masterPathForFolder(const QString &folder, const QString &mainDBName,
                                               QString *error)
{
    // mainDBName becomes part of a file name, and a "/" in it would lead to another folder.
    // "/Backup/jo/LDBNew/" and "jo" give "/Backup/jo/LDBNew/jo.svds".
    if (!isSingleComponent(mainDBName) || folder.isEmpty()) {
        if (error)
            *error = QStringLiteral("Invalid catalogue name \"%1\"").arg(mainDBName);
        return QString();
    }
    // The folder may come with or without its closing "/": one form here.
    return QDir::cleanPath(folder) + QLatin1Char('/') + mainDBName + QStringLiteral(".svds");
}

// Local time followed by its offset from UTC. An offset of -210 minutes is split into 3 hours and
// 30 minutes and ends the text with "-0330". The C locale keeps the digits plain whatever the
// user's settings are.
QString KVDatabaseWrapper::dateText(const QDateTime &date)
{
    const QDateTime local = date.toLocalTime();
    const int offset = local.offsetFromUtc() / 60;
    const int a = qAbs(offset);
    return QLocale::c().toString(local, QStringLiteral("yyyy-MM-dd HH:mm:ss "))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1%2").arg(a / 60, 2, 10, QLatin1Char('0')).arg(a % 60, 2, 10, QLatin1Char('0'));
}

// Builds the same text as dateText with the C library, and hands over to dateText when that fails.
// Both must write one format, since a date is stored and compared as text.
QString KVDatabaseWrapper::dateTextForSeconds(qint64 secondsSinceEpoch)
{
    const time_t seconds = time_t(secondsSinceEpoch);
    struct tm local {};
    // The comparison catches a time_t too narrow for the value. tm_year counts from 1900, and the
    // limits keep the year within 1 to 9999, which fits four digits.
    if (qint64(seconds) == secondsSinceEpoch && ::localtime_r(&seconds, &local)
        && local.tm_year >= 1 - 1900 && local.tm_year <= 9999 - 1900) {
        // tm_gmtoff is in seconds east of UTC; the text needs minutes.
        const long offset = local.tm_gmtoff / 60;
        const long a = offset < 0 ? -offset : offset;
        char text[32];
        const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02ld%02ld",
                                    local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                    local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', a / 60, a % 60);
        if (n > 0 && n < int(sizeof text))
            return QString::fromLatin1(text, n);
    }
    // Seconds that QDateTime cannot hold either are replaced by the present time, so the caller
    // still gets a date.
    const QDateTime date = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch);
    return dateText(date.isValid() ? date : QDateTime::currentDateTime());
}

// Creates an empty file under a fresh name and returns its path, or an empty text on failure. The
// empty file holds the name until SQLite opens it, as SQLite takes an empty file for a new
// database.
QString KVDatabaseWrapper::createJournalFile(const QString &folder, QString *error)
{
    const QString base = QDir::cleanPath(folder) + QLatin1Char('/');
    const QString pid = QStringLiteral("%1").arg(qint64(::getpid()), 7, 10, QLatin1Char('0'));
    // Each attempt takes the time and the counter anew, so it tries another name. The limit keeps
    // a folder full of such names from holding the caller forever.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // UTC time to the millisecond, then the process and a process-wide
        // counter: names sort in the order the journals were made.
        const QString name =
            QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("yyyyMMdd-HHmmss-zzz"))
            + QLatin1Char('-') + pid + QLatin1Char('-')
            + QStringLiteral("%1").arg(gJournalCounter.fetch_add(1) % 1000000u, 6, 10, QLatin1Char('0'))
            + QStringLiteral(".svt.progress");
        const QString path = base + name;
        const QByteArray file = QFile::encodeName(path);
        // O_EXCL makes the test for a free name and the creation a single step, so two processes
        // cannot end up with the same journal. Mode 0600 leaves the file to its owner.
        const int fd = ::open(file.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth another attempt; an error such as a missing folder would come
        // back each time.
        if (errno != EEXIST) {
            if (error)
                *error = QStringLiteral("Cannot create journal %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return QString();
        }
    }
    if (error)
        *error = QStringLiteral("Cannot find a free journal name in %1").arg(folder);
    return QString();
}

// ---------------------------------------------------------------- files ---

bool KVDatabaseWrapper::isSafeCatalogueFolder(const QString &folder, QString *error)
{
    // Examines the folder and the two levels above it, stopping early at "/". A level that does
    // not exist passes, so makeCatalogueFolder can ask before it creates anything.
    QString level = QDir::cleanPath(folder);
    for (int i = 0; i < 3 && !level.isEmpty() && level != QLatin1String("/"); ++i) {
        struct stat st {};
        // lstat describes a link itself. stat would describe the target, and a link to a folder
        // would pass as a folder.
        if (::lstat(QFile::encodeName(level).constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            if (error)
                *error = S_ISLNK(st.st_mode)
                    ? QStringLiteral("%1 on the destination drive is a link; the catalogue is not kept behind it")
                          .arg(level)
                    : QStringLiteral("%1 on the destination drive is not a folder").arg(level);
            return false;
        }
        level = QFileInfo(level).path();
    }
    return true;
}

// Looks for links first, so that neither an existing folder nor a new one is used behind them.
// Missing levels are made only when the drive's own folder is there.
bool KVDatabaseWrapper::makeCatalogueFolder(const QString &folder, QString *error)
{
    if (folder.isEmpty()) {
        if (error)
            *error = QStringLiteral("No catalogue folder");
        return false;
    }
    const QString clean = QDir::cleanPath(folder);
    if (!isSafeCatalogueFolder(clean, error))
        return false;
    if (QFileInfo(clean).isDir())
        return true;
    // Never make the folders of a drive that is not mounted.
    const QString drive = QDir::cleanPath(clean + QStringLiteral("/../../.."));
    // The catalogue folder lies three levels below the drive: "/mnt/disk/Backup/jo/LDBNew" gives
    // "/mnt/disk". Without this test mkpath would build the whole path on the disk that holds the
    // mount point.
    if (!QFileInfo(drive).isDir()) {
        if (error)
            *error = QStringLiteral("The destination drive %1 is not available").arg(drive);
        return false;
    }
    if (!QDir().mkpath(clean)) {
        if (error)
            *error = QStringLiteral("Cannot create the catalogue folder %1").arg(clean);
        return false;
    }
    // Owner only; drives without permissions (FAT family) refuse this.
    QFile::setPermissions(clean, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                     | QFileDevice::ExeOwner);
    return true;
}

// With listingCGI it notes the master's path for the queries and opens the master once as a trial.
// Otherwise it makes a new journal and leaves it open for rows. Whatever was open before is
// closed, so that no statement of an earlier journal is used on the new one.
bool KVDatabaseWrapper::initializeDatabaseAtPath(const QString &folder, const QString &mainDBName,
                                                 bool listingCGI, QString *error)
{
    if (!makeCatalogueFolder(folder, error))
        return false;
    closeDatabase();
    if (listingCGI) {
        const QString master = masterPathForFolder(folder, mainDBName, error);
        if (master.isEmpty())
            return false;
        // Kept even when the open fails: the queries try it again.
        mMasterPath = master;
        if (!mDatabase.open(master, error))
            return false;
        // This was a trial; openMaster opens the file again when a query needs it.
        mDatabase.close();
        return true;
    }

    const QString journal = createJournalFile(folder, error);
    if (journal.isEmpty())
        return false;
    // unInitializeDatabase renames the file at this path, and openDatabaseAtPath falls back on it
    // when it gets no name.
    mTempFilePath = journal;
    // FILEPATH is the primary key, so a journal has at most one row for a path: a second one fails
    // in insertValues and replaces the first in insertBackedUpFile. SQLite does not enforce the
    // lengths given for the columns.
    if (!mDatabase.open(journal, error)
        || !mDatabase.execute(QStringLiteral(
            "CREATE TABLE FILE_TABLE_TEMP(FILEPATH char(1024) primary key,FILE_LMD "
            "char(256),FILE_SIZE __int64, ENC_METHOD char(3), ENC_PSWD char(300), FILE_OR_FOLDER "
            "bool, OPERATION_TYPE char(32),BKSET_LMD char(50), SYNC_DATE char(50))"))) {
        // Read before the connection is closed. When the open itself failed, the text that open
        // left in error is kept.
        if (error && mDatabase.isOpen())
            *error = mDatabase.lastErrorMessage();
        mDatabase.close();
        // A half-made journal is removed, and the cleared path keeps unInitializeDatabase from
        // finishing it later.
        QFile::remove(journal);
        mTempFilePath.clear();
        return false;
    }
    return true;
}

// Without mainDBName it opens the current journal again. A given name is used as the whole file
// name: the ".svds" that masterPathForFolder adds is not added here.
bool KVDatabaseWrapper::openDatabaseAtPath(const QString &folder, const QString &mainDBName,
                                           QString *error)
{
    closeDatabase();
    const QString path = mainDBName.isEmpty()
        ? mTempFilePath
        : QDir::cleanPath(folder) + QLatin1Char('/') + mainDBName;
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("No database to open");
        return false;
    }
    return mDatabase.open(path, error);
}

// Finishes a journal by taking ".progress" off its name: "x.svt.progress" becomes "x.svt". The
// connection is closed first, so that SQLite is done with the old name. The path is forgotten
// whether or not the rename works, so a second call returns false.
bool KVDatabaseWrapper::unInitializeDatabase(QString *error)
{
    closeDatabase();
    if (mTempFilePath.isEmpty())
        return false;
    const QString finished = mTempFilePath.left(mTempFilePath.size() - int(qstrlen(".progress")));
    // QFile::rename does not replace an existing file, so a finished journal of that name makes
    // this fail.
    const bool ok = mTempFilePath.endsWith(QLatin1String(".progress"))
        && QFile::rename(mTempFilePath, finished);
    if (!ok && error)
        *error = QStringLiteral("Cannot finish journal %1").arg(mTempFilePath);
    mTempFilePath.clear();
    return ok;
}

// The "-journal" file goes as well: SQLite would take one left behind for the unfinished
// transaction of a later database at the same path.
void KVDatabaseWrapper::removeDataBaseAtPath(const QString &path)
{
    closeDatabase();
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
}

// SQLite wants the statements finalized before their connection is closed. An emptied statement is
// also the sign by which insertValues, insertBackedUpFile and journalHolds know that they must
// prepare it again for the next database.
void KVDatabaseWrapper::closeDatabase()
{
    mJournalInsert = KVSQLiteStatement();
    mBackedUpInsert = KVSQLiteStatement();
    mJournalLookUp = KVSQLiteStatement();
    mDatabase.close();
}

// An exclusive transaction takes its lock at once, so a database in use by another connection
// shows up here and not at the first row.
bool KVDatabaseWrapper::beginTransaction()
{
    return mDatabase.isOpen() && mDatabase.begin(KVSQLiteDatabase::Transaction::Exclusive);
}

bool KVDatabaseWrapper::commitTransaction()
{
    return mDatabase.isOpen() && mDatabase.commit();
}

QString KVDatabaseWrapper::lastErrorMessage() const
{
    return mDatabase.lastErrorMessage();
}

bool KVDatabaseWrapper::performUpdate(const QString &sql)
{
    return mDatabase.execute(sql);
}

// The statement runs on mDatabase, so the caller must let go of it before the database is closed.
KVSQLiteStatement KVDatabaseWrapper::performQuery(const QString &sql)
{
    return mDatabase.prepare(sql);
}

// Reads the first column of the first row. 0 also stands for no row and for a failed query, so a
// caller cannot tell these apart from a stored 0.
int KVDatabaseWrapper::intForQuery(const QString &sql)
{
    KVSQLiteStatement stmt = mDatabase.prepare(sql);
    return stmt.next() ? int(stmt.int64(0)) : 0;
}

double KVDatabaseWrapper::doubleForQuery(const QString &sql)
{
    KVSQLiteStatement stmt = mDatabase.prepare(sql);
    return stmt.next() ? stmt.real(0) : 0.0;
}

bool KVDatabaseWrapper::isGoodConnection()
{
    return mDatabase.isGoodConnection();
}

// --------------------------------------------------------- journal rows ---

QString KVDatabaseWrapper::encryptPath(const QString &path)
{
    return scramble(path, kScrambleOffset);
}

// Both directions move within the same ring of ranks, so the negated offset gives back exactly the
// path that encryptPath was given.
QString KVDatabaseWrapper::decryptPath(const QString &path)
{
    return scramble(path, -kScrambleOffset);
}

// A journal row may come with eight values, in column order but without the operation type, which
// is then put in at index 6, before BKSET_LMD. A row of nine values is taken to carry its own type
// and stays as it is.
bool KVDatabaseWrapper::insertRecord(const QVariantList &values, bool shouldEncrypt,
                                     bool listingCGI, QString *error)
{
    QVariantList row = values;
    if (shouldEncrypt && !row.isEmpty())
        row[0] = encryptPath(row.at(0).toString());
    if (!listingCGI && row.size() == 8)
        row.insert(6, kOperationTypeInsert);
    return insertValues(row, listingCGI ? kMainTable : kTempTable, error);
}

// Records a deletion as a row of its own; the master's rows are marked later, when the merge reads
// it. A path in journal form that ends in "\" stands for a whole folder tree. With listingCGI the
// row goes to kMainTable, which has no operation type column.
bool KVDatabaseWrapper::deleteRecord(const QString &path, bool shouldEncrypt, bool listingCGI,
                                     QString *error)
{
    const QString stored = shouldEncrypt ? encryptPath(path) : path;
    QVariantList row;
    if (listingCGI)
        row = {stored, QStringLiteral("NA"), qlonglong(0), QString(""), QString(""), false,
               QString(""), QString("")};
    else
        row = {stored, QStringLiteral("NA"), qlonglong(0), QString(""), QString(""), false,
               kOperationTypeDelete, QString(""), QString("")};
    return insertValues(row, listingCGI ? kMainTable : kTempTable, error);
}

// Adds a row like insertRecord but never fills in the operation type: for the journal the caller
// gives all nine values, with the type at index 6.
bool KVDatabaseWrapper::updateRecord(const QVariantList &values, bool shouldEncrypt,
                                     bool listingCGI, QString *error)
{
    QVariantList row = values;
    if (shouldEncrypt && !row.isEmpty())
        row[0] = encryptPath(row.at(0).toString());
    return insertValues(row, listingCGI ? kMainTable : kTempTable, error);
}

// A rename is stored just like an update; what tells them apart is the operation type among the
// values.
bool KVDatabaseWrapper::renameRecord(const QVariantList &values, bool shouldEncrypt,
                                     bool listingCGI, QString *error)
{
    return updateRecord(values, shouldEncrypt, listingCGI, error);
}

bool KVDatabaseWrapper::insertValues(const QVariantList &values, const QString &table,
                                     QString *error)
{
    // The two tables differ by the OPERATION_TYPE column: the journal takes nine values and
    // kMainTable eight. The count is checked before anything is bound.
    const bool master = table == kMainTable;
    if (values.size() != (master ? 8 : 9)) {
        if (error)
            *error = QStringLiteral("Wrong number of values for %1: %2").arg(table).arg(values.size());
        return false;
    }
    bool ok;
    if (master) {
        ok = mDatabase.execute(
            QStringLiteral("INSERT INTO %1 (FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD, ENC_PSWD, "
                           "FILE_OR_FOLDER, BKSET_LMD, SYNC_DATE) VALUES(?,?,?,?,?,?,?,?)")
                .arg(kMainTable),
            values);
    } else {
        // The journal's insert stays prepared from row to row. It is made again for another table
        // and after closeDatabase has emptied it.
        if (!mJournalInsert.isValid() || mJournalTable != table) {
            mJournalTable = table;
            mJournalInsert = mDatabase.prepare(
                QStringLiteral("INSERT INTO %1  ( FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD, ENC_PSWD, "
                               "FILE_OR_FOLDER, OPERATION_TYPE, BKSET_LMD, SYNC_DATE ) "
                               "VALUES(?,?,?,?,?,?,?,?,?)")
                    .arg(table));
        }
        ok = mJournalInsert.bindAll(values) && mJournalInsert.execute();
        // Needed after a failure too: SQLite refuses new values for a statement that has been
        // stepped and not reset.
        mJournalInsert.reset();
    }
    if (!ok && error)
        *error = mDatabase.lastErrorMessage();
    return ok;
}

// The way in for the many files of a run. Values that are the same for every file are bound once,
// when the statement is prepared, and a call binds only what differs. This depends on rewind,
// which keeps the bindings.
bool KVDatabaseWrapper::insertBackedUpFile(const QString &path, const QString &date, qint64 size,
                                           QString *error, bool folder)
{
    if (!mBackedUpInsert.isValid()) {
        mBackedUpInsert = mDatabase.prepare(
            // A file handed over again before its journal is finished is
            // entered as it is now.
            QStringLiteral("INSERT OR REPLACE INTO %1  ( FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD, ENC_PSWD, "
                           "FILE_OR_FOLDER, OPERATION_TYPE, BKSET_LMD, SYNC_DATE ) "
                           "VALUES(?,?,?,?,?,?,?,?,?)")
                .arg(kTempTable));
        const QString na = QStringLiteral("NA");
        if (!mBackedUpInsert.bindText(4, na) || !mBackedUpInsert.bindText(5, na)
            || !mBackedUpInsert.bindBool(6, false) || !mBackedUpInsert.bindText(7, kOperationTypeInsert)
            || !mBackedUpInsert.bindText(8, na) || !mBackedUpInsert.bindText(9, na)) {
            // A statement with only some of its fixed values bound must not be used again, so it
            // is dropped and the next call prepares a new one.
            mBackedUpInsert = KVSQLiteStatement();
            if (error)
                *error = mDatabase.lastErrorMessage();
            return false;
        }
    }
    // The path is stored as given, so it must already be in the form the merge reads:
    // "\\Mac1\Users\a.txt" for a file, and "\\Mac1\Users\" together with the folder flag for a
    // folder. The flag is bound on every call, as it would otherwise keep the previous row's
    // value.
    const bool ok = mBackedUpInsert.bindText(1, path) && mBackedUpInsert.bindText(2, date)
        && mBackedUpInsert.bindInt64(3, size) && mBackedUpInsert.bindBool(6, folder) && mBackedUpInsert.execute();
    if (!ok && error)
        *error = mDatabase.lastErrorMessage();
    mBackedUpInsert.rewind();
    return ok;
}

// Looks a path up by the journal's primary key. A failure counts as held: false is returned only
// after a search that ran to its end without finding a row.
bool KVDatabaseWrapper::journalHolds(const QString &path)
{
    if (!mJournalLookUp.isValid()) {
        mJournalLookUp = mDatabase.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE FILEPATH = ?").arg(kTempTable));
        if (!mJournalLookUp.isValid())
            return true;
    }
    if (!mJournalLookUp.bindText(1, path))
        return true;
    const int step = mJournalLookUp.step();
    mJournalLookUp.reset();
    return step != SQLITE_DONE;
}

// ---------------------------------------------------------------- merge ---

void KVDatabaseWrapper::setMergeRowObserver(std::function<void(int)> observer)
{
    // The flag and the function change under one lock. An empty function turns the reports off.
    std::lock_guard<std::mutex> lock(gObserverLock);
    gHasMergeRowObserver = bool(observer);
    gMergeRowObserver = std::move(observer);
}

bool KVDatabaseWrapper::updateMasterDatabase(const QString &folder, const QString &mainDBName,
                                             QString *error)
{
    return updateMasterDatabaseWorker(folder, mainDBName, error);
}

// Merges the open journal into the master in one exclusive transaction: backed-up rows first, then
// deletions, then the search index, then the commit. A row that is refused or fails by itself is
// logged and passed over, while a failure of the master as a whole rolls everything back. The
// journal is only read, so it can be merged again after a false.
bool KVDatabaseWrapper::updateMasterDatabaseWorker(const QString &folder,
                                                   const QString &mainDBName, QString *error)
{
    // Cleared at the start, so that the flag tells of this merge and not of an earlier one.
    mMergeFoundDamage = false;
    if (!mDatabase.isOpen()) {
        if (error)
            *error = QStringLiteral("No journal open");
        return false;
    }
    const QString masterPath = masterPathForFolder(folder, mainDBName, error);
    if (masterPath.isEmpty())
        return false;
    // Must come before the open, which creates a master that is missing and would do so behind a
    // link.
    if (!isSafeCatalogueFolder(folder, error))
        return false;
    KVSQLiteDatabase master;
    if (!master.open(masterPath, error)) {
        mMergeFoundDamage = master.lastErrorIsDamage();
        return false;
    }
    // Exclusive from the start: no other connection can change the master between the look-ups and
    // the writes, and a master in use fails here, before any row is done.
    if (!master.begin(KVSQLiteDatabase::Transaction::Exclusive)) {
        mMergeFoundDamage = master.lastErrorIsDamage();
        if (error)
            *error = master.lastErrorMessage();
        return false;
    }
    // The damage flag is read before the rollback, which may replace the connection's last error.
    // Callers pass the message as an argument, so it is taken before the rollback as well.
    auto abandon = [&](const QString &why) {
        mMergeFoundDamage = master.lastErrorIsDamage();
        if (error)
            *error = why;
        master.rollback();
        return false;
    };
    // A row the master cannot take for want of room, or because it is
    // damaged, ends the merge: the journal stays whole for a later one.
    auto masterFailed = [&] {
        switch (master.lastErrorCode()) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_NOMEM:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return true;
        // Other errors, such as a broken constraint, concern one row, and the loops log them and
        // go on.
        default:
            return false;
        }
    };
    // Done inside the transaction, so a merge that is rolled back leaves no half-made tables in a
    // new master.
    QString schemaError;
    if (!KVCatalogueSchema::createMasterSchema(master, &schemaError))
        return abandon(schemaError);
    // Must be read before the first row is filed: indexNewFiles takes this number at the end to
    // find the files this merge added.
    const qint64 lastFileBefore = KVCatalogueSchema::lastFileId(master);
    if (lastFileBefore < 0)
        return abandon(master.lastErrorMessage());

    // OR IGNORE leaves an existing root row untouched and gives no id back, so rootId reads the id
    // afterwards. The folder upsert further down returns its id itself.
    KVSQLiteStatement insertRoot = master.prepare(QStringLiteral(
        "INSERT OR IGNORE INTO svFolder (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO) VALUES(?,?,?,?)"));
    KVSQLiteStatement rootId =
        master.prepare(QStringLiteral("SELECT DIRID FROM svfolder WHERE NAME = ?"));
    // A folder on the path of a backed-up file is live again, whatever it was.
    KVSQLiteStatement upsertFolder = master.prepare(QStringLiteral(
        "INSERT INTO svFolder (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO) VALUES(?,?,?,?) "
        "ON CONFLICT(NAME) DO UPDATE SET FILE_LMD=excluded.FILE_LMD, "
        "FILE_SIZE=excluded.FILE_SIZE RETURNING DIRID"));
    // A file known in its folder is updated (and revived); FILE_OR_FOLDER and
    // HASH_VALUE keep their stored values.
    KVSQLiteStatement upsertFile = master.prepare(QStringLiteral(
        "INSERT INTO svFile (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, "
        "SYNC_DATE, BACKUP_STATUS, BKSET_NAME, HASH_VALUE,THUMB) VALUES(?,?,?,?,?,?,?,?,?,?,?) "
        "ON CONFLICT(DIRID, NAME) DO UPDATE SET FILE_LMD=excluded.FILE_LMD, "
        "FILE_SIZE=excluded.FILE_SIZE, BKSET_LMD=excluded.BKSET_LMD, "
        "SYNC_DATE=excluded.SYNC_DATE, BACKUP_STATUS=excluded.BACKUP_STATUS, "
        "BKSET_NAME=excluded.BKSET_NAME, THUMB=excluded.THUMB"));
    if (!insertRoot.isValid() || !rootId.isValid() || !upsertFolder.isValid()
        || !upsertFile.isValid())
        return abandon(master.lastErrorMessage());

    // The operation type is a parameter: this pass takes the backed-up rows, and a second
    // statement takes the deletions.
    KVSQLiteStatement rows = mDatabase.prepare(QStringLiteral(
        "SELECT FILEPATH, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, SYNC_DATE "
        "FROM FILE_TABLE_TEMP WHERE OPERATION_TYPE = ?"));
    if (!rows.isValid() || !rows.bindText(1, kOperationTypeInsert))
        return abandon(mDatabase.lastErrorMessage());

    // Counts the rows of both passes, refused and failed ones included, and is what the observer
    // is told.
    int done = 0;
    QHash<QString, qint64> folderIds; // quoted folder name -> DIRID, this merge
    // The DIRID of a folder by its quoted name. The first request makes or revives the folder, and
    // later ones are answered from the map. A failure gives -1 and is not remembered, so a later
    // row tries again.
    auto folderId = [&](const QString &quotedFolder, int level) -> qint64 {
        if (auto it = folderIds.constFind(quotedFolder); it != folderIds.constEnd())
            return *it;
        qint64 id = -1;
        if (level == 0) {
            insertRoot.bindAll({quotedFolder, KVCatalogueSchema::kLiveFolderDate,
                                qlonglong(1024), qlonglong(0)});
            // The result is not looked at: the look-up that follows decides, and finds either the
            // root row or nothing, which leaves the id at -1.
            insertRoot.execute();
            insertRoot.reset();
            rootId.bindText(1, quotedFolder);
            if (rootId.next())
                id = rootId.int64(0);
            rootId.reset();
        } else {
            upsertFolder.bindAll({quotedFolder, KVCatalogueSchema::kLiveFolderDate,
                                  qlonglong(1024), qlonglong(level)});
            // The upsert yields its DIRID as a result row through RETURNING, whether the folder
            // was added or updated.
            if (upsertFolder.next())
                id = upsertFolder.int64(0);
            upsertFolder.reset();
        }
        if (id >= 0)
            folderIds.insert(quotedFolder, id);
        return id;
    };
    // The root and every folder on a journal path ("\\Mac1\Users\"), made
    // or revived once per merge; the DIRID of the last one.
    QHash<QByteArray, qint64> journalFolderIds; // folder part of FILEPATH -> DIRID
    QHash<QByteArray, QString> journalFolderTexts; // folder part of FILEPATH -> "/Mac1/Users/"
    // The last condition leaves rows alone that carry the deleted date already.
    KVSQLiteStatement retireFile = master.prepare(QStringLiteral(
        "UPDATE svfile SET FILE_LMD=?1,FILE_SIZE=0,BKSET_LMD=?1,SYNC_DATE=?1,BACKUP_STATUS=0,BKSET_NAME='' "
        "WHERE DIRID = ?2 AND NAME = ?3 AND FILE_LMD <> ?1"));
    // The live folders in journal form ("\\Mac1\Users\"), so that a file row
    // that takes the name of one is found without a query per row.
    QSet<QByteArray> liveFolders;
    {
        // Taken once, before any row is filed, so the set holds the folders that were live before
        // this merge. The root is left out, as no file can take its name.
        KVSQLiteStatement all =
            master.prepare(QStringLiteral("SELECT NAME FROM svfolder WHERE FILE_LMD <> ? AND LEVEL_NO > 0"));
        if (all.bindText(1, KVCatalogueSchema::kDeletedDate)) {
            // A stored "'/Mac1/Users/'" loses its quotes, has its separators swapped, gets one
            // more "\" in front and its inner "'" doubled. The result "\\Mac1\Users\" can be
            // compared with journal paths byte by byte.
            while (all.next())
                liveFolders.insert((QLatin1Char('\\')
                                    + KVCatalogueSchema::swapSeparators(KVCatalogueSchema::unquoted(all.text(0)))
                                          .replace(QStringLiteral("'"), QStringLiteral("''")))
                                       .toUtf8());
        }
    }
    // Walks down from the root and makes or revives each level, with the folder's text growing by
    // one name a step. Further rows of the same folder are answered from the map. A level that
    // fails ends the walk with -1, and nothing is remembered for the whole path.
    auto foldersOf = [&](const QByteArray &journalFolder) -> qint64 {
        if (auto it = journalFolderIds.constFind(journalFolder); it != journalFolderIds.constEnd())
            return *it;
        qint64 dirId = folderId(KVCatalogueSchema::kRootFolder, 0);
        QString folder = QStringLiteral("/");
        int depth = 0;
        for (const QString &piece : folderNamesOf(journalFolder)) {
            if (dirId < 0)
                break;
            ++depth;
            const qint64 parentId = dirId;
            folder += piece + QLatin1Char('/');
            // The root has level 0, but "/Mac1/" gets level 2 and "/Mac1/Users/" level 3.
            // fetchChildrenForPath reckons with the same numbers, so the two must change together.
            dirId = folderId(KVCatalogueSchema::quoted(folder), depth + 1);
            // A file of that name was replaced by this folder.
            if (dirId >= 0 && parentId >= 0
                && retireFile.bindAll({KVCatalogueSchema::kDeletedDate, parentId, KVCatalogueSchema::quoted(piece)}))
                retireFile.execute();
            retireFile.reset();
        }
        if (dirId >= 0) {
            // A key of its own: the one asked with may lie in the journal's row.
            const QByteArray key(journalFolder.constData(), journalFolder.size());
            journalFolderIds.insert(key, dirId);
            journalFolderTexts.insert(key, folder);
        }
        return dirId;
    };

    // Values every backed-up file gets.
    upsertFile.bindInt64(8, 1);
    // These stay bound for the whole loop, because upsertFile is rewound and not reset.
    // KVMasterRowCheck::markUnchanged compares stored rows with the same status, set name and "NA"
    // marks, so a change here must be made there too.
    upsertFile.bindText(9, QStringLiteral("Default Backupset"));
    upsertFile.bindInt64(10, 1234566);
    const QString na = QStringLiteral("NA");
    QByteArray quotedName; // "'name'" as the master stores it, for each row
    // Holds a file's path with a closing "\", to look it up among the live folders; reused from
    // row to row.
    QByteArray probe;
    while (rows.next()) {
        // Bytes as stored: a name needs no decoding to be filed.
        const QByteArray path = rows.utf8Unowned(0);
        // A folder backed up as a folder of its own ends with a separator.
        const bool folderRow = rows.boolean(3) && path.endsWith('\\');
        // A row that names no clean path or a negative size is not filed;
        // the rest of the journal still is.
        if (!isCleanJournalPath(path, folderRow) || rows.int64(2) < 0) {
            qWarning("catalogue: refused journal row \"%s\" of size %lld", QByteArray(path).constData(),
                     static_cast<long long>(rows.int64(2)));
            notifyRow(++done);
            continue;
        }
        if (folderRow) {
            // The folder and the folders on its way, made or revived.
            if (foldersOf(path) < 0)
                qWarning("catalogue: cannot merge the folder \"%s\": %s", QByteArray(path).constData(),
                         qUtf8Printable(master.lastErrorMessage()));
            notifyRow(++done);
            continue;
        }
        // For "\\Mac1\a.txt" the last "\" is at 6 and cut is 7: the folder part is "\\Mac1\" and
        // the name "'a.txt'".
        const qsizetype cut = path.lastIndexOf('\\') + 1;
        masterNameOf(path, cut, &quotedName);
        // Nothing is copied: folderPart points into the row's own bytes and holds only until the
        // next row is read, which is why foldersOf makes keys of its own for its maps.
        const QByteArray folderPart = QByteArray::fromRawData(path.constData(), cut);
        // Size 2 would be two quotes around an empty name. isCleanJournalPath refuses such a file
        // path already, so this is a second guard.
        const qint64 dirId = quotedName.size() == 2 ? -1 : foldersOf(folderPart);
        bool stored = false;
        if (dirId >= 0) {
            const bool image = isImageName(quotedName);
            upsertFile.bindInt64(1, dirId);
            upsertFile.bindUtf8(2, quotedName);
            upsertFile.bindColumn(3, rows, 1);
            upsertFile.bindInt64(4, rows.int64(2));
            upsertFile.bindBool(5, rows.boolean(3));
            // A missing mark is filed as "NA", the text that insertBackedUpFile writes as well.
            rows.isNull(4) ? upsertFile.bindText(6, na) : upsertFile.bindColumn(6, rows, 4);
            rows.isNull(5) ? upsertFile.bindText(7, na) : upsertFile.bindColumn(7, rows, 5);
            upsertFile.bindInt64(11, image ? 1 : 0);
            stored = upsertFile.execute();
            upsertFile.rewind();
            // A folder of that name was replaced by this file.
            if (stored && !liveFolders.isEmpty()) {
                probe.resize(0);
                probe.append(path);
                probe.append('\\');
                // A file "\\Mac1\jo" is looked up as the folder "\\Mac1\jo\". remove tests for the
                // name and takes it out in one step, so the tree is marked deleted once.
                if (liveFolders.remove(probe))
                    KVCatalogueSchema::softDeleteFolderTree(
                        master, QLatin1Char('\'') + journalFolderTexts.value(folderPart)
                                    + QString::fromUtf8(quotedName.mid(1, quotedName.size() - 2))
                                    + QLatin1Char('/'));
            }
        }
        if (!stored) {
            // Reached when the folder could not be made as well as when the file itself was not
            // stored. Only an error of the whole master ends the merge.
            if (masterFailed())
                return abandon(master.lastErrorMessage());
            qWarning("catalogue: cannot merge \"%s\": %s", QByteArray(path).constData(),
                     qUtf8Printable(master.lastErrorMessage()));
        }
        notifyRow(++done);
    }
    rows = KVSQLiteStatement();

    rows = mDatabase.prepare(
        QStringLiteral("SELECT FILEPATH FROM FILE_TABLE_TEMP WHERE OPERATION_TYPE = ?"));
    if (!rows.isValid() || !rows.bindText(1, kOperationTypeDelete))
        return abandon(mDatabase.lastErrorMessage());
    // Deletions come after the backed-up rows, so the deletion of a tree also takes in files that
    // this same journal has just filed below it.
    while (rows.next()) {
        // Here a closing "\" is allowed for any row, as it is what marks a whole folder tree.
        if (!isCleanJournalPath(rows.utf8(0), true)) {
            qWarning("catalogue: refused journal deletion \"%s\"", rows.utf8(0).constData());
            notifyRow(++done);
            continue;
        }
        // Folds the two leading "\" into one, so that "\\Mac1\Users\" becomes "/Mac1/Users/" after
        // the swap. No other pair can occur, as a path with an empty name was refused above.
        QString path = rows.text(0).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        const bool isFolder = path.endsWith(QLatin1Char('\\'));
        path = KVCatalogueSchema::swapSeparators(path);
        path.replace(QStringLiteral("''"), QStringLiteral("'"));
        bool ok;
        if (isFolder) {
            // The opening quote is put in front and no closing one added: "'/Mac1/Users/" is how
            // the stored names of the folder itself and of everything below it begin.
            ok = KVCatalogueSchema::softDeleteFolderTree(master, QLatin1Char('\'') + path);
        } else {
            QString parent, name;
            splitPath(path, &parent, &name);
            // splitPath takes off the "/" that stored folder names end with, so it is put back:
            // "/Mac1/a.txt" becomes the folder "'/Mac1/'" and the file "'a.txt'".
            ok = KVCatalogueSchema::softDeleteFile(master, KVCatalogueSchema::quoted(parent + QLatin1Char('/')),
                                                   KVCatalogueSchema::quoted(name));
        }
        if (!ok) {
            if (masterFailed())
                return abandon(master.lastErrorMessage());
            qWarning("catalogue: cannot mark \"%s\" deleted: %s", qUtf8Printable(path),
                     qUtf8Printable(master.lastErrorMessage()));
        }
        notifyRow(++done);
    }
    rows = KVSQLiteStatement();
    // Rows of the kinds UPDATE and RENAME carry nothing the master keeps.

    insertRoot = KVSQLiteStatement();
    rootId = KVSQLiteStatement();
    upsertFolder = KVSQLiteStatement();
    upsertFile = KVSQLiteStatement();
    // Files added by this merge have a FILEID above the one noted at the start. A file updated in
    // place keeps its row and its name, so it needs no new entry.
    if (!KVCatalogueSchema::indexNewFiles(master, lastFileBefore))
        return abandon(master.lastErrorMessage());
    // A commit that fails can leave the transaction open, so it goes through abandon, which rolls
    // it back.
    if (!master.commit())
        return abandon(master.lastErrorMessage());
    return true;
}

// -------------------------------------------------------------- queries ---

bool KVDatabaseWrapper::openMaster(QString *error)
{
    // The path is set by initializeDatabaseAtPath with listingCGI; before that there is no master
    // to ask.
    if (mMasterPath.isEmpty()) {
        if (error)
            *error = kCannotAccess;
        return false;
    }
    // A master left open by an earlier query is used again. The path is compared because mDatabase
    // may hold a journal instead.
    if (mDatabase.isOpen() && mDatabase.path() == mMasterPath)
        return true;
    return mDatabase.open(mMasterPath, error);
}

void KVDatabaseWrapper::finish(const QVariant &output)
{
    if (mDelegateObj)
        mDelegateObj->queryFinishedWithOutput(output);
}

// Works on a copy of the map and adds to its keys, so the answer to a rename carries the caller's
// arguments back along with the status.
void KVDatabaseWrapper::finishWithStatus(QVariantMap result, bool ok, const QString &error)
{
    result.insert(QStringLiteral("Status"), ok ? QStringLiteral("Success") : QStringLiteral("Failure"));
    if (!ok)
        result.insert(QStringLiteral("ErrorDesc"), error);
    finish(result);
}

void KVDatabaseWrapper::fail(const QString &error)
{
    if (mDelegateObj)
        mDelegateObj->queryDidFailWithError(error);
}

// An empty path lists the user's folder on the drive itself. Any other path is listed from the
// master, subfolders first and then files. It must come without a leading or closing "/", since
// the level and the prefix are made from its parts.
void KVDatabaseWrapper::fetchChildrenForPath(const QString &path)
{
    if (!openMaster(nullptr)) {
        fail(kCannotAccess);
        return;
    }
    QVariantList result;
    if (path.isEmpty()) {
        // The top level comes from the drive: the user's backup folder, which
        // holds the catalogue folder.
        QDir userFolder(QFileInfo(mMasterPath).absolutePath());
        userFolder.cdUp();
        const QFileInfoList entries = userFolder.entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            const QString name = entry.fileName();
            // The tests look at the name as the drive holds it; the name handed on is turned into
            // the user's form.
            if (name == QLatin1String("LDBNew") || name == QLatin1String(".DS_STORE")
                || KVDriveNames::isOwnFile(QFile::encodeName(name)))
                continue;
            // isDir follows links, so a link to a folder would count as a folder; the second test
            // has it listed as a file.
            result.append(QVariantMap{
                {QStringLiteral("FileName"), KVDriveNames::user(name)},
                {QStringLiteral("FileSize"), qlonglong(entry.size())},
                {QStringLiteral("FileType"),
                 (entry.isDir() && !entry.isSymLink()) ? QStringLiteral("D") : QStringLiteral("F")}});
        }
    } else {
        // The level of the entries to list: "Mac1/Users" has two parts and its subfolders have
        // level 4, since the merge gives "/Mac1/" level 2.
        const int level = int(path.split(QLatin1Char('/')).size()) + 2;
        const QString prefix = QStringLiteral("'/") + path + QLatin1Char('/');
        KVSQLiteStatement folders = mDatabase.prepare(KVCatalogueSchema::kListFoldersStatement);
        folders.bindAll({qlonglong(level), prefix, KVCatalogueSchema::prefixUpperBound(prefix),
                         KVCatalogueSchema::kDeletedDate});
        while (folders.next())
            result.append(QVariantMap{
                {QStringLiteral("FileName"), KVCatalogueSchema::unquoted(folders.text(0))},
                {QStringLiteral("FileType"), QStringLiteral("D")}});
        folders = KVSQLiteStatement();

        // Each file's version, from the drive beside the catalogue.
        DriveFolderVersions versions(QDir::cleanPath(QFileInfo(mMasterPath).absolutePath() + QStringLiteral("/..")),
                                     path);
        KVSQLiteStatement files = mDatabase.prepare(KVCatalogueSchema::kListFilesStatement);
        // With the closing quote the prefix is the folder's full stored name, so this lists the
        // files of one folder and not of the tree below it.
        files.bindAll({prefix + QLatin1Char('\''), KVCatalogueSchema::kDeletedDate});
        while (files.next()) {
            const QString name = KVCatalogueSchema::unquoted(files.text(0));
            result.append(QVariantMap{
                {QStringLiteral("FileName"), name},
                {QStringLiteral("FileModificationDate"), files.text(1)},
                {QStringLiteral("FileSize"), files.text(2)},
                {QStringLiteral("FileType"), QStringLiteral("F")},
                {QStringLiteral("VersionInfo"), versions.versionOf(name)}});
        }
    }
    // Closed before the delegate is called, so a delegate that starts the next query from there
    // finds no connection in use.
    closeDatabase();
    finish(result);
}

// Finds the files below a root folder whose names match the key. Rows go to the delegate in
// batches while the search is still running, and the remaining ones through finish.
void KVDatabaseWrapper::searchForKeyInsidePath(const QVariantMap &arguments)
{
    if (!openMaster(nullptr)) {
        fail(kCannotAccess);
        return;
    }
    const QString key = arguments.value(QStringLiteral("SearchKey")).toString();
    QString root = arguments.value(QStringLiteral("PathRootForSearch")).toString();
    if (!root.startsWith(QLatin1Char('/')))
        root.prepend(QLatin1Char('/'));
    // The root is a folder: "/Docs" never takes in "/DocsOld".
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    // No closing quote, so the range from low to high takes in the root folder and every folder
    // below it.
    const QString low = QLatin1Char('\'') + root;
    const QString high = KVCatalogueSchema::prefixUpperBound(low);

    const KVCatalogueSchema::SearchRoute route = KVCatalogueSchema::searchRoute(mDatabase, key);
    QVariantList values = {low, high, KVCatalogueSchema::kDeletedDate};
    // The values must match the parameters of the statement that goes with the route: three for
    // AllFiles, four for Scan and five for Index.
    if (route != KVCatalogueSchema::SearchRoute::AllFiles)
        values << KVCatalogueSchema::likePatternForKey(key);
    if (route == KVCatalogueSchema::SearchRoute::Index)
        values << KVCatalogueSchema::indexPatternForKey(key);
    const QString sql = KVCatalogueSchema::searchStatement(route);

    // The first batch small, so that the first rows show at once. Without
    // "KeepRows" the rows handed over are not kept: the finished output holds
    // only those not handed over yet, and memory stays flat however many
    // rows the search finds.
    const int batch = arguments.value(QStringLiteral("BatchSize")).toInt();
    // A caller that does not mention KeepRows gets all the rows again in the finished output.
    const bool keep = arguments.value(QStringLiteral("KeepRows"), true).toBool();
    qsizetype handed = 0;    // rows handed over so far
    qsizetype undelivered = 0; // index in result of the first row not handed over
    QVariantList result;
    // Each file's version, from the drive beside the catalogue; the rows
    // come folder by folder, so one folder is open at a time. A restore's
    // listing of what lies below a folder (it asks for the empty folders
    // too) shows no versions and reads none.
    const bool withVersions = !arguments.value(QStringLiteral("WithEmptyFolders")).toBool();
    const QString accountFolder = QDir::cleanPath(QFileInfo(mMasterPath).absolutePath() + QStringLiteral("/.."));
    std::unique_ptr<DriveFolderVersions> versions;
    QString versionsFolder;
    KVSQLiteStatement stmt = mDatabase.prepare(sql);
    if (stmt.bindAll(values)) {
        while (stmt.next()) {
            // Tested before the new row is added, so a batch goes out only when at least one more
            // row follows. With a BatchSize of 200 the first batch has 50 rows and the later ones
            // 200; with 20 they all have 20. Without a BatchSize or a delegate, everything waits
            // for finish.
            if (batch > 0 && mDelegateObj && result.size() - undelivered >= (handed == 0 ? qMin(batch, 50) : batch)) {
                mDelegateObj->queryDidReceivePartialOutput(result.mid(undelivered));
                handed += result.size() - undelivered;
                if (keep) {
                    undelivered = result.size();
                } else {
                    result.clear();
                    undelivered = 0;
                }
            }
            const QString folder = KVCatalogueSchema::unquoted(stmt.text(1));
            const QString name = KVCatalogueSchema::unquoted(stmt.text(2));
            QVariantMap row{{QStringLiteral("FileName"), folder + name},
                            {QStringLiteral("FileModificationDate"), stmt.text(3)},
                            {QStringLiteral("FileSize"), stmt.text(4)},
                            {QStringLiteral("ThumbnailStatus"), stmt.text(5)}};
            if (withVersions) {
                if (!versions || folder != versionsFolder) {
                    // Lets go of the previous folder before the next one is opened; the assignment
                    // alone would have both open for a moment.
                    versions.reset();
                    versions = std::make_unique<DriveFolderVersions>(accountFolder, folder);
                    versionsFolder = folder;
                }
                row.insert(QStringLiteral("VersionInfo"), versions->versionOf(name));
            }
            result.append(row);
        }
    }
    stmt = KVSQLiteStatement();
    // A direct subfolder is found by its level and a range of names. For "'/a/'" the names lie
    // above "'/a/" and below "'/a0", since "0" is the character that follows "/".
    if (route == KVCatalogueSchema::SearchRoute::AllFiles
        && arguments.value(QStringLiteral("WithEmptyFolders")).toBool()) {
        // Live folders below the root (the root too) with no live file and
        // no live folder directly inside.
        KVSQLiteStatement empty = mDatabase.prepare(QStringLiteral(
            "SELECT fo.NAME FROM svfolder fo WHERE fo.NAME >= ?1 AND fo.NAME < ?2 AND fo.FILE_LMD <> ?3 "
            "AND NOT EXISTS (SELECT 1 FROM svfile f WHERE f.DIRID = fo.DIRID AND f.FILE_LMD <> ?3) "
            "AND NOT EXISTS (SELECT 1 FROM svfolder c WHERE c.LEVEL_NO = fo.LEVEL_NO + 1 "
            "AND c.NAME > substr(fo.NAME, 1, length(fo.NAME) - 1) "
            "AND c.NAME < substr(fo.NAME, 1, length(fo.NAME) - 2) || '0' AND c.FILE_LMD <> ?3) "
            "ORDER BY fo.NAME"));
        if (empty.bindAll({low, high, KVCatalogueSchema::kDeletedDate})) {
            while (empty.next())
                result.append(QVariantMap{{QStringLiteral("FileName"), KVCatalogueSchema::unquoted(empty.text(0))},
                                          {QStringLiteral("FileSize"), QStringLiteral("0")}});
        }
    }
    finish(result);
}

void KVDatabaseWrapper::getProperties(const QString &path)
{
    QVariantMap result;
    if (!openMaster(nullptr)) {
        result.insert(QStringLiteral("ErrorMssg"), kCannotAccess);
        result.insert(QStringLiteral("Status"), QStringLiteral("Failure"));
        finish(result);
        return;
    }
    // Unlike in fetchChildrenForPath the path brings its leading "/" along: "/Mac1/Users" becomes
    // "'/Mac1/Users/", and the total covers the whole tree below it.
    const QString low = QLatin1Char('\'') + path + QLatin1Char('/');
    KVSQLiteStatement stmt = mDatabase.prepare(KVCatalogueSchema::kSizeStatement);
    if (stmt.bindAll({low, KVCatalogueSchema::prefixUpperBound(low), KVCatalogueSchema::kDeletedDate})
        && stmt.next()) {
        result.insert(QStringLiteral("fileSize"), stmt.text(0));
        result.insert(QStringLiteral("FileCount"), stmt.text(1));
        result.insert(QStringLiteral("Status"), QStringLiteral("Success"));
    } else {
        result.insert(QStringLiteral("Status"), QStringLiteral("Failure"));
    }
    finish(result);
}

// Checks and changes the rows within one exclusive transaction, so that nothing can take the new
// name in between. error must not be null: it is given the failure text early and is cleared only
// after the commit.
bool KVDatabaseWrapper::renameInMaster(const QVariantMap &arguments, bool folder, QString *error)
{
    const QString original = arguments.value(QStringLiteral("OriginalPath")).toString();
    const QString renamed = arguments.value(QStringLiteral("RenamedPath")).toString();
    QString oldParent, oldName, newParent, newName;
    splitPath(original, &oldParent, &oldName);
    splitPath(renamed, &newParent, &newName);
    *error = kUpdateFailed;
    // The new name lies in the same folder and is one path component.
    if (!original.startsWith(QLatin1Char('/')) || oldParent != newParent
        || !isSingleComponent(oldName) || !isSingleComponent(newName))
        return false;
    // Without this way out, a rename to the same name would find its own live rows under the new
    // name and fail.
    if (oldName == newName)
        return true;
    if (!mDatabase.begin(KVSQLiteDatabase::Transaction::Exclusive))
        return false;
    auto abandon = [&]() {
        mDatabase.rollback();
        return false;
    };

    if (!folder) {
        const QString quotedFolder = KVCatalogueSchema::quoted(oldParent + QLatin1Char('/'));
        // A soft-deleted row of the new name is history only: it gives way.
        // A live one means the catalogue already has that file.
        KVSQLiteStatement existing = mDatabase.prepare(QStringLiteral(
            "SELECT FILE_LMD FROM svfile WHERE NAME = ? AND "
            "DIRID = (SELECT DIRID FROM svfolder WHERE NAME = ?)"));
        if (!existing.bindAll({KVCatalogueSchema::quoted(newName), quotedFolder}))
            return abandon();
        // 100 is SQLITE_ROW and 101 is SQLITE_DONE. A live row of the new name ends the rename,
        // and so does any other code, as it means the look-up failed.
        const int rc = existing.step();
        if (rc == 100 && existing.text(0) != KVCatalogueSchema::kDeletedDate)
            return abandon();
        if (rc != 100 && rc != 101)
            return abandon();
        // Ends the look-up before the row it stands on is deleted.
        existing = KVSQLiteStatement();
        // The soft-deleted row has to go: a folder can hold a name once, so the UPDATE after it
        // would fail. The date is tested again, so that a live row can never be removed here.
        if (!mDatabase.execute(QStringLiteral("DELETE FROM svfile WHERE NAME = ? AND FILE_LMD = ? "
                                              "AND DIRID = (SELECT DIRID FROM svfolder WHERE NAME = ?)"),
                               {KVCatalogueSchema::quoted(newName), KVCatalogueSchema::kDeletedDate,
                                quotedFolder}))
            return abandon();
        if (!mDatabase.execute(QStringLiteral("UPDATE svfile SET NAME = ? WHERE NAME = ? AND "
                                              "DIRID = (SELECT DIRID FROM svfolder WHERE NAME = ?)"),
                               {KVCatalogueSchema::quoted(newName), KVCatalogueSchema::quoted(oldName),
                                quotedFolder}))
            return abandon();
    } else {
        // The prefixes have an opening quote and no closing one, so they match the folder itself
        // and its whole tree.
        const QString oldPrefix = QLatin1Char('\'') + original + QLatin1Char('/');
        const QString newPrefix = QLatin1Char('\'') + renamed + QLatin1Char('/');
        const QString newUpper = KVCatalogueSchema::prefixUpperBound(newPrefix);
        // Rows already under the new name: only soft-deleted ones may give way.
        KVSQLiteStatement live = mDatabase.prepare(QStringLiteral(
            "SELECT (SELECT count(*) FROM svfolder WHERE NAME >= ?1 AND NAME < ?2 AND FILE_LMD <> ?3) "
            "+ (SELECT count(*) FROM svfile WHERE FILE_LMD <> ?3 AND DIRID IN "
            "(SELECT DIRID FROM svfolder WHERE NAME >= ?1 AND NAME < ?2))"));
        // Counts live folders under the new name and also live files in folders there that are
        // marked deleted themselves. Anything but 0 ends the rename.
        if (!live.bindAll({newPrefix, newUpper, KVCatalogueSchema::kDeletedDate}) || !live.next()
            || live.int64(0) != 0)
            return abandon();
        live = KVSQLiteStatement();
        // The files must go first, as they are found through the folder rows that the second
        // statement deletes.
        if (!mDatabase.execute(QStringLiteral("DELETE FROM svfile WHERE DIRID IN "
                                              "(SELECT DIRID FROM svfolder WHERE NAME >= ? AND NAME < ?)"),
                               {newPrefix, newUpper})
            || !mDatabase.execute(QStringLiteral("DELETE FROM svfolder WHERE NAME >= ? AND NAME < ?"),
                                  {newPrefix, newUpper}))
            return abandon();
        // Exchanges the front of every folder name in the tree. From "/a/b" to "/a/x", the name
        // "'/a/b/c/'" keeps what follows its first 6 characters, "c/'", and becomes "'/a/x/c/'".
        // Files refer to their folder by DIRID, so their rows need no change.
        if (!mDatabase.execute(QStringLiteral("UPDATE svfolder SET NAME = ?1 || substr(NAME, length(?2) + 1) "
                                              "WHERE NAME >= ?2 AND NAME < ?3"),
                               {newPrefix, oldPrefix, KVCatalogueSchema::prefixUpperBound(oldPrefix)}))
            return abandon();
    }
    if (!mDatabase.commit())
        return abandon();
    error->clear();
    return true;
}

void KVDatabaseWrapper::renameFile(const QVariantMap &arguments)
{
    renameItem(arguments, false);
}

void KVDatabaseWrapper::renameFolder(const QVariantMap &arguments)
{
    renameItem(arguments, true);
}

void KVDatabaseWrapper::renameItem(const QVariantMap &arguments, bool folder)
{
    QString error;
    bool ok = false;
    if (!openMaster(nullptr))
        error = kCannotAccess;
    else
        ok = renameInMaster(arguments, folder, &error);
    finishWithStatus(arguments, ok, error);
}

void KVDatabaseWrapper::deleteFile(const QString &path)
{
    QVariantMap result{{QStringLiteral("Path"), path}};
    bool ok = false;
    QString error = kUpdateFailed;
    if (!openMaster(nullptr)) {
        error = kCannotAccess;
    } else {
        QString parent, name;
        splitPath(path, &parent, &name);
        // A path that ends in "/" leaves an empty name and is refused here; folders go through
        // deleteFolder.
        ok = isSingleComponent(name)
            && KVCatalogueSchema::softDeleteFile(mDatabase,
                                                 KVCatalogueSchema::quoted(parent + QLatin1Char('/')),
                                                 KVCatalogueSchema::quoted(name));
    }
    finishWithStatus(result, ok, error);
}

void KVDatabaseWrapper::deleteFolder(const QString &path)
{
    QVariantMap result{{QStringLiteral("Path"), path}};
    bool ok = false;
    QString error = kUpdateFailed;
    if (!openMaster(nullptr)) {
        error = kCannotAccess;
    } else if (mDatabase.begin(KVSQLiteDatabase::Transaction::Exclusive)) {
        // The path comes without its closing "/", which is added so that "/Docs" does not take in
        // "/DocsOld". The marks and the commit succeed together, or the rollback takes back all of
        // them.
        ok = KVCatalogueSchema::softDeleteFolderTree(mDatabase,
                                                     QLatin1Char('\'') + path + QLatin1Char('/'))
            && mDatabase.commit();
        if (!ok)
            mDatabase.rollback();
    }
    finishWithStatus(result, ok, error);
}

// Lists the live files of a path that may name a folder or a single file. ok is set to true only
// when the listing ran to its end, so a list that comes with false may be cut short.
QStringList KVDatabaseWrapper::selectAllFilesWithPath(const QString &path, bool *ok)
{
    QStringList files;
    if (ok)
        *ok = false;
    if (!openMaster(nullptr))
        return files;
    QString item = path;
    // Closing slashes would leave splitPath with an empty name. The first character is never
    // removed, so "/" stays what it is.
    while (item.size() > 1 && item.endsWith(QLatin1Char('/')))
        item.chop(1);
    if (!item.startsWith(QLatin1Char('/')))
        item.prepend(QLatin1Char('/'));
    QString parent, name;
    splitPath(item, &parent, &name);
    // For the root the usual form would be "'//", which begins no stored name.
    const QString low = item == QLatin1String("/") ? QStringLiteral("'/")
                                                    : QLatin1Char('\'') + item + QLatin1Char('/');
    // For "/a/b" the first half takes the files of all folders from "'/a/b/" on, and the second
    // half the file "'b'" in the folder "'/a/'". The caller need not know which of the two the
    // path is.
    KVSQLiteStatement stmt = mDatabase.prepare(QStringLiteral(
        "SELECT fo.NAME, f.NAME FROM svfolder fo JOIN svfile f ON f.DIRID = fo.DIRID "
        "WHERE ((fo.NAME >= ?1 AND fo.NAME < ?2) OR (fo.NAME = ?3 AND f.NAME = ?4)) "
        "AND f.FILE_LMD <> ?5 ORDER BY 1, 2"));
    if (!stmt.bindAll({low, KVCatalogueSchema::prefixUpperBound(low),
                       KVCatalogueSchema::quoted(parent + QLatin1Char('/')),
                       KVCatalogueSchema::quoted(name), KVCatalogueSchema::kDeletedDate}))
        return files;
    int rc;
    while ((rc = stmt.step()) == 100)
        files << KVCatalogueSchema::unquoted(stmt.text(0)) + KVCatalogueSchema::unquoted(stmt.text(1));
    // 101 is SQLITE_DONE; any other code means that the rows ended with an error.
    if (ok)
        *ok = rc == 101;
    return files;
}

// ------------------------------------------------------ unchanged rows ---

bool KVMasterRowCheck::open(const QString &folder, const QString &user)
{
    // Starts a round of checks: keeps or opens the connection, begins a read transaction and drops
    // what is no longer true of the master. On a false everything is closed.
    const QString path = KVDatabaseWrapper::masterPathForFolder(folder, user);
    // Opening a missing master would make an empty one.
    struct stat st {};
    // A file of size 0 has no tables to compare with, and anything but a regular file is turned
    // down.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)
        || st.st_size == 0 || !KVDatabaseWrapper::isSafeCatalogueFolder(folder)) {
        close();
        return false;
    }
    // Device and inode tell a master that was replaced under the same path from the one held open.
    // A transaction still running from an earlier round also leads to a fresh connection.
    const bool same = mMaster.isOpen() && !mMaster.inTransaction() && path == mMasterPath
                      && st.st_dev == mMasterDevice && st.st_ino == mMasterInode;
    if (!same) {
        close();
        if (!reopen(path)) {
            close();
            return false;
        }
        mMasterDevice = st.st_dev;
        mMasterInode = st.st_ino;
    }
    // The read transaction holds its lock from its first read: the version is
    // read after it, so that it tells of the state this transaction reads.
    if (!mMaster.begin() || mDataVersionOf.step() != SQLITE_ROW) {
        close();
        return false;
    }
    // Column 1 is the data version. Column 0 is a count that is there to make the statement read
    // the file.
    const qint64 version = mDataVersionOf.int64(1);
    mDataVersionOf.reset();
    // Remembered folders may have been changed by the other connection. Just after reopen the
    // remembered version is -1, which no real version equals.
    if (version != mDataVersion)
        mFolders.clear();
    mDataVersion = version;
    return true;
}

// Prepares the statements once for each opened master and binds the deleted date into three of
// them for good. Those three must be ended with rewind and not with reset. When this returns false
// the caller closes what was opened.
bool KVMasterRowCheck::reopen(const QString &path)
{
    if (!mMaster.open(path))
        return false;
    mMasterPath = path;
    mDataVersion = -1;
    mFolders.clear();
    // A statement that reads the master's first page, then its version (which
    // changes with every write of another connection).
    mDataVersionOf = mMaster.prepare(QStringLiteral("SELECT (SELECT count(*) FROM sqlite_master), data_version FROM "
                                                    "pragma_data_version"));
    mFolderRow = mMaster.prepare(QStringLiteral("SELECT DIRID, FILE_LMD, FILE_SIZE FROM svfolder WHERE NAME = ?"));
    mLiveFileNamed = mMaster.prepare(
        QStringLiteral("SELECT 1 FROM svfile WHERE DIRID = ?1 AND NAME = ?2 AND FILE_LMD <> ?3"));
    // A folder's rows in name order from a name on (the unique index of
    // folder and name gives them in that order): the name, then every column
    // the merge writes, the ones that differ most often first.
    mFolderFiles = mMaster.prepare(QStringLiteral(
        "SELECT NAME, FILE_LMD, FILE_SIZE, THUMB, BKSET_LMD, SYNC_DATE, BACKUP_STATUS, BKSET_NAME FROM svfile "
        "WHERE DIRID = ?1 AND NAME >= ?2 ORDER BY NAME"));
    mLiveFolderNamed = mMaster.prepare(
        QStringLiteral("SELECT 1 FROM svfolder WHERE NAME = ?1 AND FILE_LMD <> ?2 AND LEVEL_NO > 0"));
    mLiveFoldersBelow = mMaster.prepare(QStringLiteral(
        "SELECT NAME FROM svfolder WHERE NAME >= ?1 AND NAME < ?2 AND FILE_LMD <> ?3 AND LEVEL_NO > 0"));
    return mDataVersionOf.isValid() && mFolderRow.isValid() && mLiveFileNamed.isValid() && mFolderFiles.isValid()
        && mLiveFolderNamed.isValid() && mLiveFoldersBelow.isValid()
        && mLiveFileNamed.bindText(3, KVCatalogueSchema::kDeletedDate)
        && mLiveFolderNamed.bindText(2, KVCatalogueSchema::kDeletedDate)
        && mLiveFoldersBelow.bindText(3, KVCatalogueSchema::kDeletedDate);
}

// Ends the read transaction and with it the lock on the master, but keeps the connection, the
// statements and the remembered folders for the next open.
void KVMasterRowCheck::endRead()
{
    if (!mMaster.isOpen())
        return;
    for (KVSQLiteStatement *statement :
         {&mDataVersionOf, &mFolderRow, &mLiveFileNamed, &mFolderFiles, &mLiveFolderNamed, &mLiveFoldersBelow})
        statement->rewind();
    // Nothing was written, so a rollback is all it takes. If that fails the connection is given up
    // and the next open starts anew.
    if (mMaster.inTransaction() && !mMaster.rollback())
        close();
}

// Lets go of the statements before the connection, and forgets path, device, inode and version, so
// that nothing from this master is carried over to the next one.
void KVMasterRowCheck::close()
{
    mDataVersionOf = KVSQLiteStatement();
    mFolderRow = KVSQLiteStatement();
    mLiveFileNamed = KVSQLiteStatement();
    mFolderFiles = KVSQLiteStatement();
    mLiveFolderNamed = KVSQLiteStatement();
    mLiveFoldersBelow = KVSQLiteStatement();
    mFolders.clear();
    mMasterPath.clear();
    mMasterDevice = 0;
    mMasterInode = 0;
    mDataVersion = -1;
    if (mMaster.isOpen()) {
        if (mMaster.inTransaction())
            mMaster.rollback();
        mMaster.close();
    }
}

// The DIRID and text of a folder that the merge would leave as it is, along with the folders above
// it; otherwise a negative id. It asks for the parent first by calling itself, and every level is
// remembered, the negative answers too.
KVMasterRowCheck::Folder KVMasterRowCheck::folderOf(QByteArrayView journalFolder)
{
    if (auto it = mFolders.constFind(QByteArray::fromRawData(journalFolder.data(), journalFolder.size()));
        it != mFolders.constEnd())
        return *it;
    // As the merge goes: the root is made when missing; every folder on the
    // way is made, or made live with the live folder's date and size; a file
    // of a folder's name in the folder above is retired.
    Folder folder;
    // Live means that the row already holds what the merge's folder upsert writes: the live
    // folder's date and the size 1024. live is set only when a row is found, so callers give it a
    // value first.
    const auto lookUp = [this](const QString &quotedName, qint64 *id, bool *live) {
        *id = -1;
        if (!mFolderRow.bindText(1, quotedName))
            return;
        if (mFolderRow.next()) {
            *id = mFolderRow.int64(0);
            *live = !mFolderRow.isNull(1) && mFolderRow.text(1) == KVCatalogueSchema::kLiveFolderDate
                    && !mFolderRow.isNull(2) && mFolderRow.int64(2) == 1024;
        }
        mFolderRow.reset();
    };
    // "\\" is the root; "\\Mac1\Users\" is "Users" in "\\Mac1\".
    const qsizetype cut = journalFolder.size() > 2 ? journalFolder.lastIndexOf('\\', journalFolder.size() - 2) + 1 : 0;
    // For "\\Mac1\Users\" the search skips the closing "\" and finds the one at 6, so cut is 7.
    // The root only has to exist: the merge inserts it with OR IGNORE and never changes an
    // existing row.
    if (journalFolder == "\\\\") {
        bool live = true;
        qint64 id = -1;
        lookUp(KVCatalogueSchema::kRootFolder, &id, &live);
        if (id >= 0)
            folder = {id, QStringLiteral("/")};
    } else if (const Folder parent = cut >= 2 ? folderOf(journalFolder.first(cut)) : Folder(); parent.id >= 0) {
        const QString name = KVCatalogueSchema::swapSeparators(
            QString::fromUtf8(journalFolder.sliced(cut, journalFolder.size() - cut - 1))
                .replace(QStringLiteral("''"), QStringLiteral("'")));
        if (mLiveFileNamed.bindInt64(1, parent.id) && mLiveFileNamed.bindText(2, KVCatalogueSchema::quoted(name))) {
            // SQLITE_DONE here means that no live file has the folder's name. A row means that the
            // merge would retire that file, which is a change.
            const int retired = mLiveFileNamed.step();
            mLiveFileNamed.rewind(); // keeps the deleted date bound
            const QString text = parent.text + name + QLatin1Char('/');
            bool live = false;
            qint64 id = -1;
            lookUp(KVCatalogueSchema::quoted(text), &id, &live);
            if (retired == SQLITE_DONE && id >= 0 && live)
                folder = {id, text};
        }
    }
    // Keeps the map from growing without end. Starting over costs no more than new look-ups.
    if (mFolders.size() >= 4096)
        mFolders.clear();
    mFolders.insert(journalFolder.toByteArray(), folder);
    return folder;
}

bool KVMasterRowCheck::holdsFolderUnchanged(const QByteArray &journalPath)
{
    // The root alone is not a clean path and gives false. A folder passes when its own row and
    // those above it would stay as they are.
    return isOpen() && journalPath.endsWith('\\') && isCleanJournalPath(journalPath, true)
        && folderOf(journalPath).id >= 0;
}

// Marks the files for which the merge would write just what the master holds. It walks the sorted
// names and the folder's rows side by side, compares each pair column by column, and then takes
// the mark back where a live folder has the file's name.
void KVMasterRowCheck::markUnchanged(const QByteArray &journalFolder, const std::vector<File *> &files)
{
    // Cleared first, so that every early return leaves all files unmarked.
    for (File *file : files)
        file->unchanged = false;
    if (!isOpen() || files.empty() || !journalFolder.endsWith('\\'))
        return;
    // A path of the folder is clean when the folder is and its name is (the
    // folder of the root's own names is "\\" alone).
    if (journalFolder != "\\\\" && !isCleanJournalPath(journalFolder, true))
        return;
    const Folder folder = folderOf(journalFolder);
    if (folder.id < 0)
        return;

    // The files the merge would file, in the master's order of names.
    std::vector<File *> &wanted = mWanted;
    // A member, so that its memory serves the next call again; the pointers in it are meant for
    // this call alone.
    wanted.clear();
    for (File *file : files) {
        // The same conditions the merge puts on a row. A file it would refuse cannot count as
        // held, so it stays unmarked.
        if (file->size >= 0 && isCleanStoredName(file->storedName))
            wanted.push_back(file);
    }
    const auto before = [](const File *a, const File *b) { return compareBytes(a->storedName, b->storedName) < 0; };
    // The walk goes forward only, so the names must be in the order of the statement's rows. A
    // list that is in order already is merely checked.
    if (!std::is_sorted(wanted.begin(), wanted.end(), before))
        std::sort(wanted.begin(), wanted.end(), before);

    // The folder's rows, stepped along with the names; a long run of rows
    // that are not asked for is jumped over with a new start.
    constexpr int kStepsBeforeJump = 8;
    bool haveRow = false;
    bool failed = false;
    int stepsSinceStart = 0;
    QByteArrayView rowName;
    // rowName points into the statement's current row and holds until the next step or reset. With
    // neither haveRow nor failed set, the folder has no more rows.
    const auto read = [&] {
        const int rc = mFolderFiles.stepUntyped();
        haveRow = rc == SQLITE_ROW;
        failed = !haveRow && rc != SQLITE_DONE;
        rowName = haveRow ? mFolderFiles.utf8View(0) : QByteArrayView();
    };
    // Starts the statement again at the first row whose name is not below the given one; the index
    // leads there without reading the rows in between.
    const auto startAt = [&](QByteArrayView name) {
        mFolderFiles.reset();
        stepsSinceStart = 0;
        // SQLITE_TRANSIENT makes SQLite take a copy of the bytes, so the statement does not depend
        // on the view.
        if (!mFolderFiles.bindInt64(1, folder.id)
            || sqlite3_bind_text(mFolderFiles.handle(), 2, name.data(), int(name.size()), SQLITE_TRANSIENT)
                != SQLITE_OK) {
            haveRow = false;
            failed = true;
            return;
        }
        read();
    };
    // Files of a folder mostly share a few extensions.
    QByteArrayView lastExtension;
    bool lastImage = false;
    // The same test as isImageName, but a run of files with one extension asks SVUtility once.
    // lastExtension points into a file's stored name, which must stay in place during the call.
    const auto isImage = [&](QByteArrayView storedName) {
        const qsizetype dot = storedName.lastIndexOf('.');
        if (dot <= 1)
            return false;
        const QByteArrayView extension = storedName.sliced(dot + 1, storedName.size() - dot - 2);
        // A null pointer means that no extension was seen yet. An empty extension, as in "'a.'",
        // is a real value and has a pointer.
        if (lastExtension.data() == nullptr || extension != lastExtension) {
            lastExtension = extension;
            lastImage = SVUtility::isSupportedImage(QLatin1String("x.") + QString::fromUtf8(extension));
        }
        return lastImage;
    };
    qsizetype same = 0;
    bool started = false;
    for (File *file : wanted) {
        const QByteArrayView name = file->storedName;
        // Begins at the first wanted name, so rows that sort before it are not read at all.
        if (!started) {
            startAt(name);
            started = true;
        }
        int order = 0;
        while (!failed && haveRow && (order = compareBytes(rowName, name)) < 0) {
            // After eight steps without a match the rows in between are jumped over. This keeps a
            // few files in a folder of many rows from costing a read of every row.
            if (stepsSinceStart >= kStepsBeforeJump) {
                startAt(name);
                order = haveRow ? compareBytes(rowName, name) : 1;
                break;
            }
            ++stepsSinceStart;
            read();
        }
        if (failed)
            break;
        // A row that sorts after the name stays in hand for the next file. A matching row stays as
        // well, so two entries with the same stored name both meet it.
        if (!haveRow || order != 0)
            continue;
        stepsSinceStart = 0;
        // Every column the merge writes already is what it writes, in its
        // type: a size or mark stored as text is written again. The row's
        // types are asked of the columns that are numbers alone.
        sqlite3_stmt *row = mFolderFiles.handle();
        // The column numbers follow the SELECT in reopen: 1 date, 2 size, 3 THUMB, 4 and 5 the
        // "NA" marks, 6 BACKUP_STATUS and 7 BKSET_NAME. HASH_VALUE is not compared, as the merge
        // leaves it alone in an existing row.
        file->unchanged = sqlite3_column_type(row, 2) == SQLITE_INTEGER && sqlite3_column_int64(row, 2) == file->size
                          && sqlite3_column_type(row, 3) == SQLITE_INTEGER
                          && sqlite3_column_int64(row, 3) == (isImage(name) ? 1 : 0)
                          && QLatin1StringView(mFolderFiles.utf8View(1)) == file->date
                          && mFolderFiles.utf8View(4) == "NA" && mFolderFiles.utf8View(5) == "NA"
                          && sqlite3_column_type(row, 6) == SQLITE_INTEGER && sqlite3_column_int64(row, 6) == 1
                          && mFolderFiles.utf8View(7) == "Default Backupset";
        same += file->unchanged ? 1 : 0;
    }
    mFolderFiles.reset();
    // An error part way takes back the marks already given, so a result is either complete or
    // empty.
    if (failed) {
        for (File *file : wanted)
            file->unchanged = false;
        return;
    }
    if (same == 0)
        return;

    // A live folder of a file's name would be retired by the merge. The
    // folders below this one are read once, as long as they are not many
    // more than the files asked about; past that each name is asked for.
    const QString below = QLatin1Char('\'') + folder.text;
    const QByteArray prefix = below.toUtf8();
    QSet<QByteArray> subfolders; // names of the live folders right below
    bool listed = false;
    if (mLiveFoldersBelow.bindText(1, below)
        && mLiveFoldersBelow.bindText(2, KVCatalogueSchema::prefixUpperBound(below))) {
        // The range takes in folders of every depth below this one, so it can be long. With 10
        // unchanged files at most 104 rows are used, and a longer list is given up.
        const qsizetype most = 4 * same + 64;
        qsizetype seen = 0;
        int rc;
        // rc is SQLITE_DONE only when the rows ended within the limit. Past the limit it is still
        // SQLITE_ROW, and listed stays false.
        while ((rc = mLiveFoldersBelow.stepUntyped()) == SQLITE_ROW && ++seen <= most) {
            const QByteArrayView name = mLiveFoldersBelow.utf8View(0);
            // "'/Mac1/Users/jo/'": the name between the folder and its "/'".
            if (name.size() <= prefix.size() + 2 || !name.startsWith(prefix) || !name.endsWith("/'"))
                continue;
            // Below "/Mac1/" the row "'/Mac1/Users/jo/'" gives "Users/jo", which holds a "/" and
            // is passed over: only a folder directly inside can share its full name with one of
            // the files.
            const QByteArrayView child = name.sliced(prefix.size(), name.size() - prefix.size() - 2);
            if (!child.isEmpty() && !child.contains('/'))
                subfolders.insert(child.toByteArray());
        }
        listed = rc == SQLITE_DONE;
    }
    mLiveFoldersBelow.rewind(); // keeps the deleted date bound
    // With the whole list read and no folder directly inside, no name can clash and all marks
    // stand.
    if (listed && subfolders.isEmpty())
        return;
    for (File *file : wanted) {
        if (!file->unchanged)
            continue;
        // The name without its quotes, the form in which the subfolders were collected.
        const QByteArrayView name = file->storedName.sliced(1, file->storedName.size() - 2);
        if (listed) {
            file->unchanged = !subfolders.contains(QByteArray::fromRawData(name.data(), name.size()));
            continue;
        }
        // Taken back before the question is asked, so a failed bind or step leaves the file
        // unmarked. Only a search that ends without a row gives the mark back.
        file->unchanged = false;
        if (!mLiveFolderNamed.bindText(1, KVCatalogueSchema::quoted(folder.text + QString::fromUtf8(name)
                                                                    + QLatin1Char('/'))))
            continue;
        const int folderNamed = mLiveFolderNamed.step();
        mLiveFolderNamed.rewind(); // keeps the deleted date bound
        file->unchanged = folderNamed == SQLITE_DONE;
    }
}
