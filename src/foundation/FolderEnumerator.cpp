#include "foundation/FolderEnumerator.h"

#include "platform/KVThreadPriority.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Entry
{
    size_t nameOffset;
    unsigned char type;
};

bool isInside(const std::string &path, const char *folder)
{
    const size_t n = std::char_traits<char>::length(folder);
    return path.compare(0, n, folder) == 0 && (path.size() == n || path[n] == '/');
}

bool isSystemPath(const std::string &path)
{
    return isInside(path, "/proc") || isInside(path, "/sys") || isInside(path, "/dev")
        || isInside(path, "/run");
}

// The file-name form of a path handed in by a caller, without trailing "/".
std::string localPath(const QString &path)
{
    std::string bytes = QFile::encodeName(path).toStdString();
    while (bytes.size() > 1 && bytes.back() == '/')
        bytes.pop_back();
    return bytes;
}

// The path as text, or an empty text when its bytes do not survive the trip
// through the file-name encoding (a name that is not valid in the locale's
// encoding could not be found again under the decoded name).
QString textPath(const std::string &bytes)
{
    // Eight bytes a turn: a byte of 0x80 or more is no ASCII.
    bool ascii = true;
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    for (; ascii && end - at >= 8; at += 8) {
        quint64 word;
        std::memcpy(&word, at, sizeof word);
        ascii = !(word & 0x8080808080808080ull);
    }
    for (; ascii && at != end; ++at)
        ascii = static_cast<unsigned char>(*at) < 0x80;
    // File names are UTF-8 here: ASCII reads the same in either form.
    if (ascii)
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    const QByteArray raw = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    const QString text = QFile::decodeName(raw);
    if (QFile::encodeName(text) != raw)
        return QString();
    return text;
}

// The path as a reader can tell it: bytes that are not UTF-8 are shown as
// "\xNN", the rest as text.
QString shownPath(const std::string &bytes)
{
    const QString text = textPath(bytes);
    if (!text.isEmpty() || bytes.empty())
        return text;
    QString shown;
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        if (n > 1) {
            if (i + n > bytes.size())
                n = 0;
            for (size_t k = 1; n && k < n; ++k)
                if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
                    n = 0;
        }
        if (n > 1) {
            const QString piece = QString::fromUtf8(bytes.data() + i, qsizetype(n));
            if (piece.contains(QChar::ReplacementCharacter) || piece.toUtf8() != QByteArray(bytes.data() + i, qsizetype(n)))
                n = 0;
            else
                shown += piece;
        } else if (n == 1) {
            shown += QLatin1Char(char(c));
        }
        if (n == 0) {
            shown += QStringLiteral("\\x") + QString::number(uint(c), 16).toUpper().rightJustified(2, QLatin1Char('0'));
            n = 1;
        }
        i += n;
    }
    return shown;
}

} // namespace

FolderEnumerator::~FolderEnumerator()
{
    stopEnumeration();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(mThreadsLock);
        threads.swap(mThreads);
    }
    for (std::thread &t : threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else if (t.joinable())
            t.join();
    }
}

void FolderEnumerator::stopEnumeration()
{
    mEnumerateFolder.store(false);
}

void FolderEnumerator::shouldEnumerateFolder(bool flag)
{
    mEnumerateFolder.store(flag);
}

bool FolderEnumerator::isSystemFolder(const QString &path)
{
    return isSystemPath(localPath(path));
}

void FolderEnumerator::reportFailure(const std::string &path, int error)
{
    if (mDelegate)
        mDelegate->didFailToReadItem(shownPath(path), error);
}

