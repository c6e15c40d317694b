#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QList>
#include <memory>
#include <optional>

class KavrinProcessLibController;
class QTimer;

// Runs one storage-utility child at a time and turns what it writes into its
// output and error files into controller callbacks on the main thread. With
// standby on, the program stays loaded between runs and forks the child of
// each run (see setStandby()).
//
// The child's standard streams are not read: the utility reports through
// the two files named on its command line, so its streams go to the null
// device (a full pipe would stall it). Once a second (timing
// "RunnerPoll") the runner reads what was added to both files: error text
// goes to getError() whole, complete output lines to updateProgress().
// Output bytes that are not UTF-8 wait one poll for the rest of a split
// character and are then read as Mac OS Roman.
//
// When the child has ended (noticed when it happens): the poll stops, the
// files are read to their end and removed, and processFinishedOfEngine()
// reaches the controller, each step from the event loop right after the one
// before; a clean run whose lines are held for the owner's finish step has
// its output file read only at their hand-on (see holdsOutput()), and its
// error file, found empty, removed once that step has started the next run
// (which writes files of its own). Every
// started run ends this way, also one whose program could not be started (its
// error text says so), one that ended with a failure status without a
// word, and one whose resident program was ended from outside under it (the
// runner then reports that itself, so the failure is not taken for
// success). A run's processFinishedOfEngine() that has not come yet when the
// owner begins the runner's next run (a new session's first run, started as
// the one before was reported) does not come at all: it would be taken for
// the end of the run going on.
class KavrinProcessLib : public QObject
{
    Q_OBJECT
public:
    explicit KavrinProcessLib(KavrinProcessLibController *controller, QObject *parent = nullptr);
    ~KavrinProcessLib() override;

    // Element 0 is the program, the rest its arguments.
    void setArguments(const QStringList &arguments) { mArguments = arguments; }
    QStringList arguments() const { return mArguments; }
    // The child's environment; none means the application's own.
    void setEnvironment(const std::optional<QProcessEnvironment> &environment) { mEnvironment = environment; }
    void setOutDataText(const QString &path) { mOutDataFilePath = path; }
    void setErrorDataText(const QString &path) { mErrorDataFilePath = path; }
    QString outDataFilePath() const { return mOutDataFilePath; }
    QString errorDataFilePath() const { return mErrorDataFilePath; }
    void setFinishCall(bool flag) { shouldCallFinish = flag; }

    // Starts a run; ignored while a child of this runner still runs.
    void startProcess();
    // With standby on, a run also starts its program as a resident one
    // ("PROGRAM --resident", see KVForkServer) for the runs after it: it
    // loads once and then forks the child of each run it is handed, with the
    // run's arguments, so that a run costs no start of the program. A run
    // whose program or environment differ from the resident's starts the
    // usual way (and a resident for them is started for the next run). A
    // program that does not say "ready" on its standard output is not
    // started as resident again, and a run waits for the "ready" of a
    // resident only once that program has said it before. A resident that
    // ends while no run of it runs is started anew for a later run. See
    // dropStandby().
    void setStandby(bool on);
    // Ends the resident program (at the end of a session, when no run
    // follows); a run it forked goes on to its end first.
    void dropStandby();
    // A run that cannot begin (its list is missing, say): ends as a run
    // whose program could not be started, with the reason as its error text.
    void failStart(const QString &reason);
    // YES while the child runs or a run is in progress.
    bool isRunning() const;
    bool IsOperationIsRunning() const { return mIsProcessingStage; }
    void SetIsOperationIsRunning(bool flag) { mIsProcessingStage = flag; }
    // 0 while the child runs or when there is none, else its exit status.
    int terminationStatus() const;
    // The exit status of the last run that ended (kept after its clean-up
    // until the next run starts); 0 for a stopped run or one not started.
    int lastRunStatus() const { return mLastRunStatus; }
    void waitUntilExit();
    // Kills the child (signal 9); its end is handled as any other.
    void stopProcess();
    void stopProcessForRestore() { stopProcess(); }
    // Pausing goes through the bandwidth file; nothing to do here.
    void pause(bool flag) { (void)flag; }

    // One poll: reads the two files and hands on what is new.
    void readData();
    // The end of a run: last reads, files closed and removed, the finish call
    // scheduled.
    void cleanup();
    // YES between the end of a run whose last output lines are kept for the
    // finish step and their hand-on. The error file of that run has been
    // read and removed; its output file is read to its end (and removed)
    // only at the hand-on, so the owner can start the next run first (that
    // run must write other files).
    bool holdsOutput() const { return mHoldOutput; }
    // Hands the kept lines to the owner as the end of the run would have;
    // the run's stage then ends unless a new run has begun meanwhile.
    void handOnHeldOutput();

