#include "KvodxTransfer.h"

#include "KvodxFaultScript.h"
#include "KvodxOptions.h"
#include "KvodxReporter.h"
#include "KvodxRunControl.h"
#include "KvodxStore.h"
#include "foundation/KVDriveNames.h"
#include "platform/KVTiming.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <QSet>
#include <QVarLengthArray>

#include <array>
#include <atomic>
#include <charconv>
#include <string>
#include <string_view>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString timeText(qint64 seconds)
{
    seconds = qMax<qint64>(0, seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void appendNumber(std::string &out, qint64 value)
{
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, size_t(r.ptr - digits));
}

// Two digits at least, as the time fields of a progress line have them.
void appendTwoDigits(std::string &out, qint64 value)
{
    if (value < 10)
        out += '0';
    appendNumber(out, value);
}

// Appends text (UTF-8) with the entities of a record line's values: "&",
// "<", ">" and the quotes by name, other control characters by number.
// Every character that takes an entity is a single byte in UTF-8, and no
// byte of a longer character is one of them.
void appendEncoded(std::string &out, QByteArrayView text)
{
    // The bytes that take an entity, told by one look each.
    static constexpr auto kTakesEntity = [] {
        std::array<bool, 256> takes {};
        for (int c = 0; c < 0x20; ++c)
            takes[size_t(c)] = true;
        for (const uchar c : {uchar('&'), uchar('<'), uchar('>'), uchar('"'), uchar('\''), uchar(0x7F)})
            takes[c] = true;
        return takes;
    }();
    qsizetype plain = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const uchar c = uchar(text[i]);
        if (!kTakesEntity[c])
            continue;
        const char *entity = nullptr;
        switch (c) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&apos;"; break;
        default:
            if (c >= 0x20 && c != 0x7F)
                continue;
        }
        out.append(text.data() + plain, size_t(i - plain));
        if (entity) {
            out += entity;
        } else {
            out += "&#";
            appendNumber(out, c);
            out += ';';
        }
        plain = i + 1;
    }
    out.append(text.data() + plain, size_t(text.size() - plain));
}

QByteArray encoded(const QString &text)
{
    std::string out;
    appendEncoded(out, text.toUtf8());
    return QByteArray(out.data(), qsizetype(out.size()));
}

// A last name as a line gives it: no separator in it, nor "." or "..",
// nor a control character splitRelative refuses.
bool isPlainName(QStringView name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    for (const QChar c : name) {
        if (c == QChar(0) || c == u'\n' || c == u'\r' || c == u'/')
            return false;
    }
    return true;
}

// How often this thread has waited so far (for the disks, mostly: a run's
// threads wait for little else).
long diskWaits()
{
    struct rusage usage {};
    return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
}

// Whether the bytes are all ASCII, eight a turn.
bool isAscii(QByteArrayView bytes)
{
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    quint64 seen = 0;
    for (; end - at >= 8; at += 8) {
        quint64 word;
        std::memcpy(&word, at, sizeof word);
        seen |= word;
    }
    for (; at != end; ++at)
        seen |= uchar(*at);
    return (seen & 0x8080808080808080ull) == 0;
}

constexpr int kExitCancelled = 20;
constexpr int kExitPartial = 23;

} // namespace

KvodxTransfer::KvodxTransfer(const KvodxOptions &options, KvodxReporter &reporter, KvodxRunControl &control,
                             const KvodxFaultScript &faults)
    : mOptions(options), mReporter(reporter), mControl(control), mFaults(faults)
{
}

namespace {

// The whole of a file (not a folder) as it reads now, with one read for most:
// a run's list and its companion are read at every run's start.
bool readWhole(const QString &path, QByteArray *bytes)
{
    bytes->clear();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    qsizetype have = 0;
    if (ok) {
        // A byte more than its size: a file that grew is read on to its end.
        bytes->resize(qsizetype(qMax<off_t>(st.st_size, 0)) + 1);
        for (;;) {
            if (have == bytes->size())
                bytes->resize(bytes->size() * 2);
            const ssize_t n = ::read(fd, bytes->data() + have, size_t(bytes->size() - have));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            have += n;
        }
    }
    ::close(fd);
    bytes->resize(have);
    return ok;
}

} // namespace

bool KvodxTransfer::readList(const QString &path, QStringList *lines, QString *error,
                             std::vector<std::optional<KVFileStamps::Stamp>> *stamps)
{
    QByteArray all;
    if (!readWhole(path, &all)) {
        *error = QStringLiteral("cannot read the file list %1").arg(path);
        return false;
    }
    std::vector<std::optional<KVFileStamps::Stamp>> given;
    if (stamps) {
        stamps->clear();
        QByteArray companion;
        if (readWhole(KVFileStamps::pathFor(path), &companion))
            given = KVFileStamps::parseFast(all, companion);
        stamps->reserve(given.size());
    }
    const QByteArrayView text(all);
    // A list of ASCII paths (the most of them) is read as Latin-1, which
    // gives the same text for less work than UTF-8.
    const bool ascii = isAscii(text);
    if (!given.empty())
        lines->reserve(lines->size() + qsizetype(given.size()));
    size_t index = 0; // of the line in the list, as the companion counts them
    for (qsizetype at = 0; at < text.size(); ++index) {
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        QByteArrayView line = text.sliced(at, end - at);
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty()) {
            lines->append(ascii ? QString::fromLatin1(line) : QString::fromUtf8(line));
            if (stamps)
                stamps->push_back(index < given.size() ? given[index] : std::nullopt);
        }
        at = end + 1;
    }
    return true;
}