quint64 FolderEnumerator::walkFolder(int parentFd, const char *name, const std::string &path, bool *handedOn)
{
    if (!mEnumerateFolder.load() || isSystemPath(path))
        return 0;
    // Whether anything below this folder was handed on; a folder that holds
    // nothing to hand on is handed on itself, so that it is kept too.
    bool below = false;
    bool complete = true;

    // Top-level folders are opened by their path (a link to a folder counts
    // as that folder); folders met inside are never followed through a link.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (parentFd != AT_FDCWD)
        flags |= O_NOFOLLOW;
    // A folder that cannot be read is named as left out: its parent is not
    // empty for it.
    if (handedOn)
        *handedOn = true;
    const int fd = openat(parentFd, name, flags);
    if (fd < 0) {
        reportFailure(path, errno);
        return 0;
    }
    DIR *dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        close(fd);
        reportFailure(path, error);
        return 0;
    }

    // One bulk: the entries' names one after another, each ended by NUL.
    std::string names;
    std::vector<Entry> bulk;
    bulk.reserve(kBulkSize);
    std::string entryPath = path;
    if (entryPath.empty() || entryPath.back() != '/')
        entryPath += '/';
    const size_t prefix = entryPath.size();

    quint64 total = 0;
    bool last = false;
    while (!last && mEnumerateFolder.load()) {
        bulk.clear();
        names.clear();
        errno = 0;
        while (int(bulk.size()) < kBulkSize) {
            const dirent *d = readdir(dir);
            if (!d) {
                if (errno != 0) {
                    reportFailure(path, errno);
                    complete = false;
                }
                last = true;
                break;
            }
            const char *n = d->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            bulk.push_back({names.size(), d->d_type});
            names.append(n, strlen(n) + 1);
        }

        for (size_t i = 0; i < bulk.size() && mEnumerateFolder.load(); ++i) {
            const char *entryName = names.data() + bulk[i].nameOffset;
            entryPath.resize(prefix);
            entryPath += entryName;
            unsigned char type = bulk[i].type;
            quint64 size = 0;
            bool haveSize = false;
            bool haveStamp = false;
            folderEnumeratorDelegateProtocol::FileStamp stamp;
            if (type == DT_UNKNOWN || type == DT_REG || type == DT_LNK) {
                // The type and size, and of a plain file what tells whether
                // it changed (the same call: no further look at the file).
                constexpr unsigned kStampFields = STATX_MODE | STATX_UID | STATX_MTIME;
                struct statx sx;
                if (statx(fd, entryName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                          STATX_TYPE | STATX_SIZE | kStampFields, &sx)
                    != 0) {
                    // Gone since the folder was read: nothing to report.
                    if (errno != ENOENT)
                        reportFailure(entryPath, errno);
                    type = DT_UNKNOWN;
                } else {
                    haveSize = true;
                    size = sx.stx_size;
                    if (S_ISREG(sx.stx_mode) && (sx.stx_mask & kStampFields) == kStampFields) {
                        haveStamp = true;
                        stamp.mode = sx.stx_mode;
                        stamp.uid = sx.stx_uid;
                        stamp.mtimeSeconds = sx.stx_mtime.tv_sec;
                        stamp.mtimeNanoseconds = sx.stx_mtime.tv_nsec;
                        stamp.size = sx.stx_size;
                    }
                    type = S_ISDIR(sx.stx_mode) ? DT_DIR
                         : S_ISREG(sx.stx_mode) ? DT_REG
                         : S_ISLNK(sx.stx_mode) ? DT_LNK
                                                : DT_UNKNOWN;
                }
            }

            if (type == DT_DIR) {
                total += walkFolder(fd, entryName, entryPath, &below);
            } else if (haveSize && (type == DT_REG || type == DT_LNK)) {
                const QString text = textPath(entryPath);
                if (text.isEmpty()) {
                    reportFailure(entryPath, EILSEQ);
                    below = true; // named as left out: the folder is not empty
                } else {
                    if (mDelegate && haveStamp)
                        mDelegate->didFoundFileOfStamp(text, size, stamp);
                    else if (mDelegate)
                        mDelegate->didFoundFileOfSize(text, size);
                    total += size;
                    below = true;
                }
            } else if (type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK
                       || (haveSize && type == DT_UNKNOWN)) {
                if (mDelegate)
                    mDelegate->didSkipSpecialItem(shownPath(entryPath));
            }
        }
    }
    closedir(dir);
    if (!below && complete && mEnumerateFolder.load()) {
        const QString text = textPath(path);
        if (text.isEmpty()) {
            reportFailure(path, EILSEQ);
        } else if (mDelegate) {
            mDelegate->didFoundEmptyFolder(text);
        }
    }
    return total;
}

quint64 FolderEnumerator::fastFolderSizeAtFSRef(const QString &folderPath)
{
    const std::string path = localPath(folderPath);
    KVLowThreadPriority low;
    return walkFolder(AT_FDCWD, path.c_str(), path);
}

void FolderEnumerator::getFolderSize(const QStringList &paths)
{
    KVLowThreadPriority low;
    for (const QString &topPath : paths) {
        if (!mEnumerateFolder.load())
            break;
        if (mDelegate)
            mDelegate->willStartSizeCalculationForFolder(topPath);
        const std::string path = localPath(topPath);
        quint64 size = 0;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            size = walkFolder(AT_FDCWD, path.c_str(), path);
        } else if (!isSystemPath(path)) {
            // A missing path is still handed on; sockets, FIFOs and devices
            // are not.
            struct stat own;
            const bool known = lstat(path.c_str(), &own) == 0;
            const bool special = known && !S_ISREG(own.st_mode) && !S_ISLNK(own.st_mode);
            if (!special) {
                size = known ? quint64(own.st_size) : 0;
                if (mDelegate)
                    mDelegate->didFoundFile(topPath);
            } else if (mDelegate) {
                mDelegate->didSkipSpecialItem(topPath);
            }
        }
        if (mDelegate)
            mDelegate->didCalculateSizeofFolder(QVariantMap{{topPath, QVariant::fromValue<qulonglong>(size)}});
    }
    if (mDelegate)
        mDelegate->didEndCalculation();
}

void FolderEnumerator::FolderSize(const QStringList &paths)
{
    KVLowThreadPriority low;
    for (const QString &topPath : paths) {
        if (mDelegate)
            mDelegate->willStartSizeCalculationForFolder(topPath);
        const std::string path = localPath(topPath);
        struct stat st;
        quint64 size = 0;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            size = walkFolder(AT_FDCWD, path.c_str(), path);
        if (mDelegate)
            mDelegate->didCalculateSizeofFolder(size);
        if (!mEnumerateFolder.load())
            return;
        if (mDelegate)
            mDelegate->didCalculateSizeofFolder(size, paths.first(), this);
    }
    if (mDelegate)
        mDelegate->didEndCalculation();
}

void FolderEnumerator::startFolderSizeCalculation(const QStringList &paths)
{
    std::lock_guard<std::mutex> guard(mThreadsLock);
    mThreads.emplace_back([this, paths] { FolderSize(paths); });
}
