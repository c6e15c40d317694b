/*
 * Gathers the application's helpers for files, volumes, sizes, dates, processes and server
 * listings. Folder sizes come from one recursive walk or, for whole volumes, from the used blocks,
 * and are written as text by a shared table of units with exact integer rounding. The listing
 * collectors cut reply lines into records for the caller and also note each path's kind and size
 * in check-lists common to the process and guarded by one lock. A collector or setDirNode has to
 * run first: until then setRemoteSize and setRemoteDirectoryState drop what they are given.
 */
#include "foundation/SVUtility.h"

#include "foundation/KVDriveNames.h"

#include "foundation/KVUserDefaults.h"

#include "foundation/KVStringExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVNumberTypes.h"
#include "platform/KVPlist.h"
#include "platform/KVProcesses.h"
#include "platform/KVSystemIdentity.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <functional>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kUserExclusion = QStringLiteral("User specified Exclusion");
const QString kDefaultExclusion = QStringLiteral("Default Exclusion");
const QString kExcludeHiddenKey = QStringLiteral("enableExcludeHiddenFilesKey");
// The blank at the end is part of the key. A lookup without it asks for a different entry.
const QString kShowHiddenKey = QStringLiteral("ShowHiddenFilesKey ");
const QString kTimeMachineFolder = QStringLiteral("Backups.backupdb");

// ---- configuration ---------------------------------------------------------

// A configuration value; "" when the table lacks the key (the lookup then
// answers the key itself).
QString configValue(const char *key)
{
    const QString k = QString::fromLatin1(key);
    QString v = SVLocalizedString(k);
    if (v == k)
        return QString();
    // Just "~" alone or in front of "/" stands for the home folder; a form such as "~name" stays
    // as written.
    if (v == QLatin1String("~") || v.startsWith(QLatin1String("~/")))
        v = QDir::homePath() + v.mid(1);
    return v;
}

void useConfiguredVolumes()
{
    static std::once_flag once;
    // A function is handed over rather than two values, so each call of it looks the settings up
    // in the configuration table anew. call_once lets this be called from several places and
    // threads with one installation.
    std::call_once(once, [] {
        KVVolumes::setSettingsSource([] {
            return KVVolumes::Settings{configValue("VolumesFolderPath"), configValue("BootVolumeName")};
        });
    });
}

// The programs that read the configuration table install the volume settings
// as soon as this file is part of them.
const bool gVolumeSettingsInstalled = (useConfiguredVolumes(), true);

bool isMainApplication()
{
    return SVConfigurationTable::application() == SVConfigurationTable::Application::Main;
}

QString byteWord()
{
    return isMainApplication() ? QStringLiteral("B") : QStringLiteral("bytes");
}

// ---- file system helpers ----------------------------------------------------

QByteArray fsName(const QString &path)
{
    return QFile::encodeName(path);
}

// Looks at a link itself, so a link whose target is gone still counts as present. statPath below
// follows the link and fails in that case; choose between them by whether the link or its target
// is meant.
bool lstatPath(const QString &path, struct stat *st)
{
    return !path.isEmpty() && ::lstat(fsName(path).constData(), st) == 0;
}

bool statPath(const QString &path, struct stat *st)
{
    return !path.isEmpty() && ::stat(fsName(path).constData(), st) == 0;
}

// The size with links resolved; 0 when there is none.
quint64 resolvedSize(const QString &path)
{
    struct stat st;
    return statPath(path, &st) ? static_cast<quint64>(st.st_size) : 0;
}

QString cleanedPath(const QString &path)
{
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

// "/a/b" holds "/a/b" and "/a/b/c", not "/a/bc".
bool isSameOrInside(const QString &path, const QString &folder)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    QString f = folder;
    while (f.size() > 1 && f.endsWith('/'))
        f.chop(1);
    // The root needs its own case: f + '/' would be "//" here, which no ordinary absolute path
    // starts with.
    if (f == QLatin1String("/"))
        return path.startsWith('/');
    return path == f || path.startsWith(f + '/');
}

// The kernel's own file systems: their "files" are not data and their sizes
// mean nothing, so no walk enters them.
bool isKernelFileSystemPath(const QString &path)
{
    static const char *const roots[] = {"/proc", "/sys", "/dev", "/run"};
    for (const char *r : roots) {
        if (isSameOrInside(path, QString::fromLatin1(r)))
            return true;
    }
    return false;
}

struct WalkEntry
{
    QString path;     // full path
    QString relative; // below the walked folder
    struct stat st;
};

// Visits every entry below folder (links are not followed). visit answers
// whether to go into a folder entry. onDevice, when set, keeps the walk on one
// file system.
void walk(const QString &folder, const QString &relative, const std::function<bool(const WalkEntry &)> &visit,
          const dev_t *onDevice = nullptr)
{
    DIR *dir = ::opendir(fsName(folder).constData());
    if (!dir)
        return;
    // Subfolders are kept and entered after closedir, so one directory handle is open at a time
    // however deep the tree is. It also means that a folder's own entries are visited before
    // anything further down.
    QList<WalkEntry> subfolders;
    while (struct dirent *d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        const QString name = QFile::decodeName(d->d_name);
        WalkEntry e;
        e.path = folder.endsWith('/') ? folder + name : folder + '/' + name;
        e.relative = relative.isEmpty() ? name : relative + '/' + name;
        if (::lstat(fsName(e.path).constData(), &e.st) != 0)
            continue;
        // An entry on another file system is left out before visit is called, so a mount point
        // below the folder is neither counted nor entered.
        if (onDevice && e.st.st_dev != *onDevice)
            continue;
        const bool descend = visit(e);
        if (descend && S_ISDIR(e.st.st_mode) && !isKernelFileSystemPath(e.path))
            subfolders.append(e);
    }
    ::closedir(dir);
    for (const WalkEntry &s : subfolders)
        walk(s.path, s.relative, visit, onDevice);
}

// The sizes of every entry below folder, folders included.
quint64 walkedSize(const QString &folder, double pauseSeconds = 0, const dev_t *onDevice = nullptr)
{
    if (isKernelFileSystemPath(folder))
        return 0;
    quint64 total = 0;
    walk(folder, QString(), [&](const WalkEntry &e) {
        total += static_cast<quint64>(e.st.st_size);
        // The pause comes after each entry, so it sets a lower bound on the run time: with 0.01
        // seconds, 1000 entries take at least 10 seconds.
        if (pauseSeconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(pauseSeconds));
        return true;
    }, onDevice);
    return total;
}

bool isVolumePath(const QString &path)
{
    const QString p = cleanedPath(path);
    return p == QLatin1String("/") || SVUtility::listMountedVolumesPaths().contains(p);
}

// ---- exclusions -------------------------------------------------------------

QVariantMap exclusionsOf(const QString &user, const QVariantMap &preferences, const QString &kind)
{
    // The preferences are nested maps: user name, then kind of exclusion, then path with a switch.
    // A level that is absent yields an empty map, so callers need no test of their own.
    if (user.isEmpty() || preferences.isEmpty())
        return {};
    return preferences.value(user).toMap().value(kind).toMap();
}

// Adds up the entries that are switched on. A folder counts with what lies below it, folder
// entries included but not its own entry. With onDevice set, paths on another file system add
// nothing, so the sum can be taken off the used space of one volume.
quint64 exclusionTotal(const QVariantMap &exclusions, const dev_t *onDevice)
{
    quint64 total = 0;
    for (auto it = exclusions.begin(); it != exclusions.end(); ++it) {
        if (!it.value().toBool())
            continue;
        const QString path = it.key();
        struct stat st;
        if (!statPath(path, &st) || (onDevice && st.st_dev != *onDevice))
            continue;
        if (S_ISDIR(st.st_mode))
            total += walkedSize(path, 0, onDevice);
        else
            total += static_cast<quint64>(st.st_size);
    }
    return total;
}

// ---- numbers and their texts ------------------------------------------------

bool isNumberType(const QVariant &v)
{
    return v.typeId() == QMetaType::Bool || KVNumberTypes::isInteger(v) || KVNumberTypes::isReal(v);
}

// A number as an exact decimal: mantissa / 10^scale, never negative.
struct Decimal
{
    unsigned __int128 mantissa = 0;
    int scale = 0;
};

struct Number
{
    quint64 n = 0; // the unsigned 64-bit value
    double d = 0;  // the double value
    Decimal q;     // the exact decimal of its own text
};

// "12.5" gives mantissa 125 and scale 1. Reading stops at the first character that is neither a
// digit nor a point. The bound of 2^100 leaves room in 128 bits for one more digit and for the
// scaling in dividedText.
Decimal decimalFromText(const QString &text)
{
    Decimal dec;
    bool fraction = false;
    for (QChar c : text) {
        if (c == '.') {
            fraction = true;
            continue;
        }
        if (!c.isDigit())
            break;
        if (dec.mantissa > (static_cast<unsigned __int128>(1) << 100))
            break; // beyond any size: the digits left change nothing shown
        dec.mantissa = dec.mantissa * 10 + static_cast<unsigned>(c.digitValue());
        if (fraction)
            ++dec.scale;
    }
    return dec;
}