// The rate so far as a progress line gives it (UTF-8). Called with mLock
// held; the lines of one millisecond with the same bytes share the text.
QByteArray KvodxTransfer::rateText(qint64 transferred)
{
    if (!mFaults.rate.isEmpty())
        return mFaults.rate.toUtf8();
    const qint64 ms = qMax<qint64>(1, mClock.elapsed());
    if (ms == mRateMs && transferred == mRateBytes)
        return mRateText;
    const double rate = transferred / (ms / 1000.0);
    if (rate >= 1024.0 * 1024 * 1024)
        mRateText = QByteArray::number(rate / (1024.0 * 1024 * 1024), 'f', 2) + " GB/s";
    else if (rate >= 1024.0 * 1024)
        mRateText = QByteArray::number(rate / (1024.0 * 1024), 'f', 2) + " MB/s";
    else
        mRateText = QByteArray::number(rate / 1024.0, 'f', 2) + " kB/s";
    mRateMs = ms;
    mRateBytes = transferred;
    return mRateText;
}

// Called with mLock held; transferredBefore: the run's bytes without this
// file's part (which done adds while a file is under way).
quint64 KvodxTransfer::progress(qint64 size, qint64 done, qint64 transferredBefore, const char *type,
                                const QString &name, const QByteArray &encodedName, qint64 counted,
                                std::string *batch, bool *batchDone)
{
    const int per = size > 0 ? int(qMin<qint64>(100, done * 100 / size)) : 100;
    // A file is reported done only while the drive folder is still there:
    // looked at once for each write of lines (the reporter's gate), or for
    // each line that is written at once.
    const bool watched = per == 100 && !mWatchedRealPath.isEmpty();
    if (watched && (mTargetGone || (!mReporter.xmlOutput() && !targetStillThere()))) {
        mTargetGone = true; // the file is not on the drive: not reported
        return 0;
    }
    const qint64 transferred =
        transferredBefore + (counted >= 0 ? counted : std::strcmp(type, "FILE IN SYNC") == 0 ? 0 : done);
    const double seconds = qMax<qint64>(1, mClock.elapsed()) / 1000.0;
    const double rate = transferred / seconds;
    const qint64 remain = rate > 0 ? qint64((size - done) / rate) : 0;
    if (mReporter.xmlOutput()) {
        // The line the attribute form gives, put together in place: a run
        // writes one per file.
        std::string own;
        std::string &line = batch ? *batch : own;
        line.reserve(line.size() + 256 + size_t(encodedName.size()));
        const auto add = [&line](const char *text) { line += text; };
        add("<prog offset=\"");
        appendNumber(line, done);
        add("\" size=\"");
        appendNumber(line, size);
        add("\" tottrf_sz=\"");
        appendNumber(line, transferred);
        add("\" tot_sz=\"");
        appendNumber(line, transferred + mInSync);
        add("\" cum_size=\"");
        appendNumber(line, mInSync);
        add("\" per=\"");
        appendNumber(line, per);
        add("\" rate_trf=\"");
        // The run's own rate text is digits and a unit; a rate given by the
        // fault script may hold anything.
        const QByteArray rate = rateText(transferred);
        if (mFaults.rate.isEmpty())
            line.append(rate.constData(), size_t(rate.size()));
        else
            appendEncoded(line, rate);
        add("\" remain_time=\"");
        const qint64 left = qMax<qint64>(0, remain);
        appendTwoDigits(line, left / 3600);
        line += ':';
        appendTwoDigits(line, (left / 60) % 60);
        line += ':';
        appendTwoDigits(line, left % 60);
        add("\" trf_type=\""); // one of the fixed types, plain letters
        add(type);
        add("\" fname=\"");
        line.append(encodedName.constData(), size_t(encodedName.size()));
        add("\"/>\n");
        if (batch) {
            *batchDone = *batchDone || watched;
            return 0;
        }
        return mReporter.queueRecordLine(QByteArrayView(line.data(), qsizetype(line.size())), watched);
    }
    mReporter.record(QStringLiteral("prog"), 0,
                     {{QStringLiteral("offset"), QString::number(done)},
                      {QStringLiteral("size"), QString::number(size)},
                      {QStringLiteral("tottrf_sz"), QString::number(transferred)},
                      {QStringLiteral("tot_sz"), QString::number(transferred + mInSync)},
                      {QStringLiteral("cum_size"), QString::number(mInSync)},
                      {QStringLiteral("per"), QString::number(per)},
                      {QStringLiteral("rate_trf"), QString::fromUtf8(rateText(transferred))},
                      {QStringLiteral("remain_time"), timeText(remain)},
                      {QStringLiteral("trf_type"), QString::fromLatin1(type)},
                      {QStringLiteral("fname"), name}});
    return 0; // written already
}

void KvodxTransfer::reportInSync(Worker &w)
{
    if (w.inSync.empty())
        return;
    std::string lines;
    quint64 queued = 0;
    {
        std::lock_guard<std::mutex> hold(mLock);
        // A file found in sync is done (per="100", nothing left): the line
        // progress() gives for it, of which only the sizes and the name
        // differ from one file to the next while mLock is held.
        const bool watched = !mWatchedRealPath.isEmpty();
        if (watched && mTargetGone) {
            w.inSync.clear();
            w.inSyncNames.clear();
            return; // the files are not on the drive: not reported
        }
        std::string rate;
        const QByteArray ownRate = rateText(mTransferred);
        if (mFaults.rate.isEmpty())
            rate.assign(ownRate.constData(), size_t(ownRate.size()));
        else
            appendEncoded(rate, ownRate);
        char transferred[24];
        const size_t transferredSize =
            size_t(std::to_chars(transferred, transferred + sizeof transferred, mTransferred).ptr - transferred);
        static constexpr std::string_view kOffset = "<prog offset=\"", kSize = "\" size=\"",
                                          kTransferred = "\" tottrf_sz=\"", kTotal = "\" tot_sz=\"",
                                          kCumulative = "\" cum_size=\"", kRate = "\" per=\"100\" rate_trf=\"",
                                          kEnd = "\" remain_time=\"00:00:00\" trf_type=\"FILE IN SYNC\" fname=\"",
                                          kClose = "\"/>\n";
        constexpr size_t kNumbers = 4 * 20;
        const size_t fixed = kOffset.size() + kSize.size() + kTransferred.size() + transferredSize + kTotal.size()
                             + kCumulative.size() + kRate.size() + rate.size() + kEnd.size() + kClose.size() + kNumbers;
        size_t names = 0;
        for (const Worker::InSyncFile &f : w.inSync)
            names += f.nameSize;
        lines.resize(fixed * w.inSync.size() + names);
        char *at = lines.data();
        const auto put = [&at](std::string_view text) {
            std::memcpy(at, text.data(), text.size());
            at += text.size();
        };
        const auto number = [&at](qint64 value) { at = std::to_chars(at, at + 20, value).ptr; };
        for (const Worker::InSyncFile &f : w.inSync) {
            mInSync += f.size;
            put(kOffset);
            number(f.size);
            put(kSize);
            number(f.size);
            put(kTransferred);
            put(std::string_view(transferred, transferredSize));
            put(kTotal);
            number(mTransferred + mInSync);
            put(kCumulative);
            number(mInSync);
            put(kRate);
            put(rate);
            put(kEnd);
            put(std::string_view(w.inSyncNames.data() + f.nameAt, f.nameSize));
            put(kClose);
        }
        lines.resize(size_t(at - lines.data()));
        queued = mReporter.queueRecordLine(QByteArrayView(lines.data(), qsizetype(lines.size())), watched);
    }
    w.inSync.clear();
    w.inSyncNames.clear();
    if (queued)
        mReporter.writeQueuedSoon(queued);
}

