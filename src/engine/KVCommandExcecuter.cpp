/*
 * Starts a child process in one of five ways, gathers what it writes as text and reports to a
 * delegate. Each run sets up its QProcess through prepare() and publishes the child's id and a
 * running flag in two atomics, which the signal methods read from other threads. The collected
 * texts sit behind mTextLock, because the output-file run fills them on its own thread. Program,
 * arguments, environment and delegate are plain members, so set them before a run and leave them
 * alone while it lasts. Only the asynchronous run needs an event loop; the others wait for the
 * child.
 */
#include "engine/KVCommandExcecuter.h"

#include "engine/KVCommandDelegate.h"
#include "platform/KVMacRoman.h"
#include "platform/KVWholeFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace {

// Length of an unfinished UTF-8 sequence at the end of bytes (0 when the
// bytes end on a character boundary or the tail is not a sequence start).
int unfinishedTail(const QByteArray &bytes)
{
    const qsizetype n = bytes.size();
    // Three steps back are enough: a sequence has at most four bytes, so an unfinished one has at
    // most three.
    for (int back = 1; back <= 3 && back <= n; ++back) {
        const unsigned char c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte: look further back
        int length = 0;
        if ((c & 0xE0) == 0xC0)
            length = 2;
        else if ((c & 0xF0) == 0xE0)
            length = 3;
        else if ((c & 0xF8) == 0xF0)
            length = 4;
        // "caf" plus C3 finds a two-byte start one step back and returns 1; with C3 A9 the start
        // is two back and complete, so 0. An ASCII byte leaves length at 0.
        return length > back ? back : 0;
    }
    // Reached for empty input and when the last three bytes are all continuation bytes, as after a
    // complete four-byte character.
    return 0;
}

// Drops decodeUtf8()'s success flag and returns whatever it left in text, without the Mac OS Roman
// fallback of StreamDecoder.
QString strictUtf8(const QByteArray &bytes)
{
    QString text;
    KVMacRoman::decodeUtf8(bytes, &text);
    return text;
}

// The first argument that begins with prefix, without the prefix.
QString argumentValue(const QStringList &arguments, const QString &prefix)
{
    for (const QString &a : arguments)
        if (a.startsWith(prefix))
            return a.mid(prefix.size());
    // An option that is absent and one with nothing after its "=" both come back empty, and
    // launchtask() treats them alike.
    return QString();
}

} // namespace

// Tries all bytes as UTF-8, then all but an unfinished tail, then Mac OS Roman. "caf" plus C3
// returns "caf" and holds C3; the next read starting with A9 completes it to one character.
QString KVCommandExcecuter::StreamDecoder::decode(const QByteArray &bytes, bool atEnd)
{
    QByteArray all = pending + bytes;
    pending.clear();
    QString text;
    if (KVMacRoman::decodeUtf8(all, &text))
        return text;
    // At the end no more bytes can complete a tail, so nothing is held back and the fallback takes
    // it.
    if (!atEnd) {
        const int tail = unfinishedTail(all);
        if (tail > 0 && KVMacRoman::decodeUtf8(all.left(all.size() - tail), &text)) {
            pending = all.right(tail);
            return text;
        }
    }
    // The fallback covers the whole chunk, not just the bytes that failed, and leaves pending
    // empty.
    return KVMacRoman::decode(all);
}

KVCommandExcecuter::KVCommandExcecuter(QObject *parent)
    : QObject(parent)
{
}

KVCommandExcecuter::~KVCommandExcecuter()
{
    if (task) {
        // Disconnecting comes first: waitForFinished() can emit finished(), which must not reach a
        // runner that is being destroyed.
        task->disconnect(this);
        if (task->state() != QProcess::NotRunning) {
            task->kill();
            task->waitForFinished(5000);
        }
    }
    // Destroying a joinable std::thread terminates the program. Killing the child ends the endless
    // wait in launchtask(), which may still call the delegate before it returns, so the delegate
    // must outlive this join.
    if (mOutputFileThread.joinable()) {
        stopProcess();
        mOutputFileThread.join();
    }
}

