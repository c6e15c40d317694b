/*
 * Answers questions about an account's backup folder and makes a few changes in it; each public
 * operation runs to its end and gives 0 or 1 as exit status. Most of them resolve the account to
 * its folder, open that folder and reach items relative to its descriptor, after mapping the names
 * through storedComponents(). Results leave as records through the shared reporter, failures
 * through fail(). The fault script can replace the quota total and the measured rate.
 * photoMetadata() opens the remote path itself instead, and encodeCommand() needs neither an
 * account nor an object.
 */
#include "KvodxQueries.h"

#include "KvodxAccounts.h"
#include "KvodxDrive.h"
#include "KvodxFaultScript.h"
#include "KvodxOptions.h"
#include "KvodxRemote.h"
#include "KvodxReporter.h"
#include "KvodxStore.h"
#include "KvodxTransfer.h"
#include "foundation/KVDriveNames.h"
#include "platform/KVFileDescriptor.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSaveFile>
#include <QStorageInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tells the tool's own files from backed-up content so that quota() can leave them out:
// "a.txt_chk" and ".kvodx-rate-12" count as bookkeeping. A name that ends in the escape suffix is
// content, even when it begins with ".kvodx-".
bool isBookkeeping(const std::string &text)
{
    const QByteArray name = QByteArray::fromStdString(text);
    return (name.endsWith("_chk") || name.startsWith(".kvodx-")) && !name.endsWith(KVDriveNames::kEscape);
}

// Appends the raw names, "." and ".." included, and returns an empty array on success or else the
// reason.
QByteArray readDirNames(int dirFd, QList<QByteArray> *names)
{
    // closedir() also closes the descriptor the stream was made from, so the stream gets a
    // duplicate and the caller keeps dirFd. Both share one read position, hence the rewind before
    // reading.
    const int fd = ::dup(dirFd);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return "cannot read the folder";
    }
    ::rewinddir(dir);
    while (const dirent *e = ::readdir(dir))
        names->append(QByteArray(e->d_name));
    ::closedir(dir);
    return {};
}

} // namespace

KvodxQueries::KvodxQueries(const KvodxOptions &options, KvodxReporter &reporter, const KvodxFaultScript &faults)
    : mOptions(options), mReporter(reporter), mFaults(faults)
{
}