void KvodxTransfer::fileError(const QString &what, const QString &name, const QString &reason)
{
    QString cleanReason = reason;
    cleanReason.replace(QLatin1Char(']'), QLatin1Char(')'));
    std::lock_guard<std::mutex> hold(mLock);
    mReporter.fileError(QStringLiteral("IOERROR: %1 [%2] (in solvane), Reason: %3").arg(what, name, cleanReason));
}

bool KvodxTransfer::splitLine(Worker &w, const QString &line, QStringView *last, QString *error)
{
    // A plain last name below a folder part already split: the components
    // are that part's and the name (splitRelative would give the same).
    if (w.prefixKnown && line.startsWith(w.linePrefix)) {
        const QStringView name = QStringView(line).sliced(w.linePrefix.size());
        if (isPlainName(name)) {
            *last = name;
            return true;
        }
    }
    const qsizetype slash = line.lastIndexOf(QLatin1Char('/'));
    const QStringView prefix = QStringView(line).left(slash + 1);
    const bool plain = isPlainName(QStringView(line).mid(slash + 1));
    // Split as splitRelative does, without making a text of the folders
    // this line shares with the one before.
    w.prefixKnown = false;
    if (line.contains(QChar(0)) || line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r'))) {
        *error = QStringLiteral("the name holds a control character");
        return false;
    }
    QVarLengthArray<QStringView, 32> parts;
    for (qsizetype at = 0; at < line.size();) {
        qsizetype end = line.indexOf(QLatin1Char('/'), at);
        if (end < 0)
            end = line.size();
        if (end > at) {
            const QStringView part = QStringView(line).sliced(at, end - at);
            if (part == u"." || part == u"..") {
                *error = QStringLiteral("the path holds \".\" or \"..\"");
                return false;
            }
            parts.append(part);
        }
        at = end + 1;
    }
    if (parts.isEmpty()) {
        *error = QStringLiteral("the path is empty");
        return false;
    }
    *last = parts.back();
    // The folders it shares with the line before keep what was made of them.
    const qsizetype count = parts.size() - 1;
    qsizetype same = 0;
    const qsizetype shared = qMin(count, w.folders.size());
    while (same < shared && parts[same] == w.folders[same])
        ++same;
    if (same != count || count != w.folders.size()) {
        w.folders.resize(same);
        w.storedFolders.resize(same);
        for (qsizetype i = same; i < count; ++i) {
            w.folders << parts[i].toString();
            w.storedFolders << KvodxStore::storedName(w.folders.last());
        }
        w.folderKey = w.folders.join(QLatin1Char('/'));
        w.storedFolderKey = w.storedFolders.join(QLatin1Char('/'));
        w.shownPrefix = w.folders.isEmpty() ? QByteArray() : encoded(w.folderKey + QLatin1Char('/'));
        w.foldersRecorded = qMin(w.foldersRecorded, same);
    }
    w.prefixKnown = plain;
    w.linePrefix = plain ? prefix.toString() : QString();
    return true;
}

int KvodxTransfer::openChain(FolderChain &chain, KvodxFolder &root, const QStringList &components, const QString &key,
                             bool create, mode_t mode, bool makeRoom, QString *error)
{
    if (components.isEmpty())
        return root.fd();
    if (chain.complete && chain.key == key)
        return chain.open.back().fd();
    // Kept open: the folders this one shares with the one before.
    qsizetype depth = 0;
    const qsizetype shared = qMin(chain.names.size(), components.size());
    while (depth < shared && chain.names[depth] == components[depth])
        ++depth;
    chain.names.resize(depth);
    chain.open.resize(size_t(depth));
    chain.complete = false;
    chain.key.clear();
    bool roomMade = false;
    while (depth < components.size()) {
        const int parent = depth == 0 ? root.fd() : chain.open.back().fd();
        const int fd = KvodxFolder::openOne(parent, KvodxFolder::encodeName(components[depth]), create, mode, error);
        if (fd < 0) {
            if (!makeRoom || roomMade)
                return -1;
            // A file (or link) stored where the source now has a folder: it
            // becomes a version of its name and the folder takes its place.
            std::lock_guard<std::mutex> hold(mFoldersLock);
            error->clear();
            const int made = KvodxStore::openFolderMakingRoom(root.fd(), components, mode, error);
            if (made < 0)
                return -1;
            ::close(made);
            roomMade = true;
            continue;
        }
        chain.names << components[depth];
        chain.open.emplace_back(fd);
        ++depth;
    }
    chain.key = key;
    chain.complete = true;
    return chain.open.back().fd();
}