void KVCommandExcecuter::setListingPath(const QString &folder)
{
    if (!folder.isEmpty())
        listingFolderPath = folder;
}

QString KVCommandExcecuter::outStr() const
{
    std::lock_guard<std::mutex> lock(mTextLock);
    return outText;
}

QString KVCommandExcecuter::errorStr() const
{
    std::lock_guard<std::mutex> lock(mTextLock);
    return errorText;
}

void KVCommandExcecuter::appendOut(const QString &text)
{
    std::lock_guard<std::mutex> lock(mTextLock);
    outText += text;
}

void KVCommandExcecuter::appendError(const QString &text)
{
    std::lock_guard<std::mutex> lock(mTextLock);
    errorText += text;
}

void KVCommandExcecuter::stopProcessForRestore()
{
    const qint64 pid = processId.load();
    // The id outlives the child, so the flag decides whether there is one to signal. The test for
    // a positive id matters because kill() with 0 signals the caller's whole process group.
    if (mChildRunning.load() && pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
}

void KVCommandExcecuter::stopProcess()
{
    // SIGKILL also ends a child suspended by pause(); a SIGTERM would stay pending until the child
    // is continued.
    const qint64 pid = processId.load();
    if (mChildRunning.load() && pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void KVCommandExcecuter::pause(bool flag)
{
    const qint64 pid = processId.load();
    // A suspended child still counts as running, so isRunning() stays true during a pause.
    if (mChildRunning.load() && pid > 0)
        ::kill(static_cast<pid_t>(pid), flag ? SIGSTOP : SIGCONT);
}

void KVCommandExcecuter::prepare(QProcess &child) const
{
    child.setProgram(commandPath);
    child.setArguments(commandArgumentsList);
    if (mEnvironment)
        child.setProcessEnvironment(*mEnvironment);
}

QString KVCommandExcecuter::startFailureText(const QString &reason) const
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the path is left as
    // it is.
    return QStringLiteral("kvodx error: cannot start %1: %2").arg(commandPath, reason);
}

void KVCommandExcecuter::resetRun(int kind, const QString &folder)
{
    mExecuterType = kind;
    setListingPath(folder);
    mOutputCount = 0;
    // Fresh decoders drop bytes held from an earlier run, which would otherwise be put before this
    // run's first chunk.
    mOutDecoder = StreamDecoder();
    mErrorDecoder = StreamDecoder();
    std::lock_guard<std::mutex> lock(mTextLock);
    outText.clear();
    errorText.clear();
}

void KVCommandExcecuter::countChunk()
{
    ++mOutputCount;
}

// --- Asynchronous run ------------------------------------------------------

void KVCommandExcecuter::performAsynchronousExecutionFor(int kind, const QString &folder)
{
    if (task) {
        // A new start replaces the previous child.
        task->disconnect(this);
        // The old process is already disconnected, so its end cannot be reported as the end of the
        // new run.
        if (task->state() != QProcess::NotRunning) {
            task->kill();
            task->waitForFinished(5000);
        }
        // Deferred deletion allows a new start from within a signal of the old process.
        task->deleteLater();
        task = nullptr;
    }
    resetRun(kind, folder);
    // Allows one odxTaskFinished() for this run; finishAsync() sets it again.
    mFinishPosted = false;

    task = new QProcess(this);
    prepare(*task);
    connect(task, &QProcess::readyReadStandardOutput, this, &KVCommandExcecuter::onStandardOutput);
    connect(task, &QProcess::readyReadStandardError, this, &KVCommandExcecuter::onStandardError);
    connect(task, &QProcess::finished, this, &KVCommandExcecuter::onChildFinished);
    connect(task, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // QProcess emits no finished() after a failed start, so this is that run's only end
        // signal. Other errors, such as a crash, are followed by finished() and handled there.
        if (error == QProcess::FailedToStart)
            onChildStartFailed();
    });
    // Set before start(), because a failure may be signalled from inside it; setting the flag
    // afterwards would undo the clearing in onChildStartFailed().
    mChildRunning = true;
    task->start();
    if (task && task->state() != QProcess::NotRunning)
        processId = task->processId();
}

void KVCommandExcecuter::onStandardOutput()
{
    const QString text = mOutDecoder.decode(task->readAllStandardOutput(), false);
    // The text is also empty when the chunk held only the beginning of a split character, now kept
    // in the decoder.
    if (text.isEmpty())
        return;
    appendOut(text);
    if (mExecuterType == 1 || mExecuterType == 2) {
        // The length is read in a scope of its own: wrireOutStrIntoFile() takes mTextLock itself,
        // and a std::mutex cannot be locked twice by one thread.
        qsizetype held = 0;
        {
            std::lock_guard<std::mutex> lock(mTextLock);
            held = outText.size();
        }
        // Strictly more than the threshold: 51199 characters stay, 51200 are spilled.
        if (held > kSpillThreshold)
            wrireOutStrIntoFile();
    }
    countChunk();
}

void KVCommandExcecuter::onStandardError()
{
    const QString text = mErrorDecoder.decode(task->readAllStandardError(), false);
    if (text.isEmpty())
        return;
    appendError(text);
    countChunk();
}

void KVCommandExcecuter::onChildFinished()
{
    // What is left in both pipes belongs to the run.
    appendOut(mOutDecoder.decode(task->readAllStandardOutput(), true));
    // Passing true flushes bytes a decoder still holds, even when the pipe has nothing new. This
    // last text is not spilled, so the delegate finds the final lines in outStr().
    appendError(mErrorDecoder.decode(task->readAllStandardError(), true));
    // Cleared before the finish is posted, so isRunning() is already false inside
    // odxTaskFinished().
    mChildRunning = false;
    finishAsync();
}

void KVCommandExcecuter::onChildStartFailed()
{
    const QString reason = task ? task->errorString() : QString();
    mChildRunning = false;
    appendError(startFailureText(reason));
    finishAsync();
}

void KVCommandExcecuter::finishAsync()
{
    if (mFinishPosted)
        return;
    mFinishPosted = true;
    // Delivered from the event loop, so that the owner may drop the runner
    // (and with it the child's process object) inside the callback.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The delegate is looked up when the event runs, so one cleared in the meantime gets
            // no call. Qt drops the event if the runner is destroyed first.
            if (kvCmdDelegate)
                kvCmdDelegate->odxTaskFinished(this);
        },
        Qt::QueuedConnection);
}

