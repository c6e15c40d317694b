/*
 * Writes records and notes to the output file or standard output, and errors to their own files or
 * standard error. Output lines enter a shared queue, and the thread that gets to write takes all
 * of them, so one write can carry the lines of several threads in order. Running counts of queued
 * and written lines tell a caller whether its line is dealt with. mWriteLock is held through a
 * write and taken before mQueueLock, which is held only briefly; error() empties the queue before
 * it writes.
 */
#include "KvodxReporter.h"

#include "KvodxOptions.h"
#include "platform/KVFileDescriptor.h"
#include "platform/KVTiming.h"

#include <QFile>
#include <QHash>

#include <chrono>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Each run starts its files afresh (a retry reuses the names of the run
// it repeats).
int openFresh(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
}

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

KvodxReporter::KvodxReporter(const KvodxOptions &options)
    : mXml(options.xmlOutput),
      mOutPath(options.outFile),
      mErrorPath(options.errorFile),
      mErrlogPath(options.errlogFrom),
      mErrorsToStderr(options.outFile.isEmpty()),
      mBatchMs(KVTiming::milliseconds("StorageUtilityLineBatch", 0.1))
{
}

KvodxReporter::~KvodxReporter()
{
    // Must come before the closing, as queued lines still need mOutFd. The descriptor members keep
    // their numbers afterwards, so the tests below still tell which files were opened.
    flush();
    for (int fd : {mOutFd, mErrorFd, mErrlogFd}) {
        if (fd >= 0)
            ::close(fd);
    }
    // Opened at the start in case: a run that had nothing to say leaves
    // no error file.
    if (mErrorFd >= 0 && mErrors == 0)
        ::unlink(QFile::encodeName(mErrorPath).constData());
    if (mErrlogFd >= 0 && mFileErrors == 0)
        ::unlink(QFile::encodeName(mErrlogPath).constData());
}

void KvodxReporter::start()
{
    if (!mOutPath.isEmpty() && mOutFd < 0)
        mOutFd = openFresh(mOutPath);
    // The error files too: a file that fails for want of a descriptor must
    // still find its line a place.
    if (!mErrorPath.isEmpty() && mErrorFd < 0)
        mErrorFd = openFresh(mErrorPath);
    if (!mErrlogPath.isEmpty() && mErrlogFd < 0)
        mErrlogFd = openFresh(mErrlogPath);
}

void KvodxReporter::writeLine(int *fd, const QString &path, int fallbackFd, const QString &line)
{
    writeBytes(fd, path, fallbackFd, line.toUtf8() + '\n');
}

// Opens the file on first use if start() has not. fallbackFd serves only when no path is set, and
// -1 then drops the line.
void KvodxReporter::writeBytes(int *fd, const QString &path, int fallbackFd, QByteArrayView bytes)
{
    if (!path.isEmpty()) {
        if (*fd < 0)
            *fd = openFresh(path);
        if (*fd >= 0)
            KVFileDescriptor::writeAll(*fd, bytes.data(), bytes.size());
    } else if (fallbackFd >= 0) {
        KVFileDescriptor::writeAll(fallbackFd, bytes.data(), bytes.size());
    }
}

void KvodxReporter::record(const QString &element, int type, const SVSYNCLineWriter::Attributes &attributes)
{
    QString line;
    if (mXml) {
        line = SVSYNCLineWriter::attributeLine(element, attributes);
    } else {
        QHash<QString, QString> values;
        for (const auto &[key, value] : attributes)
            values.insert(key, value);
        line = SVSYNCLineWriter::flatLine(type, values);
        // When the flat form comes back empty, the attribute form is written so that the record is
        // not lost.
        if (line.isEmpty())
            line = SVSYNCLineWriter::attributeLine(element, attributes);
    }
    writeOut(line.toUtf8() + '\n');
}

// The returned count is the line's ticket: writeQueued() with it returns once this line and those
// before it are dealt with.
quint64 KvodxReporter::queueRecordLine(QByteArrayView line, bool fileDone)
{
    std::lock_guard<std::mutex> hold(mQueueLock);
    mQueued.append(line.data(), size_t(line.size()));
    mQueuedDone = mQueuedDone || fileDone;
    return ++mQueuedCount;
}

void KvodxReporter::writeQueued(quint64 upTo)
{
    // A thread waiting here with ticket 5 finds mWrittenCount at 7 if the writer before it took
    // seven lines, and has nothing left to do.
    std::lock_guard<std::mutex> writing(mWriteLock);
    if (mWrittenCount >= upTo) // written with the lines of another thread
        return;
    std::string lines;
    quint64 count;
    bool done;
    {
        // Text, count and flag are taken under one lock so that they describe the same lines.
        // Other threads can queue again while the write goes on.
        std::lock_guard<std::mutex> hold(mQueueLock);
        lines.swap(mQueued);
        count = mQueuedCount;
        done = std::exchange(mQueuedDone, false);
    }
    // One finished file in the batch puts all its lines before the gate. Refused lines are dropped
    // but counted, so callers waiting on them return.
    if (done && mDoneGate && !mDoneGate()) {
        mWrittenCount = count; // left out
        return;
    }
    writeBytes(&mOutFd, mOutPath, STDOUT_FILENO, QByteArrayView(lines.data(), qsizetype(lines.size())));
    mWrittenCount = count;
    mLastWriteMs = steadyMs();
}

void KvodxReporter::writeQueuedSoon(quint64 upTo)
{
    constexpr size_t kBatchBytes = 64 * 1024;
    {
        std::lock_guard<std::mutex> hold(mQueueLock);
        // Below 64 KiB and within mBatchMs of the last write the lines stay queued, until a later
        // write or flush() takes them.
        if (mQueued.size() < kBatchBytes && steadyMs() - mLastWriteMs.load() < mBatchMs)
            return;
    }
    writeQueued(upTo);
}

void KvodxReporter::flush()
{
    quint64 count;
    {
        std::lock_guard<std::mutex> hold(mQueueLock);
        count = mQueuedCount;
    }
    writeQueued(count);
}

// A line of the output file after every line queued before it.
void KvodxReporter::writeOut(QByteArrayView bytes)
{
    writeQueued(queueRecordLine(bytes));
}

void KvodxReporter::note(const QString &line)
{
    writeOut(line.toUtf8() + '\n');
}

void KvodxReporter::error(const QString &line)
{
    // Output lines given before the error are there before it.
    flush();
    ++mErrors;
    writeLine(&mErrorFd, mErrorPath, -1, line);
    // With an output file set, standard error gets the line only if there is no error file;
    // without one it gets every error.
    if (mErrorsToStderr || mErrorPath.isEmpty())
        KVFileDescriptor::writeAll(STDERR_FILENO, line.toUtf8() + '\n');
}

void KvodxReporter::fileError(const QString &line)
{
    // error() counts the line as well, so the destructor keeps both files.
    ++mFileErrors;
    error(line);
    writeLine(&mErrlogFd, mErrlogPath, -1, line);
}