int KvodxTransfer::sourceFolder(Worker &w, KvodxFolder &root, bool toDrive, QString *error)
{
    if (!toDrive)
        return openChain(w.sourceChain, root, w.storedFolders, w.storedFolderKey, false, 0, false, error);
    if (w.folders.isEmpty())
        return root.fd();
    if (w.sourceCache.isOpen() && w.sourceKey == w.folderKey)
        return w.sourceCache.fd();
    // The user's own tree is read as its paths say, links included.
    w.sourceCache = KvodxFolder::openPath(mSourcePath + QLatin1Char('/') + w.folderKey, false, error);
    w.sourceKey = w.sourceCache.isOpen() ? w.folderKey : QString();
    return w.sourceCache.isOpen() ? w.sourceCache.fd() : -1;
}

bool KvodxTransfer::controlGoOn()
{
    std::lock_guard<std::mutex> hold(mControlLock);
    return !mControl.cancelled() && mControl.waitWhilePaused();
}

bool KvodxTransfer::controlThrottle(double busySeconds)
{
    std::lock_guard<std::mutex> hold(mControlLock);
    return mControl.throttle(busySeconds);
}

KvodxTransfer::Outcome KvodxTransfer::transferFolder(Direction direction, KvodxFolder &source, KvodxFolder &target,
                                                     const QString &line, bool keepVersions)
{
    QStringList components;
    QString error;
    if (!KvodxFolder::splitRelative(line, &components, &error)) {
        fileError(QStringLiteral("refused name"), line, error);
        return Outcome::Failed;
    }
    const QString key = components.join(QLatin1Char('/'));
    const QString shown = key + QLatin1Char('/');
    const QByteArray shownEncoded = encoded(shown);
    const QStringList stored = KvodxStore::storedComponents(components);
    const char *type = "FULL";

    if (direction == Direction::ToDrive) {
        struct stat st {};
        const QString path = (mSourcePath.endsWith(QLatin1Char('/')) ? mSourcePath : mSourcePath + QLatin1Char('/')) + key;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            fileError(QStringLiteral("send_files failed to open"), shown,
                      QStringLiteral("failed: No such file or directory"));
            return Outcome::Failed;
        }
        FolderChain onDrive;
        const int fd = openChain(onDrive, target, stored, stored.join(QLatin1Char('/')), true, 0700, keepVersions,
                                 &error);
        if (fd < 0) {
            fileError(QStringLiteral("mkdir failed"), shown, error);
            return Outcome::Failed;
        }
        KvodxStore::FolderMeta before;
        if (keepVersions) {
            // The folders on the way to it, then the folder itself.
            const QStringList onTheWay = components.mid(0, components.size() - 1);
            recordFolders(target, onTheWay, onTheWay.join(QLatin1Char('/')), 0, &onDrive);
            {
                std::lock_guard<std::mutex> hold(mFoldersLock);
                mFoldersRecorded.insert(key);
            }
            if (!KvodxStore::writeFolderMeta(fd, KvodxStore::metaOf(st), &before)) {
                fileError(QStringLiteral("write failed on"), shown, QString::fromLocal8Bit(std::strerror(errno)));
                return Outcome::Failed;
            }
        } else {
            before = KvodxStore::readFolderMeta(fd);
        }
        if (before.valid)
            type = before.mode == (st.st_mode & 07777) && before.mtime.tv_sec == st.st_mtim.tv_sec
                           && before.mtime.tv_nsec == st.st_mtim.tv_nsec
                       ? "FILE IN SYNC"
                       : "INCREMENTAL";
    } else {
        KvodxFolder from = source.openChild(stored, false, 0, &error);
        if (!from.isOpen()) {
            fileError(QStringLiteral("send_files failed to open"), shown,
                      QStringLiteral("failed: No such file or directory"));
            return Outcome::Failed;
        }
        const QStringList targetFolders = mOptions.noRelative ? components.mid(components.size() - 1) : components;
        KvodxFolder there = target.openChild(targetFolders, false, 0, &error);
        if (there.isOpen()) {
            type = "INCREMENTAL";
        } else {
            error.clear();
            there = target.openChild(targetFolders, true, 0777, &error);
        }
        if (!there.isOpen()) {
            fileError(QStringLiteral("restore failed on"), shown, error);
            return Outcome::Failed;
        }
        if (!mOptions.noRelative) {
            // Its mode and times come back with the other folders' at the end.
            std::lock_guard<std::mutex> hold(mFoldersLock);
            for (qsizetype i = 1; i <= components.size(); ++i)
                mFoldersTouched.insert(components.mid(0, i).join(QLatin1Char('/')));
        } else {
            const KvodxStore::FolderMeta meta = KvodxStore::readFolderMeta(from.fd());
            if (meta.valid) {
                const struct timespec times[2] = {meta.atime, meta.mtime};
                ::fchmod(there.fd(), meta.mode);
                ::futimens(there.fd(), times);
            }
        }
    }
    quint64 queued;
    {
        std::lock_guard<std::mutex> hold(mLock);
        queued = progress(0, 0, mTransferred, type, shown, shownEncoded);
    }
    mReporter.writeQueued(queued);
    return std::strcmp(type, "FILE IN SYNC") == 0 ? Outcome::InSync : Outcome::Transferred;
}