void KVCommandExcecuter::wrireOutStrIntoFile()
{
    if (listingFolderPath.isEmpty())
        return; // nowhere to put them: the lines stay in outStr
    QStringList pieces;
    {
        std::lock_guard<std::mutex> lock(mTextLock);
        // "a\nb\nc" gives a, b and c; c may still be growing and stays in memory, while a and b go
        // to the file. Splitting and replacing outText under one lock keeps text appended
        // meanwhile from being lost.
        pieces = outText.split(QLatin1Char('\n'));
        QString last = pieces.takeLast();
        // A tail ending in "/>" is taken as a complete line. The added break keeps the next chunk
        // from being glued to it; if the child's own break follows, an empty line results.
        if (last.endsWith(QLatin1String("/>")))
            last += QLatin1Char('\n');
        outText = last;
    }
    QDir().mkpath(listingFolderPath);
    // Fixed-width fields make the file names sort by time of writing, and the suffixes -01, -02
    // keep that order within a millisecond.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss-zzz"));
    QString path = QDir(listingFolderPath).filePath(stamp);
    // Two spills within one millisecond get numbered names after the first.
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = QDir(listingFolderPath).filePath(stamp + QStringLiteral("-%1").arg(n, 2, 10, QLatin1Char('0')));
    KVWholeFile::writeText(path, pieces.join(QLatin1Char('\n')));
    // Called with the file written and mTextLock released, so the delegate may read the file and
    // call outStr().
    if (kvCmdDelegate)
        kvCmdDelegate->readOutPut(this);
}

// --- Output-file run ---------------------------------------------------------