// Gives local time, so the same second reads differently on computers in different time zones.
QString KvodxQueries::dateText(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

// Returns the failing exit status so that callers can report and leave in one statement;
// moveItems() stores it instead and goes on.
int KvodxQueries::fail(const QString &message)
{
    mReporter.error(QStringLiteral("kvodx error: ") + message);
    return 1;
}

// An empty result comes with a reason in *error: the one the lookup gave, or the text set here
// when it gave none. error must not be null, as it is read here.
QString KvodxQueries::accountFolder(const KvodxRemote &remote, QString *error) const
{
    const QString folder = KvodxAccounts().accountFolder(remote.account(), error);
    if (folder.isEmpty() && error->isEmpty())
        *error = QStringLiteral("no backup of %1 is known on this computer").arg(remote.account());
    return folder;
}

int KvodxQueries::quota(const KvodxRemote &remote)
{
    QString error;
    const QString folder = accountFolder(remote, &error);
    qint64 used = 0;
    qint64 files = 0;
    qint64 total = 0;
    // Without a folder the sums stay 0 and the record is still written with status 0, whereas
    // versionInfo() and properties() fail in that case.
    if (!folder.isEmpty()) {
        KvodxFolder root = KvodxDrive::openFolder(folder, false, &error);
        if (!root.isOpen())
            return fail(error);
        namespace fs = std::filesystem;
        // File system errors land in ec instead of being thrown. A folder that may not be read is
        // passed over; another error in advancing ends the walk with the sums reached so far.
        std::error_code ec;
        const fs::path base(QFile::encodeName(folder).toStdString());
        for (fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
             it != end; it.increment(ec)) {
            if (ec)
                break;
            const std::string name = it->path().filename().string();
            // Only an "LDBNew" directly under the account folder is left out. Recursion has to be
            // turned off before the loop advances, or the walk would enter the folder.
            if (it.depth() == 0 && name == "LDBNew") {
                it.disable_recursion_pending();
                continue;
            }
            const fs::file_status st = it->symlink_status(ec);
            // Folders add nothing themselves but are still entered, so items under ".kvodx-aside"
            // count towards the used space.
            if (ec || fs::is_directory(st))
                continue;
            if (isBookkeeping(name))
                continue;
            struct stat sb {};
            // lstat() measures a link itself, not its target. A file that has gone since it was
            // listed is passed over.
            if (::lstat(it->path().c_str(), &sb) != 0)
                continue;
            used += sb.st_size;
            QByteArray base, dummyName = QByteArray::fromStdString(name);
            int version = 0;
            // Kept versions add bytes but no file: a file of 100 bytes with kept versions of 80
            // and 90 gives quota_used 270 and files_count 1.
            if (!KvodxStore::splitVersionName(dummyName, &base, &version))
                ++files;
        }
        total = QStorageInfo(folder).bytesTotal();
    }
    // A negative value means the script sets no total; 0 is a total like any other.
    if (mFaults.quotaBytes >= 0)
        total = mFaults.quotaBytes;
    mReporter.record(QStringLiteral("quota"), 5,
                     {{QStringLiteral("quota_used"), QString::number(used)},
                      {QStringLiteral("totalquota"), QString::number(total)},
                      {QStringLiteral("files_count"), QString::number(files)}});
    return 0;
}

// Gathers the kept versions and the current file in a map keyed by version number, so the records
// come out in ascending order whatever order the folder lists them in. An empty map is an error,
// so status 0 means at least one record was written.
int KvodxQueries::versionInfo(const KvodxRemote &remote)
{
    QString error;
    const QString folder = accountFolder(remote, &error);
    if (folder.isEmpty())
        return fail(error);
    QStringList components;
    if (!KvodxFolder::splitRelative(remote.path, &components, &error))
        return fail(QStringLiteral("%1: %2").arg(remote.path, error));
    KvodxFolder root = KvodxDrive::openFolder(folder, false, &error);
    if (!root.isOpen())
        return fail(error);
    components = KvodxStore::storedComponents(components);
    KvodxFolder dir = root.openChild(components.mid(0, components.size() - 1), false, 0, &error);
    if (!dir.isOpen())
        return fail(QStringLiteral("no such file in the backup: %1").arg(remote.path));
    const QByteArray name = KvodxFolder::encodeName(components.last());

    QMap<int, KvodxStore::Entry> versions;
    QList<QByteArray> names;
    readDirNames(dir.fd(), &names);
    for (const QByteArray &n : names) {
        QByteArray base;
        int version = 0;
        // A folder kept where a file now is is no version of the file.
        if (KvodxStore::splitVersionName(n, &base, &version) && base == name
            && !KvodxStore::entryAt(dir.fd(), n).isFolder())
            versions.insert(version, KvodxStore::entryAt(dir.fd(), n));
    }
    const KvodxStore::Entry current = KvodxStore::entryAt(dir.fd(), name);
    if (current.exists && !current.isFolder()) {
        // With kept versions 1 and 3, a check that reads 3 or 0 makes the current file version 4,
        // while one that reads 5 is used as it stands. Without the renumbering, the insert below
        // would replace kept version 3 in the map.
        int version = KvodxStore::readCheck(dir.fd(), name).version;
        // A check whose number a kept version holds was left by a run ended
        // between putting the file in place and writing its check: the file
        // is newer than every kept version.
        if (version <= 0 || versions.contains(version))
            version = (versions.isEmpty() ? 0 : versions.lastKey()) + 1;
        versions.insert(version, current);
    }
    if (versions.isEmpty())
        return fail(QStringLiteral("no such file in the backup: %1").arg(remote.path));
    for (auto it = versions.begin(); it != versions.end(); ++it) {
        mReporter.record(QStringLiteral("ver"), 3,
                         {{QStringLiteral("mod_time"), dateText(it->st.st_mtim.tv_sec)},
                          {QStringLiteral("size"), QString::number(it->st.st_size)},
                          {QStringLiteral("ver"), QString::number(it.key())}});
    }
    return 0;
}

int KvodxQueries::properties(const KvodxRemote &remote)
{
    QString error;
    const QString folder = accountFolder(remote, &error);
    if (folder.isEmpty())
        return fail(error);
    KvodxFolder root = KvodxDrive::openFolder(folder, false, &error);
    if (!root.isOpen())
        return fail(error);
    QStringList components;
    KvodxStore::Entry entry;
    QByteArray name;
    KvodxFolder dir;
    // The account folder has no parent here to look its name up in, so its data comes from the
    // open descriptor. dir stays closed, and the creation time below then keeps its fallback.
    if (remote.path == QLatin1String("/")) {
        entry.exists = ::fstat(root.fd(), &entry.st) == 0;
    } else {
        if (!KvodxFolder::splitRelative(remote.path, &components, &error))
            return fail(QStringLiteral("%1: %2").arg(remote.path, error));
        components = KvodxStore::storedComponents(components);
        dir = root.openChild(components.mid(0, components.size() - 1), false, 0, &error);
        if (dir.isOpen()) {
            name = KvodxFolder::encodeName(components.last());
            entry = KvodxStore::entryAt(dir.fd(), name);
        }
    }
    if (!entry.exists)
        return fail(QStringLiteral("no such item in the backup: %1").arg(remote.path));
    // The time of the last status change stands in until statx() supplies a birth time. The mask
    // is tested besides the return value because statx() can succeed on a file system that records
    // no birth time.
    qint64 created = entry.st.st_ctim.tv_sec;
    struct statx sx {};
    if (dir.isOpen() && ::statx(dir.fd(), name.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0
        && (sx.stx_mask & STATX_BTIME))
        created = qint64(sx.stx_btime.tv_sec);
    mReporter.record(QStringLiteral("prop"), 10,
                     {{QStringLiteral("create_time"), dateText(created)},
                      {QStringLiteral("mod_time"), dateText(entry.st.st_mtim.tv_sec)},
                      {QStringLiteral("access_time"), dateText(entry.st.st_atim.tv_sec)},
                      {QStringLiteral("size"), QString::number(entry.st.st_size)}});
    return 0;
}

// Items moved aside lie in the account's ".kvodx-aside" folder under the
// path they had; moving one back puts it, its check file and its kept
// versions at that path again, never over an item that is there now.
int KvodxQueries::moveItems(const KvodxRemote &remote, bool back)
{
    QString error;
    const QString folder = accountFolder(remote, &error);
    if (folder.isEmpty())
        return fail(error);
    QStringList items;
    if (!KvodxTransfer::readList(mOptions.filesFrom, &items, &error))
        return fail(error);
    KvodxFolder root = KvodxDrive::openFolder(folder, false, &error);
    if (!root.isOpen())
        return fail(error);
    const QString aside = QStringLiteral(".kvodx-aside");
    // A failed item does not stop the others: status turns to 1 and stays there, and the closing
    // record still gives the number of items moved.
    int status = 0;
    int moved = 0;
    for (const QString &item : items) {
        QStringList components;
        if (!KvodxFolder::splitRelative(item, &components, &error)) {
            status = fail(QStringLiteral("%1: %2").arg(item, error));
            continue;
        }
        // Built before the names are mapped to their stored form, so records and errors show the
        // unmapped path.
        const QString shown = QLatin1Char('/') + components.join(QLatin1Char('/'));
        components = KvodxStore::storedComponents(components);
        const QStringList parent = components.mid(0, components.size() - 1);
        // The aside folder goes in front after the mapping, so its own name is not mapped. For
        // "/a/b.txt", with names stored unchanged, the two parents are "a" and ".kvodx-aside/a",
        // and the item's name is the same in both.
        const QStringList asideParent = QStringList{aside} + parent;
        const QByteArray name = KvodxFolder::encodeName(components.last());
        KvodxFolder from = root.openChild(back ? asideParent : parent, false, 0, &error);
        if (!from.isOpen() || !KvodxStore::entryAt(from.fd(), name).exists) {
            // When moving back, an item that is not aside but is at its original path gets an
            // "original" record and leaves status alone, so repeating a finished move does not
            // fail. When moving aside, a missing item is an error.
            KvodxFolder place = back ? root.openChild(parent, false, 0, &error) : KvodxFolder();
            if (place.isOpen() && KvodxStore::entryAt(place.fd(), name).exists) {
                mReporter.record(QStringLiteral("mv"), 10,
                                 {{QStringLiteral("op"), QStringLiteral("original")}, {QStringLiteral("fname"), shown}});
            } else {
                status = fail(QStringLiteral("no such item %1: %2")
                                  .arg(back ? QStringLiteral("moved aside") : QStringLiteral("in the backup"), shown));
            }
            continue;
        }
        // The destination folders are made only after the source was found, so a mistyped path
        // leaves no empty folders behind.
        KvodxFolder to = root.openChild(back ? parent : asideParent, true, 0700, &error);
        if (!to.isOpen() || !KvodxStore::moveItem(from.fd(), to.fd(), name, &error)) {
            status = fail(QStringLiteral("cannot move %1: %2").arg(shown, error));
            continue;
        }
        ++moved;
        mReporter.record(QStringLiteral("mv"), 10,
                         {{QStringLiteral("op"), back ? QStringLiteral("moved") : QStringLiteral("aside")},
                          {QStringLiteral("fname"), shown}});
        // Folders of the aside tree that the move left empty go.
        for (QStringList chain = asideParent; back && !chain.isEmpty(); chain.removeLast()) {
            // Climbs from the deepest folder: after "/a/b/c.txt" is back it tries
            // ".kvodx-aside/a/b", then ".kvodx-aside/a", then ".kvodx-aside". AT_REMOVEDIR refuses
            // a folder that still holds something, which ends the climb and keeps the parents of
            // other items.
            KvodxFolder up = root.openChild(chain.mid(0, chain.size() - 1), false, 0, &error);
            if (!up.isOpen()
                || ::unlinkat(up.fd(), KvodxFolder::encodeName(chain.last()).constData(), AT_REMOVEDIR) != 0)
                break;
        }
    }
    mReporter.record(QStringLiteral("mv"), 10,
                     {{QStringLiteral("tot_items_moved"), QString::number(moved)},
                      {QStringLiteral("op_end"), QStringLiteral("1")}});
    return status;
}

// Writes a 16 MiB test file and syncs it, which is the upload figure; for a download it then reads
// the file back and times only that.
int KvodxQueries::transferRate(const KvodxRemote &remote, bool upload)
{
    const QString type = upload ? QStringLiteral("upload") : QStringLiteral("download");
    // A rate fixed by the fault script is answered as it stands, unmeasured.
    if (!mFaults.rate.isEmpty()) {
        mReporter.record(QStringLiteral("rate"), 10,
                         {{QStringLiteral("trf_type"), type}, {QStringLiteral("trf_rate"), mFaults.rate}});
        return 0;
    }
    // Measured against the account's drive when one is known, else the
    // temporary folder.
    QString error;
    QString folder = KvodxAccounts().accountFolder(remote.account());
    KvodxFolder dir;
    if (!folder.isEmpty())
        dir = KvodxDrive::openFolder(folder, false, &error);
    // A known drive that cannot be opened also leads here, so the query fails only if the
    // temporary folder cannot be opened either.
    if (!dir.isOpen()) {
        folder = mOptions.tempFolder.isEmpty() ? QDir::tempPath() : mOptions.tempFolder;
        dir = KvodxFolder::openPath(folder, false, &error);
        if (!dir.isOpen())
            return fail(error);
    }
    constexpr qint64 kBytes = 16 << 20;
    // The process id keeps runs at the same time apart, and O_EXCL refuses a file that already has
    // the name. The ".kvodx-" prefix makes quota() leave the file out should a run end before
    // removing it.
    const QByteArray name = ".kvodx-rate-" + QByteArray::number(::getpid());
    const int fd = ::openat(dir.fd(), name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(QStringLiteral("cannot write a test file in %1").arg(folder));
    // Zeros could be compressed or stored as holes by the file system and make the drive look
    // faster than it is, so the block gets varying bytes.
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 131) ^ (i >> 7));
    QElapsedTimer clock;
    clock.start();
    bool ok = true;
    for (qint64 written = 0; ok && written < kBytes; written += block.size())
        ok = KVFileDescriptor::writeAll(fd, block);
    // The sync belongs to the timed span, since the writes alone may have reached no further than
    // the page cache.
    ok = ok && ::fsync(fd) == 0;
    qint64 elapsed = clock.nsecsElapsed();
    // POSIX_FADV_DONTNEED drops only pages already on the drive, so it relies on the sync above;
    // pages still cached would be read from memory. The clock starts again so that the writing is
    // not counted.
    if (ok && !upload) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::lseek(fd, 0, SEEK_SET);
        clock.restart();
        qint64 read = 0;
        ssize_t n;
        while ((n = ::read(fd, block.data(), size_t(block.size()))) > 0)
            read += n;
        ok = read == kBytes;
        elapsed = clock.nsecsElapsed();
    }
    ::close(fd);
    ::unlinkat(dir.fd(), name.constData(), 0);
    if (!ok)
        return fail(QStringLiteral("the rate test could not write or read its test file"));
    // At least 1000 ns, so the division below is never by zero. Two seconds for the 16 MiB give
    // 16384 / 2, shown as "8192.00KB/s".
    const double seconds = qMax<qint64>(elapsed, 1000) / 1e9;
    mReporter.record(QStringLiteral("rate"), 10,
                     {{QStringLiteral("trf_type"), type},
                      {QStringLiteral("trf_rate"),
                       QString::number(kBytes / 1024.0 / seconds, 'f', 2) + QStringLiteral("KB/s")}});
    return 0;
}

