/*
 * Reads one folder through system calls and returns its entries as plain data, with size and date
 * already formatted. In listLocalFolder() each raw name is decoded by nameForBytes(), checked
 * against the exclusions, examined relative to the open folder and appended; sorting comes last.
 * Decoding keeps undecodable bytes recoverable, and shownName() turns such names into something
 * readable. The raw bytes, not the decoded text, are used for the system calls, so names that are
 * not valid text work too.
 */
#include "app/views/LocalFolderListing.h"

#include "app/views/KVTreePaths.h"
#include "foundation/SVUtility.h"

#include <QDateTime>
#include <QFile>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QString kNightlyPrefix = QStringLiteral("BackUp_nightly");
const QString kDatePattern = QStringLiteral("MM/dd/yyyy HH:mm:ss");

// Length of the valid UTF-8 sequence at p (at most n bytes), 0 when the bytes
// there do not start one (overlong forms and surrogates included).
int validSequenceLength(const unsigned char *p, int n)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    int len = 0;
    unsigned int cp = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is invalid, which also keeps the loop below inside
    // the buffer.
    if (n < len)
        return 0;
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The smallest code point that needs each length, indexed by len. The bytes C0 AF decode to
    // 0x2F, below 0x80, and are refused as an overlong form.
    static const unsigned int smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

using KVTreePaths::isSameOrInside;
using KVTreePaths::joinedPath;

// Names with the nightly prefix come first, case-sensitively by name, whether folder or file. Then
// come the other folders and after them everything else, both without regard to case.
bool lessInTree(const LocalFolderEntry &a, const LocalFolderEntry &b)
{
    const bool an = a.name.startsWith(kNightlyPrefix);
    const bool bn = b.name.startsWith(kNightlyPrefix);
    if (an && bn)
        return a.name.compare(b.name) < 0;
    if (an != bn)
        return an;
    if (a.isDir != b.isDir)
        return a.isDir;
    return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
}

// Called after a failed read to tell a folder that went away from a fault in a single entry or
// read.
bool folderExists(const QByteArray &path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

QString nameForBytes(const QByteArray &bytes, bool *ok)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const int n = int(bytes.size());
    // The first pass only checks. A wholly valid name is then converted in one go, and only others
    // take the byte-wise path below.
    bool valid = true;
    for (int i = 0; i < n;) {
        const int len = validSequenceLength(p + i, n - i);
        if (len == 0) {
            valid = false;
            break;
        }
        i += len;
    }
    if (ok)
        *ok = valid;
    if (valid)
        return QString::fromUtf8(bytes);
    QString text;
    for (int i = 0; i < n;) {
        const int len = validSequenceLength(p + i, n - i);
        if (len == 0) {
            // Byte 0xE9 becomes U+DCE9. Only one byte is consumed, so a valid sequence right
            // behind it is still decoded. Bytes below 0x80 are always valid, so the result stays
            // in U+DC80..U+DCFF.
            text += QChar(char16_t(0xDC00 + p[i]));
            ++i;
        } else {
            text += QString::fromUtf8(reinterpret_cast<const char *>(p + i), len);
            i += len;
        }
    }
    return text;
}

QString shownName(const QString &name)
{
    // A kept byte is a low surrogate in U+DC80..U+DCFF that does not end a
    // surrogate pair.
    const auto isKeptByte = [&name](qsizetype i) {
        const char16_t c = name.at(i).unicode();
        return c >= 0xDC80 && c <= 0xDCFF && (i == 0 || !name.at(i - 1).isHighSurrogate());
    };
    // A line break would draw the name over the row below: it is written out.
    const auto isLineBreak = [&name](qsizetype i) { return name.at(i) == u'\n' || name.at(i) == u'\r'; };
    bool any = false;
    for (qsizetype i = 0; i < name.size() && !any; ++i)
        any = isKeptByte(i) || isLineBreak(i);
    // A name without such characters is returned unchanged, its backslashes not doubled. With a
    // kept byte E9, a\b followed by that byte is shown as a\\b\xE9.
    if (!any)
        return name;
    QString text;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (isKeptByte(i))
            text += QString::asprintf("\\x%02X", unsigned(c.unicode() - 0xDC00));
        else if (isLineBreak(i))
            text += c == u'\n' ? QLatin1String("\\n") : QLatin1String("\\r");
        else if (c == QLatin1Char('\\'))
            text += QLatin1String("\\\\");
        else
            text += c;
    }
    return text;
}

void lowerCurrentThreadPriority()
{
    // Linux takes a thread id here and changes that thread alone; the process id would address the
    // main thread instead.
    const pid_t tid = pid_t(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, id_t(tid), 10);
    // The lowest level of the ordinary disk class (the idle class could
    // starve a listing for as long as a backup keeps the disk busy).
    constexpr int kWhoProcess = 1;
    constexpr int kClassBestEffort = 2;
    // The class sits above the level bits: (2 << 13) | 7 = 16391.
    constexpr int kClassShift = 13;
    constexpr int kLowestLevel = 7;
    ::syscall(SYS_ioprio_set, kWhoProcess, tid, (kClassBestEffort << kClassShift) | kLowestLevel);
}