KvodxTransfer::Outcome KvodxTransfer::transferOne(Worker &w, Direction direction, KvodxFolder &source,
                                                  KvodxFolder &target, const QString &line, bool keepVersions,
                                                  bool versionNames, const KVFileStamps::Stamp *stamp)
{
    // "<path>/": a folder of its own (an empty one), with its mode and times.
    if (line.size() > 1 && line.endsWith(QLatin1Char('/')))
        return transferFolder(direction, source, target, line, keepVersions);
    QStringView last;
    QString error;
    if (!splitLine(w, line, &last, &error)) {
        fileError(QStringLiteral("refused name"), line, error);
        return Outcome::Failed;
    }
    // File names are UTF-8 on this system, as record lines are: the name's
    // bytes serve both.
    const QByteArray lastName = last.toUtf8();
    std::string lastEncoded;
    appendEncoded(lastEncoded, lastName);
    // The name as people read it and as a record line gives it, put
    // together only for a file that is not found in sync (those go into
    // the worker's batch).
    QString shownText;
    const auto shown = [&]() -> const QString & {
        if (shownText.isEmpty()) {
            shownText.reserve(w.folderKey.size() + 1 + last.size());
            if (!w.folderKey.isEmpty())
                shownText.append(w.folderKey).append(QLatin1Char('/'));
            shownText.append(last);
        }
        return shownText;
    };
    QByteArray shownEncodedText;
    const auto shownEncoded = [&]() -> const QByteArray & {
        if (shownEncodedText.isEmpty()) {
            shownEncodedText.reserve(w.shownPrefix.size() + qsizetype(lastEncoded.size()));
            shownEncodedText.append(w.shownPrefix);
            shownEncodedText.append(lastEncoded.data(), qsizetype(lastEncoded.size()));
        }
        return shownEncodedText;
    };
    const QStringList &folders = w.folders;

    // Names on the drive are the stored forms of the user's names, so that
    // no user item takes the name of one of the drive's own files.
    static const QStringList kNone;
    static const QString kTop;
    const bool toDrive = direction == Direction::ToDrive;
    const QStringList &targetFolders = mOptions.noRelative ? kNone : toDrive ? w.storedFolders : w.folders;
    const QString &targetKey = mOptions.noRelative ? kTop : toDrive ? w.storedFolderKey : w.folderKey;
    QByteArray sourceName = lastName;
    QByteArray targetName = lastName;
    QByteArray storedBase;
    int wantedVersion = 0;
    if (toDrive) {
        QByteArray base, suffix;
        if (mOptions.thumbnail && KVDriveNames::splitThumbnailName(lastName, &base, &suffix))
            targetName = KVDriveNames::stored(base) + suffix; // beside the stored item
        else if (!mOptions.backupLog)
            targetName = KVDriveNames::stored(lastName);
    } else {
        sourceName = KVDriveNames::stored(lastName);
        QByteArray userBase;
        if (versionNames && KVDriveNames::splitVersionName(lastName, &userBase, &wantedVersion)) {
            // A kept version of the item: "<stored name>_SVVER<n>".
            storedBase = KVDriveNames::stored(userBase);
            sourceName = storedBase + lastName.mid(userBase.size());
            targetName = userBase;
        }
    }

    KvodxStore::Source src;
    // What the walker read of the file stands for a look at it: one that is
    // copied is opened and read as it is then. A stamp that answers alone
    // leaves the folder unopened until a file of it is copied.
    const bool stamped = stamp && toDrive;
    int sourceDir = stamped && KvodxStore::stampAnswers(*stamp) ? -1 : sourceFolder(w, source, toDrive, &error);
    const bool lookedAt = stamped ? KvodxStore::lookAtStamp(sourceDir, sourceName, *stamp, &src)
                                  : sourceDir >= 0 && KvodxStore::lookAtSource(sourceDir, sourceName, &src);
    if (!lookedAt && (sourceDir < 0 || !KvodxStore::openSource(sourceDir, sourceName, &src, &error))) {
        // The newest version of a file is the file itself.
        bool found = false;
        if (sourceDir >= 0 && wantedVersion > 0
            && KvodxStore::readCheck(sourceDir, storedBase).version == wantedVersion) {
            QString again;
            found = KvodxStore::openSource(sourceDir, storedBase, &src, &again);
        }
        if (!found) {
            if (sourceDir < 0 && error.isEmpty())
                error = QStringLiteral("failed: No such file or directory");
            if (error.contains(QLatin1String("No such file")) && !error.startsWith(QLatin1String("failed:")))
                error = QStringLiteral("failed: No such file or directory");
            fileError(QStringLiteral("send_files failed to open"), shown(), error);
            return Outcome::Failed;
        }
    }

    if (mFaults.quotaBytes >= 0) { // faults run one file at a time
        std::lock_guard<std::mutex> hold(mLock);
        if (mTransferred + src.st.st_size > mFaults.quotaBytes) {
            ++mSkippedOverLimit;
            mReporter.error(QStringLiteral("[skipped-over limit] %1").arg(shown()));
            return Outcome::Failed;
        }
    }

    const int targetDir = openChain(w.targetChain, target, targetFolders, targetKey, true, toDrive ? 0700 : 0777,
                                    toDrive && keepVersions, &error);
    if (targetDir < 0) {
        fileError(QStringLiteral("mkdir failed"), shown(), error);
        return Outcome::Failed;
    }
    if (toDrive && keepVersions) {
        // The folders it shares with the line before are done.
        if (w.foldersRecorded < folders.size())
            recordFolders(target, folders, w.folderKey, w.foldersRecorded, mOptions.noRelative ? nullptr : &w.targetChain);
        w.foldersRecorded = folders.size();
    } else if (!toDrive) {
        struct stat dirSt {};
        // A folder restored read-only by an earlier run takes files again.
        if (::fstat(targetDir, &dirSt) == 0 && (dirSt.st_mode & 0700) != 0700)
            ::fchmod(targetDir, (dirSt.st_mode & 07777) | 0700);
        if (!mOptions.noRelative && w.foldersRecorded < targetFolders.size()) {
            std::lock_guard<std::mutex> hold(mFoldersLock);
            for (qsizetype i = w.foldersRecorded + 1; i <= targetFolders.size(); ++i)
                mFoldersTouched.insert(targetFolders.mid(0, i).join(QLatin1Char('/')));
        }
        w.foldersRecorded = targetFolders.size();
    }

    KvodxStore::Entry existing = KvodxStore::entryAt(targetDir, targetName);
    int keptFolderAs = 0;
    if (toDrive && keepVersions && existing.isFolder()) {
        // A folder stored where the source now has a file: the folder is
        // kept as a version of its name, and the file takes its place.
        std::lock_guard<std::mutex> hold(mFoldersLock);
        if (!KvodxStore::keepAsVersion(targetDir, targetName, &keptFolderAs, &error)) {
            fileError(QStringLiteral("write failed on"), shown(), error);
            return Outcome::Failed;
        }
        existing = KvodxStore::entryAt(targetDir, targetName);
    }
    if (existing.exists) {
        bool same = KvodxStore::sameContentStamp(existing.st, src.st);
        if (!same && keepVersions && existing.st.st_size == src.st.st_size
            && (existing.st.st_mode & S_IFMT) == (src.st.st_mode & S_IFMT)) {
            // Drives that keep coarse times: the check file has the exact one.
            const KvodxStore::Check c = KvodxStore::readCheck(targetDir, targetName);
            same = c.version > 0 && c.size == src.st.st_size && c.mtimeSec == src.st.st_mtim.tv_sec
                   && c.mtimeNsec == src.st.st_mtim.tv_nsec;
        }
        if (same && toDrive && keepVersions && !src.isLink
            && (existing.st.st_mode & 07777) != (src.st.st_mode & 07777)
            && ::fchmodat(targetDir, targetName.constData(), src.st.st_mode & 07777, 0) == 0
            && (KvodxStore::entryAt(targetDir, targetName).st.st_mode & 07777) == (src.st.st_mode & 07777)) {
            // Only the mode changed: the stored file takes the new one.
            quint64 queued;
            {
                std::lock_guard<std::mutex> hold(mLock);
                queued = progress(src.st.st_size, src.st.st_size, mTransferred, "INCREMENTAL", shown(), shownEncoded(), 0);
            }
            mReporter.writeQueued(queued);
            return Outcome::Transferred;
        }
        if (same) {
            // Files found in sync come by the thousand: the worker keeps
            // their lines and hands them over a batch at a time.
            if (!mFaults.active && mReporter.xmlOutput()) {
                const size_t at = w.inSyncNames.size();
                w.inSyncNames.append(w.shownPrefix.constData(), size_t(w.shownPrefix.size()));
                w.inSyncNames += lastEncoded;
                w.inSync.push_back({src.st.st_size, at, w.inSyncNames.size() - at});
                return Outcome::InSync;
            }
            quint64 queued;
            {
                std::lock_guard<std::mutex> hold(mLock);
                mInSync += src.st.st_size;
                queued = progress(src.st.st_size, src.st.st_size, mTransferred, "FILE IN SYNC", shown(), shownEncoded());
            }
            mReporter.writeQueued(queued);
            return Outcome::InSync;
        }
    }

    QByteArray keepAs;
    int version = 1;
    if (keepVersions) {
        if (w.versionsKey != targetKey || !w.versionsKnown) {
            w.namesWithVersions = KvodxStore::namesWithVersions(targetDir);
            // Once per folder a worker comes to: what killed runs left.
            KVPartialFiles::removeLeftovers(targetDir, mHoldsDriveLock);
            w.versionsKey = targetKey;
            w.versionsKnown = true;
        }
        if (existing.exists && !existing.isFolder()) {
            int current = KvodxStore::readCheck(targetDir, targetName).version;
            if (current <= 0)
                current = KvodxStore::highestKeptVersion(targetDir, targetName) + 1;
            keepAs = KvodxStore::versionName(targetName, current);
            if (KvodxStore::entryAt(targetDir, keepAs).exists) {
                current = KvodxStore::highestKeptVersion(targetDir, targetName) + 1;
                keepAs = KvodxStore::versionName(targetName, current);
            }
            version = current + 1;
        } else if (keptFolderAs > 0 || w.namesWithVersions.contains(targetName)) {
            version = KvodxStore::highestKeptVersion(targetDir, targetName) + 1;
        }
    }

    if (lookedAt && sourceDir < 0)
        sourceDir = sourceFolder(w, source, toDrive, &error);
    if (lookedAt && (sourceDir < 0 || !KvodxStore::openSource(sourceDir, sourceName, &src, &error))) {
        if (sourceDir < 0 && error.contains(QLatin1String("No such file")))
            error = QStringLiteral("failed: No such file or directory"); // gone since the walk
        fileError(QStringLiteral("send_files failed to open"), shown(), error);
        return Outcome::Failed;
    }

    if (w.beforeCopy) // copies go faster several at once
        std::exchange(w.beforeCopy, nullptr)();
    // Lines of files found in sync do not wait for a copy.
    reportInSync(w);
    mReporter.flush();
    const char *type = existing.exists ? "INCREMENTAL" : "FULL";
    const qint64 size = src.st.st_size;
    QElapsedTimer sinceLine;
    sinceLine.start();
    QElapsedTimer busy;
    busy.start();
    qint64 copied = 0;
    bool stalledWithin = false;
    const KvodxStore::Progress onChunk = [&](qint64 done) {
        if (!controlThrottle(busy.elapsed() / 1000.0))
            return false;
        busy.restart();
        const bool stallHere = mFaults.stallWithinSeconds > 0 && !stalledWithin && done < size;
        if (done < size && (sinceLine.elapsed() >= 1000 || stallHere)) {
            quint64 queued;
            {
                std::lock_guard<std::mutex> hold(mLock);
                queued = progress(size, done, mTransferred, type, shown(), shownEncoded());
            }
            mReporter.writeQueued(queued);
            sinceLine.restart();
        }
        if (stallHere) {
            stalledWithin = true;
            if (!mControl.sleepFor(mFaults.stallWithinSeconds))
                return false;
        }
        return true;
    };
    if (!toDrive && mRecord && !mRecord->add(mTargetPath + (targetKey.isEmpty() ? QString() : QLatin1Char('/') + targetKey))) {
        fileError(QStringLiteral("restore failed on"), shown(),
                  QStringLiteral("cannot keep the record of its partial files in %1").arg(KVPartialFiles::recordFolder()));
        return Outcome::Failed;
    }
    const KvodxStore::Result r = KvodxStore::write(src, targetDir, targetName, existing.exists, keepAs, onChunk,
                                                    &copied, &error);
    if (r == KvodxStore::Result::Stopped)
        return Outcome::Stopped;
    if (r == KvodxStore::Result::Failed) {
        fileError(direction == Direction::ToDrive ? QStringLiteral("write failed on")
                                                  : QStringLiteral("restore failed on"),
                  shown(), error);
        return Outcome::Failed;
    }
    if (keepVersions) {
        KvodxStore::Check c;
        c.version = version;
        c.size = src.st.st_size;
        c.mtimeSec = src.st.st_mtim.tv_sec;
        c.mtimeNsec = src.st.st_mtim.tv_nsec;
        KvodxStore::writeCheck(targetDir, targetName, c);
    }
    quint64 queued;
    {
        std::lock_guard<std::mutex> hold(mLock);
        const qint64 total = qMax<qint64>(copied, size);
        queued = progress(total, total, mTransferred, type, shown(), shownEncoded());
        mTransferred += copied;
    }
    mReporter.writeQueued(queued);
    return Outcome::Transferred;
}