// Merges the records of the list into those stored in the target folder, then replaces the store
// as a whole, so photos not in the list keep their attributes.
int KvodxQueries::photoMetadata(const KvodxRemote &remote)
{
    QString error;
    KvodxFolder target = KvodxDrive::openFolder(remote.path, true, &error);
    if (!target.isOpen())
        return fail(error);
    QStringList lines;
    if (!KvodxTransfer::readList(mOptions.filesFrom, &lines, &error))
        return fail(error);

    // Records "<path>\t<attributes>", one a line, the newest for a path wins.
    const QByteArray store = ".kvodx-photo-metadata";
    QMap<QString, QString> records;
    {
        const int fd = ::openat(target.fd(), store.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            QFile f;
            // On success the QFile owns the descriptor and closes it; only after a failed open
            // must it be closed by hand.
            if (f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
                for (const QByteArray &line : f.readAll().split('\n')) {
                    const qsizetype tab = line.indexOf('\t');
                    // The first tab divides, so attributes may hold further tabs. Requiring tab >
                    // 0 skips the empty piece after the last line break and lines without a path.
                    if (tab > 0)
                        records.insert(QString::fromUtf8(line.left(tab)), QString::fromUtf8(line.mid(tab + 1)));
                }
            } else {
                ::close(fd);
            }
        }
    }
    QString path;
    for (const QString &line : lines) {
        // An "--a=" line belongs to the "--f=" line before it and uses it up, so a second "--a="
        // in a row is ignored. Two "--f=" lines in a row leave the later path.
        if (line.startsWith(QLatin1String("--f="))) {
            path = line.mid(4);
        } else if (line.startsWith(QLatin1String("--a=")) && !path.isEmpty()) {
            // A tab in the path would shift the split when the store is read again, so such a path
            // gets no record.
            if (!path.contains(QLatin1Char('\t')))
                records.insert(path, line.mid(4));
            path.clear();
        }
    }
    QByteArray text;
    for (auto it = records.begin(); it != records.end(); ++it)
        text += it.key().toUtf8() + '\t' + it.value().toUtf8() + '\n';
    // The new text goes to a second name and is renamed over the store, so a reader finds the old
    // records or the new ones, not a part. O_TRUNC clears what an ended run left there.
    const QByteArray temp = store + ".part";
    const int out = ::openat(target.fd(), temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                             0600);
    if (out < 0)
        return fail(QStringLiteral("cannot write the photo records in %1").arg(remote.path));
    const bool ok = KVFileDescriptor::writeAll(out, text);
    // close() can report a late write error, so its result counts too. It stands first because ||
    // would skip it after a failed write and leave the descriptor open.
    if (::close(out) != 0 || !ok || ::renameat(target.fd(), temp.constData(), target.fd(), store.constData()) != 0) {
        ::unlinkat(target.fd(), temp.constData(), 0);
        return fail(QStringLiteral("cannot write the photo records in %1").arg(remote.path));
    }
    return 0;
}

