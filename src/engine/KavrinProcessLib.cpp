#include "engine/KavrinProcessLib.h"

#include "engine/KavrinProcessLibController.h"
#include "platform/KVMacRoman.h"
#include "platform/KVTiming.h"

#include <QTimer>

#include <utility>

KavrinProcessLib::KavrinProcessLib(KavrinProcessLibController *controller_, QObject *parent)
    : QObject(parent)
    , controller(controller_)
{
}

KavrinProcessLib::~KavrinProcessLib()
{
    dropStandby();
    // Dropped programs were killed; their ends are collected here.
    for (QProcess *dropped : findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
        if (dropped != task && dropped->state() != QProcess::NotRunning)
            dropped->waitForFinished(KVTiming::milliseconds("RunnerKillWait", 5.0));
    }
    if (task) {
        task->disconnect(this);
        if (task->state() != QProcess::NotRunning) {
            task->kill();
            task->waitForFinished(KVTiming::milliseconds("RunnerKillWait", 5.0));
        }
    }
}

bool KavrinProcessLib::isRunning() const
{
    return (task && task->state() != QProcess::NotRunning) || mIsProcessingStage;
}

int KavrinProcessLib::terminationStatus() const
{
    if (!task || !taskDidTerminate)
        return 0;
    return mExitStatus;
}

void KavrinProcessLib::waitUntilExit()
{
    if (task && task->state() != QProcess::NotRunning)
        task->waitForFinished(-1);
}

void KavrinProcessLib::beginRun()
{
    mIsProcessingStage = true;
    shouldCallFinish = true;
    taskDidTerminate = false;
    mStopRequested = false;
    mErrorTextSeen = false;
    mExitStatus = 0;
    mLastRunStatus = 0;
    // The stage is this run's now, whatever an earlier run still hands on.
    mEndAfterHandOn = false;
}

void KavrinProcessLib::startProcess()
{
    if (task && task->state() != QProcess::NotRunning)
        return;
    if (!mDataReadTimer) {
        mDataReadTimer = new QTimer(this);
        connect(mDataReadTimer, &QTimer::timeout, this, &KavrinProcessLib::readData);
    }
    mDataReadTimer->start(KVTiming::milliseconds("RunnerPoll", 1.0));

    beginRun();
    mStartFailure.clear();
    mCumulativeSizeForSession = 0;
    streamSting.clear();

    if (task)
        task->deleteLater();
    task = nullptr;
    mTaskHeld = false;
    if (mArguments.isEmpty()) {
        dropStandby();
        failStart(QStringLiteral("Unable to start the storage utility: no program given"));
        return;
    }
    const bool standbyFits =
        mStandby && mStandbyProgram == mArguments.first() && mStandbyEnvironment == effectiveEnvironment();
    // A "ready" (or an end) the event loop has not handed on yet is read now
    // (no wait).
    if (standbyFits && !mStandbyReady)
        mStandby->waitForReadyRead(0);
    // A program not yet seen waiting ahead is taken only once it says so:
    // one that cannot might never say it.
    if (standbyFits && mStandby && (mStandbyReady || mWaitsAhead.value(mStandbyProgram, false))) {
        // The program is loaded already: it gets its arguments once it is
        // ready for them.
        task = std::exchange(mStandby, nullptr);
        task->disconnect(this);
        mTaskHeld = true;
        connectTask();
        if (std::exchange(mStandbyReady, false))
            releaseTask();
    } else {
        dropStandby();
        startFresh();
    }
    startStandby();
}

QProcessEnvironment KavrinProcessLib::effectiveEnvironment() const
{
    return mEnvironment ? *mEnvironment : QProcessEnvironment::systemEnvironment();
}

void KavrinProcessLib::connectTask()
{
    QProcess *child = task;
    connect(child, &QProcess::finished, this, [this, child](int code, QProcess::ExitStatus how) {
        if (child != task)
            return;
        if (mTaskHeld && !mStopRequested) {
            // It ended before its run began: the program cannot be started
            // ahead; the run starts it the usual way.
            refuseStandby(mArguments.value(0));
            mTaskHeld = false;
            task = nullptr;
            child->deleteLater();
            startFresh();
            return;
        }
        mExitStatus = how == QProcess::NormalExit ? code : 255;
        taskEnded();
    });
    connect(child, &QProcess::errorOccurred, this, [this, child](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || child != task)
            return;
        // Said without the system's wording, whose phrases ("No such file or
        // directory") would read as a per-file notice rather than a failure.
        mStartFailure = QStringLiteral("Unable to start the storage utility %1: it is missing or cannot be run")
                            .arg(mArguments.value(0));
        mExitStatus = 0;
        taskEnded();
    });
    if (mTaskHeld) {
        connect(child, &QProcess::readyReadStandardOutput, this, [this, child] {
            if (child == task && mTaskHeld && saidReady(child, mArguments.value(0)))
                releaseTask();
        });
    }
}

