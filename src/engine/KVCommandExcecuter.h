#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

class KVCommandDelegate;
class QProcess;

// Runs one child process (as a rule the storage utility) and collects what it
// writes. Five ways of running:
//
//  - asynchronous (performAsynchronousExecutionFor): standard output and
//    standard error are read through pipes while the child runs, on the
//    event loop of the thread that started the run; odxTaskFinished() follows
//    on that thread once the child has ended and both pipes are drained.
//    Kinds 0 and 6 keep all output in outStr(); kinds 1 and 2 hand complete
//    lines over in spill files of the listing folder whenever more than
//    kSpillThreshold characters are held (readOutPut() for each file).
//  - output-file (performSynchronousExecutionFor): the child writes into the
//    files named by its "--o=" and "--e=" arguments; a thread of the runner
//    waits for it, reads them into outStr()/errorStr(), removes them and
//    calls odxTaskFinished() on that thread.
//  - blocking (excecute(error, pid)): returns the standard output.
//  - run-and-wait (executeThumbnailBackup): the child's streams go nowhere;
//    its verdict is the delegate's error file.
//  - reader run (excecute()): chunks handed to getOutput()/getError() as they
//    come, with the password in the child's environment.
//
// Bytes that are not UTF-8 are read as Mac OS Roman in the asynchronous and
// the output-file runs (a character split between two reads is put together
// first); the blocking run and the run-and-wait read UTF-8 only.
//
// A child that cannot be started ends the run like any other: its error text
// says why, in the "kvodx error:" form the callers look for.
class KVCommandExcecuter : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSpillThreshold = 51199;
    static constexpr qint64 kOutputFilePiece = 5 * 1024 * 1024;

    explicit KVCommandExcecuter(QObject *parent = nullptr);
    ~KVCommandExcecuter() override;

    void setPassword(const QString &password) { mPasswordStr = password; }
    QString password() const { return mPasswordStr; }
    // Not owned.
    void setDelegate(KVCommandDelegate *delegate) { kvCmdDelegate = delegate; }
    void setCommandArguments(const QStringList &arguments) { commandArgumentsList = arguments; }
    QStringList commandArguments() const { return commandArgumentsList; }
    void setCommandString(const QString &path) { commandPath = path; }
    // The child's environment; none means the application's own.
    void setEnvironment(const std::optional<QProcessEnvironment> &environment) { mEnvironment = environment; }
    QString commandString() const { return commandPath; }
    void shouldShowprogress(bool flag) { showProgress = flag; }
    // Folder that receives spill files; an empty text keeps the current one.
    void setListingPath(const QString &folder);
    QString listingPath() const { return listingFolderPath; }
    int executerType() const { return mExecuterType; }

    // YES while a child of this runner exists and runs.
    bool isRunning() const { return mChildRunning.load(); }
    // 0 before the first start.
    qint64 processIdentifier() const { return processId.load(); }

    // The collected texts; they stay until the next start.
    QString outStr() const;
    QString errorStr() const;

    // SIGTERM to the running child.
    void stopProcessForRestore();
    // SIGKILL to the running child; nothing before any start. Safe from any
    // thread.
    void stopProcess();
    // YES suspends the running child, NO lets it go on.
    void pause(bool flag);

    void performAsynchronousExecutionFor(int kind, const QString &folder = QString());
    void performSynchronousExecutionFor(int kind, const QString &folder = QString());
    // Blocking run: the standard output, or nothing when the child could not
    // be started. error receives the standard error when there was any.
    QString excecute(QString *error, qint64 *pid);
    // Run-and-wait: error receives the text of the delegate's error file, or
    // a "kvodx error:" line when the child could not start, ended with a
    // non-zero status or by a signal without writing one.
    void executeThumbnailBackup(QString *error);
    // Reader run.
    void excecute();

    // Spills the complete lines of outStr() into a new file of the listing
    // folder and tells the delegate.
    void wrireOutStrIntoFile();

private:
    struct StreamDecoder
    {
        QByteArray pending;
        QString decode(const QByteArray &bytes, bool atEnd);
    };

    void resetRun(int kind, const QString &folder);
    void onStandardOutput();
    void onStandardError();
    void onChildFinished();
    void onChildStartFailed();
    void appendOut(const QString &text);
    void appendError(const QString &text);
    void countChunk();
    void launchtask();
    void prepare(QProcess &child) const;
    QString startFailureText(const QString &reason) const;
    void finishAsync();

    QString commandPath;
    QStringList commandArgumentsList;
    std::optional<QProcessEnvironment> mEnvironment;
    bool showProgress = false;
    QProcess *task = nullptr;
    QString mPasswordStr;
    KVCommandDelegate *kvCmdDelegate = nullptr;
    std::atomic<bool> mChildRunning{false};
    std::atomic<qint64> processId{0};

    mutable std::mutex mTextLock;
    QString outText;
    QString errorText;

    StreamDecoder mOutDecoder;
    StreamDecoder mErrorDecoder;
    int mOutputCount = 0;
    int mExecuterType = 0;
    QString listingFolderPath;
    bool mFinishPosted = false;

    std::thread mOutputFileThread;
};
