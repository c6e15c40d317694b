/*
 * Gathers log lines in one buffer per target path and hands each buffer to SVLogger::writeToFile
 * as a single block. The logging methods format and rewrite a line, then pass it to append;
 * buffered text leaves through writeBuffer, which expects mLock to be held. The lock is recursive
 * because writeSessionLog calls append while already holding it. For session files,
 * beginSessionSummary notes the offset where the summary starts, and putSessionSummaryFirst later
 * uses that offset to reorder the file.
 */
#include "foundation/SVBackupProgressLogger.h"

#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <cstdlib>

namespace {

QString logPath(const char *key, bool standardise)
{
    const QString path = SVLocalizedString(QString::fromLatin1(key));
    return standardise ? KVSupportFileManager::standardizedPath(path) : path;
}

const int kTraceRewrites = SVLogger::RewriteSolvaneRemote | SVLogger::RewriteInSolvane;
const int kAllRewrites = SVLogger::RewriteSolvaneRemote | SVLogger::RewriteInSolvane | SVLogger::RewriteUserName
                       | SVLogger::RewriteBrand;
const int kInteractiveSessionRewrites = SVLogger::RewriteSolvaneRemote | SVLogger::RewriteUserName
                                      | SVLogger::RewriteBrand;

} // namespace

SVBackupProgressLogger &SVBackupProgressLogger::progressLogger()
{
    // Never destroyed, so that a thread still logging while the process ends
    // finds it; its buffers are written by the exit handler.
    static SVBackupProgressLogger *shared = [] {
        auto *logger = new SVBackupProgressLogger;
        // The handler runs at exit, once this initialiser is done, so its call to progressLogger()
        // finds the finished pointer.
        std::atexit([] { progressLogger().flushAll(); });
        return logger;
    }();
    return *shared;
}

SVBackupProgressLogger::~SVBackupProgressLogger()
{
    flushAll();
}

// Call with mLock held. A path with no buffer is left alone, so callers need not check first.
void SVBackupProgressLogger::writeBuffer(const QString &path)
{
    auto it = mBuffers.find(path);
    if (it == mBuffers.end())
        return;
    // The text is moved out and the entry erased before the write, so the same text is not written
    // twice.
    const QString text = std::move(*it);
    mBuffers.erase(it);
    SVLogger::writeToFile(path, text);
}

void SVBackupProgressLogger::append(const QString &path, const QString &line, bool flush)
{
    QMutexLocker locker(&mLock);
    // The first line for a path creates its buffer here. The reference is dead once writeBuffer
    // has erased the entry, so do not use it after that call.
    QString &buffer = mBuffers[path];
    buffer += line;
    // The line is added before the test: 51,190 characters plus 10 make 51,200 and are written,
    // while exactly 51,199 stay in memory.
    if (flush || buffer.size() > kBufferLimit)
        writeBuffer(path);
}

void SVBackupProgressLogger::flushAll()
{
    QMutexLocker locker(&mLock);
    // Loops over a copy of the keys because writeBuffer erases entries from the hash.
    const QStringList paths = mBuffers.keys();
    for (const QString &path : paths)
        writeBuffer(path);
}

void SVBackupProgressLogger::refreshSessionLogBuffer()
{
    QMutexLocker locker(&mLock);
    for (const QString &path : std::as_const(mSessionFiles))
        mBuffers.remove(path);
    mSessionFiles.clear();
}

void SVBackupProgressLogger::writeUsingMainThread()
{
    QMutexLocker locker(&mLock);
    // The path is empty until logDaemonTrace has been called with a message, and there is nothing
    // to write before that.
    if (!mDaemonTracePath.isEmpty())
        writeBuffer(mDaemonTracePath);
}

void SVBackupProgressLogger::logDaemonTrace(const QString &message, bool flush)
{
    if (message.isNull())
        return;
    const QString path = logPath("DaemonTraceFilePath", false);
    {
        // Remembers the path for writeUsingMainThread. The lock is released again before the line
        // is formatted, and append takes it for itself.
        QMutexLocker locker(&mLock);
        mDaemonTracePath = path;
    }
    append(path, SVLogger::rewriteLine(SVLogger::bufferedTraceLine(message), kAllRewrites), flush);
}

void SVBackupProgressLogger::logInteractiveTrace(const QString &message, bool flush)
{
    if (message.isNull())
        return;
    append(logPath("InteractiveTraceFilePath", true),
           SVLogger::rewriteLine(SVLogger::bufferedTraceLine(message), kTraceRewrites), flush);
}

void SVBackupProgressLogger::writeSessionLog(const QString &message, const QString &path, bool flush)
{
    QMutexLocker locker(&mLock);
    // Registers the path even for a null message, so that refreshSessionLogBuffer knows which
    // buffers to drop.
    mSessionFiles.insert(path);
    if (message.isNull()) {
        writeBuffer(path);
        return;
    }
    append(path, SVLogger::rewriteLine(SVLogger::typedLine(SVLogger::Information, message), kAllRewrites), flush);
}