// Reads the command file whole, lets the last line of each option win, and touches the out file
// only when both options were found.
int KvodxQueries::encodeCommand(const QString &commandFile, KvodxReporter &reporter)
{
    QString text, error;
    if (!KvodxAccounts::readPrivateFile(commandFile, &text, &error)) {
        reporter.error(QStringLiteral("kvodx error: ") + error);
        return 1;
    }
    QString secret, outFile;
    bool haveSecret = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("--string-encode="))) {
            // 16 and 11 are the lengths of the two prefixes and must change along with them.
            secret = line.mid(16);
            // An empty secret is valid input, so its presence is kept apart from its text; an
            // empty out file name counts as missing.
            haveSecret = true;
        } else if (line.startsWith(QLatin1String("--out-file="))) {
            outFile = line.mid(11);
        }
    }
    if (!haveSecret || outFile.isEmpty()) {
        reporter.error(QStringLiteral("kvodx error: the command file needs --string-encode= and --out-file="));
        return 1;
    }
    // QSaveFile writes beside the target and renames on commit(), so a failure leaves an existing
    // file as it was. With the fallback off, open() fails where no such temporary file can be
    // made.
    QSaveFile out(outFile);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) {
        reporter.error(QStringLiteral("kvodx error: cannot write %1").arg(outFile));
        return 1;
    }
    // Narrowed before the write, so the encoding does not first land in a file with wider
    // permissions.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(KvodxAccounts::encode(secret).toUtf8());
    // A failed write() is remembered and makes commit() fail, so one test covers both.
    if (!out.commit()) {
        reporter.error(QStringLiteral("kvodx error: cannot write %1").arg(outFile));
        return 1;
    }
    return 0;
}
