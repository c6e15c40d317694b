#include "engine/KavrinProcessLib.h"

#include "engine/KavrinProcessLibController.h"
#include "platform/KVMacRoman.h"
#include "platform/KVTiming.h"

#include <QTimer>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

KavrinProcessLib::KavrinProcessLib(KavrinProcessLibController *controller_, QObject *parent)
    : QObject(parent)
    , controller(controller_)
{
}

KavrinProcessLib::~KavrinProcessLib()
{
    // A run of a resident is killed through it, as a run started directly
    // is below; every resident then ends (one with a run once that run has).
    for (Resident *resident : std::as_const(mResidents)) {
        QProcess *process = resident->process;
        process->disconnect(this);
        if (resident == mRunResident && mRunNumber >= 0) {
            process->write("kill " + QByteArray::number(mRunNumber) + '\n');
            process->waitForBytesWritten(0);
        }
        process->closeWriteChannel();
        if (resident != mRunResident)
            process->kill();
    }
    // Dropped programs were killed; their ends are collected here.
    for (QProcess *dropped : findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
        if (dropped != task && dropped->state() != QProcess::NotRunning)
            dropped->waitForFinished(KVTiming::milliseconds("RunnerKillWait", 5.0));
    }
    qDeleteAll(std::exchange(mResidents, {}));
    if (mHeldRun) {
        mHeldRun->file.reset();
        QFile::remove(mHeldRun->path);
    }
    if (task) {
        task->disconnect(this);
        if (task->state() != QProcess::NotRunning) {
            task->kill();
            task->waitForFinished(KVTiming::milliseconds("RunnerKillWait", 5.0));
        }
    }
}

bool KavrinProcessLib::childRuns() const
{
    return (task && task->state() != QProcess::NotRunning) || (mRunResident && mRunNumber >= 0);
}

bool KavrinProcessLib::isRunning() const
{
    return childRuns() || mIsProcessingStage;
}

int KavrinProcessLib::terminationStatus() const
{
    if (!taskDidTerminate)
        return 0;
    return mExitStatus;
}

void KavrinProcessLib::waitUntilExit()
{
    for (;;) {
        if (task && task->state() != QProcess::NotRunning) {
            task->waitForFinished(-1);
            return;
        }
        if (!mRunResident || mRunNumber < 0)
            return;
        // The run's end comes as a line of its resident (or as the
        // resident's own end).
        Resident *resident = mRunResident;
        QProcess *process = resident->process;
        if (!process->waitForReadyRead(-1) && mRunResident == resident && process->state() == QProcess::NotRunning)
            residentEnded(resident);
    }
}

void KavrinProcessLib::beginRun()
{
    ++mRunsBegun;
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
    if (childRuns())
        return;
    if (!mDataReadTimer) {
        mDataReadTimer = new QTimer(this);
        connect(mDataReadTimer, &QTimer::timeout, this, &KavrinProcessLib::readData);
    }
    mDataReadTimer->start(KVTiming::milliseconds("RunnerPoll", 1.0));

    beginRun();
    mRunFailure.clear();
    mCumulativeSizeForSession = 0;
    streamSting.clear();

    if (task)
        task->deleteLater();
    task = nullptr;
    mRunResident = nullptr;
    mRunNumber = -1;
    if (mArguments.isEmpty()) {
        dropStandby();
        failStart(QStringLiteral("Unable to start the storage utility: no program given"));
        return;
    }
    Resident *resident = mResident;
    const bool fits = resident && resident->program == mArguments.first()
                      && (!mEnvironment && resident->ownEnvironment
                              ? resident->ownEnvironmentEntries == ownEnvironmentEntries()
                              : resident->environment == effectiveEnvironment());
    // What the resident said (its "ready", or its end) and the event loop
    // has not handed on yet is read now (no wait).
    if (fits)
        resident->process->waitForReadyRead(0);
    // A program not yet seen serving is taken only once it says so: one
    // that cannot might never say it.
    if (fits && mResident == resident && (resident->ready || mServes.value(resident->program, false))) {
        handToResident();
    } else {
        dropStandby();
        startFresh();
    }
    startResident();
}

QByteArray KavrinProcessLib::ownEnvironmentEntries()
{
    QByteArray entries;
    for (char **entry = environ; entry && *entry; ++entry)
        entries.append(*entry, qsizetype(std::strlen(*entry)) + 1);
    return entries;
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
        mExitStatus = how == QProcess::NormalExit ? code : 255;
        taskEnded();
    });
    connect(child, &QProcess::errorOccurred, this, [this, child](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || child != task)
            return;
        // Said without the system's wording, whose phrases ("No such file or
        // directory") would read as a per-file notice rather than a failure.
        mRunFailure = QStringLiteral("Unable to start the storage utility %1: it is missing or cannot be run")
                            .arg(mArguments.value(0));
        mExitStatus = 0;
        taskEnded();
    });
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

