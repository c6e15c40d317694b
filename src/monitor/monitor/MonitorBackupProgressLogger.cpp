/*
 * Collects trace lines in two memory buffers, interactive and daemon, and passes a buffer to
 * SVLogger::writeToFile once it is full or a flush is asked for. Messages go through traceLine
 * before they are buffered, and tracePath looks the target up at each write. The interactive
 * buffer is changed on the calling thread, the daemon one through KVMainThread::run.
 */
#include "monitor/monitor/MonitorBackupProgressLogger.h"

#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "platform/KVMainThread.h"

MonitorBackupProgressLogger &MonitorBackupProgressLogger::progressLogger()
{
    static MonitorBackupProgressLogger shared;
    return shared;
}

MonitorBackupProgressLogger::~MonitorBackupProgressLogger()
{
    flushAll();
}

QString MonitorBackupProgressLogger::traceLine(const QString &message)
{
    // The foundation's user-name rewrite (which also masks secrets); the
    // monitor makes none of its brand rewrites but this one.
    QString line = SVLogger::rewriteLine(SVLogger::bufferedTraceLine(message), SVLogger::RewriteUserName);
    if (SVLocalizedString(QStringLiteral("ApplicationName")) == QLatin1String("Kavrin"))
        line.replace(QStringLiteral("::solvane"), QStringLiteral("::kavrin"), Qt::CaseInsensitive);
    return line;
}

// The configured file, with a leading "~" made the home folder so that the
// per-user values of the tables name a real file.
QString MonitorBackupProgressLogger::tracePath(const char *key)
{
    return KVSupportFileManager::standardizedPath(SVLocalizedString(QString::fromLatin1(key)));
}

void MonitorBackupProgressLogger::logInteractiveTrace(const QString &message, bool flush)
{
    if (message.isNull())
        return;
    // An empty but non-null message still adds a line here, unlike in logDaemonTrace.
    mInteractiveTraceMsgs += traceLine(message);
    if (mInteractiveTraceMsgs.size() >= kBufferLimit || flush) {
        SVLogger::writeToFile(tracePath("InteractiveTraceFilePath"), mInteractiveTraceMsgs);
        mInteractiveTraceMsgs.clear();
    }
}

void MonitorBackupProgressLogger::logDaemonTrace(const QString &message, bool flush)
{
    if (message.isNull())
        return;
    if (!message.isEmpty()) {
        const QString line = traceLine(message);
        // The lambda holds the line by reference, so run must not return before it has finished.
        KVMainThread::run([this, &line] { mDaemonTraceMsgs += line; });
    }
    KVMainThread::run([this, flush] {
        // The size is tested after the append, so 51,190 characters plus a line of 30 are written
        // as one piece of 51,220.
        if (mDaemonTraceMsgs.size() >= kBufferLimit || flush) {
            SVLogger::writeToFile(tracePath("DaemonTraceFilePath"), mDaemonTraceMsgs);
            mDaemonTraceMsgs.clear();
        }
    });
}

void MonitorBackupProgressLogger::flushAll()
{
    if (!mInteractiveTraceMsgs.isEmpty())
        SVLogger::writeToFile(tracePath("InteractiveTraceFilePath"), mInteractiveTraceMsgs);
    if (!mDaemonTraceMsgs.isEmpty())
        SVLogger::writeToFile(tracePath("DaemonTraceFilePath"), mDaemonTraceMsgs);
    // Without the clearing, the destructor's flush would write the same lines again.
    mInteractiveTraceMsgs.clear();
    mDaemonTraceMsgs.clear();
}
