#pragma once

#include "foundation/SVSYNCLineWriter.h"

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class KvodxOptions;

// Where a run's records and errors go. Block runs name an output file and an
// error file; query runs write records to standard output and errors to
// standard error, where their caller reads them. A line is written before the
// call that gives it returns (lines that several threads give at the same
// moment may share one write), so the files are current whenever the caller
// looks; only lines given through writeQueuedSoon() wait a moment for more.
class KvodxReporter
{
public:
    explicit KvodxReporter(const KvodxOptions &options);
    ~KvodxReporter();
    KvodxReporter(const KvodxReporter &) = delete;
    KvodxReporter &operator=(const KvodxReporter &) = delete;

    // Creates the output file (empty) so the caller sees the run has begun,
    // and opens the error files, which are removed again at the end when
    // nothing was written into them.
    void start();

    // One record in the form the options ask for: attribute form with
    // --xml-output, else the flat form of the type.
    void record(const QString &element, int type, const SVSYNCLineWriter::Attributes &attributes);
    // A record line already in attribute form (UTF-8, with its line break),
    // for callers that write many of one shape; only with --xml-output.
    // Queued under the caller's own lock, which gives the order of the
    // lines; written by writeQueued(the answer) once that lock is let go.
    // fileDone: the line says a file is done; see setDoneLineGate().
    quint64 queueRecordLine(QByteArrayView line, bool fileDone = false);
    // Asked, just before queued lines that say files are done are written,
    // whether they may be: when it says no, those lines (and the ones
    // queued with them) are left out. One look stands for every line of the
    // write.
    void setDoneLineGate(std::function<bool()> gate) { mDoneGate = std::move(gate); }
    void writeQueued(quint64 upTo);
    // writeQueued() for lines that may wait a little (files found in sync):
    // they go with the next line written, once 64 KiB wait, or once the
    // last write is older than the timing table's "StorageUtilityLineBatch"
    // (0.1 s), whichever comes first.
    void writeQueuedSoon(quint64 upTo);
    // Writes every line queued so far.
    void flush();
    bool xmlOutput() const { return mXml; }
    // A line for people (never begins with "<" or "[").
    void note(const QString &line);

    void error(const QString &line);
    // A per-file error: the error output and the per-file error list.
    void fileError(const QString &line);

    bool hadErrors() const { return mErrors > 0; }
    int fileErrors() const { return mFileErrors; }

private:
    void writeLine(int *fd, const QString &path, int fallbackFd, const QString &line);
    void writeBytes(int *fd, const QString &path, int fallbackFd, QByteArrayView bytes);
    void writeOut(QByteArrayView bytes);

    bool mXml;
    QString mOutPath;
    QString mErrorPath;
    QString mErrlogPath;
    bool mErrorsToStderr;
    int mOutFd = -1;
    int mErrorFd = -1;
    int mErrlogFd = -1;
    // The output file's lines in order: queued ones not yet written, and how
    // many have been written (mWriteLock held while writing).
    std::mutex mQueueLock;
    std::string mQueued;
    quint64 mQueuedCount = 0;
    bool mQueuedDone = false; // a line of mQueued says a file is done
    std::function<bool()> mDoneGate;
    std::mutex mWriteLock;
    quint64 mWrittenCount = 0;
    std::atomic<qint64> mLastWriteMs{0}; // on the steady clock
    qint64 mBatchMs = 100;
    int mErrors = 0;
    int mFileErrors = 0;
};