LocalFolderListing listLocalFolder(const LocalListingOptions &options, const std::function<bool()> &cancelled)
{
    LocalFolderListing listing;
    const QByteArray folder = QFile::encodeName(options.folderPath);
    DIR *dir = ::opendir(folder.constData());
    if (!dir) {
        // Saved at once, since later calls may overwrite errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            listing.outcome = LocalFolderListing::Outcome::Vanished;
        } else {
            listing.outcome = LocalFolderListing::Outcome::Unreadable;
            listing.problems.append(QStringLiteral("The folder %1 cannot be read: %2")
                                        .arg(options.folderPath, QString::fromLocal8Bit(::strerror(error))));
        }
        return listing;
    }
    // The descriptor belongs to dir and is closed by closedir(). The loop is therefore left by
    // break and not by return.
    const int dirFd = ::dirfd(dir);

    // Entries without a leading "/" match a name in whatever folder it occurs; the others must
    // match the whole path.
    QStringList bareExclusions;
    for (const QString &entry : options.defaultExclusions) {
        if (!entry.startsWith('/'))
            bareExclusions.append(entry);
    }

    for (;;) {
        if (cancelled && cancelled()) {
            listing.outcome = LocalFolderListing::Outcome::Cancelled;
            // Emptied so that a partial list is not taken for the folder's contents.
            listing.entries.clear();
            break;
        }
        // readdir() returns null at the end as well as on an error, and leaves errno alone at the
        // end. Only a zero set beforehand tells the two apart.
        errno = 0;
        const dirent *d = ::readdir(dir);
        if (!d) {
            if (errno != 0 && !folderExists(folder)) {
                listing.outcome = LocalFolderListing::Outcome::Vanished;
                listing.entries.clear();
            }
            break;
        }
        const QByteArray raw(d->d_name);
        if (raw == "." || raw == "..")
            continue;
        if (raw.startsWith('.') && !options.showHidden)
            continue;

        LocalFolderEntry entry;
        entry.name = nameForBytes(raw, &entry.nameIsText);

        if (!options.isVolumesFolder) {
            // On the volume itself pathOnVolume is empty, so "proc" becomes "/proc" and can match
            // a default exclusion.
            const QString onVolume = joinedPath(options.pathOnVolume.isEmpty() ? QStringLiteral("/") : options.pathOnVolume,
                                            entry.name);
            const QString masked = joinedPath(options.maskedPath, entry.name);
            // Default exclusions drop the entry from the list, while the user's exclusions below
            // only mark it.
            if (options.defaultExclusions.contains(onVolume) || options.defaultExclusions.contains(masked)
                || bareExclusions.contains(entry.name) || masked == options.volumesFolder)
                continue;
            for (const QString &excluded : options.userExclusions) {
                if (isSameOrInside(masked, excluded)) {
                    entry.userExcluded = true;
                    break;
                }
            }
        }

        struct stat st;
        // In the volumes folder links are followed, so a link to a volume counts as a folder and
        // isLink stays false. Elsewhere the link itself is described.
        const int flags = options.isVolumesFolder ? 0 : AT_SYMLINK_NOFOLLOW;
        if (::fstatat(dirFd, d->d_name, &st, flags) != 0) {
            if (!folderExists(folder)) {
                listing.outcome = LocalFolderListing::Outcome::Vanished;
                listing.entries.clear();
                break;
            }
            // The entry may have been removed since readdir() returned it; the rest of the folder
            // is still listed.
            continue;
        }
        entry.isLink = S_ISLNK(st.st_mode);
        entry.isDir = S_ISDIR(st.st_mode);
        if (entry.isLink) {
            char target[4096];
            // readlinkat() writes no terminating zero, so the text is built from the returned
            // length.
            const ssize_t n = ::readlinkat(dirFd, d->d_name, target, sizeof target - 1);
            if (n >= 0)
                entry.linkTarget = QFile::decodeName(QByteArray(target, int(n)));
        }
        if (entry.isDir) {
            // The folder counts as readable when it can be opened for reading.
            const int fd = ::openat(dirFd, d->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
            // Only a refused permission marks the folder; other failures, such as too many open
            // files, say nothing about its readability.
            if (fd >= 0)
                ::close(fd);
            else if (errno == EACCES || errno == EPERM)
                entry.unreadable = true;
        }
        entry.sizeText = entry.isDir ? QStringLiteral("-")
                                     : SVUtility::formatedFileSizeForOutlineView(
                                           QVariant::fromValue(quint64(st.st_size > 0 ? st.st_size : 0)));
        entry.dateText = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec).toString(kDatePattern);
        if (!entry.nameIsText)
            listing.problems.append(QStringLiteral("The name of an item in %1 is not valid text; it is shown as %2")
                                        .arg(options.folderPath, shownName(entry.name)));
        listing.entries.append(std::move(entry));
    }
    ::closedir(dir);
    std::sort(listing.entries.begin(), listing.entries.end(), lessInTree);
    return listing;
}