// Gives three views of one value: n picks the unit, q is divided for the text, d serves
// floating-point tests. Negative values, NaN and texts that are no number come out as zero in all
// three. For 1536.5, n is 1536 and q is 15365 with scale 1.
Number numberOf(const QVariant &v)
{
    Number num;
    if (KVNumberTypes::isReal(v)) {
        const double d = v.toDouble();
        if (!(d > 0)) // negative or not a number
            return num;
        num.d = d;
        // The constant is rounded to 2^64 as a double. Converting a double of that size or more to
        // quint64 is undefined, so such values are held at the largest quint64.
        num.n = d >= 18446744073709551615.0 ? std::numeric_limits<quint64>::max() : static_cast<quint64>(d);
        if (d < 9007199254740992.0 && d == std::floor(d)) {
            // A whole number below 2^53 is exact: its shortest text is its
            // digits.
            num.q.mantissa = num.n;
            return num;
        }
        QString text = QString::number(d, 'f', QLocale::FloatingPointShortest);
        num.q = decimalFromText(text);
        // The limit also keeps the denominator in dividedText within 128 bits: 10^20 is below
        // 2^67, and the divisors used here are below 2^40.
        while (num.q.scale > 20) { // far below a byte: the digits are noise
            num.q.mantissa /= 10;
            --num.q.scale;
        }
        return num;
    }
    bool ok = false;
    if (KVNumberTypes::isUnsignedInteger(v)) {
        num.n = v.toULongLong(&ok);
    } else {
        const qlonglong s = v.toLongLong(&ok);
        num.n = ok && s > 0 ? static_cast<quint64>(s) : 0;
        if (!ok) // a text may hold a number beyond the signed range
            num.n = v.toULongLong(&ok);
    }
    if (!ok)
        num.n = 0;
    num.d = static_cast<double>(num.n);
    num.q.mantissa = num.n;
    return num;
}

// numberOf(v).n, without the exact decimal.
quint64 wholeNumberOf(const QVariant &v)
{
    if (KVNumberTypes::isReal(v)) {
        const double d = v.toDouble();
        if (!(d > 0))
            return 0;
        return d >= 18446744073709551615.0 ? std::numeric_limits<quint64>::max() : static_cast<quint64>(d);
    }
    return numberOf(v).n;
}

unsigned __int128 pow10(int e)
{
    unsigned __int128 r = 1;
    while (e-- > 0)
        r *= 10;
    return r;
}

// q / divisor rounded to `decimals` places (a half away from zero), written
// in its shortest form: no trailing zeros, "." as the point. Appended to
// out, which has room for 64 more characters.
char *dividedText(const Decimal &q, quint64 divisor, int decimals, char *out)
{
    unsigned __int128 whole128;
    quint64 frac;
    if (q.scale == 0 && q.mantissa < (static_cast<unsigned __int128>(1) << 50) && divisor < (1ULL << 40)
        && decimals <= 2) {
        // The same arithmetic, where every step fits in 64 bits.
        const quint64 unit = static_cast<quint64>(pow10(decimals));
        // For 1536 bytes in KB with two places: 1536 * 100 = 153600, then (307200 + 1024) / 2048 =
        // 150, split into 1 and 50 and written as "1.5". Adding the divisor to the doubled value
        // before dividing is what rounds a half up. With the mantissa below 2^50, the largest step
        // stays below 2^59.
        const quint64 scaled = static_cast<quint64>(q.mantissa) * unit;
        const quint64 r = (scaled * 2 + divisor) / (divisor * 2);
        whole128 = r / unit;
        frac = r % unit;
    } else {
        const unsigned __int128 scaled = q.mantissa * pow10(decimals);
        const unsigned __int128 den = static_cast<unsigned __int128>(divisor) * pow10(q.scale);
        const unsigned __int128 r = (scaled * 2 + den) / (den * 2);
        const unsigned __int128 unit = pow10(decimals);
        whole128 = r / unit;
        frac = static_cast<quint64>(r % unit);
    }
    char digits[48];
    int count = 0;
    // The whole part in 64-bit steps where it fits.
    while (whole128 > std::numeric_limits<quint64>::max()) {
        digits[count++] = char('0' + static_cast<int>(whole128 % 10));
        whole128 /= 10;
    }
    quint64 whole = static_cast<quint64>(whole128);
    do {
        digits[count++] = char('0' + static_cast<int>(whole % 10));
        whole /= 10;
    } while (whole > 0);
    while (count > 0)
        *out++ = digits[--count];
    if (frac == 0)
        return out;
    char f[24];
    // Filled from the right over all places, so leading zeros are kept: 1075 bytes are 105
    // hundredths of a KB, frac is 5, and the digits become "05", giving "1.05". Dropping zeros at
    // the end happens afterwards.
    for (int i = decimals - 1; i >= 0; --i) {
        f[i] = char('0' + static_cast<int>(frac % 10));
        frac /= 10;
    }
    int kept = decimals;
    while (kept > 0 && f[kept - 1] == '0')
        --kept;
    *out++ = '.';
    for (int i = 0; i < kept; ++i)
        *out++ = f[i];
    return out;
}

// Writes exactly the asked number of places, zeros included, where dividedText shortens: 1.5 with
// two places is "1.50" here. The point does not depend on the locale. A number too long for the
// buffer goes through QString::number.
QString fixedText(double d, int decimals)
{
    char buf[512];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, decimals);
    if (res.ec != std::errc())
        return QString::number(d, 'f', decimals);
    return QString::fromLatin1(buf, static_cast<int>(res.ptr - buf));
}

struct Rung
{
    quint64 from;
    quint64 divisor;
    const char *unit;
};

// The rungs must rise, because the search runs from the largest down and takes the first one
// reached. The unit is chosen before rounding, so 1048575 bytes stay in the KB rung and read "1024
// KB". Below the first rung the whole number n is written, without any fraction.
QString ladderText(quint64 n, const Decimal &q, const QString &byteUnit, const Rung *rungs, int count, int decimals)
{
    for (int i = count - 1; i >= 0; --i) {
        if (n >= rungs[i].from) {
            char text[96];
            char *end = dividedText(q, rungs[i].divisor, decimals, text);
            *end++ = ' ';
            for (const char *u = rungs[i].unit; *u && end < text + sizeof text; ++u)
                *end++ = *u;
            return QString::fromLatin1(text, end - text);
        }
    }
    return QString::number(n) + ' ' + byteUnit;
}

// ---- dates --------------------------------------------------------------------

// The integer at the start of a text, as a C "atoi" reads it.
int leadingInt(const QString &text)
{
    int i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int v = 0;
    // The bound stops after at most nine digits, so v stays below 10^9 and cannot overflow an int.
    while (i < text.size() && text[i].isDigit() && v < 100000000)
        v = v * 10 + text[i++].digitValue();
    return negative ? -v : v;
}

// Reads by fixed positions, as in "2024-03-05 14:07:09": year at 0, month at 5, day at 8, hour at
// 11, minute at 14, second at 17. The separators are not looked at, and text behind the seconds is
// ignored. January 32 becomes February 1. There is no year 0 in QDate, so a text without a number
// in front gives an invalid date.
QDateTime dateByPositions(const QString &text, const QTimeZone &zone, bool local)
{
    if (text.size() < 19)
        return QDateTime();
    const int year = leadingInt(text.mid(0, 4));
    const int month = leadingInt(text.mid(5, 2));
    const int day = leadingInt(text.mid(8, 2));
    const int hour = leadingInt(text.mid(11, 2));
    const int minute = leadingInt(text.mid(14, 2));
    const int second = leadingInt(text.mid(17, 2));
    // Fields out of range carry over, as a calendar does (month 13 is the
    // next January).
    const QDate date = QDate(year, 1, 1).addMonths(month - 1).addDays(day - 1);
    if (!date.isValid())
        return QDateTime();
    const QDateTime start = local ? QDateTime(date, QTime(0, 0)) : QDateTime(date, QTime(0, 0), zone);
    return start.addSecs(static_cast<qint64>(hour) * 3600 + minute * 60 + second);
}

// ---- snapshot lists -------------------------------------------------------------

QString snapshotPath(const QVariant &entry)
{
    return entry.toMap().value(QStringLiteral("filePath")).toString();
}

// Entries of one group keep their order among themselves. group must answer a number from 0 to
// groups - 1, as it is used directly as an index.
void stablePartition(QVariantList &list, const std::function<int(const QVariant &)> &group, int groups)
{
    QList<QVariantList> parts(groups);
    for (const QVariant &v : list)
        parts[group(v)].append(v);
    list.clear();
    for (const QVariantList &p : parts)
        list.append(p);
}

QVariantMap readPlistMap(const QString &path)
{
    if (path.isEmpty())
        return {};
    return KVPlist::read(path).toMap();
}

} // namespace

