#include "KvodxReporter.h"

#include "KvodxOptions.h"
#include "platform/KVFileDescriptor.h"

#include <QFile>
#include <QHash>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Each run starts its files afresh (a retry reuses the names of the run
// it repeats).
int openFresh(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
}

} // namespace

KvodxReporter::KvodxReporter(const KvodxOptions &options)
    : mXml(options.xmlOutput),
      mOutPath(options.outFile),
      mErrorPath(options.errorFile),
      mErrlogPath(options.errlogFrom),
      mErrorsToStderr(options.outFile.isEmpty())
{
}

KvodxReporter::~KvodxReporter()
{
    for (int fd : {mOutFd, mErrorFd, mErrlogFd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void KvodxReporter::start()
{
    if (!mOutPath.isEmpty() && mOutFd < 0)
        mOutFd = openFresh(mOutPath);
}

void KvodxReporter::writeLine(int *fd, const QString &path, int fallbackFd, const QString &line)
{
    writeBytes(fd, path, fallbackFd, line.toUtf8() + '\n');
}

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
        if (line.isEmpty())
            line = SVSYNCLineWriter::attributeLine(element, attributes);
    }
    writeOut(line.toUtf8() + '\n');
}

quint64 KvodxReporter::queueRecordLine(QByteArrayView line)
{
    std::lock_guard<std::mutex> hold(mQueueLock);
    mQueued.append(line.data(), size_t(line.size()));
    return ++mQueuedCount;
}

void KvodxReporter::writeQueued(quint64 upTo)
{
    std::lock_guard<std::mutex> writing(mWriteLock);
    if (mWrittenCount >= upTo) // written with the lines of another thread
        return;
    std::string lines;
    quint64 count;
    {
        std::lock_guard<std::mutex> hold(mQueueLock);
        lines.swap(mQueued);
        count = mQueuedCount;
    }
    writeBytes(&mOutFd, mOutPath, STDOUT_FILENO, QByteArrayView(lines.data(), qsizetype(lines.size())));
    mWrittenCount = count;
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
    ++mErrors;
    writeLine(&mErrorFd, mErrorPath, -1, line);
    if (mErrorsToStderr || mErrorPath.isEmpty())
        KVFileDescriptor::writeAll(STDERR_FILENO, line.toUtf8() + '\n');
}

void KvodxReporter::fileError(const QString &line)
{
    ++mFileErrors;
    error(line);
    writeLine(&mErrlogFd, mErrlogPath, -1, line);
}
