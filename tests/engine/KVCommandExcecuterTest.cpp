/*
 * Runs real child processes, such as /bin/sh scripts, through KVCommandExcecuter and checks what
 * comes back as texts, delegate calls and files. A Recorder set as the delegate collects the
 * callbacks. The perform methods deliver their result through a finish call, so those tests poll
 * its counter before they look at the recorded texts, while excecute and executeThumbnailBackup
 * block and are checked as soon as they return. Fixtures and spill folders lie in temporary
 * directories, and scripts receive the fixture paths as shell arguments.
 */
#include "engine/KVCommandDelegate.h"
#include "engine/KVCommandExcecuter.h"

#include "KWTestSupport.h"

#include <QDir>
#include <QFile>
#include "KWTempDir.h"
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

class Recorder : public KVCommandDelegate
{
public:
    // The counter goes up last: a test that has seen finished reach its number finds the texts of
    // that run already copied, even when this call comes on another thread.
    void odxTaskFinished(KVCommandExcecuter *runner) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        out = runner->outStr();
        err = runner->errorStr();
        finishedOnThread = QThread::currentThread();
        ++finished;
    }
    void readOutPut(KVCommandExcecuter *) override { ++spills; }
    void updateProgress(const QString &chunk, KVCommandExcecuter *) override { progress += chunk; }
    void getOutput(const QString &text) override { readerOut += text; }
    void getError(const QString &text) override { readerErr += text; }
    void onTaskCompletion() override { ++completions; }
    QString errorFilePath() override { return errorFile; }
    QString outFilePath() override { return outFile; }

    std::mutex mutex;
    std::atomic<int> finished{0};
    int spills = 0;
    int completions = 0;
    QString out, err, progress, readerOut, readerErr, errorFile, outFile;
    QThread *finishedOnThread = nullptr;
};

// A runner of /bin/sh -c script; the script's $1 is the given argument.
void shell(KVCommandExcecuter &runner, const QString &script, const QString &arg = QString())
{
    runner.setCommandString(QStringLiteral("/bin/sh"));
    // After -c the shell takes the word behind the script as $0, so the fixed "sh" fills that
    // place and the next argument becomes $1.
    QStringList args{QStringLiteral("-c"), script, QStringLiteral("sh")};
    // Tests for null, not for empty: the default argument adds nothing, while an empty but
    // non-null string is still passed as $1.
    if (!arg.isNull())
        args << arg;
    runner.setCommandArguments(args);
}

QString writeFixture(const kwtest::TempDir &dir, const QString &name, const QByteArray &data)
{
    const QString path = dir.filePath(name);
    // EXPECT, because ASSERT returns without a value and cannot stand in a function that returns
    // one. After a failed write the test is marked as failed but goes on with the path.
    EXPECT_TRUE(kwtest::writeFile(path, data));
    return path;
}

QByteArray numberedLines(int count)
{
    QByteArray data;
    for (int i = 0; i < count; ++i)
        data += "line " + QByteArray::number(i).rightJustified(8, '0') + " of the listing output\n";
    return data;
}

