#include "KvodxTransfer.h"

#include "KvodxFaultScript.h"
#include "KvodxOptions.h"
#include "KvodxReporter.h"
#include "KvodxRunControl.h"
#include "KvodxStore.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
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

constexpr int kExitCancelled = 20;
constexpr int kExitPartial = 23;

} // namespace

KvodxTransfer::KvodxTransfer(const KvodxOptions &options, KvodxReporter &reporter, KvodxRunControl &control,
                             const KvodxFaultScript &faults)
    : mOptions(options), mReporter(reporter), mControl(control), mFaults(faults)
{
}

bool KvodxTransfer::readList(const QString &path, QStringList *lines, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the file list %1").arg(path);
        return false;
    }
    for (QByteArray line : f.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            *lines << QString::fromUtf8(line);
    }
    return true;
}

QString KvodxTransfer::rateText() const
{
    if (!mFaults.rate.isEmpty())
        return mFaults.rate;
    const double seconds = qMax<qint64>(1, mClock.elapsed()) / 1000.0;
    const double rate = mTransferred / seconds;
    if (rate >= 1024.0 * 1024 * 1024)
        return QString::number(rate / (1024.0 * 1024 * 1024), 'f', 2) + QStringLiteral(" GB/s");
    if (rate >= 1024.0 * 1024)
        return QString::number(rate / (1024.0 * 1024), 'f', 2) + QStringLiteral(" MB/s");
    return QString::number(rate / 1024.0, 'f', 2) + QStringLiteral(" kB/s");
}

void KvodxTransfer::progress(qint64 size, qint64 done, const char *type, const QString &name)
{
    const int per = size > 0 ? int(qMin<qint64>(100, done * 100 / size)) : 100;
    const double seconds = qMax<qint64>(1, mClock.elapsed()) / 1000.0;
    const double rate = mTransferred / seconds;
    const qint64 remain = rate > 0 ? qint64((size - done) / rate) : 0;
    mReporter.record(QStringLiteral("prog"), 0,
                     {{QStringLiteral("offset"), QString::number(done)},
                      {QStringLiteral("size"), QString::number(size)},
                      {QStringLiteral("tottrf_sz"), QString::number(mTransferred)},
                      {QStringLiteral("tot_sz"), QString::number(mTransferred + mInSync)},
                      {QStringLiteral("cum_size"), QString::number(mInSync)},
                      {QStringLiteral("per"), QString::number(per)},
                      {QStringLiteral("rate_trf"), rateText()},
                      {QStringLiteral("remain_time"), timeText(remain)},
                      {QStringLiteral("trf_type"), QString::fromLatin1(type)},
                      {QStringLiteral("fname"), name}});
}

void KvodxTransfer::fileError(const QString &what, const QString &name, const QString &reason)
{
    QString cleanReason = reason;
    cleanReason.replace(QLatin1Char(']'), QLatin1Char(')'));
    mReporter.fileError(QStringLiteral("IOERROR: %1 [%2] (in solvane), Reason: %3").arg(what, name, cleanReason));
}

int KvodxTransfer::folderFor(KvodxFolder &root, const QStringList &components, bool create, QString *cacheKey,
                             KvodxFolder *cache, QString *error, mode_t mode, const QString &followFrom)
{
    const QString key = components.join(QLatin1Char('/'));
    if (components.isEmpty())
        return root.fd();
    if (cache->isOpen() && *cacheKey == key)
        return cache->fd();
    // The user's own tree is read as its paths say, links included; below a
    // drive folder or a restore target nothing follows a link.
    *cache = followFrom.isEmpty() ? root.openChild(components, create, mode, error)
                                  : KvodxFolder::openPath(followFrom + QLatin1Char('/') + key, false, error);
    *cacheKey = cache->isOpen() ? key : QString();
    return cache->isOpen() ? cache->fd() : -1;
}