void KavrinProcessLib::setStandby(bool on)
{
    mStandbyOn = on;
    if (!on)
        dropStandby();
}

void KavrinProcessLib::startResident()
{
    if (!mStandbyOn || mResident || mArguments.isEmpty() || !mServes.value(mArguments.first(), true))
        return;
    auto *resident = new Resident;
    resident->program = mArguments.first();
    resident->environment = effectiveEnvironment();
    resident->ownEnvironment = !mEnvironment;
    if (resident->ownEnvironment)
        resident->ownEnvironmentEntries = ownEnvironmentEntries();
    resident->process = new QProcess(this);
    mResidents << resident;
    mResident = resident;
    QProcess *process = resident->process;
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setProcessEnvironment(resident->environment);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, resident] { readResident(resident); });
    connect(process, &QProcess::finished, this, [this, resident] { residentEnded(resident); });
    connect(process, &QProcess::errorOccurred, this, [this, resident](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            residentEnded(resident);
    });
    process->start(resident->program, {QStringLiteral("--resident")});
}

void KavrinProcessLib::handToResident()
{
    mRunResident = mResident;
    mRunNumber = mRunResident->nextRun++;
    QByteArray request = "run " + QByteArray::number(mArguments.size() - 1) + '\n';
    for (const QString &argument : mArguments.mid(1))
        request += QFile::encodeName(argument) + '\0';
    // Written now, not from the event loop: the owner may have more to do
    // before it returns there. A pipe takes them at once (no wait).
    mRunResident->process->write(request);
    mRunResident->process->waitForBytesWritten(0);
}

void KavrinProcessLib::readResident(Resident *resident)
{
    resident->replies += resident->process->readAllStandardOutput();
    qsizetype from = 0;
    for (qsizetype end = resident->replies.indexOf('\n'); end >= 0; end = resident->replies.indexOf('\n', from)) {
        const QList<QByteArray> words = resident->replies.mid(from, end - from).split(' ');
        from = end + 1;
        if (words.value(0) == "ready") {
            resident->ready = true;
            mServes.insert(resident->program, true);
            continue;
        }
        const bool ended = words.value(0) == "ended" && words.size() == 4;
        const bool failed = words.value(0) == "failed";
        if ((!ended && !failed) || resident != mRunResident || words.value(1).toLongLong() != mRunNumber)
            continue;
        if (ended) {
            mExitStatus = words.value(2) == "exit" ? words.value(3).toInt() : 255;
        } else {
            mRunFailure = QStringLiteral("Unable to start the storage utility %1: no new process could be made")
                                .arg(mArguments.value(0));
            mExitStatus = 0;
        }
        mRunResident = nullptr;
        mRunNumber = -1;
        // A dropped resident ends now that its run has.
        if (resident->released)
            endResident(resident->process);
        taskEnded();
    }
    resident->replies.remove(0, from);
}

void KavrinProcessLib::residentEnded(Resident *resident)
{
    QProcess *process = resident->process;
    // What it said before its end counts (its run's end among it).
    readResident(resident);
    process->disconnect(this);
    mResidents.removeAll(resident);
    const bool ready = resident->ready;
    if (resident == mResident) {
        // Ended, or not started, before it served: not a program to start
        // as resident, unless it served before (then it was ended from
        // outside, and a later run starts it anew).
        if (!ready)
            refuseResident(resident->program);
        mResident = nullptr;
    }
    const bool runLost = resident == mRunResident && mRunNumber >= 0;
    delete resident;
    process->deleteLater();
    if (!runLost)
        return;
    mRunResident = nullptr;
    mRunNumber = -1;
    if (!ready && !mStopRequested) {
        // It ended before it could take the run: the run starts the usual
        // way.
        startFresh();
        return;
    }
    if (!mStopRequested) {
        mRunFailure = QStringLiteral("kvodx error: the storage utility's run was lost: the resident program that "
                                       "started it (%1 --resident) ended before the run did")
                            .arg(mArguments.value(0));
    }
    mExitStatus = mStopRequested ? 0 : 255;
    taskEnded();
}

void KavrinProcessLib::refuseResident(const QString &program)
{
    if (!mServes.contains(program))
        mServes.insert(program, false);
}

void KavrinProcessLib::release(Resident *resident)
{
    if (resident == mResident)
        mResident = nullptr;
    if (resident->released)
        return;
    resident->released = true;
    // With a run of it going on, it ends with that run's end (a stop still
    // goes through it until then).
    if (resident != mRunResident)
        endResident(resident->process);
}

void KavrinProcessLib::endResident(QProcess *resident)
{
    // An end of input ends it; a kill makes sure.
    resident->closeWriteChannel();
    resident->kill();
}

