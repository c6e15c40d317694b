/*
 * Carries one child process from start to reported end. Each start takes a new run number, and end
 * handlers and timers holding an older number do nothing. Output is decoded and gathered until a
 * line end, then goes to updateProgress; error text goes straight to getError. An exit or a failed
 * start sets the status, after which taskStopped drains the pipes and cleanup reports to the
 * controller. Arguments and environment must be set before startProcess.
 */
#include "rsync/KVRProcessLib.h"

#include "rsync/KVRProcessLibController.h"

#include <QTimer>
#include <csignal>

// The controller is not owned and is called without a null check, so it must be valid while a
// child can still report.
KVRProcessLib::KVRProcessLib(KVRProcessLibController *controller, QObject *parent)
    : QObject(parent), mController(controller), mOutputDecoder(QStringDecoder::Utf8),
      mErrorDecoder(QStringDecoder::Utf8)
{
}

KVRProcessLib::~KVRProcessLib()
{
    if (mTask) {
        // Cut off first, so that the end of the killed child cannot call back into an object being
        // destroyed.
        mTask->disconnect(this);
        if (mTask->state() != QProcess::NotRunning) {
            mTask->kill();
            mTask->waitForFinished(2000);
        }
    }
}

void KVRProcessLib::startProcess()
{
    if (mArguments.isEmpty())
        return;
    if (mTask) {
        // A child of an earlier run that is still ending is left to end on
        // its own; its end is no longer reported.
        QProcess *old = mTask.release();
        // The released QProcess has no owner now: a running one deletes itself on finished, a
        // stopped one is deleted directly because that signal will not come again.
        old->disconnect(this);
        if (old->state() != QProcess::NotRunning) {
            connect(old, &QProcess::finished, old, &QObject::deleteLater);
            old->kill();
        } else {
            old->deleteLater();
        }
    }
    SetIsOperationIsRunning(true);
    mRunning = true;
    mFailedToStart = false;
    mStartError.clear();
    mExitStatus = 0;
    mProcessId = 0;
    mHeld = false;
    mStreamSting.clear();
    // Fresh decoders drop half a character left over from the earlier run.
    mOutputDecoder = QStringDecoder(QStringDecoder::Utf8);
    mErrorDecoder = QStringDecoder(QStringDecoder::Utf8);
    mCumulativeSizeForSession = 0;
    // Raising the number also cancels an end report of the earlier run that is still waiting in
    // cleanup.
    const quint64 run = ++mRunNumber;

    mTask = std::make_unique<QProcess>();
    QProcess *task = mTask.get();
    task->setProcessChannelMode(QProcess::SeparateChannels);
    task->setProcessEnvironment(mEnvironment);
    task->setProgram(mArguments.first());
    task->setArguments(mArguments.mid(1));
    connect(task, &QProcess::readyReadStandardOutput, this, &KVRProcessLib::readOutput);
    connect(task, &QProcess::readyReadStandardError, this, &KVRProcessLib::readError);
    connect(task, &QProcess::finished, this, [this, run](int code, QProcess::ExitStatus status) {
        if (run != mRunNumber || !mRunning)
            return;
        mExitStatus = status == QProcess::NormalExit ? code : -1;
        taskStopped();
    });
    connect(task, &QProcess::errorOccurred, this, [this, run](QProcess::ProcessError error) {
        // Other errors are passed over: after a crash QProcess also emits finished, which a failed
        // start does not.
        if (run != mRunNumber || !mRunning || error != QProcess::FailedToStart)
            return;
        mFailedToStart = true;
        mStartError = mTask ? mTask->errorString() : QString();
        mExitStatus = 127;
        taskStopped();
    });
    task->start(QIODevice::ReadOnly);
    if (task->state() != QProcess::NotRunning)
        mProcessId = task->processId();
}

void KVRProcessLib::readOutput()
{
    if (!mTask)
        return;
    const QByteArray data = mTask->readAllStandardOutput();
    if (!data.isEmpty())
        outputText(mOutputDecoder.decode(data));
}

void KVRProcessLib::readError()
{
    if (!mTask)
        return;
    const QByteArray data = mTask->readAllStandardError();
    if (data.isEmpty())
        return;
    const QString text = mErrorDecoder.decode(data);
    if (!text.isEmpty())
        mController->getError(text, this);
}

void KVRProcessLib::outputText(const QString &text)
{
    if (text.isEmpty())
        return;
    mStreamSting += text;
    // Text up to the last line end goes out in one call, perhaps several lines: of "ab", line end,
    // "cd", the first line is passed on and "cd" is kept.
    const qsizetype last = mStreamSting.lastIndexOf(QLatin1Char('\n'));
    if (last < 0)
        return;
    const QString lines = mStreamSting.left(last + 1);
    mStreamSting.remove(0, last + 1);
    mController->updateProgress(lines, this);
}

void KVRProcessLib::taskStopped()
{
    // What the child wrote last, then a partial last line as a line of its own.
    readOutput();
    readError();
    const QString restOut = mOutputDecoder.decode(QByteArray());
    outputText(restOut);
    if (!mStreamSting.isEmpty()) {
        const QString line = mStreamSting + QLatin1Char('\n');
        mStreamSting.clear();
        mController->updateProgress(line, this);
    }
    cleanup();
}

void KVRProcessLib::cleanup()
{
    const quint64 run = mRunNumber;
    // From the event loop, right after the child's end has been handled.
    QTimer::singleShot(0, this, [this, run] {
        if (run != mRunNumber)
            return;
        // Both flags are cleared before the controller is told, so it can start the next run from
        // inside that call without having them reset afterwards.
        SetIsOperationIsRunning(false);
        mRunning = false;
        mController->processFinishedOfEngine(this);
    });
}

void KVRProcessLib::stopProcess()
{
    // The end is still reported through finished, with status -1 since a signal ended the child.
    if (mTask && mTask->state() != QProcess::NotRunning)
        mTask->kill();
}

void KVRProcessLib::stopProcessForRestore()
{
    if (mTask && mTask->state() != QProcess::NotRunning)
        mTask->terminate();
}

void KVRProcessLib::pause(bool hold)
{
    // A child still coming up (its start not yet seen by the event loop) is
    // held as well: it stops where it is, before or after its exec.
    if (!mTask || mTask->state() == QProcess::NotRunning || mProcessId <= 0 || hold == mHeld)
        return;
    // mHeld changes just when the signal was sent, so a failed call can be tried again.
    if (::kill(pid_t(mProcessId), hold ? SIGTSTP : SIGCONT) == 0)
        mHeld = hold;
}

bool KVRProcessLib::isRunning() const
{
    // Stays true after the child has ended until the timer from cleanup has run.
    return mRunning;
}

int KVRProcessLib::terminationStatus() const
{
    if (mTask && mTask->state() != QProcess::NotRunning)
        return 0;
    return mExitStatus;
}