void KvodxTransfer::watchTarget(const QString &path, int fd)
{
    struct stat st {};
    char real[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), real, sizeof real - 1);
    if (n <= 0 || ::fstat(fd, &st) != 0)
        return;
    mWatchedPath = path;
    mWatchedRealPath = QFile::decodeName(QByteArray(real, qsizetype(n)));
    mWatchedDevice = st.st_dev;
    mWatchedInode = st.st_ino;
    mReporter.setDoneLineGate([this] {
        if (!mTargetGone && !targetStillThere())
            mTargetGone = true;
        return !mTargetGone.load();
    });
}

bool KvodxTransfer::targetStillThere() const
{
    struct stat st {};
    return ::stat(QFile::encodeName(mWatchedRealPath).constData(), &st) == 0 && st.st_dev == mWatchedDevice
           && st.st_ino == mWatchedInode;
}

int KvodxTransfer::run(Direction direction, KvodxFolder &source, const QString &sourcePath, KvodxFolder &target,
                       const QStringList &lines, bool keepVersions, bool versionNames, const QString &targetPath)
{
    mSourcePath = sourcePath;
    if (direction == Direction::ToDrive)
        return runLines(direction, source, target, lines, keepVersions, versionNames);
    // What killed restores left in the folders they wrote into goes first.
    KVPartialFiles::sweepRecords();
    KVPartialFiles::Record record;
    mRecord = &record;
    mTargetPath = QFileInfo(targetPath).absoluteFilePath();
    const int status = runLines(direction, source, target, lines, keepVersions, versionNames);
    restoreFolders(source, target);
    mRecord = nullptr;
    record.finish();
    return status;
}