// ============================================================================

std::optional<SVUtility::FSRef> SVUtility::fsRefForPath(const QString &path)
{
    // lstat is used, so a link without a target still yields a reference. The reference holds the
    // path as given; it does not follow a file that is renamed later.
    struct stat st;
    if (!lstatPath(path, &st))
        return std::nullopt;
    return FSRef{path};
}

// ---- branding -----------------------------------------------------------------

bool SVUtility::isKavrinApplication()
{
    const QString name = applicationName();
    if (isMainApplication())
        return name == QLatin1String("Kavrin Wanderly");
    return name.startsWith(QLatin1String("Kavrin"));
}

QString SVUtility::applicationName()
{
    return SVLocalizedString(QStringLiteral("ApplicationName"));
}

QVariantMap SVUtility::monitorPreferences()
{
    return readPlistMap(configValue("MonitorPreferencesFilePath"));
}

bool SVUtility::EnableExcludeHiddenFiles()
{
    return monitorPreferences().value(kExcludeHiddenKey).toBool();
}

bool SVUtility::ShowHiddenFilesKey()
{
    return monitorPreferences().value(kShowHiddenKey).toBool();
}

// A file that is absent, unreadable or blank leads to port 443. Blanks and line ends around the
// number are trimmed, as they would otherwise become part of the argument.
QString SVUtility::portParam()
{
    QString port;
    QFile f(configValue("PortFilePath"));
    if (!f.fileName().isEmpty() && f.open(QIODevice::ReadOnly))
        port = QString::fromUtf8(f.readAll()).trimmed();
    if (port.isEmpty())
        port = QStringLiteral("443");
    return QStringLiteral("--port=%1").arg(port);
}

// Does nothing when no path is configured or its folder does not exist; the folder is not created.
// QSaveFile writes beside the target and puts the new text in place at commit, so a reader does
// not meet a half-written port. A failure is not reported.
void SVUtility::writePort(const QString &port)
{
    const QString path = configValue("PortFilePath");
    if (path.isEmpty() || !QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(port.toUtf8());
    f.commit();
}

QString SVUtility::userPreferencePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + '/';
}

// ---- file tests -----------------------------------------------------------------

bool SVUtility::isFileExists(const QString &path)
{
    struct stat st;
    return statPath(path, &st);
}

bool SVUtility::isDirectory(const QString &path)
{
    struct stat st;
    return statPath(path, &st) && S_ISDIR(st.st_mode);
}

// True for whatever exists and is not a folder, links followed. It is not the opposite of
// isDirectory: for a path that does not exist both answer false.
bool SVUtility::isMacDirectory(const QString &path)
{
    struct stat st;
    return statPath(path, &st) && !S_ISDIR(st.st_mode);
}

bool SVUtility::isWritableFileAtPath(const QString &path)
{
    return !path.isEmpty() && ::faccessat(AT_FDCWD, fsName(path).constData(), R_OK | W_OK, AT_EACCESS) == 0;
}

// Tests the path from the root down: "/a/b" asks for "/a" and then "/a/b". Parts that do not exist
// pass, so true does not mean that the file is there. A relative path is treated as if it began at
// "/". Rights are those of the effective user.
bool SVUtility::hasReadPermissionForFile(const QString &path)
{
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    QString partial;
    for (const QString &part : parts) {
        partial += '/' + part;
        struct stat st;
        if (statPath(partial, &st) && ::faccessat(AT_FDCWD, fsName(partial).constData(), R_OK, AT_EACCESS) != 0)
            return false;
    }
    return true;
}