KvodxTransfer::Outcome KvodxTransfer::transferOne(Direction direction, KvodxFolder &source, KvodxFolder &target,
                                                  const QString &line, bool keepVersions, bool versionNames)
{
    QStringList components;
    QString error;
    if (!KvodxFolder::splitRelative(line, &components, &error)) {
        fileError(QStringLiteral("refused name"), line, error);
        return Outcome::Failed;
    }
    const QString shown = components.join(QLatin1Char('/'));
    const QByteArray sourceName = KvodxFolder::encodeName(components.last());
    const QStringList sourceFolders = components.mid(0, components.size() - 1);

    // Where it lands: the same relative path, or the bare name.
    QStringList targetFolders = mOptions.noRelative ? QStringList() : sourceFolders;
    QByteArray targetName = sourceName;
    QByteArray storedBase;
    int wantedVersion = 0;
    if (versionNames && KvodxStore::splitVersionName(sourceName, &storedBase, &wantedVersion))
        targetName = storedBase;

    const int sourceDir = folderFor(source, sourceFolders, false, &mSourceKey, &mSourceCache, &error, 0,
                                    direction == Direction::ToDrive ? mSourcePath : QString());
    KvodxStore::Source src;
    if (sourceDir < 0 || !KvodxStore::openSource(sourceDir, sourceName, &src, &error)) {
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
            fileError(QStringLiteral("send_files failed to open"), shown, error);
            return Outcome::Failed;
        }
    }

    if (mFaults.quotaBytes >= 0 && mTransferred + src.st.st_size > mFaults.quotaBytes) {
        ++mSkippedOverLimit;
        mReporter.error(QStringLiteral("[skipped-over limit] %1").arg(shown));
        return Outcome::Failed;
    }

    const int targetDir = folderFor(target, targetFolders, true, &mTargetKey, &mTargetCache, &error,
                                    direction == Direction::ToDrive ? 0700 : 0777, QString());
    if (targetDir < 0) {
        fileError(QStringLiteral("mkdir failed"), shown, error);
        return Outcome::Failed;
    }

    const KvodxStore::Entry existing = KvodxStore::entryAt(targetDir, targetName);
    if (existing.exists) {
        bool same = KvodxStore::sameContentStamp(existing.st, src.st);
        if (!same && keepVersions && existing.st.st_size == src.st.st_size
            && (existing.st.st_mode & S_IFMT) == (src.st.st_mode & S_IFMT)) {
            // Drives that keep coarse times: the check file has the exact one.
            const KvodxStore::Check c = KvodxStore::readCheck(targetDir, targetName);
            same = c.version > 0 && c.size == src.st.st_size && c.mtimeSec == src.st.st_mtim.tv_sec
                   && c.mtimeNsec == src.st.st_mtim.tv_nsec;
        }
        if (same) {
            mInSync += src.st.st_size;
            progress(src.st.st_size, src.st.st_size, "FILE IN SYNC", shown);
            return Outcome::InSync;
        }
    }

    QByteArray keepAs;
    int version = 1;
    if (keepVersions) {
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
        } else {
            version = KvodxStore::highestKeptVersion(targetDir, targetName) + 1;
        }
    }

    const char *type = existing.exists ? "INCREMENTAL" : "FULL";
    const qint64 size = src.st.st_size;
    const qint64 before = mTransferred;
    QElapsedTimer sinceLine;
    sinceLine.start();
    QElapsedTimer busy;
    busy.start();
    qint64 copied = 0;
    const KvodxStore::Progress onChunk = [&](qint64 done) {
        mTransferred = before + done;
        if (!mControl.throttle(busy.elapsed() / 1000.0))
            return false;
        busy.restart();
        if (done < size && sinceLine.elapsed() >= 1000) {
            progress(size, done, type, shown);
            sinceLine.restart();
        }
        return true;
    };
    const KvodxStore::Result r = KvodxStore::write(src, targetDir, targetName, keepAs, onChunk, &copied, &error);
    if (r == KvodxStore::Result::Stopped) {
        mTransferred = before;
        return Outcome::Stopped;
    }
    if (r == KvodxStore::Result::Failed) {
        mTransferred = before;
        fileError(direction == Direction::ToDrive ? QStringLiteral("write failed on")
                                                  : QStringLiteral("restore failed on"),
                  shown, error);
        return Outcome::Failed;
    }
    mTransferred = before + copied;
    if (keepVersions) {
        KvodxStore::Check c;
        c.version = version;
        c.size = src.st.st_size;
        c.mtimeSec = src.st.st_mtim.tv_sec;
        c.mtimeNsec = src.st.st_mtim.tv_nsec;
        KvodxStore::writeCheck(targetDir, targetName, c);
    }
    progress(qMax<qint64>(copied, size), qMax<qint64>(copied, size), type, shown);
    return Outcome::Transferred;
}

int KvodxTransfer::run(Direction direction, KvodxFolder &source, const QString &sourcePath, KvodxFolder &target,
                       const QStringList &lines, bool keepVersions, bool versionNames)
{
    mSourcePath = sourcePath;
    mClock.start();
    mControl.setPauseNotice([this](bool paused) {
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
    emitAfter(0);
    for (const QString &line : lines) {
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
        const Outcome o = transferOne(direction, source, target, line, keepVersions, versionNames);
        if (o == Outcome::Stopped)
            return cancelledNow();
        ++done;
        emitAfter(done);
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