QStringList spillFiles(const QString &folder)
{
    // The listing test joins the spills in this name order and expects it to be the order of
    // writing.
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

// Large output in every kind that keeps it in memory, multi-byte text split
// at odd places by the pipe, and text that is not UTF-8.
TEST(KVCommandExcecuterTest, AsynchronousRunKeepsAllOutput)
{
    kwtest::TempDir dir;
    const QByteArray ascii = QByteArray(200000, 'k');
    // The single byte in front puts each two-byte character at an odd offset. A read of 4096
    // bytes, for example, ends with offset 4095, the first half of a character, which must be
    // carried over to the next read.
    QByteArray umlauts = "x";
    for (int i = 0; i < 150000; ++i)
        umlauts += "\xc3\xa4"; // a-umlaut, split by every even-sized read
    struct Case
    {
        int kind;
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {0, ascii, QString::fromLatin1(ascii)},
        {6, ascii, QString::fromLatin1(ascii)},
        {0, umlauts, QString::fromUtf8(umlauts)},
        {0, QByteArray("caf\x8e\n"), QStringLiteral("caf\u00e9\n")}, // Mac OS Roman e-acute
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const QString file = writeFixture(dir, QStringLiteral("out"), c.bytes);
        KVCommandExcecuter runner;
        Recorder rec;
        runner.setDelegate(&rec);
        shell(runner, QStringLiteral("cat \"$1\""), file);
        runner.performAsynchronousExecutionFor(c.kind);
        ASSERT_TRUE(kwtest::waitUntil([&] { return rec.finished == 1; }));
        // Counts UTF-16 units, so the 300001 bytes of the umlaut case give 150001. A lost or
        // doubled piece shows here as two plain numbers.
        EXPECT_EQ(rec.out.size(), c.expected.size());
        EXPECT_EQ(rec.out, c.expected);
        EXPECT_TRUE(rec.err.isEmpty());
        // Kinds 0 and 6 must not spill, though 200000 bytes are far above the 51200 at which kind
        // 1 does.
        EXPECT_EQ(rec.spills, 0);
        EXPECT_FALSE(runner.isRunning());
    }
}

TEST(KVCommandExcecuterTest, ListingKindSpillsCompleteLinesAndKeepsTheTail)
{
    kwtest::TempDir dir;
    const QByteArray data = numberedLines(6000) + "partial tail";
    const QString file = writeFixture(dir, QStringLiteral("out"), data);
    // The test creates neither level of this folder; the runner has to make both.
    const QString folder = dir.filePath(QStringLiteral("spill/deeper"));

    KVCommandExcecuter runner;
    Recorder rec;
    runner.setDelegate(&rec);
    shell(runner, QStringLiteral("cat \"$1\""), file);
    runner.performAsynchronousExecutionFor(2, folder);
    ASSERT_TRUE(kwtest::waitUntil([&] { return rec.finished == 1; }));

    const QStringList files = spillFiles(folder);
    ASSERT_GE(files.size(), 2);
    EXPECT_EQ(rec.spills, files.size());
    QByteArray joined;
    for (const QString &name : files) {
        const QByteArray content = kwtest::readFile(QDir(folder).filePath(name));
        EXPECT_FALSE(content.endsWith('\n')) << "a spill holds complete lines joined by line feeds";
        // A spill file leaves out the line feed after its last line, so one is put back for each
        // file. Without it the last line of one spill would run into the first line of the next.
        joined += content + "\n";
    }
    // Nothing lost, nothing doubled, and memory holds only what came after
    // the last spilled line.
    EXPECT_EQ(joined + rec.out.toUtf8(), data);
    EXPECT_TRUE(rec.out.endsWith(QLatin1String("partial tail")));
    EXPECT_FALSE(rec.out.contains(QLatin1String("line 00000000")));
}

// The threshold is crossed with the very last byte, so exactly one spill
// happens and its content is known.
TEST(KVCommandExcecuterTest, SpillEdgeCases)
{
    const QByteArray lines = numberedLines(2000);
    const QByteArray element = "<item name=\"a\" size=\"1\" />";
    // In the first case 51173 bytes of lines, a line feed and the 26-byte element make 51200. The
    // lines are spilled without their closing line feed, and the element stays in memory with a
    // line feed the child did not write. In the second case there is no line end to cut at: the
    // spill file is still made, but empty, and the whole text stays in memory.
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QByteArray spilled;
        QString kept;
    } cases[] = {
        {"last line ends the element",
         lines.left(51200 - element.size() - 1) + "\n" + element,
         lines.left(51200 - element.size() - 1), QString::fromLatin1(element + "\n")},
        {"one line without a line feed", QByteArray(51200, 'z'), QByteArray(),
         QString(51200, QLatin1Char('z'))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.bytes.size(), 51200);
        kwtest::TempDir dir;
        const QString file = writeFixture(dir, QStringLiteral("out"), c.bytes);
        const QString folder = dir.filePath(QStringLiteral("spill"));
        KVCommandExcecuter runner;
        Recorder rec;
        runner.setDelegate(&rec);
        shell(runner, QStringLiteral("cat \"$1\""), file);
        runner.performAsynchronousExecutionFor(1, folder);
        ASSERT_TRUE(kwtest::waitUntil([&] { return rec.finished == 1; }));
        const QStringList files = spillFiles(folder);
        // Also guards files.first() below, which must not be called on an empty list.
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(kwtest::readFile(QDir(folder).filePath(files.first())), c.spilled);
        EXPECT_EQ(rec.out, c.kept);
    }
}

