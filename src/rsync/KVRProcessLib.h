#pragma once

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <memory>

class KVRProcessLibController;

// Runs one rsync child at a time for an engine of the rsync session: reads
// its output and error pipes, hands complete output lines to the controller
// as progress and every piece of error output as it comes, and reports the
// child's end once both pipes are drained, from the event loop right after.
//
// Output is decoded as UTF-8 with a decoder that keeps its state between
// reads, so a character split across two reads comes out whole; a byte that
// can never be decoded becomes U+FFFD instead of holding up what follows. An
// output line without a final line end is passed on when the child ends.
//
// The child always gets the environment set with setEnvironment() (the
// runner never lets it inherit the application's own), which is how the
// password reaches rsync and nothing else.
//
// A child that cannot be started reports its end too, with
// failedToStart() set and a status of 127. Lives on the main thread.
class KVRProcessLib : public QObject
{
    Q_OBJECT

public:
    explicit KVRProcessLib(KVRProcessLibController *controller, QObject *parent = nullptr);
    ~KVRProcessLib() override;

    // Element 0 is the program, the rest its arguments.
    void setArguments(const QStringList &arguments) { mArguments = arguments; }
    QStringList arguments() const { return mArguments; }
    void setEnvironment(const QProcessEnvironment &environment) { mEnvironment = environment; }

    // Starts the child with the arguments and environment set; a child of an
    // earlier run that is still ending is killed and its end not reported.
    void startProcess();
    // SIGKILL to the running child; nothing when none runs.
    void stopProcess();
    // SIGTERM to the running child; nothing when none runs.
    void stopProcessForRestore();

    // Holds the running child (SIGTSTP: the adapter stops rsync where it is,
    // with its connection open) or lets it go on (SIGCONT); nothing when no
    // child runs (one that is still coming up is held too). A child started
    // later is not held.
    void pause(bool hold);
    bool isHeld() const { return mHeld; }

    bool isRunning() const;
    // 0 while the child runs; its exit status afterwards (-1 when it was
    // ended by a signal, 127 when it could not be started).
    int terminationStatus() const;
    bool failedToStart() const { return mFailedToStart; }
    QString startError() const { return mStartError; }
    qint64 processId() const { return mProcessId; }
    void SetIsOperationIsRunning(bool running) { mIsProcessingStage = running; }
    bool IsOperationIsRunning() const { return mIsProcessingStage; }

    // Bytes moved in the current run and in the engine's earlier runs of the
    // session; bytes saved by delta transfer likewise.
    double cumulativeSizeForSession() const { return mCumulativeSizeForSession; }
    void setCumulativeSizeForSession(double v) { mCumulativeSizeForSession = v; }
    double cumulativeSizeTillPrevSession() const { return mCumulativeSizeTillPrevSession; }
    void setCumulativeSizeTillPrevSession(double v) { mCumulativeSizeTillPrevSession = v; }
    double cumalativeIncrimaentalSkipSize() const { return mCumalativeIncrimaentalSkipSize; }
    void setCumalativeIncrimaentalSkipSize(double v) { mCumalativeIncrimaentalSkipSize = v; }
    double cumulativeIncrimaentalSkipSizeTillPrevSession() const
    {
        return mCumulativeIncrimaentalSkipSizeTillPrevSession;
    }
    void SetCumulativeIncrimaentalSkipSizeTillPrevSession(double v)
    {
        mCumulativeIncrimaentalSkipSizeTillPrevSession = v;
    }

private:
    void readOutput();
    void readError();
    void outputText(const QString &text);
    void taskStopped();
    void cleanup();

    KVRProcessLibController *mController;
    std::unique_ptr<QProcess> mTask;
    QProcessEnvironment mEnvironment;
    QStringList mArguments;
    QStringDecoder mOutputDecoder;
    QStringDecoder mErrorDecoder;
    QString mStreamSting;
    qint64 mProcessId = 0;
    int mExitStatus = 0;
    bool mRunning = false;
    bool mFailedToStart = false;
    QString mStartError;
    bool mIsProcessingStage = false;
    bool mHeld = false;
    quint64 mRunNumber = 0;

    double mCumulativeSizeForSession = 0;
    double mCumulativeSizeTillPrevSession = 0;
    double mCumalativeIncrimaentalSkipSize = 0;
    double mCumulativeIncrimaentalSkipSizeTillPrevSession = 0;
};