void KVCommandExcecuter::performSynchronousExecutionFor(int kind, const QString &folder)
{
    if (mChildRunning.load())
        return;
    // The earlier child has ended, but its thread may still be reading files or calling the
    // delegate. Assigning over a joinable thread would terminate the program. Never start a run
    // from the odxTaskFinished() of this kind: the thread would have to join itself.
    if (mOutputFileThread.joinable())
        mOutputFileThread.join();
    resetRun(kind, folder);
    // Set here and not in the thread, so that a second call made at once is turned away.
    mChildRunning = true;
    mOutputFileThread = std::thread([this] { launchtask(); });
}

void KVCommandExcecuter::launchtask()
{
    // Created on this thread because a QProcess must be used in the thread it lives in.
    QProcess child;
    prepare(child);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start();
    // No time limit. A failed start leaves by this branch, without reading or removing the output
    // files.
    if (!child.waitForStarted(-1)) {
        mChildRunning = false;
        appendError(startFailureText(child.errorString()));
        if (kvCmdDelegate)
            kvCmdDelegate->odxTaskFinished(this);
        return;
    }
    processId = child.processId();
    child.waitForFinished(-1);
    // The flag falls before the files are read, so isRunning() can be false while the texts are
    // still being filled. Only odxTaskFinished() tells that they are complete.
    mChildRunning = false;

    // The files are found by their options, wherever they stand.
    const QString outPath = argumentValue(commandArgumentsList, QStringLiteral("--o="));
    const QString errorPath = argumentValue(commandArgumentsList, QStringLiteral("--e="));

    QFile out(outPath);
    if (!outPath.isEmpty() && out.open(QIODevice::ReadOnly)) {
        StreamDecoder decoder;
        // A 12 MiB file takes two rounds of 5 MiB and leaves 2 MiB for the final read. A cancel
        // also ends the loop.
        while (out.size() - out.pos() > kOutputFilePiece && !(kvCmdDelegate && kvCmdDelegate->isCanceled())) {
            appendOut(decoder.decode(out.read(kOutputFilePiece), false));
            // Spills after each piece whatever the kind; without a listing folder the text just
            // grows in memory.
            wrireOutStrIntoFile();
        }
        appendOut(decoder.decode(out.readAll(), true));
        out.close();
    }
    QFile error(errorPath);
    if (!errorPath.isEmpty() && error.open(QIODevice::ReadOnly)) {
        appendError(strictUtf8(error.readAll()));
        error.close();
    }
    // Both files are gone before the delegate is called, so it must take the results from outStr()
    // and errorStr().
    if (!errorPath.isEmpty())
        QFile::remove(errorPath);
    if (!outPath.isEmpty())
        QFile::remove(outPath);
    if (kvCmdDelegate)
        kvCmdDelegate->odxTaskFinished(this);
}

// --- Blocking run --------------------------------------------------------------

QString KVCommandExcecuter::excecute(QString *error, qint64 *pid)
{
    // Keeps the current kind, and the empty folder leaves the listing folder as it is.
    resetRun(mExecuterType, QString());
    QProcess child;
    prepare(child);
    // waitForReadyRead() watches the read channel only: standard output wakes the loop, and
    // standard error is collected alongside.
    child.setReadChannel(QProcess::StandardOutput);
    child.start();
    if (!child.waitForStarted(-1)) {
        // This reason goes to the caller only; errorStr() stays empty.
        if (error)
            *error = startFailureText(child.errorString());
        return QString();
    }
    processId = child.processId();
    mChildRunning = true;
    if (pid)
        *pid = processId.load();

    // Waiting reads both pipes into the process object's buffers, so the
    // child never blocks on a full one while the other is read.
    QByteArray output;
    QByteArray errors;
    while (child.waitForReadyRead(-1)) {
        const QByteArray chunk = child.readAllStandardOutput();
        errors += child.readAllStandardError();
        if (chunk.isEmpty())
            continue;
        output += chunk;
        if (showProgress && kvCmdDelegate)
            kvCmdDelegate->updateProgress(strictUtf8(chunk), this);
    }
    child.waitForFinished(-1);
    output += child.readAllStandardOutput();
    errors += child.readAllStandardError();
    mChildRunning = false;

    // Decoded once from all the bytes, so a character split between two chunks comes out whole
    // here, though the progress call saw the chunks separately.
    const QString outputText = strictUtf8(output);
    const QString errorTextRead = strictUtf8(errors);
    {
        std::lock_guard<std::mutex> lock(mTextLock);
        outText = outputText;
        errorText = errorTextRead;
    }
    // Nothing on standard error leaves the caller's text untouched, so pass in an empty one.
    if (error && !errorTextRead.isEmpty())
        *error = errorTextRead;
    return outputText;
}