TEST(KVCommandExcecuterTest, RunsThatEndWithoutOutputStillFinish)
{
    // Neither a child that writes only to standard error nor a program that never starts may leave
    // the delegate without its finish call. For the missing program the runner supplies the error
    // text itself.
    struct Case
    {
        const char *name;
        QString program;
        QString script;
        QString errorContains;
    } cases[] = {
        {"only standard error", QStringLiteral("/bin/sh"),
         QStringLiteral("printf 'account is under maintenance' >&2; exit 3"),
         QStringLiteral("account is under maintenance")},
        {"program missing", QStringLiteral("/nonexistent/kw-storage-utility"), QString(),
         QStringLiteral("kvodx error: cannot start /nonexistent/kw-storage-utility")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KVCommandExcecuter runner;
        Recorder rec;
        runner.setDelegate(&rec);
        runner.setCommandString(c.program);
        runner.setCommandArguments({QStringLiteral("-c"), c.script});
        runner.performAsynchronousExecutionFor(0);
        ASSERT_TRUE(kwtest::waitUntil([&] { return rec.finished == 1; }));
        EXPECT_TRUE(rec.out.isEmpty());
        EXPECT_TRUE(rec.err.contains(c.errorContains)) << rec.err.toStdString();
        EXPECT_FALSE(runner.isRunning());
    }
}

TEST(KVCommandExcecuterTest, StoppedChildEndsTheRunAndANewStartReplacesIt)
{
    KVCommandExcecuter runner;
    Recorder rec;
    runner.setDelegate(&rec);
    // With exec, sleep takes the place of the shell, so the process the runner started is the one
    // that sleeps and holds the output pipe.
    shell(runner, QStringLiteral("printf started; exec sleep 600"));
    runner.stopProcess(); // before any start: nothing happens
    runner.performAsynchronousExecutionFor(0);
    // Output is read while the child runs.
    ASSERT_TRUE(kwtest::waitUntil([&] { return runner.outStr() == QLatin1String("started"); }));
    EXPECT_TRUE(runner.isRunning());
    runner.stopProcess();
    ASSERT_TRUE(kwtest::waitUntil([&] { return rec.finished == 1; }));
    EXPECT_EQ(rec.out, QStringLiteral("started"));

    // A second run on the same runner starts with empty texts.
    shell(runner, QStringLiteral("printf second"));
    runner.performAsynchronousExecutionFor(0);
    // The recorder is not reset between the runs, so the second finish counts as 2. Text left over
    // from the first run would show as "startedsecond".
    ASSERT_TRUE(kwtest::waitUntil([&] { return rec.finished == 2; }));
    EXPECT_EQ(rec.out, QStringLiteral("second"));
}

// The child fills its error pipe before it writes any output: a reader that
// waited on standard output alone would never see the end.
TEST(KVCommandExcecuterTest, BlockingRunReadsBothPipesWhileTheChildRuns)
{
    kwtest::TempDir dir;
    // More than a Linux pipe holds by default (64 KiB), so the first cat cannot end until the
    // runner reads standard error.
    const QByteArray errors = QByteArray(300000, 'e');
    const QByteArray output = numberedLines(8000);
    const QString errorFile = writeFixture(dir, QStringLiteral("err"), errors);
    const QString outputFile = writeFixture(dir, QStringLiteral("out"), output);

    KVCommandExcecuter runner;
    Recorder rec;
    runner.setDelegate(&rec);
    // Asks for updateProgress calls; their chunks, joined in order, must equal the whole answer.
    runner.shouldShowprogress(true);
    shell(runner, QStringLiteral("cat \"$1\" >&2; cat \"$2\""), errorFile);
    // shell() passes on a single argument, so the second fixture is appended here to become $2.
    runner.setCommandArguments(runner.commandArguments() << outputFile);
    QString error;
    qint64 pid = 0;
    const QString answer = runner.excecute(&error, &pid);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(answer.toUtf8(), output);
    EXPECT_EQ(error.toUtf8(), errors);
    EXPECT_EQ(rec.progress.toUtf8(), output);

    // A program that cannot start answers nothing and says why.
    runner.setCommandString(QStringLiteral("/nonexistent/tool"));
    error.clear();
    EXPECT_TRUE(runner.excecute(&error, &pid).isEmpty());
    EXPECT_TRUE(error.startsWith(QLatin1String("kvodx error: cannot start"))) << error.toStdString();
}

TEST(KVCommandExcecuterTest, BlockingRunStoppedFromAnotherThread)
{
    // The stop comes once the runner has read what the child wrote, so the
    // answer is the output collected up to the stop.
    struct OutputSeen : KVCommandDelegate
    {
        // May be called on the thread inside excecute while the stopper polls the flag, hence the
        // atomic.
        void updateProgress(const QString &, KVCommandExcecuter *) override { seen = true; }
        std::atomic<bool> seen{false};
    } delegate;
    KVCommandExcecuter runner;
    runner.setDelegate(&delegate);
    runner.shouldShowprogress(true);
    shell(runner, QStringLiteral("printf begun; exec sleep 600"));
    std::thread stopper([&] {
        // A stop without a running child does nothing, so one sent too early would be lost and
        // excecute would sit out the sleep. Waiting for a chunk also makes sure that "begun" has
        // been read.
        while (!(delegate.seen && runner.isRunning() && runner.processIdentifier() > 0))
            QThread::msleep(5);
        runner.stopProcess();
    });
    QString error;
    qint64 pid = 0;
    // EXPECT, not ASSERT: an early return would destroy the thread before it is joined, and that
    // ends the whole program through std::terminate.
    EXPECT_EQ(runner.excecute(&error, &pid), QStringLiteral("begun"));
    stopper.join();
    EXPECT_FALSE(runner.isRunning());
}

TEST(KVCommandExcecuterTest, RunAndWaitTakesTheVerdictFromTheErrorFile)
{
    // The scripts get the error file as $1 and the output file as $2. Text in the error file is
    // the verdict whatever the exit status: "error written" ends with 0 and "text wins over
    // status" with 1. Without such text the ending decides: status 3 or a kill gives a message
    // made by the runner, status 0 an empty string. The 200000 bytes of noise exceed a default
    // Linux pipe, so a run that left a full pipe unread would not end.
    struct Case
    {
        const char *name;
        QString program;
        QString script;
        QString expected;
    } cases[] = {
        {"error written", QStringLiteral("/bin/sh"),
         QStringLiteral("yes noise | head -c 200000; printf 'kvodx error: upload refused' > \"$1\"; : > \"$2\""),
         QStringLiteral("kvodx error: upload refused")},
        {"clean run", QStringLiteral("/bin/sh"), QStringLiteral(": > \"$1\"; : > \"$2\""), QString()},
        {"silent failure", QStringLiteral("/bin/sh"), QStringLiteral(": > \"$1\"; exit 3"),
         QStringLiteral("kvodx error: /bin/sh ended with status 3")},
        {"killed", QStringLiteral("/bin/sh"), QStringLiteral("kill -9 $$"),
         QStringLiteral("kvodx error: /bin/sh ended abnormally")},
        {"text wins over status", QStringLiteral("/bin/sh"), QStringLiteral("printf 'Permission denied' > \"$1\"; exit 1"),
         QStringLiteral("Permission denied")},
        {"program missing", QStringLiteral("/nonexistent/tool"), QString(),
         QStringLiteral("kvodx error: cannot start /nonexistent/tool: ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kwtest::TempDir dir;
        KVCommandExcecuter runner;
        Recorder rec;
        // The runner learns these paths from the delegate and the script from its arguments; the
        // two must agree, or the verdict would be looked for in a file the child never wrote.
        rec.errorFile = dir.filePath(QStringLiteral("ErrorData.txt"));
        rec.outFile = dir.filePath(QStringLiteral("OutData.txt"));
        runner.setDelegate(&rec);
        runner.setCommandString(c.program);
        runner.setCommandArguments({QStringLiteral("-c"), c.script, QStringLiteral("sh"), rec.errorFile, rec.outFile});
        QString error;
        runner.executeThumbnailBackup(&error);
        // An expected text ending in ": " is followed by the reason for the failed start, so only
        // its beginning is compared.
        if (c.expected.endsWith(QLatin1String(": ")))
            EXPECT_TRUE(error.startsWith(c.expected)) << error.toStdString();
        else
            EXPECT_EQ(error, c.expected);
        EXPECT_FALSE(QFile::exists(rec.errorFile));
        EXPECT_FALSE(QFile::exists(rec.outFile));
    }
}

TEST(KVCommandExcecuterTest, OutputFileRunReadsAndRemovesTheFilesOnItsOwnThread)
{
    kwtest::TempDir dir;
    const QString outFile = dir.filePath(QStringLiteral("OutData_1.txt"));
    const QString errFile = dir.filePath(QStringLiteral("ErrorData_1.txt"));
    KVCommandExcecuter runner;
    Recorder rec;
    runner.setDelegate(&rec);
    runner.setCommandString(QStringLiteral("/bin/sh"));
    // The script picks its paths out of --o= and --e= and passes over other arguments. It writes
    // nothing to its pipes, so the recorded texts can only come from the files.
    runner.setCommandArguments({QStringLiteral("-c"),
                                QStringLiteral("for a; do case $a in --o=*) o=${a#--o=};; --e=*) e=${a#--e=};; esac; done;"
                                               " printf '<progress per=\"100\" />\\n' > \"$o\"; printf 'IOERROR [/a] x' > \"$e\""),
                                QStringLiteral("sh"), QStringLiteral("--xml-output"), QStringLiteral("--e=") + errFile,
                                QStringLiteral("--o=") + outFile});
    runner.performSynchronousExecutionFor(0);
    ASSERT_TRUE(kwtest::waitUntil([&] { return rec.finished == 1; }));
    // The counter is raised while the callback still holds this lock, so taking it waits until the
    // callback has let go.
    std::lock_guard<std::mutex> lock(rec.mutex);
    EXPECT_EQ(rec.out, QStringLiteral("<progress per=\"100\" />\n"));
    EXPECT_EQ(rec.err, QStringLiteral("IOERROR [/a] x"));
    EXPECT_NE(rec.finishedOnThread, QThread::currentThread());
    // Nothing waits between the finish and these checks, so the files have to be removed before
    // odxTaskFinished is called.
    EXPECT_FALSE(QFile::exists(outFile));
    EXPECT_FALSE(QFile::exists(errFile));
}

TEST(KVCommandExcecuterTest, ReaderRunHandsChunksOverAndGivesThePasswordToTheChildOnly)
{
    KVCommandExcecuter runner;
    Recorder rec;
    runner.setDelegate(&rec);
    runner.setPassword(QStringLiteral("s3cret word"));
    // The quotes around the variable keep the space in the password, so the child echoes the value
    // unchanged.
    shell(runner, QStringLiteral("printf '%s' \"$RSYNC_PASSWORD\"; printf 'warning' >&2"));
    // This form hands its texts to getOutput and getError and reports the end through
    // onTaskCompletion, exactly once.
    runner.excecute();
    EXPECT_EQ(rec.readerOut, QStringLiteral("s3cret word"));
    EXPECT_EQ(rec.readerErr, QStringLiteral("warning"));
    EXPECT_EQ(rec.completions, 1);
    // The test process must not gain the variable itself; the check presumes it was unset when the
    // tests began.
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("RSYNC_PASSWORD"));
}