void SVBackupProgressLogger::beginSessionSummary(const QString &path)
{
    if (path.isEmpty())
        return;
    QMutexLocker locker(&mLock);
    // The buffer must reach the file first, because the file's size is then the offset of the next
    // line. If 1,200 bytes are on disk after this, the summary starts at 1200; lines still
    // buffered would otherwise be counted as summary.
    writeBuffer(path);
    if (!mSummaryStarts.contains(path))
        mSummaryStarts.insert(path, QFileInfo(path).size());
}

namespace {

// A line of a session file as the typed-line format writes it:
// "<type> : <date> : <message> \n".
bool startsTypedLine(const QByteArray &line)
{
    for (const char *type : {"Information : ", "Success : ", "Error : ", "Warning : "})
        if (line.startsWith(type))
            return true;
    return false;
}

bool namesAFailedItem(const QByteArray &line)
{
    // Looks at the message after the second " : ", not at the type. "Information : <date> : Error:
    // x" names a failed item, while "Error : <date> : stopped" does not.
    const qsizetype type = line.indexOf(" : ");
    const qsizetype date = type < 0 ? -1 : line.indexOf(" : ", type + 3);
    return date >= 0 && line.mid(date + 3).startsWith("Error:");
}

} // namespace

QByteArray SVBackupProgressLogger::summaryFirst(const QByteArray &log, qsizetype summaryStart)
{
    // With the summary already at the start, or nothing after the mark, there is no order to
    // change.
    if (summaryStart <= 0 || summaryStart >= log.size())
        return log;
    // The entries before the summary: a typed line with the lines of its
    // message that follow it.
    QByteArray failed, items;
    // Points at the block that receives the current entry. A line without a type prefix stays with
    // the entry above it, and lines before the first typed one go to the items.
    QByteArray *into = &items;
    qsizetype at = 0;
    while (at < summaryStart) {
        qsizetype end = log.indexOf('\n', at);
        // The end includes the newline but never passes the summary's start, so each turn moves
        // forward and the loop ends exactly there.
        end = end < 0 || end >= summaryStart ? summaryStart : end + 1;
        const QByteArray line = log.mid(at, end - at);
        if (startsTypedLine(line))
            into = namesAFailedItem(line) ? &failed : &items;
        into->append(line);
        at = end;
    }
    QByteArray summary = log.mid(summaryStart);
    // Closes a last line that was cut short, so that the next block does not run on in the same
    // line.
    if (!summary.endsWith('\n'))
        summary.append('\n');
    if (!failed.isEmpty() && !failed.endsWith('\n'))
        failed.append('\n');
    const QByteArray divider =
        SVLogger::typedLine(SVLogger::Information, QString(50, QLatin1Char('-'))).toUtf8();
    // Items A, failed B and C followed by summary S come out as S, B, divider, A, C.
    return summary + failed + divider + items;
}

void SVBackupProgressLogger::putSessionSummaryFirst(const QString &path)
{
    QMutexLocker locker(&mLock);
    // The last summary lines may still be in memory and have to be in the file before it is read
    // back.
    writeBuffer(path);
    const auto mark = mSummaryStarts.find(path);
    if (mark == mSummaryStarts.end())
        return;
    const qint64 start = *mark;
    // The mark is used up whatever happens next: after reordering, the offset no longer points at
    // the summary, and a second call must not apply it again.
    mSummaryStarts.erase(mark);
    QFile in(path);
    if (start <= 0 || !in.open(QIODevice::ReadOnly))
        return;
    const QByteArray log = in.readAll();
    in.close();
    const QByteArray reordered = summaryFirst(log, qsizetype(start));
    if (reordered == log)
        return;
    // Written whole beside the log and put in its place: a reader sees the
    // old order or the new one, and a failed write leaves the log as it was.
    QSaveFile out(path);
    // With the fallback on, QSaveFile would write straight into the log when it cannot create its
    // temporary file, and a failure could then leave the log half written.
    out.setDirectWriteFallback(false);
    if (out.open(QIODevice::WriteOnly) && out.write(reordered) == reordered.size())
        out.commit();
    else
        out.cancelWriting();
}

void SVBackupProgressLogger::sessionLine(const char *key, bool standardise, int rewrites, const QString &message,
                                         bool flush)
{
    const QString path = logPath(key, standardise);
    // Unlike writeSessionLog, a null message here writes the buffer only when flush is set.
    if (message.isNull()) {
        if (flush) {
            QMutexLocker locker(&mLock);
            writeBuffer(path);
        }
        return;
    }
    append(path, SVLogger::rewriteLine(SVLogger::typedLine(SVLogger::Information, message), rewrites), flush);
}

void SVBackupProgressLogger::logSolvaneSession(const QString &message, bool flush)
{
    sessionLine("InteractiveSessionLog", false, kInteractiveSessionRewrites, message, flush);
}

void SVBackupProgressLogger::logSyncInteractiveSession(const QString &message, bool flush)
{
    sessionLine("SyncInteractiveSessionLog", true, kAllRewrites, message, flush);
}

void SVBackupProgressLogger::logDaemonSession(const QString &message, bool flush)
{
    sessionLine("ScheduledBackupLog", false, kAllRewrites, message, flush);
}