void KavrinProcessLib::startFresh()
{
    task = new QProcess(this);
    task->setStandardInputFile(QProcess::nullDevice());
    task->setStandardOutputFile(QProcess::nullDevice());
    task->setStandardErrorFile(QProcess::nullDevice());
    if (mEnvironment)
        task->setProcessEnvironment(*mEnvironment);
    connectTask();
    task->start(mArguments.first(), mArguments.mid(1));
}

void KavrinProcessLib::releaseTask()
{
    mTaskHeld = false;
    QByteArray arguments;
    for (const QString &argument : mArguments.mid(1))
        arguments += QFile::encodeName(argument) + '\0';
    // Written now, not from the event loop: the owner may have more to do
    // before it returns there. A pipe takes them at once (no wait).
    task->write(arguments);
    task->waitForBytesWritten(0);
    task->closeWriteChannel();
}

void KavrinProcessLib::setStandby(bool on)
{
    mStandbyOn = on;
    if (!on)
        dropStandby();
}

void KavrinProcessLib::startStandby()
{
    if (!mStandbyOn || mStandby || mArguments.isEmpty() || !mWaitsAhead.value(mArguments.first(), true))
        return;
    mStandbyProgram = mArguments.first();
    mStandbyEnvironment = effectiveEnvironment();
    mStandbyReady = false;
    QProcess *standby = new QProcess(this);
    mStandby = standby;
    standby->setStandardErrorFile(QProcess::nullDevice());
    standby->setProcessEnvironment(mStandbyEnvironment);
    connect(standby, &QProcess::readyReadStandardOutput, this, [this, standby] {
        if (standby == mStandby && saidReady(standby, mStandbyProgram))
            mStandbyReady = true;
    });
    // Ended, or not started, before a run took it: not a program to start
    // ahead, unless it waited before (then it was ended from outside).
    auto ended = [this, standby] {
        if (standby == mStandby) {
            refuseStandby(mStandbyProgram);
            mStandby = nullptr;
        }
        standby->deleteLater();
    };
    connect(standby, &QProcess::finished, this, ended);
    connect(standby, &QProcess::errorOccurred, this, [ended](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            ended();
    });
    standby->start(mStandbyProgram, {QStringLiteral("--standby")});
}

bool KavrinProcessLib::saidReady(QProcess *child, const QString &program)
{
    if (!child->readAllStandardOutput().contains("ready\n"))
        return false;
    mWaitsAhead.insert(program, true);
    return true;
}

void KavrinProcessLib::refuseStandby(const QString &program)
{
    if (!mWaitsAhead.contains(program))
        mWaitsAhead.insert(program, false);
}

void KavrinProcessLib::dropStandby()
{
    QProcess *standby = std::exchange(mStandby, nullptr);
    if (!standby)
        return;
    standby->disconnect(this);
    // An end of input without arguments ends it; a kill makes sure.
    standby->closeWriteChannel();
    standby->kill();
    connect(standby, &QProcess::finished, standby, &QObject::deleteLater);
    if (standby->state() == QProcess::NotRunning)
        standby->deleteLater();
}

void KavrinProcessLib::failStart(const QString &reason)
{
    beginRun();
    mStartFailure = reason;
    // Handled from the event loop, as the end of a real child would be.
    QTimer::singleShot(0, this, [this] { taskEnded(); });
}

void KavrinProcessLib::taskEnded()
{
    if (taskDidTerminate)
        return;
    taskDidTerminate = true;
    mLastRunStatus = mStopRequested ? 0 : mExitStatus;
    if (mDataReadTimer)
        mDataReadTimer->stop();
    // The child has ended, so its files are complete: they are read to
    // their end at once, from the event loop (the child's end is still being
    // handled here).
    QTimer::singleShot(0, this, &KavrinProcessLib::cleanup);
}

void KavrinProcessLib::stopProcess()
{
    mStopRequested = true;
    if (task && task->state() != QProcess::NotRunning)
        task->kill();
}

QByteArray KavrinProcessLib::readNew(std::unique_ptr<QFile> &handle, const QString &path)
{
    if (!handle) {
        if (path.isEmpty() || !QFile::exists(path))
            return {};
        handle = std::make_unique<QFile>(path);
        if (!handle->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            handle.reset();
            return {};
        }
    }
    const qint64 size = handle->size();
    if (size < handle->pos()) {
        // The file shrank: go on from its new end.
        handle->seek(size);
        return {};
    }
    return handle->readAll();
}