// A folder that does not exist or cannot be opened counts as empty. The first entry other than "."
// and ".." settles the answer, so large folders are not read through.
bool SVUtility::isEmptyFolder(const QString &path)
{
    DIR *dir = path.isEmpty() ? nullptr : ::opendir(fsName(path).constData());
    if (!dir)
        return true;
    bool empty = true;
    while (struct dirent *d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// Answers whether a file lies anywhere below the folder; a tree of nothing but folders gives
// false, and so does one whose files all have ".DS_Store" in their relative path. A path that is
// no folder gives true. Once a file is found the visitor refuses further folders, which ends the
// walk early.
bool SVUtility::doesContainsFile(const QString &path)
{
    if (!isDirectory(path))
        return true;
    bool found = false;
    walk(path, QString(), [&](const WalkEntry &e) {
        if (found)
            return false;
        if (!S_ISDIR(e.st.st_mode) && !e.relative.contains(QLatin1String(".DS_Store")))
            found = true;
        return !found;
    });
    return found;
}

// Answers false just when the path is known to be absent. Other errors, such as a parent folder
// that may not be searched, count as present, because they say nothing about the file. lstat makes
// a link without a target count as present too.
bool SVUtility::isFileExistsForAutoSync(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    struct stat st;
    if (::lstat(fsName(path).constData(), &st) == 0)
        return true;
    return errno != ENOENT && errno != ENOTDIR;
}

QString SVUtility::stringWithFSRef(const FSRef *ref)
{
    if (!ref || ref->path.isEmpty())
        return QString();
    return ref->path;
}

// ---- reading and removing files ---------------------------------------------------

std::optional<QByteArray> SVUtility::dataWithContentsOfFile(const QString &path, qint64 atOffset)
{
    QFile f(path);
    if (path.isEmpty() || atOffset < 0 || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The rest of the file is read, up to 4294967295 bytes, the most that the 32-bit size can
    // carry. An offset at or behind the end gives empty data, not nullopt, so callers can tell it
    // from a file that cannot be opened.
    const qint64 length = f.size() - atOffset;
    if (length <= 0)
        return QByteArray("");
    return dataWithContentsOfFile(path, atOffset, static_cast<quint32>(qMin<qint64>(length, 0xffffffffLL)));
}

std::optional<QByteArray> SVUtility::dataWithContentsOfFileWithSize(const QString &path, quint32 withSize)
{
    return dataWithContentsOfFile(path, 0, withSize);
}

// nullopt means that the arguments were refused, the file did not open or the memory for it could
// not be had. Near the end of the file fewer than withSize bytes come back, so callers must go by
// the size of the result.
std::optional<QByteArray> SVUtility::dataWithContentsOfFile(const QString &path, qint64 atOffset, quint32 withSize)
{
    QFile f(path);
    if (path.isEmpty() || atOffset < 0 || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (!f.seek(atOffset))
        return QByteArray("");
    QByteArray data;
    try {
        data = f.read(static_cast<qint64>(withSize));
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
    if (data.isNull())
        data = QByteArray("");
    return data;
}

namespace {

// Tested as written and again after cleaning, since a longer spelling can mean the same folder:
// "/a/.." cleans to "/" and "a/.." to ".".
bool isRefusedRemoval(const QString &path)
{
    if (path.isEmpty() || path == QLatin1String(".") || path == QLatin1String(".."))
        return true;
    const QString c = QDir::cleanPath(path);
    return c == QLatin1String("/") || c == QLatin1String(".") || c == QLatin1String("..");
}

// Handles files and whole folder trees alike. lstat lets a link without a target be removed, and
// remove_all takes away links themselves, not what they point to. The error code keeps failures
// from throwing; it is dropped, so a caller who must know has to look at the path again.
void removeItem(const QString &path)
{
    struct stat st;
    if (isRefusedRemoval(path) || !lstatPath(path, &st))
        return;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(fsName(path).toStdString()), ec);
}

} // namespace

void SVUtility::removeFile(const QString &path)
{
    removeItem(path);
}

void SVUtility::removeFolder(const QString &path)
{
    removeItem(path);
}

// ---- sizes ----------------------------------------------------------------------

quint64 SVUtility::volumeUsedSpace(const QString &path)
{
    struct statvfs vfs;
    if (path.isEmpty() || ::statvfs(fsName(path).constData(), &vfs) != 0)
        return 0;
    // The counts are unsigned; if a file system reported more free blocks than it has, the
    // subtraction below would wrap to an enormous size.
    if (vfs.f_blocks < vfs.f_bfree)
        return 0;
    return static_cast<quint64>(vfs.f_blocks - vfs.f_bfree) * static_cast<quint64>(vfs.f_frsize);
}

// A volume is answered at once from its used blocks. Another folder is walked with a pause after
// each entry, so a large one takes long and the call blocks its thread. The sizes of the folder
// entries are included.
quint64 SVUtility::calculateSizeOfFile(const QString &path)
{
    if (isDirectory(path)) {
        if (isVolumePath(path))
            return formatedFileSize(volumeUsedSpace(path));
        return formatedFileSize(walkedSize(path, KVTiming::seconds("SizeWalkEntryPause", 0.01)));
    }
    return formatedFileSize(resolvedSize(path));
}

// nullopt just when nothing is at the path. A file that is no folder gives 0, as
// fastFolderSizeAtFSRef measures folders alone; use calculateTotalSizeInArray where both kinds
// occur.
std::optional<quint64> SVUtility::getFolderSize(const QString &path)
{
    if (isDirectory(path) && isVolumePath(path))
        return volumeUsedSpace(path);
    const std::optional<FSRef> ref = fsRefForPath(path);
    if (!ref)
        return std::nullopt;
    return fastFolderSizeAtFSRef(*ref);
}

// Counts what is not a folder and does not pause, so for the same tree it can give a smaller
// number than calculateSizeOfFile, which adds the folder entries as well. A link counts with its
// own size.
quint64 SVUtility::fastFolderSizeAtFSRef(const FSRef &ref)
{
    if (!isDirectory(ref.path) || isKernelFileSystemPath(QDir::cleanPath(ref.path)))
        return 0;
    quint64 total = 0;
    walk(ref.path, QString(), [&](const WalkEntry &e) {
        if (!S_ISDIR(e.st.st_mode))
            total += static_cast<quint64>(e.st.st_size);
        return true;
    });
    return total;
}

// Paths that do not exist are passed over. Each path is measured by itself, so a folder and a file
// inside it, both listed, count that file twice.
quint64 SVUtility::calculateTotalSizeInArray(const QStringList &paths)
{
    quint64 total = 0;
    for (const QString &path : paths) {
        if (!isFileExists(path))
            continue;
        total += isDirectory(path) ? getFolderSize(path).value_or(0) : resolvedSize(path);
    }
    return total;
}

quint64 SVUtility::totalSizeOfUserExclusionForUser(const QString &user, const QVariantMap &preferences)
{
    return exclusionTotal(exclusionsOf(user, preferences, kUserExclusion), nullptr);
}

quint64 SVUtility::totalSizeOfDefaultExclusionForUser(const QString &user, const QVariantMap &preferences)
{
    return exclusionTotal(exclusionsOf(user, preferences, kDefaultExclusion), nullptr);
}

QStringList SVUtility::defaultExclusionPaths()
{
    return {"/proc", "/sys", "/dev", "/run", "/tmp", "/var/tmp", "/var/cache", "/var/run", "/var/lock",
            "/lost+found", "/media", "/mnt", "/boot", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32",
            "/usr", "/snap"};
}

// Takes the map of a single user, not the whole preferences. An entry covers its path and
// everything below it, but just while its switch is on: "/a/b" covers "/a/b/c" and not "/a/bc".
bool SVUtility::shouldExcludeUserFile(const QString &path, const QVariantMap &userDictionary)
{
    const QVariant excl = userDictionary.value(kUserExclusion);
    if (!excl.isValid())
        return false;
    const QVariantMap map = excl.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value().toBool() && isSameOrInside(path, it.key()))
            return true;
    }
    return false;
}

bool SVUtility::shouldExcludeHiddenFile(const QString &path, const QVariantMap &preferences)
{
    return preferences.value(kExcludeHiddenKey).toBool() && KVVolumes::isHiddenPath(path);
}

// Three ways to the size: a volume gives its used blocks, for "/" less the exclusions; another
// folder is walked with the exclusions applied entry by entry; anything else gives its own size,
// or 0 when absent. Exclusions are not taken off for volumes other than "/".
QString SVUtility::calculateSizeOfFile(const QString &path, const QString &user, const QVariantMap &preferences)
{
    const QString p = cleanedPath(path);
    quint64 size = 0;
    if (isDirectory(p) && isVolumePath(p)) {
        size = volumeUsedSpace(p);
        if (p == QLatin1String("/")) {
            // Only what lies on this volume was counted in its used space.
            struct stat root;
            const dev_t *dev = statPath(p, &root) ? &root.st_dev : nullptr;
            const quint64 excluded = exclusionTotal(exclusionsOf(user, preferences, kDefaultExclusion), dev) +
                                     exclusionTotal(exclusionsOf(user, preferences, kUserExclusion), dev);
            // The used space is unsigned, and overlapping exclusions can add up to more than it,
            // so the result is held at 0 instead of wrapping.
            size = excluded >= size ? 0 : size - excluded;
        }
    } else if (isDirectory(p)) {
        const QVariantMap userDictionary = preferences.value(user).toMap();
        if (!isKernelFileSystemPath(p)) {
            walk(p, QString(), [&](const WalkEntry &e) {
                const QString full = p + '/' + e.relative;
                // Answering false for a folder leaves out its own size and keeps the walk from
                // entering it, so one excluded folder removes its whole tree.
                if (shouldExcludeUserFile(full, userDictionary) || shouldExcludeHiddenFile(full, preferences))
                    return false;
                size += static_cast<quint64>(e.st.st_size);
                return true;
            });
        }
    } else {
        size = resolvedSize(p);
    }
    return formatedFileSizeAsString(QVariant::fromValue<quint64>(size));
}

// ---- texts ------------------------------------------------------------------------

namespace {

const Rung kFileSizeRungs[] = {{1024ULL, 1024ULL, "KB"}, {1048576ULL, 1048576ULL, "MB"},
                               {1073741824ULL, 1073741824ULL, "GB"}};

} // namespace

// No value gives zero with the byte word. Otherwise up to two places are written, without zeros at
// the end: 1536 gives "1.5 KB" and 2048 gives "2 KB". fileSizeTextStep repeats this arithmetic and
// has to change together with it.
QString SVUtility::formatedFileSizeAsString(const QVariant &bytes)
{
    if (!bytes.isValid() || bytes.isNull())
        return QStringLiteral("0 ") + byteWord();
    const Number num = numberOf(bytes);
    return ladderText(num.n, num.q, byteWord(), kFileSizeRungs, 3, 2);
}

QString SVUtility::formatedWholeFileSize(quint64 bytes)
{
    Decimal q;
    q.mantissa = bytes;
    return ladderText(bytes, q, byteWord(), kFileSizeRungs, 3, 2);
}

quint64 SVUtility::fileSizeTextStep(double bytes)
{
    // A whole double below 2^50 is read as its own digits (numberOf), and
    // ladderText writes the rung's unit behind dividedText's rounded count of
    // hundredths, in its 64-bit steps: the rung and that count are the text.
    if (!(bytes >= 0) || bytes >= double(1ULL << 50) || bytes != std::floor(bytes))
        return kNoSizeTextStep;
    const quint64 n = static_cast<quint64>(bytes);
    // The rung number goes into the top byte and the rounded hundredths below it: 1536 gives rung
    // 1 with 150, the text "1.5 KB". Below 2^50 bytes the hundredths stay under 2^27 and cannot
    // reach the top byte. Two sizes with the same step therefore have the same text, so a caller
    // can compare steps instead of formatting.
    for (int i = 2; i >= 0; --i) {
        const Rung &rung = kFileSizeRungs[i];
        if (n >= rung.from)
            return (quint64(i + 1) << 56) | ((n * 100 * 2 + rung.divisor) / (rung.divisor * 2));
    }
    return n; // below the first rung: the number itself
}

QString SVUtility::formatedFileSizeInBits(const QVariant &bytes)
{
    if (!bytes.isValid() || bytes.isNull())
        return QStringLiteral("1 ") + byteWord();
    quint64 bits = wholeNumberOf(bytes) * 8; // wraps as 64-bit arithmetic does
    if (bits == 0)
        bits = 51200;
    static const Rung rungs[] = {{1024ULL, 1024ULL, "Kb"}, {1048576ULL, 1048576ULL, "Mb"},
                                 {1073741824ULL, 1073741824ULL, "Gb"}};
    Decimal q;
    q.mantissa = bits;
    return ladderText(bits, q, byteWord(), rungs, 3, 2);
}

// Rounds to whole units, a half upwards, so 1536 bytes read "2 KB". From MB on the divisor depends
// on the size: 2097152 is a whole number of 1048576 and gives "2 MB", while 1572864 is not, is
// divided by 1024000 to about 1.54 and also gives "2 MB". The TB rung starts at 1000 times
// 1073741824.
QString SVUtility::formatedFileSizeAsStringWithDecimalTruncated(const QVariant &bytes)
{
    if (!bytes.isValid() || bytes.isNull())
        return QStringLiteral("0 ") + byteWord();
    const Number num = numberOf(bytes);
    const double mib = num.d / 1048576.0;
    const bool wholeMiB = mib == std::floor(mib);
    const Rung rungs[] = {
        {1024ULL, 1024ULL, "KB"},
        {1048576ULL, wholeMiB ? 1048576ULL : 1024000ULL, "MB"},
        {1073741824ULL, wholeMiB ? 1073741824ULL : 1048576000ULL, "GB"},
        {1073741824000ULL, wholeMiB ? 1073741824000ULL : 1048576000000ULL, "TB"},
    };
    return ladderText(num.n, num.q, byteWord(), rungs, 4, 0);
}

// Two places are kept here even when they are zeros, so 1536 reads "1.50 KB" where
// formatedFileSizeAsString writes "1.5 KB". A value that is not of a number type gives an empty
// text, even if it is a string of digits.
QString SVUtility::formatedFileSizeForOutlineView(const QVariant &bytes)
{
    if (!bytes.isValid() || bytes.isNull())
        return QStringLiteral("0 ") + byteWord();
    if (!isNumberType(bytes))
        return QString("");
    const double d = bytes.toDouble();
    if (d < 1024)
        return fixedText(d, 0) + ' ' + byteWord();
    if (d < 1048576)
        return fixedText(d / 1024, 2) + QStringLiteral(" KB");
    if (d < 1073741824)
        return fixedText(d / 1048576, 2) + QStringLiteral(" MB");
    return fixedText(d / 1073741824, 2) + QStringLiteral(" GB");
}

quint64 SVUtility::formatedFileSize(const QVariant &number)
{
    return numberOf(number).n;
}

// 7, 5 and 9 give "07:05:09". The cast turns a negative value into a very large one, so it is
// written as it is, without a zero in front. Values are not carried over: 75 minutes stay 75.
QString SVUtility::timeDisplayFormatHour(int hour, int minute, int seconds)
{
    auto part = [](int v) {
        return static_cast<unsigned>(v) <= 9 ? QStringLiteral("0%1").arg(v) : QString::number(v);
    };
    return part(hour) + ':' + part(minute) + ':' + part(seconds);
}

// HH counts from 00 to 23 even beside AP, so three in the afternoon reads "15:00:00 PM". The C
// locale keeps the text the same for each system language.
QString SVUtility::getSessionLogTime(const QDateTime &at)
{
    return QLocale::c().toString(at.toLocalTime(), QStringLiteral("MM/dd/yyyy HH:mm:ss AP"));
}

QString SVUtility::getLogTime(const QDateTime &at)
{
    return QLocale::c().toString(at.toLocalTime(), QStringLiteral("MM-dd-yyyy-HH-mm-ss"));
}

// Reads the text as local time, whereas serverDateFromString takes the same layout as UTC. The two
// give different moments for one text unless the local zone is at UTC.
QDateTime SVUtility::dateFromString(const QString &text)
{
    return dateByPositions(text, QTimeZone(), true);
}

QDateTime SVUtility::serverDateFromString(const QString &text)
{
    return dateByPositions(text, QTimeZone::utc(), false);
}

// -1 when the text is earlier than the file's modification time, 1 when it is later. 0 stands for
// equal and also for a date that cannot be read or a file that is not there, so it does not prove
// equality. The text is taken as local time.
int SVUtility::compareDate(const QString &dateText, const QString &withLMDOfFile)
{
    const QDateTime date = dateFromString(dateText);
    struct stat st;
    if (!date.isValid() || !statPath(withLMDOfFile, &st))
        return 0;
    // Modification times count in whole seconds, as the date texts do.
    const qint64 fileSeconds = static_cast<qint64>(st.st_mtime);
    const qint64 textSeconds = date.toSecsSinceEpoch();
    return textSeconds < fileSeconds ? -1 : (textSeconds > fileSeconds ? 1 : 0);
}

// ---- strings ------------------------------------------------------------------------

bool SVUtility::isStringContainsKeyString(const QString &string, const QString &key)
{
    if (string.isNull() || key.isEmpty())
        return false;
    return string.contains(key, Qt::CaseSensitive);
}

int SVUtility::LocateCharecter(const QString &string, QChar inChar)
{
    return static_cast<int>(string.indexOf(inChar));
}

// Passing 0 for caseSensitive ignores case, but for the letters A to Z alone; accented letters
// must match exactly. Texts of different length are unequal at once, which also keeps
// withString[i] within range. The comparison runs from the end.
bool SVUtility::CompareString(const QString &a, const QString &withString, int caseSensitive)
{
    if (a.size() != withString.size())
        return false;
    for (qsizetype i = a.size() - 1; i >= 0; --i) {
        const char16_t x = a[i].unicode();
        const char16_t y = withString[i].unicode();
        if (x == y)
            continue;
        auto lower = [](char16_t c) -> char16_t { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
        auto isAsciiLetter = [](char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
        if (caseSensitive == 0 && isAsciiLetter(x) && isAsciiLetter(y) && lower(x) == lower(y))
            continue;
        return false;
    }
    return true;
}

// Shell patterns without regard to case. FNM_PATHNAME is not set, so "*" also runs across "/":
// "*.txt" matches "A/B.TXT". The pattern has to cover the whole string.
bool SVUtility::isStringMatchesPattern(const QString &string, const QString &pattern)
{
    if (string.isNull() || pattern.isNull())
        return false;
    return ::fnmatch(pattern.toUtf8().constData(), string.toUtf8().constData(), FNM_CASEFOLD) == 0;
}

// Tests the shape alone: exactly one "@", and behind it a dot that is not the first character.
bool SVUtility::isEmailID(const QString &text)
{
    const QStringList parts = text.split('@');
    if (parts.size() != 2)
        return false;
    const QStringList labels = parts[1].split('.');
    return labels.size() >= 2 && !labels[0].isEmpty();
}

bool SVUtility::isValidEmailID(const QString &text)
{
    if (!isEmailID(text))
        return false;
    for (QChar c : text) {
        const unsigned char b = static_cast<unsigned char>(c.unicode() & 0xff);
        const bool ok = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '@' ||
                        b == '-' || b == '.' || b == '_';
        if (!ok)
            return false;
    }
    return true;
}

namespace {

// Looks at the last path component, so a dot in a folder name does not count. A name that merely
// starts with a dot has no extension: ".png" gives nothing, "a.tar.gz" gives "gz".
QString pathExtension(const QString &path)
{
    const QString name = path.section('/', -1);
    const qsizetype dot = name.lastIndexOf('.');
    return dot > 0 ? name.mid(dot + 1) : QString();
}

} // namespace

bool SVUtility::isSupportedImage(const QString &path)
{
    static const QStringList extensions = {"tif", "tiff", "bmp", "dib", "rle", "gif", "jpg",
                                           "jpeg", "jpe", "jfif", "png", "jp2", "psd", "tga"};
    return extensions.contains(pathExtension(path).toLower());
}

// The extension is put into lower case and the list is not, so entries of withExtensions must be
// lower case and without the dot.
bool SVUtility::isSupportedImageFile(const QString &path, const QStringList &withExtensions)
{
    const QString ext = pathExtension(path).toLower();
    return !ext.isEmpty() && withExtensions.contains(ext);
}

// ---- processes ------------------------------------------------------------------------

QVariantMap SVUtility::infoForPID(int pid)
{
    const std::optional<KVProcesses::Info> info = KVProcesses::info(static_cast<pid_t>(pid));
    // Answers for processes of the current user that have a known executable; others look the same
    // as a pid that does not exist, an empty map.
    if (!info || info->uid != ::getuid() || info->executable.isEmpty())
        return {};
    return QVariantMap{{"pid", pid}, {"CFBundleName", info->name}, {"CFBundleExecutable", info->executable}};
}

QStringList SVUtility::getBSDProcessList()
{
    QStringList names;
    const uid_t me = ::getuid();
    for (const KVProcesses::Info &i : KVProcesses::list()) {
        if (i.uid == me && !i.name.isEmpty())
            names.append(i.name);
    }
    return names;
}

int SVUtility::killProcess(int pid)
{
    // For POSIX kill a pid of 0 or below means a group of processes, so such numbers are not
    // passed on.
    if (pid < 1)
        return 0;
    return KVProcesses::stop(static_cast<pid_t>(pid));
}

// An application that starts with "/" is compared by its resolved executable path, anything else
// by process name. Resolving matters because a link would not equal the path of the running file;
// a path that does not exist gives false. If the process list cannot be read the answer is true,
// so callers treat true as "may be running". The effective user id is compared.
bool SVUtility::isApplicationRunningForUser(const QString &application, const QString &user)
{
    uid_t uid = 0;
    if (application.isEmpty() || !KVSystemIdentity::uidOfUser(user, &uid))
        return false;
    bool ok = false;
    const QList<KVProcesses::Info> processes = KVProcesses::list(&ok);
    if (!ok)
        return true;
    const bool byPath = application.startsWith('/');
    const QString wanted = byPath ? QFileInfo(application).canonicalFilePath() : application;
    if (wanted.isEmpty())
        return false;
    for (const KVProcesses::Info &i : processes) {
        if (i.euid == uid && (byPath ? i.executable == wanted : i.name == wanted))
            return true;
    }
    return false;
}

// ---- users and identity ------------------------------------------------------------

QString SVUtility::currentConsoleUserName()
{
    const QString name = KVSystemIdentity::currentUserName();
    return name.isEmpty() ? QString() : name;
}

// The result is not null even when there is no such user, whereas currentConsoleUserName turns an
// empty name into a null one. Callers that test isNull therefore cannot swap the two.
QString SVUtility::lastConsoleUserName()
{
    const QString name = KVSystemIdentity::lastConsoleUserName();
    return name.isNull() ? QString("") : name;
}

QString SVUtility::getConsoleUserPathForUser(const QString &user)
{
    const QString home = KVSystemIdentity::homeFolderOfUser(user);
    return home.isEmpty() ? QString() : home;
}

QString SVUtility::machineID()
{
    const QString id = KVSystemIdentity::machineId();
    return id.isEmpty() ? QString() : id;
}

// Keeps letters, digits and combining marks: "My-PC 2" becomes "MyPC2". If nothing is left, the
// host name up to its first dot is filtered the same way, "node-1.local" giving "node1", and after
// that "Computer" stands in, so the result is not empty.
QString SVUtility::machineNameFrom(const QString &computerName, const QString &hostName)
{
    auto filtered = [](const QString &s) {
        QString out;
        for (QChar c : s) {
            if (c.isLetterOrNumber() || c.isMark())
                out.append(c);
        }
        return out;
    };
    QString name = filtered(computerName);
    if (name.isEmpty())
        name = filtered(hostName.section('.', 0, 0));
    if (name.isEmpty())
        name = QStringLiteral("Computer");
    return name;
}

QString SVUtility::machineName()
{
    return machineNameFrom(KVSystemIdentity::computerName(), KVSystemIdentity::hostName());
}

QString SVUtility::MacOSVersion()
{
    return KVSystemIdentity::systemVersion();
}

// ---- volumes ------------------------------------------------------------------------

QStringList SVUtility::listMountedVolumesPaths()
{
    // Called again because static initialisation in another source file may get here before
    // gVolumeSettingsInstalled is set up; a repeated call has no effect.
    useConfiguredVolumes();
    // Each volume where its files are: the boot volume as "/", every other
    // at its mount point.
    const QString root = KVVolumes::rootVolumeName();
    const QStringList names = KVVolumes::mountedVolumeNames();
    const QMap<QString, QString> points = KVVolumes::mountPoints();
    QStringList paths;
    for (const QString &name : names) {
        // Empty when the volume has no mount point. Such a volume is left out below, since an
        // empty path would not name a folder.
        const QString point = points.value(name);
        if (name == root)
            paths.append(QStringLiteral("/"));
        else if (!point.isEmpty())
            paths.append(point);
    }
    return paths;
}

QStringList SVUtility::timeMachineFolders()
{
    QStringList found;
    for (const QString &volume : listMountedVolumesPaths()) {
        // Without this case the root would give "//" in front of the folder name, and the result
        // would not equal the same path written with one slash.
        const QString candidate = (volume == QLatin1String("/") ? QString() : volume) + '/' + kTimeMachineFolder;
        struct stat st;
        // The name must match exactly, also on file systems that ignore case.
        if (!QDir(volume).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                 .contains(kTimeMachineFolder))
            continue;
        if (statPath(candidate, &st) && S_ISDIR(st.st_mode))
            found.append(candidate);
    }
    return found;
}

bool SVUtility::isTimeMachineFolderPresent()
{
    return !timeMachineFolders().isEmpty();
}

// Both conditions must hold: a mounted volume has the folder, and one of the paths names it. A
// path counts if the folder's name occurs anywhere in it, or if it or its masked form equals a
// found folder.
bool SVUtility::isTimeMachineFolderPresentLocallyAndInBackupSet(const QStringList &paths)
{
    const QStringList folders = timeMachineFolders();
    if (folders.isEmpty())
        return false;
    for (const QString &p : paths) {
        if (p.contains(kTimeMachineFolder) || folders.contains(p) ||
            folders.contains(KVVolumes::maskedPath(p)))
            return true;
    }
    return false;
}

// ---- snapshot lists -------------------------------------------------------------------

QVariantList &SVUtility::sortMacFoldersInSnapshots(QVariantList &list)
{
    stablePartition(list, [](const QVariant &v) { return snapshotPath(v).endsWith(QLatin1String("_MAC")) ? 0 : 1; },
                    2);
    return list;
}

// Puts the entries into three groups: paths starting with "BackUp_nightly", then those ending in
// "_MAC", then the rest. A path with both marks goes into the first group. Within a group the
// order stays, so a list sorted before remains sorted there.
void SVUtility::moveSnapshotFoldersToTop(QVariantList &list)
{
    stablePartition(list, [](const QVariant &v) {
        const QString p = snapshotPath(v);
        if (p.startsWith(QLatin1String("BackUp_nightly")))
            return 0;
        return p.endsWith(QLatin1String("_MAC")) ? 1 : 2;
    }, 3);
}

// ---- the desktop ------------------------------------------------------------------------

bool SVUtility::setAsCustomIconForDirectory(const QString &folder, const QString &familyHandle)
{
    if (!isDirectory(folder) || !QFileInfo(familyHandle).isFile())
        return false;
    // The folder's own desktop entry names its icon.
    const QString entryPath = folder + QStringLiteral("/.directory");
    const QString iconLine = QStringLiteral("Icon=") + QFileInfo(familyHandle).absoluteFilePath();
    QStringList lines;
    {
        QFile f(entryPath);
        if (f.open(QIODevice::ReadOnly | QIODevice::Text))
            lines = QString::fromUtf8(f.readAll()).split('\n');
        // Splitting leaves an empty line behind the last line end. Removing it and adding one line
        // end when writing keeps the file from growing by a blank line on each call.
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
    }
    const qsizetype group = lines.indexOf(QStringLiteral("[Desktop Entry]"));
    if (group < 0) {
        lines << QStringLiteral("[Desktop Entry]") << iconLine;
    } else {
        qsizetype i = group + 1;
        bool replaced = false;
        // The search stops at the next line starting with "[", so an "Icon=" in another group is
        // left alone. When the group has none, the line goes directly below its heading.
        for (; i < lines.size() && !lines[i].startsWith('['); ++i) {
            if (lines[i].startsWith(QLatin1String("Icon="))) {
                lines[i] = iconLine;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            lines.insert(group + 1, iconLine);
    }
    QSaveFile out(entryPath);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write((lines.join('\n') + '\n').toUtf8());
    return out.commit();
}

void SVUtility::setIcon(const QString &iconFile, const QString &forDirectory)
{
    if (!QFileInfo(iconFile).isFile())
        return;
    setAsCustomIconForDirectory(forDirectory, iconFile);
}

// A bookmark line is an address, optionally followed by a blank and a label. Without a label the
// last part of the address stands for it, so both kinds of line are matched by the same name. The
// other lines are written back in their old order.
void SVUtility::removeFolderFromSideBar()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/gtk-3.0/bookmarks");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    f.close();
    QStringList kept;
    bool removed = false;
    for (const QString &line : lines) {
        const qsizetype blank = line.indexOf(' ');
        const QString uri = blank < 0 ? line : line.left(blank);
        QString label = blank < 0 ? QString() : line.mid(blank + 1);
        if (label.isEmpty())
            label = QUrl(uri).fileName();
        if (!uri.isEmpty() && label == QLatin1String("KavrinSync")) {
            removed = true;
            continue;
        }
        kept.append(line);
    }
    // When nothing matched, the file is not rewritten and keeps its modification time.
    if (!removed)
        return;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.write(kept.join('\n').toUtf8());
    out.commit();
}

void SVUtility::refreshWindow(const QString &path)
{
    (void)path;
}

void SVUtility::refreshWindow() {}

// ---- listing lines of rsync accounts -----------------------------------------

namespace {

const QString kDirectory = QStringLiteral("directory");
const QString kNotDirectory = QStringLiteral("not directory");

// A name from a server listing that may fill a path: one component, not "."
// or "..", without NUL or line breaks.
bool isSingleComponent(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && !name.contains(QLatin1Char('\n'))
        && !name.contains(QLatin1Char('\r'));
}

bool isServiceName(const QString &name)
{
    static const QStringList serviceNames = {QStringLiteral("filelist_final.ldb"), QStringLiteral("filelist.ldb"),
                                             QStringLiteral("Encrypted_Data"),
                                             QStringLiteral("backup_restore_logs_do_not_delete")};
    return serviceNames.contains(name) || name.endsWith(QLatin1String(".idxlist"));
}

QString fullRemotePath(const QString &parent, const QString &name)
{
    return parent == QLatin1String("/") ? QLatin1Char('/') + name : parent + QLatin1Char('/') + name;
}

// The process-wide check-lists, made on first use by a collector.
struct RemoteCheckLists
{
    // Guards all the members below; whatever reads or writes them takes it first. created turns
    // true with the first stored batch and is not set back, also when that batch was empty.
    std::mutex lock;
    bool created = false;
    QHash<QString, QString> directoryState;
    QHash<QString, QString> size;
    QVariantList serverFiles;
};

RemoteCheckLists &checkLists()
{
    static RemoteCheckLists lists;
    return lists;
}

// Stores entries (full path, directory flag, size) and, when given,
// replaces the server file list; makes the lists when they are missing.
struct CheckListEntry
{
    QString path;
    // An unset value leaves what the lists already hold for the path. The nightly folders are
    // stored this way, with a kind but no size, so a size noted earlier stays.
    std::optional<bool> directory;
    std::optional<QString> size;
};

// The lock is held over the whole batch, so a lookup falls before or after it and not in between.
// The kind and size maps grow from batch to batch, with a later entry replacing an earlier one of
// the same path, while the server file list is replaced as a whole.
void storeInCheckLists(const QList<CheckListEntry> &entries, const QVariantList *serverFiles = nullptr)
{
    RemoteCheckLists &lists = checkLists();
    std::lock_guard<std::mutex> guard(lists.lock);
    lists.created = true;
    for (const CheckListEntry &e : entries) {
        if (e.directory)
            lists.directoryState.insert(e.path, *e.directory ? kDirectory : kNotDirectory);
        if (e.size)
            lists.size.insert(e.path, *e.size);
    }
    if (serverFiles)
        lists.serverFiles = *serverFiles;
}

// One item of the listing script's reply.
struct ReplyItem
{
    QString name;
    QString size;
    QString date;
    bool folder = false;
};

// Records are separated by "||"; in each, the part between the first "//" and the next holds path,
// size, date and kind, separated by "|". "x//docs/a.txt|12|d|1//" gives the name "a.txt", size
// "12", date "d", and is a file because the kind does not start with "4". Records without exactly
// four fields are dropped, as are unusable names, service names and, unless the user setting shows
// them, names starting with a dot.
QList<ReplyItem> replyItems(const QString &reply)
{
    const bool showHidden = KVUserDefaults::standardUserDefaults().boolForKey(kShowHiddenKey);
    QList<ReplyItem> items;
    for (const QString &record : reply.split(QStringLiteral("||"), Qt::SkipEmptyParts)) {
        const qsizetype at = record.indexOf(QLatin1String("//"));
        if (at < 0)
            continue;
        QString entry = record.mid(at + 2);
        const qsizetype end = entry.indexOf(QLatin1String("//"));
        if (end >= 0)
            entry.truncate(end);
        const QStringList fields = entry.split(QLatin1Char('|'));
        if (fields.size() != 4)
            continue;
        QString path = QLatin1Char('/') + fields[0];
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        const QString name = path.section(QLatin1Char('/'), -1);
        if (!isSingleComponent(name))
            continue;
        if (!showHidden && name.startsWith(QLatin1Char('.')))
            continue;
        if (isServiceName(name))
            continue;
        items.append({name, fields[1], fields[2], fields[3].startsWith(QLatin1Char('4'))});
    }
    // The thumbnails of a backed-up photo lie beside it ("<name>_THSML" and
    // the like): the photo is listed, its thumbnails are not.
    QSet<QString> files;
    // All file names are gathered before any item is removed, so a thumbnail is recognised whether
    // it stands before or after its photo. A thumbnail whose photo is not in the listing stays.
    for (const ReplyItem &item : items)
        if (!item.folder)
            files.insert(item.name);
    items.removeIf([&files](const ReplyItem &item) {
        QByteArray photo, suffix;
        return !item.folder && KVDriveNames::splitThumbnailName(item.name.toUtf8(), &photo, &suffix)
            && files.contains(QString::fromUtf8(photo));
    });
    return items;
}

// The text after the field's first "[".
QString fieldValue(const QString &piece)
{
    // Without a "[" the search answers -1 and the text is taken from 0, so the whole piece is the
    // value.
    return piece.mid(SVUtility::LocateCharecter(piece, QLatin1Char('[')) + 1);
}

// The last field of a bracketed line, from piece index on: the remaining
// pieces joined with "]" again (a name may hold "]"), less the empty piece
// behind the closing "]"; null when nothing is left.
QString nameFrom(const QStringList &pieces, qsizetype index)
{
    if (index >= pieces.size())
        return QString();
    // The line "[a][b][x]y]" splits into "[a", "[b", "[x", "y" and an empty piece. From index 2
    // the empty piece is dropped and the rest joined to "[x]y", which gives the name "x]y". Just
    // one empty piece is removed, so a name that itself ends in "]" keeps it.
    QStringList rest = pieces.mid(index);
    if (rest.last().isEmpty())
        rest.removeLast();
    if (rest.isEmpty())
        return QString();
    return fieldValue(rest.join(QLatin1Char(']')));
}

// Pieces of a line split at single blanks, and where the non-empty ones are.
struct BlankPieces
{
    QStringList pieces;
    QList<qsizetype> nonEmpty;
};

// Empty pieces are kept, since each stands for one more blank: joining the pieces again gives the
// text back with its runs of blanks. The index list lets callers count the fields as if the empty
// pieces were not there.
BlankPieces blankPieces(const QString &line)
{
    BlankPieces b;
    b.pieces = line.split(QLatin1Char(' '));
    for (qsizetype i = 0; i < b.pieces.size(); ++i)
        if (!b.pieces[i].isEmpty())
            b.nonEmpty.append(i);
    return b;
}

void assign(QString *place, const QString &value)
{
    if (place)
        *place = value;
}

} // namespace

QVariantList SVUtility::parseOutput(const QString &reply)
{
    QVariantList items;
    for (const ReplyItem &item : replyItems(reply))
        items.append(QVariantMap{{QStringLiteral("FileName"), item.name},
                                 {QStringLiteral("FileSize"), item.size},
                                 {QStringLiteral("FileModificationDate"), item.date},
                                 {QStringLiteral("FileType"), item.folder ? QStringLiteral("D") : QStringLiteral("F")}});
    return items;
}

// Returns the records and stores them twice in the check-lists: as the server file list, and as
// kind and size under "/" plus the name. Just the last component of each path is used, so items
// are noted as if they lay in the root.
QVariantList SVUtility::collectServerFiles(const QString &reply, const QString &forUser)
{
    (void)forUser;
    QVariantList records;
    QList<CheckListEntry> entries;
    for (const ReplyItem &item : replyItems(reply)) {
        records.append(QVariantMap{{QStringLiteral("filePath"), item.name},
                                   {QStringLiteral("fileSize"), item.size},
                                   {QStringLiteral("fileModificationDate"), item.date}});
        entries.append({QLatin1Char('/') + item.name, item.folder, item.size});
    }
    storeInCheckLists(entries, &records);
    return records;
}

void SVUtility::parsedEntriesForOutputInfoSearch1(const QString &line, QString *fileSize, QString *filePath,
                                                  QString *fileModifiedDate, QString *Version1)
{
    const QStringList pieces = line.split(QLatin1Char(']'));
    // Fields 0 to 2 are date, size and version, field 3 is passed over, and the name takes
    // everything from field 4 on. With fewer pieces the outputs stay as the caller set them, so
    // they should be initialised before the call. Null pointers are allowed for outputs that are
    // not wanted.
    if (pieces.size() <= 4)
        return;
    assign(fileModifiedDate, fieldValue(pieces[0]));
    assign(fileSize, fieldValue(pieces[1]));
    assign(Version1, fieldValue(pieces[2]));
    const QString name = nameFrom(pieces, 4);
    if (!name.isNull())
        assign(filePath, name);
}

void SVUtility::parsedEntriesForOutputInfoSearch(const QString &line, QString *fileSize, QString *filePath,
                                                 QString *fileModifiedDate, QString *Version1,
                                                 QString *filePermission, QString *Version2, bool forODXUser)
{
    (void)Version2;
    const QStringList pieces = line.split(QLatin1Char(']'));
    if (pieces.size() <= 4)
        return;
    const QString size = fieldValue(pieces[1]);
    QString name;
    assign(filePermission, fieldValue(pieces[0]));
    assign(fileSize, size);
    // The flag chooses between two layouts: with it the version comes before the date, without it
    // the third field is the date and the name follows at once. Permission and size stand first in
    // both.
    if (forODXUser) {
        assign(Version1, fieldValue(pieces[2]));
        assign(fileModifiedDate, fieldValue(pieces[3]));
        name = nameFrom(pieces, 5);
    } else {
        assign(fileModifiedDate, fieldValue(pieces[2]));
        name = nameFrom(pieces, 3);
    }
    if (!name.isNull())
        assign(filePath, name);
    // Noted under the name exactly as it stands in the line, without a parent path. A later
    // remoteFileSize has to ask with the same text.
    if (!size.isEmpty() && !name.isEmpty())
        setRemoteSize(size, name);
}

// Takes the third non-empty piece of a line with at least five: "[a][b][f.txt][c][d]" gives
// "f.txt". Empty pieces are not counted, and with fewer the output is left alone.
void SVUtility::parseError(const QString &line, QString *forVerificationFailedFile)
{
    if (!line.contains(QLatin1Char(']')))
        return;
    const QStringList pieces = line.split(QLatin1Char(']'), Qt::SkipEmptyParts);
    if (pieces.size() < 5)
        return;
    assign(forVerificationFailedFile, fieldValue(pieces[2]));
}

// Reads lines of permission, size, version, date and name, in that order. Six pieces are the
// least, five fields and the one behind the last "]". Lines whose permission starts with neither
// "d" nor "-" are skipped, so links do not appear. inFile is the parent path under which the
// check-lists store each name; the server file list is not replaced here.
QVariantList SVUtility::collectODXServerFiles(const QString &output, const QString &inFile)
{
    QVariantList records;
    QList<CheckListEntry> entries;
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList pieces = line.split(QLatin1Char(']'));
        if (pieces.size() < 6)
            continue;
        const QString permissions = fieldValue(pieces[0]);
        if (!permissions.startsWith(QLatin1Char('d')) && !permissions.startsWith(QLatin1Char('-')))
            continue;
        QString name = nameFrom(pieces, 4);
        if (name.isNull())
            continue;
        // Takes the text between the first and the second "/", so "/docs" and "/docs/a" both give
        // "docs".
        if (name.contains(QLatin1Char('/')))
            name = name.section(QLatin1Char('/'), 1, 1);
        if (!isSingleComponent(name) || name.startsWith(QLatin1Char('.'))
            || name == QLatin1String("backup_restore_logs_do_not_delete") || name.endsWith(QLatin1String(".idxlist")))
            continue;
        const QString size = fieldValue(pieces[1]);
        QVariantMap record{{QStringLiteral("Version"), fieldValue(pieces[2])},
                           {QStringLiteral("filePath"), name},
                           {QStringLiteral("fileSize"), size}};
        if (line.size() > 23)
            record.insert(QStringLiteral("fileModificationDate"), fieldValue(pieces[3]));
        records.append(record);
        entries.append({fullRemotePath(inFile, name), permissions.startsWith(QLatin1Char('d')), size});
    }
    storeInCheckLists(entries);
    return records;
}

// Skips four fields and takes everything behind the single blank after them as the name: "-rw 12 d
// t my  file" gives size "12" and the name "my  file" with both blanks kept. A name that begins
// with a blank keeps it as well.
void SVUtility::parsedEntriesForInfo(const QString &line, QString *fileSize, QString *filePath)
{
    const BlankPieces b = blankPieces(line);
    if (b.nonEmpty.size() < 5)
        return;
    assign(fileSize, b.pieces[b.nonEmpty[1]]);
    assign(filePath, b.pieces.mid(b.nonEmpty[3] + 1).join(QLatin1Char(' ')));
}

void SVUtility::parsedEntriesForOutputInfoSearch(const QString &line, QString *fileSize, QString *filePath,
                                                 QString *fileModifiedDate)
{
    // Unlike parsedEntriesForInfo, the name starts at the fifth non-empty piece, so blanks in
    // front of it are lost, while blanks inside it are kept. The date is the third piece alone;
    // the fourth is not reported.
    const BlankPieces b = blankPieces(line);
    if (b.nonEmpty.size() < 5)
        return;
    assign(fileSize, b.pieces[b.nonEmpty[1]]);
    assign(fileModifiedDate, b.pieces[b.nonEmpty[2]]);
    assign(filePath, b.pieces.mid(b.nonEmpty[4]).join(QLatin1Char(' ')));
}

// inFile is the path of a property list holding one text per entry, and parent is the folder
// listed. Ordinary lines have fixed columns: the kind at 0, the size in the twelve characters from
// 11, the date in the nineteen from 23, the name from 43 on. Lines of 43 characters or fewer have
// no name and are skipped, as are names starting with a dot.
QVariantList SVUtility::collectServerFiles(const QString &parent, const QString &inFile, bool isSnapshotEnabled)
{
    (void)isSnapshotEnabled;
    const QVariantList lines = KVPlist::read(inFile).toList();
    QVariantList records;
    QList<CheckListEntry> entries;
    for (const QVariant &value : lines) {
        const QString line = value.toString();
        // The name is the text between the first "/" of the line and the next "/" or double quote,
        // so "/BackUp_nightly.3" in quotes gives BackUp_nightly.3. Such an entry counts as a
        // folder; its size and date are single blanks in the record, and no size goes into the
        // check-lists.
        if (line.contains(QLatin1String("/BackUp_nightly."))) {
            const QStringList parts = line.split(QLatin1Char('/'));
            if (parts.size() < 2)
                continue;
            const QString name = parts[1].section(QLatin1Char('"'), 0, 0);
            if (!isSingleComponent(name))
                continue;
            records.append(QVariantMap{{QStringLiteral("filePath"), name},
                                       {QStringLiteral("fileSize"), QStringLiteral(" ")},
                                       {QStringLiteral("fileModificationDate"), QStringLiteral(" ")}});
            entries.append({fullRemotePath(parent, name), true, std::nullopt});
            continue;
        }
        const bool folder = line.startsWith(QLatin1Char('d'));
        if (!folder && !line.startsWith(QLatin1Char('-')))
            continue;
        if (line.size() <= 43)
            continue;
        const QString name = line.mid(43);
        if (name.startsWith(QLatin1Char('.')) || !isSingleComponent(name))
            continue;
        QVariantMap record{{QStringLiteral("filePath"), name}};
        if (line.size() > 23)
            record.insert(QStringLiteral("fileModificationDate"), line.mid(23, 19));
        if (line.size() > 11)
            record.insert(QStringLiteral("fileSize"), line.mid(11, 12).trimmed());
        records.append(record);
        CheckListEntry entry{fullRemotePath(parent, name), folder, std::nullopt};
        if (!folder)
            entry.size = line.mid(10, 13).trimmed();
        entries.append(entry);
    }
    storeInCheckLists(entries, &records);
    return records;
}

// A state starting with "d", "D" or "0" means a folder, anything else a file. The entry is stored
// under the joined path, "/docs" and "a" giving "/docs/a". As it goes through storeInCheckLists,
// this call also makes the lists when they do not exist yet.
void SVUtility::setDirNode(const QString &state, const QString &size, const QString &forFile,
                           const QString &withParentFile)
{
    const bool folder = state.startsWith(QLatin1Char('d')) || state.startsWith(QLatin1Char('0'))
                        || state.startsWith(QLatin1Char('D'));
    storeInCheckLists({{fullRemotePath(withParentFile, forFile), folder, size}});
}

// The text is stored as given. isRemoteDirectory compares it with exactly "directory", so any
// other spelling makes the path count as no folder. Until the lists exist the call has no effect,
// and the same holds for setRemoteSize.
void SVUtility::setRemoteDirectoryState(const QString &state, const QString &forFile)
{
    RemoteCheckLists &lists = checkLists();
    std::lock_guard<std::mutex> guard(lists.lock);
    if (lists.created)
        lists.directoryState.insert(forFile, state);
}

void SVUtility::setRemoteSize(const QString &size, const QString &forFile)
{
    RemoteCheckLists &lists = checkLists();
    std::lock_guard<std::mutex> guard(lists.lock);
    if (lists.created)
        lists.size.insert(forFile, size);
}

// A null string means that no size is known for the path, which is different from a stored "0".
// The path must be written as it was when stored.
QString SVUtility::remoteFileSize(const QString &forFile)
{
    RemoteCheckLists &lists = checkLists();
    std::lock_guard<std::mutex> guard(lists.lock);
    return lists.size.value(forFile);
}

// False covers both a path known to be a file and one that was not listed so far, so it should be
// asked after the listing of the parent has been collected.
bool SVUtility::isRemoteDirectory(const QString &path)
{
    RemoteCheckLists &lists = checkLists();
    std::lock_guard<std::mutex> guard(lists.lock);
    return lists.directoryState.value(path) == kDirectory;
}

QString SVUtility::snapshotVersion(const QString &path)
{
    return parentFolderAndFilePath(path).at(0);
}

// Answers the snapshot number and the path inside it: "/BackUp_nightly.3/docs/a" gives "3" and
// "/docs/a", and "BackUp_nightly.3" alone gives "3" and "/". Another path such as "docs/a" gives
// an empty number and "/docs/a". Two elements come back in each case, on which snapshotVersion
// relies. The dot option lets names with line breaks match.
QStringList SVUtility::parentFolderAndFilePath(const QString &path)
{
    static const QRegularExpression snapshot(QStringLiteral("^/?BackUp_nightly\\.([0-9]+)(?:/(.*))?$"),
                                             QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = snapshot.match(path);
    if (m.hasMatch())
        return {m.captured(1), QLatin1Char('/') + m.captured(2)};
    return {QStringLiteral(""), QLatin1Char('/') + path};
}

// Edits the caller's list in place. A path goes if one of the texts occurs anywhere in it, not
// just as a whole component, so "a=b.txt" and "a..b" are removed as well.
void SVUtility::filterUndeletableFiles(QStringList &paths)
{
    static const QStringList refused = {QStringLiteral(";"), QStringLiteral("="), QStringLiteral(".."),
                                        QStringLiteral("./"), QStringLiteral("././")};
    paths.removeIf([](const QString &p) {
        return std::any_of(refused.begin(), refused.end(), [&](const QString &r) { return p.contains(r); });
    });
}