    double cumulativeSizeForSession() const { return mCumulativeSizeForSession; }
    void setCumulativeSizeForSession(double v) { mCumulativeSizeForSession = v; }
    double cumulativeSizeTillPrevSession() const { return mCumulativeSizeTillPrevSession; }
    void setCumulativeSizeTillPrevSession(double v) { mCumulativeSizeTillPrevSession = v; }
    double cumalativeIncrimaentalSkipSize() const { return mCumalativeIncrimaentalSkipSize; }
    void setCumalativeIncrimaentalSkipSize(double v) { mCumalativeIncrimaentalSkipSize = v; }
    double cumulativeIncrimaentalSkipSizeTillPrevSession() const { return mCumulativeIncrimaentalSkipSizeTillPrevSession; }
    void SetCumulativeIncrimaentalSkipSizeTillPrevSession(double v) { mCumulativeIncrimaentalSkipSizeTillPrevSession = v; }

private:
    // The state of a run that has begun and not ended.
    void beginRun();
    void taskEnded();
    void readErrorFile();
    static QString readOutputFile(std::unique_ptr<QFile> &handle, const QString &path, QByteArray &unicodeFailedData);
    // Takes the complete lines of streamSting + text; the rest stays.
    static QString completeLines(QString &streamSting, const QString &text);
    // Reads the held run's output to its end into the kept lines, then
    // closes and removes its file.
    void readHeldRun();
    static QByteArray readNew(std::unique_ptr<QFile> &handle, const QString &path);
    void connectTask();
    void startFresh();
    // A run's child runs (started directly or forked by the resident).
    bool childRuns() const;

    // A program started as resident, and what it was started with.
    struct Resident
    {
        QProcess *process = nullptr;
        QString program;
        QProcessEnvironment environment;
        // Started with the application's own environment, whose entries
        // were these (compared as they stand, without reading them into a
        // dictionary for each run).
        bool ownEnvironment = false;
        QByteArray ownEnvironmentEntries;
        bool ready = false;
        // Dropped: it ends once its run has.
        bool released = false;
        // Reply bytes after the last line break.
        QByteArray replies;
        // The number the next run handed to it gets.
        qint64 nextRun = 0;
    };
    void startResident();
    void handToResident();
    void readResident(Resident *resident);
    void residentEnded(Resident *resident);
    // Ends resident (at once when no run of it runs).
    void release(Resident *resident);
    static void endResident(QProcess *resident);
    void refuseResident(const QString &program);
    QProcessEnvironment effectiveEnvironment() const;
    // The application's environment entries, each ended by a zero byte.
    static QByteArray ownEnvironmentEntries();

    KavrinProcessLibController *controller;
    QProcess *task = nullptr;
    QTimer *mDataReadTimer = nullptr;
    QStringList mArguments;
    std::optional<QProcessEnvironment> mEnvironment;
    QString mOutDataFilePath;
    QString mErrorDataFilePath;
    std::unique_ptr<QFile> mFileHandle;
    std::unique_ptr<QFile> mFileErrorHandle;
    QString streamSting;
    QByteArray unicodeFailedData;
    bool mIsProcessingStage = false;
    bool mHoldOutput = false;
    bool mEndAfterHandOn = false;
    // Runs begun so far; a finish call due for an earlier one is dropped.
    quint64 mRunsBegun = 0;
    QStringList mHeldOutput;
    // The output file of the run whose lines are held, not yet read to its
    // end: where reading stopped, the line begun and bytes awaiting the rest
    // of a character.
    struct HeldRun
    {
        std::unique_ptr<QFile> file;
        QString path;
        QString streamSting;
        QByteArray unicodeFailedData;
    };
    std::optional<HeldRun> mHeldRun;
    bool shouldCallFinish = false;
    bool taskDidTerminate = false;
    bool mStopRequested = false;
    bool mErrorTextSeen = false;
    int mExitStatus = 0;
    int mLastRunStatus = 0;
    QString mRunFailure;
    // The resident for the next runs; a run takes it only when its program
    // and environment are the run's own.
    Resident *mResident = nullptr;
    // The resident whose child is the current run's, and the run's number
    // there, until the run's end is known.
    Resident *mRunResident = nullptr;
    qint64 mRunNumber = -1;
    // Every resident not yet ended (owned).
    QList<Resident *> mResidents;
    bool mStandbyOn = false;
    // Programs known to serve as resident (true) or not to (false).
    QHash<QString, bool> mServes;
    double mCumulativeSizeForSession = 0;
    double mCumulativeSizeTillPrevSession = 0;
    double mCumalativeIncrimaentalSkipSize = 0;
    double mCumulativeIncrimaentalSkipSizeTillPrevSession = 0;
};