void KvodxTransfer::recordFolders(KvodxFolder &target, const QStringList &folders, const QString &key, qsizetype from,
                                  const FolderChain *chain)
{
    const QString sourceRoot = mSourcePath.endsWith(QLatin1Char('/')) ? mSourcePath : mSourcePath + QLatin1Char('/');
    qsizetype keyEnd = -1; // of the folder's name in key
    for (qsizetype i = 0; i < folders.size(); ++i) {
        keyEnd += folders[i].size() + 1;
        if (i < from)
            continue;
        const QString folderKey = key.left(keyEnd);
        {
            std::lock_guard<std::mutex> hold(mFoldersLock);
            if (mFoldersRecorded.contains(folderKey))
                continue;
            mFoldersRecorded.insert(folderKey);
        }
        struct stat st {};
        if (::stat(QFile::encodeName(sourceRoot + folderKey).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (chain && qsizetype(chain->open.size()) > i) {
            KvodxStore::writeFolderMeta(chain->open[size_t(i)].fd(), KvodxStore::metaOf(st));
            continue;
        }
        QString error;
        KvodxFolder onDrive = target.openChild(KvodxStore::storedComponents(folders.mid(0, i + 1)), false, 0, &error);
        if (onDrive.isOpen())
            KvodxStore::writeFolderMeta(onDrive.fd(), KvodxStore::metaOf(st));
    }
}

void KvodxTransfer::restoreFolders(KvodxFolder &source, KvodxFolder &target)
{
    QStringList touched(mFoldersTouched.cbegin(), mFoldersTouched.cend());
    // The deepest first, so that no folder is made read-only before the
    // folders inside it are done.
    std::sort(touched.begin(), touched.end(), [](const QString &a, const QString &b) {
        const qsizetype da = a.count(QLatin1Char('/')), db = b.count(QLatin1Char('/'));
        return da != db ? da > db : a < b;
    });
    for (const QString &key : touched) {
        const QStringList chain = key.split(QLatin1Char('/'));
        QString error;
        KvodxFolder stored = source.openChild(KvodxStore::storedComponents(chain), false, 0, &error);
        if (!stored.isOpen())
            continue;
        const KvodxStore::FolderMeta meta = KvodxStore::readFolderMeta(stored.fd());
        if (!meta.valid)
            continue;
        KvodxFolder restored = target.openChild(chain, false, 0, &error);
        if (!restored.isOpen())
            continue;
        const struct timespec times[2] = {meta.atime, meta.mtime};
        ::fchmod(restored.fd(), meta.mode);
        ::futimens(restored.fd(), times);
    }
}

int KvodxTransfer::runLines(Direction direction, KvodxFolder &source, KvodxFolder &target, const QStringList &lines,
                            bool keepVersions, bool versionNames)
{
    // However the run ends, every line it gave is written.
    struct Flush
    {
        KvodxReporter &reporter;
        ~Flush() { reporter.flush(); }
    } flushAtEnd{mReporter};
    mClock.start();
    mControl.setPauseNotice([this](bool paused) {
        std::lock_guard<std::mutex> hold(mLock);
        mReporter.note(paused ? QStringLiteral("Transfer paused") : QStringLiteral("Transfer resumed"));
    });
    int done = 0;
    auto emitAfter = [&](int count) {
        for (auto it = mFaults.emitAfter.constFind(count); it != mFaults.emitAfter.constEnd() && it.key() == count;
             ++it)
            mReporter.error(it.value());
    };
    auto cancelledNow = [&] {
        mReporter.note(QStringLiteral("Operation cancelled"));
        mReporter.error(QStringLiteral("kvodx: operation cancelled by the user"));
        return kExitCancelled;
    };
    auto targetGone = [&] {
        mReporter.error(QStringLiteral("kvodx error: permanent error: the drive folder %1 is no longer there "
                                       "(its drive was removed, or the folder was moved)")
                            .arg(mWatchedPath));
        return 1;
    };
    emitAfter(0);

    // A file listed twice is transferred once.
    QStringList unique;
    std::vector<const KVFileStamps::Stamp *> stampOf; // of each unique line, or null
    {
        const bool stamped = direction == Direction::ToDrive && mStamps.size() == size_t(lines.size());
        QSet<QString> seen;
        seen.reserve(lines.size());
        unique.reserve(lines.size());
        stampOf.reserve(size_t(lines.size()));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const qsizetype before = seen.size();
            seen.insert(lines[i]);
            if (seen.size() != before) {
                unique << lines[i];
                stampOf.push_back(stamped && mStamps[size_t(i)] ? &*mStamps[size_t(i)] : nullptr);
            }
        }
    }

    if (!mFaults.active) {
        // Several files at once once the run proves slow; each worker keeps
        // its own open folders and takes runs of neighbouring lines (mostly
        // one folder), so workers seldom wait for each other on the same
        // folder. A run of files found in sync on a drive that answers at
        // once goes no faster with more threads, only dearer: it stays on
        // this one. The others start before the first copy, or after a batch
        // that waited for the disks (what it looked at was not in memory)
        // and took longer than "StorageUtilitySlowBatch". A batch that was
        // slow only because the processors were busy starts none: more
        // threads would only make them busier.
        constexpr qsizetype kBatch = 32;
        constexpr int kMaxWorkers = 4;
        const int workers = int(qBound(qsizetype(1), unique.size() / (2 * kBatch), qsizetype(kMaxWorkers)));
        const qint64 slowBatchNs = qint64(KVTiming::seconds("StorageUtilitySlowBatch", 0.002) * 1e9);
        std::atomic<qsizetype> next{0};
        std::atomic<bool> stopped{false};
        std::vector<std::thread> pool;
        std::function<void(bool)> work;
        // Called once at most, by this thread's worker; none start once
        // every batch is taken.
        const auto startHelpers = [&] {
            for (int n = 1; n < workers && next.load() < unique.size(); ++n)
                pool.emplace_back(work, false);
        };
        work = [&](bool starter) {
            Worker w;
            if (starter && workers > 1)
                w.beforeCopy = startHelpers;
            // The lines of the files found in sync go out whenever the
            // worker stops or ends a batch.
            struct Report
            {
                KvodxTransfer &transfer;
                Worker &w;
                ~Report() { transfer.reportInSync(w); }
            } reportAtEnd{*this, w};
            QElapsedTimer batchTime;
            long waitsBefore = 0;
            for (;;) {
                const qsizetype first = next.fetch_add(kBatch);
                if (w.beforeCopy) {
                    batchTime.start();
                    waitsBefore = diskWaits();
                }
                // The run control is asked before the batch and before each
                // file that follows one that was not in sync (a run of
                // unchanged files passes in microseconds).
                bool ask = true;
                for (qsizetype i = first; i < qMin(first + kBatch, unique.size()); ++i) {
                    if (stopped.load())
                        return;
                    if (ask && !controlGoOn()) {
                        stopped.store(true);
                        return;
                    }
                    const Outcome outcome = transferOne(w, direction, source, target, unique[i], keepVersions,
                                                        versionNames, stampOf[size_t(i)]);
                    if (outcome == Outcome::Stopped || mTargetGone) {
                        stopped.store(true);
                        return;
                    }
                    ask = outcome != Outcome::InSync;
                }
                reportInSync(w);
                if (first + kBatch >= unique.size())
                    return;
                if (w.beforeCopy && batchTime.nsecsElapsed() >= slowBatchNs && diskWaits() > waitsBefore)
                    std::exchange(w.beforeCopy, nullptr)();
            }
        };
        work(true);
        for (std::thread &t : pool)
            t.join();
        // The lines still waiting go out now: their gate may find the drive
        // folder gone.
        mReporter.flush();
        if (mTargetGone)
            return targetGone();
        if (stopped.load())
            return cancelledNow();
        done = int(unique.size());
    } else {
        Worker w;
        for (qsizetype i = 0; i < unique.size(); ++i) {
            const QString &line = unique[i];
            if (mFaults.failAfter >= 0 && done >= mFaults.failAfter) {
                mReporter.error(mFaults.failText);
                return mFaults.failStatus;
            }
            if (mControl.cancelled(true))
                return cancelledNow();
            if (mFaults.stallSeconds > 0 && !mControl.sleepFor(mFaults.stallSeconds))
                return cancelledNow();
            if (!mControl.waitWhilePaused())
                return cancelledNow();
            if (transferOne(w, direction, source, target, line, keepVersions, versionNames, stampOf[size_t(i)])
                == Outcome::Stopped)
                return cancelledNow();
            if (mTargetGone)
                return targetGone();
            ++done;
            emitAfter(done);
        }
    }
    if (mFaults.failAfter >= 0 && done >= mFaults.failAfter) {
        mReporter.error(mFaults.failText);
        return mFaults.failStatus;
    }
    if (mSkippedOverLimit > 0) {
        mReporter.error(QStringLiteral("kvodx error: some files could not be transferred due to quota over limit"));
        return kExitPartial;
    }
    if (mReporter.fileErrors() > 0) {
        mReporter.error(QStringLiteral("kvodx error: some files could not be transferred (code 23)"));
        return kExitPartial;
    }
    return 0;
}
