/*
 * Brings files and links into a folder as stored items and looks after what stands beside them:
 * kept versions, check files and the folder's own record. A source is first looked at or opened,
 * then write() builds the new entry and renames it into place, measuring the copy against the stat
 * data taken at opening. The methods are static and share no object state; what one call leaves in
 * the folder is what the next one finds. Descriptors passed in stay the caller's, which is why the
 * directory listings work on duplicates.
 */
#include "KvodxStore.h"

#include "foundation/KVDriveNames.h"
#include "foundation/KVPartialFiles.h"
#include "platform/KVFileDescriptor.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QRandomGenerator>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }


// Copies the expected bytes (the size the input had when it was opened), or
// fewer when the input ends first.
bool copyBytes(int in, int out, qint64 expected, const KvodxStore::Progress &progress, qint64 *copied,
               QString *error, bool *stopped)
{
    // At most 4 MiB go between two progress calls, which bounds how long a stop waits: a 10 MiB
    // file can go as 4, 4 and 2.
    constexpr qint64 kChunk = 4 << 20;
    bool kernelCopy = true;
    QByteArray buffer;
    *copied = 0;
    while (*copied < expected) {
        const size_t want = size_t(qMin(kChunk, expected - *copied));
        ssize_t n;
        if (kernelCopy) {
            // With null offsets the call moves both descriptors' own positions, so the read and
            // write path below can take over in mid-file without seeking.
            n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
            // These errors say that the kernel cannot copy between this pair of files. Nothing was
            // counted for the failed call, and the loop repeats the same stretch with the buffer.
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP
                          || errno == EBADF)) {
                kernelCopy = false;
                continue;
            }
        } else {
            // The 1 MiB buffer is made once, and only when the kernel copy is not to be had.
            if (buffer.isEmpty())
                buffer.resize(1 << 20);
            n = ::read(in, buffer.data(), qMin(want, size_t(buffer.size())));
            if (n > 0 && !KVFileDescriptor::writeAll(out, buffer.constData(), n)) {
                *error = errnoText(errno);
                return false;
            }
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errnoText(errno);
            return false;
        }
        // The input ended early. This still answers true, with *copied below expected;
        // unchangedWhileCopied() is what turns it into a failure.
        if (n == 0)
            return true;
        *copied += n;
        // Asked after the last chunk too, so a stop at that moment still discards a complete copy.
        if (progress && !progress(*copied)) {
            *stopped = true;
            return false;
        }
    }
    return true;
}

// The input is as it was when it was opened, and the copy holds all of it:
// no write to it came while it was copied.
bool unchangedWhileCopied(int in, const struct stat &opened, qint64 copied)
{
    struct stat now {};
    // The size tells of an input that grew or shrank, the nanosecond time of one rewritten at the
    // same length. A growing file needs the fresh fstat, because copyBytes() stops at the size
    // first seen.
    return copied == opened.st_size && ::fstat(in, &now) == 0 && now.st_size == opened.st_size
           && now.st_mtim.tv_sec == opened.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec;
}

} // namespace

KvodxStore::Source::~Source()
{
    // Links and sources that were only looked at have fd -1 and nothing to close.
    if (fd >= 0)
        ::close(fd);
}

KvodxStore::Entry KvodxStore::entryAt(int dirFd, const QByteArray &name)
{
    Entry e;
    // Any failure of the look reads as absent, so st means something only when exists is true.
    e.exists = ::fstatat(dirFd, name.constData(), &e.st, AT_SYMLINK_NOFOLLOW) == 0;
    return e;
}

