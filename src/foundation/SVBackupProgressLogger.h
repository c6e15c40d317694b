#pragma once

#include <QHash>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>

// The buffered logger: collects lines in memory, one buffer per target file,
// and writes a buffer in one append when it holds more than 51,199
// characters or when the caller asks for a flush. What is still buffered is
// written when the logger goes (the shared one at exit).
//
// Trace lines come from every thread; all buffers share one lock, held while
// appending and while writing.
class SVBackupProgressLogger
{
public:
    static constexpr int kBufferLimit = 51199;

    // The one shared logger, created on first use and kept until exit.
    static SVBackupProgressLogger &progressLogger();

    SVBackupProgressLogger() = default;
    ~SVBackupProgressLogger();
    SVBackupProgressLogger(const SVBackupProgressLogger &) = delete;
    SVBackupProgressLogger &operator=(const SVBackupProgressLogger &) = delete;

    // Empties the buffers of the per-operation session files without writing
    // them.
    void refreshSessionLogBuffer();
    // Writes the daemon trace buffer now.
    void writeUsingMainThread();

    // "date : message \n" lines to the daemon's and the main application's
    // trace logs. A missing message appends and writes nothing.
    void logDaemonTrace(const QString &message, bool flush);
    void logInteractiveTrace(const QString &message, bool flush);
    // Information lines to a per-operation session file. A missing message
    // appends nothing; the file's buffer is then written as by a flush.
    void writeSessionLog(const QString &message, const QString &path, bool flush);
    // The lines written to a session file from here on are its summary (the
    // outcome, its reason, the counts). A second call before the summary is
    // put first keeps the first place.
    void beginSessionSummary(const QString &path);
    // Writes what is buffered for the file and puts its summary, followed by
    // the lines that name a failed item ("Error: ..."), before the per-item
    // lines, which keep their order below. A reader of the file's first
    // lines (the log lists show its beginning) sees what the session came
    // to and what failed, however many items it had. Nothing happens without
    // beginSessionSummary.
    void putSessionSummaryFirst(const QString &path);
    // The same on a log's text: summaryStart is the offset of the summary's
    // first line.
    static QByteArray summaryFirst(const QByteArray &log, qsizetype summaryStart);

    // Information lines to InteractiveSessionLog, SyncInteractiveSessionLog
    // and ScheduledBackupLog.
    void logSolvaneSession(const QString &message, bool flush);
    void logSyncInteractiveSession(const QString &message, bool flush);
    void logDaemonSession(const QString &message, bool flush);

    // Writes every buffer (at exit, or when a view closes its log).
    void flushAll();

private:
    void append(const QString &path, const QString &line, bool flush);
    void writeBuffer(const QString &path);
    void sessionLine(const char *key, bool standardise, int rewrites, const QString &message, bool flush);

    QRecursiveMutex mLock;
    QHash<QString, QString> mBuffers;
    QSet<QString> mSessionFiles;
    QHash<QString, qint64> mSummaryStarts;
    QString mDaemonTracePath;
};