// --- Run-and-wait ----------------------------------------------------------------

void KVCommandExcecuter::executeThumbnailBackup(QString *error)
{
    QProcess child;
    prepare(child);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start();
    // Without a delegate both paths are empty and the exit status alone decides. This run does not
    // reset outStr() or errorStr().
    const QString errorPath = kvCmdDelegate ? kvCmdDelegate->errorFilePath() : QString();
    const QString outPath = kvCmdDelegate ? kvCmdDelegate->outFilePath() : QString();
    if (!child.waitForStarted(-1)) {
        // Without this the caller would find no error file and take the run
        // for a success.
        if (error)
            *error = startFailureText(child.errorString());
    } else {
        processId = child.processId();
        mChildRunning = true;
        child.waitForFinished(-1);
        mChildRunning = false;
        QFile file(errorPath);
        if (!errorPath.isEmpty() && file.open(QIODevice::ReadOnly)) {
            const QString text = strictUtf8(file.readAll());
            if (!text.isEmpty() && error)
                *error = text;
        }
        // A child that crashed, was killed or failed without writing a word
        // has not done its work either.
        if (error && error->isEmpty()) {
            // The caller's text must be empty on entry, or this check is skipped. The exit status
            // is tested first because an exit code means nothing after a crash.
            if (child.exitStatus() != QProcess::NormalExit)
                *error = QStringLiteral("kvodx error: %1 ended abnormally").arg(commandPath);
            else if (child.exitCode() != 0)
                *error = QStringLiteral("kvodx error: %1 ended with status %2").arg(commandPath).arg(child.exitCode());
        }
    }
    // Removed after a failed start too, so a later run does not read a stale error file.
    if (!errorPath.isEmpty())
        QFile::remove(errorPath);
    if (!outPath.isEmpty())
        QFile::remove(outPath);
}

// --- Reader run ------------------------------------------------------------------

void KVCommandExcecuter::excecute()
{
    QProcess child;
    prepare(child);
    // setProcessEnvironment() replaces the whole set, including the one from prepare(), so the
    // password is added to a full copy; alone it would leave the child without PATH and the rest.
    QProcessEnvironment environment = mEnvironment ? *mEnvironment : QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RSYNC_PASSWORD"), mPasswordStr);
    child.setProcessEnvironment(environment);
    child.setReadChannel(QProcess::StandardOutput);
    child.start();
    if (!child.waitForStarted(-1)) {
        if (kvCmdDelegate) {
            kvCmdDelegate->getError(startFailureText(child.errorString()));
            kvCmdDelegate->onTaskCompletion();
        }
        return;
    }
    processId = child.processId();
    mChildRunning = true;
    // Drains both pipes even without a delegate, so the buffers do not grow. Within a round,
    // errors are handed over before output.
    auto hand = [this, &child] {
        const QByteArray out = child.readAllStandardOutput();
        const QByteArray err = child.readAllStandardError();
        if (!kvCmdDelegate)
            return;
        if (!err.isEmpty())
            kvCmdDelegate->getError(strictUtf8(err));
        if (!out.isEmpty())
            kvCmdDelegate->getOutput(strictUtf8(out));
    };
    while (child.waitForReadyRead(-1))
        hand();
    child.waitForFinished(-1);
    // Delivers what arrived after the last wake-up, including the errors of a child that wrote
    // nothing to standard output. onTaskCompletion() comes last, as it does after a failed start.
    hand();
    mChildRunning = false;
    if (kvCmdDelegate)
        kvCmdDelegate->onTaskCompletion();
}
