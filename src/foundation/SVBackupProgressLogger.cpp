#include "foundation/SVBackupProgressLogger.h"

#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"

#include <QMutexLocker>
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
        std::atexit([] { progressLogger().flushAll(); });
        return logger;
    }();
    return *shared;
}

SVBackupProgressLogger::~SVBackupProgressLogger()
{
    flushAll();
}

void SVBackupProgressLogger::writeBuffer(const QString &path)
{
    auto it = mBuffers.find(path);
    if (it == mBuffers.end())
        return;
    const QString text = std::move(*it);
    mBuffers.erase(it);
    SVLogger::writeToFile(path, text);
}

void SVBackupProgressLogger::append(const QString &path, const QString &line, bool flush)
{
    QMutexLocker locker(&mLock);
    QString &buffer = mBuffers[path];
    buffer += line;
    if (flush || buffer.size() > kBufferLimit)
        writeBuffer(path);
}

void SVBackupProgressLogger::flushAll()
{
    QMutexLocker locker(&mLock);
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
    if (!mDaemonTracePath.isEmpty())
        writeBuffer(mDaemonTracePath);
}

void SVBackupProgressLogger::logDaemonTrace(const QString &message, bool flush)
{
    if (message.isNull())
        return;
    const QString path = logPath("DaemonTraceFilePath", false);
    {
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
    mSessionFiles.insert(path);
    if (message.isNull()) {
        writeBuffer(path);
        return;
    }
    append(path, SVLogger::rewriteLine(SVLogger::typedLine(SVLogger::Information, message), kAllRewrites), flush);
}

void SVBackupProgressLogger::sessionLine(const char *key, bool standardise, int rewrites, const QString &message,
                                         bool flush)
{
    const QString path = logPath(key, standardise);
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