void KavrinProcessLib::dropStandby()
{
    if (mResident)
        release(mResident);
}

void KavrinProcessLib::failStart(const QString &reason)
{
    beginRun();
    mRunFailure = reason;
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
    if (task && task->state() != QProcess::NotRunning) {
        task->kill();
    } else if (mRunResident && mRunNumber >= 0) {
        // The resident kills it only while it has not collected its end, so
        // no other process can be hit.
        mRunResident->process->write("kill " + QByteArray::number(mRunNumber) + '\n');
        mRunResident->process->waitForBytesWritten(0);
    }
}

QByteArray KavrinProcessLib::readNew(std::unique_ptr<QFile> &handle, const QString &path)
{
    if (!handle) {
        // A file that is not there, or holds nothing yet, is opened once it
        // holds something.
        struct stat st;
        if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 || st.st_size == 0)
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

QString KavrinProcessLib::readOutputFile(std::unique_ptr<QFile> &handle, const QString &path, QByteArray &unicodeFailedData)
{
    const QByteArray bytes = readNew(handle, path);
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

QString KavrinProcessLib::completeLines(QString &streamSting, const QString &text)
{
    if (text.isEmpty())
        return {};
    // Whole lines with nothing held from before: the text as it is.
    if (streamSting.isEmpty() && text.endsWith(u'\n'))
        return text;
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
    readErrorFile();
    // The lines of a run that ended before this one come first.
    if (mHoldOutput)
        readHeldRun();
    const QString lines = completeLines(streamSting, readOutputFile(mFileHandle, mOutDataFilePath, unicodeFailedData));
    if (lines.isEmpty())
        return;
    if (mHoldOutput)
        mHeldOutput << lines;
    else
        controller->updateProgress(lines, this);
}

void KavrinProcessLib::readHeldRun()
{
    if (!mHeldRun)
        return;
    HeldRun &run = *mHeldRun;
    // As the last reads of a run: to the file's end, and bytes still not
    // UTF-8 then once more.
    for (int read = 0; read < 2 && (read == 0 || !run.unicodeFailedData.isEmpty()); ++read) {
        const QString lines = completeLines(run.streamSting, readOutputFile(run.file, run.path, run.unicodeFailedData));
        if (!lines.isEmpty())
            mHeldOutput << lines;
    }
    run.file.reset();
    QFile::remove(run.path);
    mHeldRun.reset();
}

void KavrinProcessLib::handOnHeldOutput()
{
    if (!mHoldOutput)
        return;
    readHeldRun();
    mHoldOutput = false;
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
    // The child has ended, so what its error file holds now is all of it.
    readErrorFile();
    mHoldOutput = shouldCallFinish && mRunFailure.isEmpty() && !mStopRequested && mExitStatus == 0 && !mErrorTextSeen
                  && controller->nextRunCanStartAtOnce(this);
    mHeldOutput.clear();
    if (mHoldOutput) {
        // The rest of the output file is read when the lines are handed on,
        // after the owner has started the next run.
        mHeldRun.emplace(HeldRun{std::move(mFileHandle), mOutDataFilePath, std::exchange(streamSting, {}),
                                 std::exchange(unicodeFailedData, {})});
    } else {
        readData();
        if (!unicodeFailedData.isEmpty())
            readData();
    }

    if (!mRunFailure.isEmpty()) {
        mErrorTextSeen = true;
        controller->getError(mRunFailure + u'\n', this);
    } else if (!mStopRequested && mExitStatus != 0 && !mErrorTextSeen) {
        // A child that fails without a word (it crashed, or was killed from
        // outside) must not pass for a run that went well.
        controller->getError(
            QStringLiteral("kvodx error: the storage utility ended with status %1 without a message\n").arg(mExitStatus), this);
    }

    mFileHandle.reset();
    mFileErrorHandle.reset();
    const bool finishAtOnce = mHoldOutput;
    if (shouldCallFinish && !finishAtOnce) {
        const quint64 run = mRunsBegun;
        QTimer::singleShot(0, this, [this, run] {
            if (run == mRunsBegun)
                controller->processFinishedOfEngine(this);
        });
    }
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
    if (!mOutDataFilePath.isEmpty() && !mHeldRun)
        QFile::remove(mOutDataFilePath);
    if (!finishAtOnce) {
        if (!mErrorDataFilePath.isEmpty())
            QFile::remove(mErrorDataFilePath);
        return;
    }
    // The owner starts the next run first; the ended run's (empty) error
    // file goes after, under the name it had.
    const QString endedErrorFile = mErrorDataFilePath;
    controller->processFinishedOfEngine(this);
    if (!endedErrorFile.isEmpty())
        QFile::remove(endedErrorFile);
}