bool KvodxStore::sameContentStamp(const struct stat &a, const struct stat &b)
{
    // Only the kind of entry is compared from the mode: a changed permission leaves the content
    // stamp equal, while a file and a link of the same size and time differ.
    return (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_size == b.st_size
           && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Expects a Source that holds no open descriptor, since fd is assigned outright. When a file that
// opened is then refused, its descriptor stays in the Source and goes with it.
bool KvodxStore::openSource(int dirFd, const QByteArray &name, Source *source, QString *error)
{
    // What a look at it found stands for nothing once it is opened.
    source->isLink = false;
    source->linkTarget.clear();
    // O_NOFOLLOW makes a link fail with ELOOP, which leads to the branch that reads its target.
    // O_NONBLOCK lets a pipe open at once instead of waiting for a writer; the S_ISREG test then
    // turns it away.
    source->fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (source->fd < 0 && errno == ELOOP) {
        if (::fstatat(dirFd, name.constData(), &source->st, AT_SYMLINK_NOFOLLOW) != 0) {
            *error = errnoText(errno);
            return false;
        }
        // The extra 256 bytes leave room for file systems that report a link's size as 0 and for a
        // link replaced by a longer one since the look.
        QByteArray target(int(source->st.st_size) + 256, '\0');
        const ssize_t n = ::readlinkat(dirFd, name.constData(), target.data(), size_t(target.size()));
        if (n < 0) {
            *error = errnoText(errno);
            return false;
        }
        // readlinkat() adds no terminator; the count it returns is the length of the target.
        target.truncate(int(n));
        source->isLink = true;
        source->linkTarget = target;
        return true;
    }
    if (source->fd < 0) {
        *error = errno == ENOENT ? QStringLiteral("failed: No such file or directory") : errnoText(errno);
        return false;
    }
    if (::fstat(source->fd, &source->st) != 0 || !S_ISREG(source->st.st_mode)) {
        *error = QStringLiteral("not a regular file");
        return false;
    }
    return true;
}

bool KvodxStore::stampAnswers(const KVFileStamps::Stamp &stamp)
{
    // A file of one's own with the owner's read right opens (the owner's
    // right is the mode's, whatever else an access list says).
    static const uid_t self = ::geteuid();
    // The user id is asked once per process, so this relies on the effective user staying the
    // same.
    return S_ISREG(stamp.mode) && stamp.uid == self && (stamp.mode & S_IRUSR);
}

bool KvodxStore::lookAtStamp(int dirFd, const QByteArray &name, const KVFileStamps::Stamp &stamp, Source *source)
{
    if (!S_ISREG(stamp.mode))
        return false;
    // Only the fields a stamp carries are filled and the rest stay zero, the access time among
    // them. write() copies that time, so such a source has to go through openSource() first.
    source->st = {};
    source->st.st_mode = stamp.mode;
    source->st.st_uid = stamp.uid;
    source->st.st_size = off_t(stamp.size);
    source->st.st_mtim.tv_sec = stamp.mtimeSeconds;
    source->st.st_mtim.tv_nsec = long(stamp.mtimeNanoseconds);
    // The stamp is tried first because it costs no system call; with dirFd -1 an undecided stamp
    // gives false.
    return stampAnswers(stamp) || (dirFd >= 0 && ::faccessat(dirFd, name.constData(), R_OK, AT_EACCESS) == 0);
}

bool KvodxStore::lookAtSource(int dirFd, const QByteArray &name, Source *source)
{
    if (::fstatat(dirFd, name.constData(), &source->st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK(source->st.st_mode)) {
        // Its target is read only if it is copied: a link whose stamp is
        // the stored one's is in sync whatever it points to.
        source->isLink = true;
        return true;
    }
    if (!S_ISREG(source->st.st_mode))
        return false;
    // A file of one's own with the owner's read right opens (the owner's
    // right is the mode's, whatever else an access list says); any other
    // is asked about.
    static const uid_t self = ::geteuid();
    if (source->st.st_uid == self && (source->st.st_mode & S_IRUSR))
        return true;
    // AT_EACCESS asks with the effective ids, as an open would; plain faccessat() uses the real
    // ones.
    return ::faccessat(dirFd, name.constData(), R_OK, AT_EACCESS) == 0;
}

// Takes a source filled by openSource(), as a regular file is read from its descriptor and a link
// made from its target text. There are two routes: a new empty file is created under its own name,
// and everything else is built under a temporary name and renamed. On failure or stop the
// temporary entry is removed.
KvodxStore::Result KvodxStore::write(const Source &source, int dirFd, const QByteArray &name, bool exists,
                                     const QByteArray &keepOldAs, const Progress &progress, qint64 *copied,
                                     QString *error)
{
    *copied = 0;
    // Access time first, then modification time: the order futimens() and utimensat() expect.
    const struct timespec times[2] = {source.st.st_atim, source.st.st_mtim};
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (!exists && !source.isLink && source.st.st_size == 0 && keepOldAs.isEmpty()) {
        // Nothing to write that a stop could cut short: an empty file takes
        // its name at once.
        const int out = ::openat(dirFd, name.constData(), kCreate, 0600);
        // Created with 0600 so that nobody else can open it before its real mode is set. fchmod()
        // sets that mode exactly, where the mode given at creation would pass through the umask.
        if (out >= 0) {
            ::fchmod(out, source.st.st_mode & 07777);
            ::futimens(out, times);
            // Some file systems report a failed write only at close, so Done waits for its answer.
            if (::close(out) == 0)
                return Result::Done;
            *error = errnoText(errno);
            ::unlinkat(dirFd, name.constData(), 0);
            return Result::Failed;
        }
        // EEXIST means that somebody took the name after the caller looked; the code then goes on
        // to the temporary route, whose rename replaces the entry.
        if (errno != EEXIST) {
            *error = errnoText(errno);
            return Result::Failed;
        }
    }
    // A partial file of this run's own: no other run takes or removes it.
    QByteArray temp;
    if (source.isLink) {
        int made = -1;
        // Only a name already taken is worth another try, with a fresh temporary name, up to eight
        // times; another error would just come back.
        for (int attempt = 0; made != 0 && attempt < 8; ++attempt) {
            temp = KVPartialFiles::temporaryName(name);
            made = ::symlinkat(source.linkTarget.constData(), dirFd, temp.constData());
            if (made != 0 && errno != EEXIST)
                break;
        }
        if (made != 0) {
            *error = errnoText(errno);
            return Result::Failed;
        }
        ::utimensat(dirFd, temp.constData(), times, AT_SYMLINK_NOFOLLOW);
    } else {
        int out = -1;
        for (int attempt = 0; out < 0 && attempt < 8; ++attempt) {
            temp = KVPartialFiles::temporaryName(name);
            out = ::openat(dirFd, temp.constData(), kCreate, 0600);
            if (out < 0 && errno != EEXIST)
                break;
        }
        if (out < 0) {
            *error = errnoText(errno);
            return Result::Failed;
        }
        bool stopped = false;
        bool ok = copyBytes(source.fd, out, source.st.st_size, progress, copied, error, &stopped);
        // Checked before the mode and times are set, so a mixed copy never gets as far as the
        // rename.
        if (ok && !unchangedWhileCopied(source.fd, source.st, *copied)) {
            // What was copied is no state the file ever had as a whole: the
            // old entry stays, and the next run takes the file again.
            *error = QStringLiteral("the file changed while it was backed up");
            ok = false;
        }
        // The times are set after the last write, which would otherwise move the modification time
        // to now, and before the close, because they go through the descriptor.
        if (ok) {
            ::fchmod(out, source.st.st_mode & 07777);
            ::futimens(out, times);
        }
        // The close comes first in the test so that it runs after a failed copy too; its error
        // counts only when the copy was good, which keeps the earlier message.
        if (::close(out) != 0 && ok) {
            *error = errnoText(errno);
            ::unlinkat(dirFd, temp.constData(), 0);
            return Result::Failed;
        }
        if (!ok) {
            ::unlinkat(dirFd, temp.constData(), 0);
            // A stop leaves *error as it was; only a real failure has a text.
            return stopped ? Result::Stopped : Result::Failed;
        }
    }

    // keepOldAs has to be a free name, because the fallback rename replaces a file that holds it.
    // A folder cannot be linked, so it moves aside here and the folder test below no longer finds
    // it.
    if (!keepOldAs.isEmpty() && exists) {
        // A second name for the old entry, so the name never goes missing;
        // where the drive cannot link, the old entry moves aside first.
        if (::linkat(dirFd, name.constData(), dirFd, keepOldAs.constData(), 0) != 0
            && ::renameat(dirFd, name.constData(), dirFd, keepOldAs.constData()) != 0) {
            *error = errnoText(errno);
            ::unlinkat(dirFd, temp.constData(), 0);
            return Result::Failed;
        }
    }
    // Looks again instead of relying on what the caller saw, and gives a clearer text than the
    // refused rename would.
    if (exists && entryAt(dirFd, name).isFolder()) {
        *error = QStringLiteral("a folder of that name is in the way");
        ::unlinkat(dirFd, temp.constData(), 0);
        return Result::Failed;
    }
    // The rename swaps the entry in one step; up to here a reader of the name finds no
    // half-written file.
    if (::renameat(dirFd, temp.constData(), dirFd, name.constData()) != 0) {
        *error = errnoText(errno);
        ::unlinkat(dirFd, temp.constData(), 0);
        return Result::Failed;
    }
    // A link has no copy loop to count bytes, so the length of its target text stands for them.
    if (source.isLink)
        *copied = source.linkTarget.size();
    return Result::Done;
}

QByteArray KvodxStore::versionName(const QByteArray &name, int version)
{
    // Three digits are the least, not the limit: version 7 of "a" is "a_SVVER007", version 1000 is
    // "a_SVVER1000".
    return name + QByteArray("_SVVER") + QByteArray::number(version).rightJustified(3, '0');
}

bool KvodxStore::splitVersionName(const QByteArray &storedName, QByteArray *name, int *version)
{
    return KVDriveNames::splitVersionName(storedName, name, version);
}

QString KvodxStore::storedName(const QString &name)
{
    // Every name of the drive's own has an underscore or begins with a dot,
    // and a name of at most a third of the longest kept as it is fits in
    // any encoding: most names are their stored form.
    if (!name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('_'))
        && name.size() * 3 <= KVDriveNames::kLongestStoredName)
        return name;
    // Names with an underscore or a leading dot, and long ones, get the full treatment. The factor
    // 3 in the shortcut is the most bytes that one UTF-16 unit takes in UTF-8.
    return KVDriveNames::stored(name);
}

QStringList KvodxStore::storedComponents(const QStringList &components)
{
    QStringList stored;
    stored.reserve(components.size());
    for (const QString &c : components)
        stored << storedName(c);
    return stored;
}

// A missing, unreadable or empty check file gives the defaults, version 0 and size -1, and no real
// file has that size. Unknown lines are skipped, and a line that is missing leaves its default.
KvodxStore::Check KvodxStore::readCheck(int dirFd, const QByteArray &name)
{
    Check c;
    const int fd = ::openat(dirFd, checkName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return c;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return c;
    for (const QByteArray &line : QByteArray(buffer, int(n)).split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 2)
            continue;
        if (parts[0] == "version")
            c.version = parts[1].toInt();
        else if (parts[0] == "size")
            c.size = parts[1].toLongLong();
        else if (parts[0] == "mtime") {
            // The part after the dot is a plain count of nanoseconds, not a decimal fraction:
            // "12.5" is 12 s and 5 ns. writeCheck() writes it without leading zeros, so the two
            // must change together. Without a dot the nanoseconds are 0.
            const QList<QByteArray> t = parts[1].split('.');
            c.mtimeSec = t.value(0).toLongLong();
            c.mtimeNsec = t.value(1).toLongLong();
        }
    }
    return c;
}

bool KvodxStore::writeCheck(int dirFd, const QByteArray &name, const Check &check)
{
    // Every new or changed file gets one: put together in place.
    std::string text;
    text.reserve(128);
    // 24 characters hold any qint64, which needs 20 at most with its sign.
    const auto number = [&text](qint64 value) {
        char digits[24];
        text.append(digits, size_t(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
    };
    text += "version ";
    number(check.version);
    text += "\nsize ";
    number(check.size);
    text += "\nmtime ";
    number(check.mtimeSec);
    text += '.';
    number(check.mtimeNsec);
    text += '\n';
    const int fd = ::openat(dirFd, checkName(name).constData(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = KVFileDescriptor::writeAll(fd, text.data(), qsizetype(text.size()));
    // The close stands first so that the descriptor is released even when the write failed.
    return ::close(fd) == 0 && ok;
}

// Numbering is taken to begin at 1: without "_SVVER001" the answer is 0 and the folder is not
// listed.
int KvodxStore::highestKeptVersion(int dirFd, const QByteArray &name)
{
    // Cheap answer for the common case: no first version beside the name.
    if (!entryAt(dirFd, versionName(name, 1)).exists)
        return 0;
    // closedir() closes the descriptor it was given, so it gets a duplicate and the caller's stays
    // open. A duplicate shares its read position with the original, hence the rewind before
    // reading; without it a second listing could start at the end.
    const int fd = ::dup(dirFd);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        // The folder cannot be listed, but version 1 was just seen.
        return 1;
    }
    ::rewinddir(dir);
    int highest = 1;
    while (const dirent *e = ::readdir(dir)) {
        QByteArray base;
        int version = 0;
        // The highest number counts, not how many there are: versions 1 and 4 give 4, and the next
        // free slot is 5.
        if (splitVersionName(QByteArray(e->d_name), &base, &version) && base == name)
            highest = qMax(highest, version);
    }
    ::closedir(dir);
    return highest;
}

// One pass over the folder answers for all its names, where highestKeptVersion() would look for
// each name separately. The set is also empty when the folder cannot be listed.
QSet<QByteArray> KvodxStore::namesWithVersions(int dirFd)
{
    QSet<QByteArray> names;
    const int fd = ::dup(dirFd);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent *e = ::readdir(dir)) {
        QByteArray base;
        int version = 0;
        if (splitVersionName(QByteArray(e->d_name), &base, &version))
            names.insert(base);
    }
    ::closedir(dir);
    return names;
}

// The current entry comes first, then its check file, then the versions in directory order.
// Without a current entry the list is empty even if versions remain, and moveItem() reads that as
// no such item.
QList<QByteArray> KvodxStore::itemEntries(int dirFd, const QByteArray &name)
{
    QList<QByteArray> entries;
    if (!entryAt(dirFd, name).exists)
        return entries;
    entries << name;
    if (entryAt(dirFd, checkName(name)).exists)
        entries << checkName(name);
    const int fd = ::dup(dirFd);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return entries;
    }
    ::rewinddir(dir);
    while (const dirent *e = ::readdir(dir)) {
        QByteArray base;
        int version = 0;
        if (splitVersionName(QByteArray(e->d_name), &base, &version) && base == name)
            entries << QByteArray(e->d_name);
    }
    ::closedir(dir);
    return entries;
}

bool KvodxStore::moveItem(int fromDirFd, int toDirFd, const QByteArray &name, QString *error)
{
    const QList<QByteArray> entries = itemEntries(fromDirFd, name);
    if (entries.isEmpty()) {
        *error = QStringLiteral("no such item");
        return false;
    }
    // All names are tested before the first move, so a clash found here needs no undoing.
    for (const QByteArray &entry : entries) {
        if (entryAt(toDirFd, entry).exists) {
            *error = QStringLiteral("%1 is already there").arg(QString::fromLocal8Bit(entry));
            return false;
        }
    }
    // RENAME_NOREPLACE covers a name that gets taken between the test above and the move. As a
    // rename, it works only within one file system.
    const auto move = [](int from, int to, const QByteArray &entry) {
        if (::renameat2(from, entry.constData(), to, entry.constData(), RENAME_NOREPLACE) == 0)
            return true;
        // File systems without the no-replace form: the names were checked.
        return errno == EINVAL && ::renameat(from, entry.constData(), to, entry.constData()) == 0;
    };
    QList<QByteArray> moved;
    for (const QByteArray &entry : entries) {
        if (!move(fromDirFd, toDirFd, entry)) {
            *error = errnoText(errno);
            // The entries already moved go back by the same no-replace move. The error text was
            // taken before this, since these calls change errno.
            for (const QByteArray &back : moved)
                move(toDirFd, fromDirFd, back);
            return false;
        }
        moved << entry;
    }
    return true;
}

namespace {

const char kFolderMetaName[] = ".kvodx-folder";

// The longest text a record gets: three numbers of at most 20 digits and
// three of at most 10, with the words.
constexpr size_t kMetaTextMax = 128;

// A folder's record as the drive keeps it ("mode 755\nmtime <s>.<ns>\natime
// <s>.<ns>\n"), put together in text; its size.
size_t metaText(const KvodxStore::FolderMeta &m, char *text)
{
    // The text gets no terminator; the returned size is its length. At the longest it is 84 bytes:
    // 9 for the mode line's word and digits, 37 for each time with its word, and the last line
    // break.
    char *at = text;
    const auto put = [&at](const char *word) {
        const size_t n = std::strlen(word);
        std::memcpy(at, word, n);
        at += n;
    };
    // The mode is written in octal, so 0755 becomes "755", and parseMeta() reads it back in base
    // 8.
    const auto number = [&at](qint64 value, int base = 10) { at = std::to_chars(at, at + 24, value, base).ptr; };
    put("mode ");
    number(qint64(m.mode & 07777), 8);
    put("\nmtime ");
    number(qint64(m.mtime.tv_sec));
    *at++ = '.';
    number(qint64(m.mtime.tv_nsec));
    put("\natime ");
    number(qint64(m.atime.tv_sec));
    *at++ = '.';
    number(qint64(m.atime.tv_nsec));
    *at++ = '\n';
    return size_t(at - text);
}

struct timespec timeOf(const QByteArray &text)
{
    const QList<QByteArray> t = text.split('.');
    struct timespec ts {};
    // As in the check file, "100.5" means 100 s and 5 ns, matching the unpadded number that
    // metaText() writes.
    ts.tv_sec = time_t(t.value(0).toLongLong());
    ts.tv_nsec = long(t.value(1).toLongLong());
    return ts;
}

// Up to size bytes of a small file of the folder; how many (0 when it
// cannot be read).
size_t readSmallFile(int dirFd, const char *name, char *buffer, size_t size)
{
    // O_NONBLOCK keeps a pipe of that name from holding up the open.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    const ssize_t n = ::read(fd, buffer, size);
    ::close(fd);
    return n > 0 ? size_t(n) : 0;
}

KvodxStore::FolderMeta parseMeta(const QByteArray &text)
{
    KvodxStore::FolderMeta m;
    bool haveMode = false;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2)
            continue;
        if (parts[0] == "mode") {
            bool ok = false;
            m.mode = mode_t(parts[1].toUInt(&ok, 8) & 07777);
            // Only a readable mode makes a record valid. Empty text, as from a missing file,
            // therefore gives valid false, while a record without times is valid with times of
            // zero.
            haveMode = ok;
        } else if (parts[0] == "mtime") {
            m.mtime = timeOf(parts[1]);
        } else if (parts[0] == "atime") {
            m.atime = timeOf(parts[1]);
        }
    }
    m.valid = haveMode;
    return m;
}

} // namespace

KvodxStore::FolderMeta KvodxStore::metaOf(const struct stat &st)
{
    FolderMeta m;
    m.valid = true;
    // The file type bits are dropped, as metaText() and parseMeta() do, so modes from either
    // source compare equal.
    m.mode = st.st_mode & 07777;
    m.atime = st.st_atim;
    m.mtime = st.st_mtim;
    return m;
}

KvodxStore::FolderMeta KvodxStore::readFolderMeta(int dirFd)
{
    char buffer[512];
    const size_t n = readSmallFile(dirFd, kFolderMetaName, buffer, sizeof buffer);
    return parseMeta(QByteArray(buffer, qsizetype(n)));
}

bool KvodxStore::writeFolderMeta(int dirFd, const FolderMeta &meta, FolderMeta *before)
{
    // Read once: the most folders of a backup hold the same already.
    char want[kMetaTextMax];
    const size_t size = metaText(meta, want);
    char have[512];
    const size_t had = readSmallFile(dirFd, kFolderMetaName, have, sizeof have);
    // Filled before the comparison, so the caller learns the earlier record even when nothing is
    // written or the write fails.
    if (before)
        *before = parseMeta(QByteArray(have, qsizetype(had)));
    // The comparison is of bytes, so a different access time alone is enough to have the record
    // written again.
    if (had == size && std::memcmp(have, want, size) == 0)
        return true;
    // A name of this run's own: two runs may record the same folder at once.
    char temp[sizeof kFolderMetaName + 32];
    std::snprintf(temp, sizeof temp, "%s.part-%d", kFolderMetaName, int(::getpid()));
    const int fd = ::openat(dirFd, temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = KVFileDescriptor::writeAll(fd, want, qsizetype(size));
    // The rename comes last and only after a good write and close, so a reader finds the old
    // record or the new one whole.
    if (::close(fd) != 0 || !ok || ::renameat(dirFd, temp, dirFd, kFolderMetaName) != 0) {
        ::unlinkat(dirFd, temp, 0);
        return false;
    }
    return true;
}

bool KvodxStore::keepAsVersion(int dirFd, const QByteArray &name, int *version, QString *error)
{
    const Entry entry = entryAt(dirFd, name);
    if (!entry.exists) {
        *error = QStringLiteral("failed: No such file or directory");
        return false;
    }
    // The check file's number is the slot the current file is due: version 3, with 001 and 002
    // kept, moves to "_SVVER003". A folder has no such number, and a file may lack one or find its
    // slot taken; these go one above the highest kept version.
    int slot = entry.isFolder() ? 0 : readCheck(dirFd, name).version;
    if (slot <= 0 || entryAt(dirFd, versionName(name, slot)).exists)
        slot = highestKeptVersion(dirFd, name) + 1;
    const QByteArray kept = versionName(name, slot);
    // The no-replace form protects a version that appeared after the slot was chosen. The check
    // file is removed only after the move, as it describes an entry that no longer has this name.
    if (::renameat2(dirFd, name.constData(), dirFd, kept.constData(), RENAME_NOREPLACE) != 0
        && (errno != EINVAL || ::renameat(dirFd, name.constData(), dirFd, kept.constData()) != 0)) {
        *error = errnoText(errno);
        return false;
    }
    ::unlinkat(dirFd, checkName(name).constData(), 0);
    *version = slot;
    return true;
}

// Returns a descriptor that the caller must close, or -1. With no components it is a duplicate of
// the root's. *error should be empty on entry, as a text already there is kept.
int KvodxStore::openFolderMakingRoom(int rootFd, const QStringList &components, mode_t mode, QString *error)
{
    int current = ::dup(rootFd);
    for (const QString &component : components) {
        if (current < 0) {
            *error = errnoText(errno);
            return -1;
        }
        const QByteArray name = QFile::encodeName(component);
        int next = -1;
        // Three tries cover the longest ordinary path: the first finds a file in the way and moves
        // it aside, the second finds nothing and makes the folder, the third opens it.
        for (int attempt = 0; next < 0 && attempt < 3; ++attempt) {
            next = ::openat(current, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next >= 0)
                break;
            int version = 0;
            if (errno == ENOENT) {
                // EEXIST means that another run made the folder first; the next try opens it.
                if (::mkdirat(current, name.constData(), mode) != 0 && errno != EEXIST)
                    break;
            } else if (errno == ENOTDIR || errno == ELOOP) {
                // A failed move matters only while something other than a folder still has the
                // name. If it went away or became a folder meanwhile, the next try deals with it.
                if (!keepAsVersion(current, name, &version, error) && entryAt(current, name).exists
                    && !entryAt(current, name).isFolder())
                    break;
            } else {
                break;
            }
        }
        if (next < 0) {
            // A text from keepAsVersion() is kept, since errno may have changed since then.
            if (error->isEmpty())
                *error = errnoText(errno);
            ::close(current);
            return -1;
        }
        ::close(current);
        // The parent is closed once its child is open, so only one descriptor is held from level
        // to level.
        current = next;
    }
    return current;
}