void KavrinProcessLib::readErrorFile()
{
    const QByteArray bytes = readNew(mFileErrorHandle, mErrorDataFilePath);
    if (bytes.isEmpty())
        return;
    QString text;
    if (!KVMacRoman::decodeUtf8(bytes, &text) || text.isEmpty())
        return;
    mErrorTextSeen = true;
    controller->getError(text, this);
}

QString KavrinProcessLib::readOutputFile()
{
    const QByteArray bytes = readNew(mFileHandle, mOutDataFilePath);
    QString text;
    if (!unicodeFailedData.isEmpty() && !bytes.isEmpty()) {
        unicodeFailedData.append(bytes);
        if (KVMacRoman::decodeUtf8(unicodeFailedData, &text)) {
            unicodeFailedData.clear();
            return text;
        }
    }
    if (!unicodeFailedData.isEmpty()) {
        // Still not UTF-8 a poll later: read as Mac OS Roman.
        text = KVMacRoman::decode(unicodeFailedData);
        unicodeFailedData.clear();
        return text;
    }
    if (bytes.isEmpty())
        return {};
    if (KVMacRoman::decodeUtf8(bytes, &text))
        return text;
    unicodeFailedData = bytes;
    return {};
}

QString KavrinProcessLib::readCompleteLines()
{
    readErrorFile();
    const QString text = readOutputFile();
    if (text.isEmpty())
        return {};
    streamSting.append(text);
    const qsizetype lastBreak = streamSting.lastIndexOf(u'\n');
    if (lastBreak < 0)
        return {};
    QString lines = streamSting.left(lastBreak + 1);
    streamSting = streamSting.mid(lastBreak + 1);
    return lines;
}

void KavrinProcessLib::readData()
{
    const QString lines = readCompleteLines();
    if (lines.isEmpty())
        return;
    if (mHoldOutput)
        mHeldOutput << lines;
    else
        controller->updateProgress(lines, this);
}

void KavrinProcessLib::handOnHeldOutput()
{
    if (!std::exchange(mHoldOutput, false))
        return;
    const QStringList held = std::exchange(mHeldOutput, {});
    for (const QString &lines : held)
        controller->updateProgress(lines, this);
    if (std::exchange(mEndAfterHandOn, false))
        mIsProcessingStage = false;
}

void KavrinProcessLib::cleanup()
{
    // Nothing of an earlier run stays kept behind this one's lines.
    handOnHeldOutput();
    // The error file first: a run that ended cleanly, and whose owner starts
    // the next run at once, keeps its last lines for the finish step.
    readErrorFile();
    mHoldOutput = shouldCallFinish && mStartFailure.isEmpty() && !mStopRequested && mExitStatus == 0 && !mErrorTextSeen
                  && controller->nextRunCanStartAtOnce(this);
    mHeldOutput.clear();
    readData();
    if (!unicodeFailedData.isEmpty())
        readData();
    if (mHoldOutput && mErrorTextSeen) {
        // Error text after all: the lines go on now, as for any other run.
        handOnHeldOutput();
    }

    if (!mStartFailure.isEmpty()) {
        mErrorTextSeen = true;
        controller->getError(mStartFailure + u'\n', this);
    } else if (!mStopRequested && mExitStatus != 0 && !mErrorTextSeen) {
        // A child that fails without a word (it crashed, or was killed from
        // outside) must not pass for a run that went well.
        controller->getError(
            QStringLiteral("kvodx error: the storage utility ended with status %1 without a message\n").arg(mExitStatus), this);
    }

    mFileHandle.reset();
    mFileErrorHandle.reset();
    const bool finishAtOnce = mHoldOutput;
    if (shouldCallFinish && !finishAtOnce)
        QTimer::singleShot(0, this, [this] { controller->processFinishedOfEngine(this); });
    // With lines kept, the run counts as in progress until they are handed on.
    mIsProcessingStage = finishAtOnce;
    mEndAfterHandOn = finishAtOnce;
    mArguments.clear();
    if (task) {
        task->deleteLater();
        task = nullptr;
    }
    taskDidTerminate = false;
    unicodeFailedData.clear();
    if (!mOutDataFilePath.isEmpty())
        QFile::remove(mOutDataFilePath);
    if (!mErrorDataFilePath.isEmpty())
        QFile::remove(mErrorDataFilePath);
    if (finishAtOnce)
        controller->processFinishedOfEngine(this);
}
