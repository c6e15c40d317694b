#pragma once

#include <QString>

// The monitor's trace logger. The monitor writes its traces from its main
// thread only, so the buffers take no lock; the daemon trace buffer is still
// changed on the main thread when a line comes from elsewhere.
//
// Lines are "date : message \n"; the mapped user name becomes the actual
// one, and "::solvane" becomes "::kavrin" only when ApplicationName is
// exactly "Kavrin". A buffer is appended to its file once it holds 51,200
// characters or more, or when the caller asks for a flush; what is left is
// written when the logger goes.
class MonitorBackupProgressLogger
{
public:
    static constexpr int kBufferLimit = 51200;

    // The monitor's one logger, kept until exit.
    static MonitorBackupProgressLogger &progressLogger();

    MonitorBackupProgressLogger() = default;
    ~MonitorBackupProgressLogger();
    MonitorBackupProgressLogger(const MonitorBackupProgressLogger &) = delete;
    MonitorBackupProgressLogger &operator=(const MonitorBackupProgressLogger &) = delete;

    // To the file named by InteractiveTraceFilePath. A missing message
    // changes and writes nothing, even with flush.
    void logInteractiveTrace(const QString &message, bool flush);
    // To the file named by DaemonTraceFilePath. An empty message adds no
    // line but may still write the buffer; a missing one does nothing.
    void logDaemonTrace(const QString &message, bool flush);

    // Writes both buffers now.
    void flushAll();

    // What is buffered and not yet written.
    QString pendingInteractiveTrace() const { return mInteractiveTraceMsgs; }
    QString pendingDaemonTrace() const { return mDaemonTraceMsgs; }

private:
    static QString traceLine(const QString &message);
    static QString tracePath(const char *key);

    QString mInteractiveTraceMsgs;
    QString mDaemonTraceMsgs;
};
