#include "KWTestSupport.h"

#include "engine/KavrinProcessLib.h"
#include "engine/KavrinProcessLibController.h"
#include "platform/KVTiming.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <optional>

namespace {

class Recorder : public KavrinProcessLibController
{
public:
    void processFinishedOfEngine(KavrinProcessLib *) override { ++finished; }
    void getError(const QString &text, KavrinProcessLib *engine) override
    {
        errors << text;
        statuses << engine->terminationStatus();
    }
    void updateProgress(const QString &text, KavrinProcessLib *) override { output << text; }

    int finished = 0;
    QStringList errors;
    QList<int> statuses;
    QStringList output;
};

void append(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(bytes);
}

class RunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KVTiming::set("RunnerPoll", 0.02);
        out = dir.path() + "/OutData_0.txt";
        err = dir.path() + "/ErrorData_0.txt";
        runner.setOutDataText(out);
        runner.setErrorDataText(err);
    }
    void TearDown() override { KVTiming::clear(); }

    // A child that runs the shell text (given as an argument, not through a
    // shell line built here) with the two file paths as $1 and $2.
    void runShell(const QString &script)
    {
        runner.setArguments({"/bin/sh", "-c", script, "sh", out, err});
        runner.startProcess();
        ASSERT_TRUE(kwtest::waitUntil([&] { return rec.finished > 0; }, 20000));
    }

    QTemporaryDir dir;
    QString out, err;
    Recorder rec;
    KavrinProcessLib runner{&rec};
};

} // namespace

// Each step appends bytes to the output file and polls once; the right
// column is what that poll hands on (nothing when empty).
TEST_F(RunnerTest, OutputIsHandedOnInCompleteLinesAcrossPolls)
{
    struct Step
    {
        QByteArray appended;
        QString delivered;
    } steps[] = {
        {"abc", ""},
        {"def\n", "abcdef\n"},
        {"one\ntwo\nthr", "one\ntwo\n"},
        {"ee\n", "three\n"},
        {"\xE2", ""},                                   // first byte of "€"
        {"\x82\xAC!\n", QString::fromUtf8("€!\n")},     // joined at the next poll
        {"\x8A\n", ""},                                 // not UTF-8: waits a poll
        {"", QString::fromUtf8("ä\n")},                 // then read as Mac OS Roman
    };
    QFile::remove(out);
    kwtest::writeFile(out, QByteArray());
    for (const Step &s : steps) {
        rec.output.clear();
        append(out, s.appended);
        runner.readData();
        EXPECT_EQ(rec.output.join(QString()), s.delivered) << s.appended.toHex().constData();
    }
}

TEST_F(RunnerTest, ErrorTextIsHandedOnWholeAsItGrows)
{
    kwtest::writeFile(err, "kvodx error: Connection refused\nIOERROR: part");
    runner.readData();
    append(err, "ial [a] (in solvane), Reason: x\n");
    runner.readData();
    runner.readData();
    EXPECT_EQ(rec.errors, QStringList({"kvodx error: Connection refused\nIOERROR: part", "ial [a] (in solvane), Reason: x\n"}));
}

TEST_F(RunnerTest, ARunEndsWithOneFinishAndItsFilesRemoved)
{
    runShell(R"(printf 'first line\nsecond line\nno end' > "$1"; printf 'SFERROR x\n' > "$2"; exit 0)");
    EXPECT_EQ(rec.finished, 1);
    EXPECT_EQ(rec.output.join(QString()), "first line\nsecond line\n"); // the unterminated line is never handed on
    EXPECT_EQ(rec.errors, QStringList({"SFERROR x\n"}));
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_FALSE(QFileInfo::exists(err));
    EXPECT_FALSE(runner.isRunning());
}

TEST_F(RunnerTest, FailuresWithoutTextAreReportedAsErrors)
{
    struct Case
    {
        QStringList arguments;
        QString errorBegins;
        int status;
    } cases[] = {
        // Ends with status 3 and no word: reported with the status.
        {{"/bin/sh", "-c", "exit 3"}, "kvodx error: the storage utility ended with status 3", 3},
        // Cannot be started at all.
        {{dir.path() + "/no-such-program"}, "Unable to start the storage utility", 0},
    };
    for (const Case &c : cases) {
        rec = Recorder();
        runner.setArguments(c.arguments);
        runner.startProcess();
        ASSERT_TRUE(kwtest::waitUntil([&] { return rec.finished > 0; }, 20000));
        kwtest::waitUntil([] { return false; }, 100); // no second finish may follow
        EXPECT_EQ(rec.finished, 1);
        ASSERT_EQ(rec.errors.size(), 1);
        EXPECT_TRUE(rec.errors[0].startsWith(c.errorBegins)) << rec.errors[0].toStdString();
        EXPECT_EQ(rec.statuses.value(0), c.status);
    }
}

TEST_F(RunnerTest, ARunThatCannotBeginEndsLikeOneThatCouldNotStart)
{
    runner.failStart("Unable to start the storage utility: the list of files /x is missing");
    EXPECT_TRUE(runner.isRunning());
    ASSERT_TRUE(kwtest::waitUntil([&] { return rec.finished > 0; }, 20000));
    kwtest::waitUntil([] { return false; }, 100);
    EXPECT_EQ(rec.finished, 1);
    EXPECT_EQ(rec.errors, QStringList({"Unable to start the storage utility: the list of files /x is missing\n"}));
    EXPECT_FALSE(runner.isRunning());
}

TEST_F(RunnerTest, AStoppedRunEndsWithoutAnInventedError)
{
    runner.setArguments({"/bin/sh", "-c", "sleep 30"});
    runner.startProcess();
    ASSERT_TRUE(kwtest::waitUntil([&] { return runner.isRunning(); }, 5000));
    runner.stopProcess();
    ASSERT_TRUE(kwtest::waitUntil([&] { return rec.finished > 0; }, 20000));
    EXPECT_TRUE(rec.errors.isEmpty());
}

// An owner that starts the next run at once gets the finish step of a clean
// run first and that run's lines when it hands them on, with the run still
// counted in progress until then; a run with error text or a failing status
// hands its lines on before the finish step, as any other.
TEST(RunnerHandOn, ACleanRunsLinesWaitForTheFinishStepOfAnOwnerThatGoesOnAtOnce)
{
    class Owner : public KavrinProcessLibController
    {
    public:
        void processFinishedOfEngine(KavrinProcessLib *engine) override
        {
            events << QStringLiteral("finish held=%1 running=%2").arg(engine->holdsOutput()).arg(engine->isRunning());
            engine->handOnHeldOutput();
            events << QStringLiteral("handed running=%1").arg(engine->isRunning());
        }
        void getError(const QString &, KavrinProcessLib *) override { events << "error"; }
        void updateProgress(const QString &text, KavrinProcessLib *) override { events << "lines " + text.trimmed(); }
        bool nextRunCanStartAtOnce(KavrinProcessLib *) override { return goOn; }
        bool goOn = true;
        QStringList events;
    };
    struct Case
    {
        const char *script;
        bool goOn;
        QStringList events;
    } cases[] = {
        {"printf 'a\\nb\\n' > \"$1\"", true, {"finish held=1 running=1", "lines a\nb", "handed running=0"}},
        {"printf 'a\\n' > \"$1\"", false, {"lines a", "finish held=0 running=0", "handed running=0"}},
        {"printf 'a\\n' > \"$1\"; echo oops > \"$2\"", true,
         {"error", "lines a", "finish held=0 running=0", "handed running=0"}},
        {"printf 'a\\n' > \"$1\"; exit 3", true, {"lines a", "error", "finish held=0 running=0", "handed running=0"}},
    };
    KVTiming::set("RunnerPoll", 60.0); // the lines come at the end, in one read
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        QTemporaryDir dir;
        Owner owner;
        owner.goOn = c.goOn;
        KavrinProcessLib runner(&owner);
        runner.setOutDataText(dir.path() + "/OutData_0.txt");
        runner.setErrorDataText(dir.path() + "/ErrorData_0.txt");
        runner.setArguments({"/bin/sh", "-c", c.script, "sh", runner.outDataFilePath(), runner.errorDataFilePath()});
        runner.startProcess();
        ASSERT_TRUE(kwtest::waitUntil([&] { return owner.events.size() >= c.events.size(); }, 20000));
        EXPECT_EQ(owner.events, c.events);
        EXPECT_FALSE(runner.isRunning());
    }
    KVTiming::clear();
}

namespace {

// Runs one block through runner with the test child (or the given program),
// as PROGRAM OUT ERR WORD..., and answers the lines the child wrote.
QString runOnce(KavrinProcessLib &runner, Recorder &rec, const QString &folder, const QStringList &words,
                const std::optional<QProcessEnvironment> &env = std::nullopt,
                const QStringList &program = {kwtest::binDir() + "/kw_runner_test_child"})
{
    const int before = rec.finished;
    rec.output.clear();
    runner.setOutDataText(folder + "/OutData.txt");
    runner.setErrorDataText(folder + "/ErrorData.txt");
    runner.setEnvironment(env);
    runner.setArguments(program + QStringList{runner.outDataFilePath(), runner.errorDataFilePath()} + words);
    runner.startProcess();
    if (!kwtest::waitUntil([&] { return rec.finished > before; }, 20000))
        return "no finish";
    return rec.output.join(QString());
}

// A folder where each test child started ahead leaves a file named after its
// process number once it has said it is ready; named to the children for
// the folder's life.
class ReadyChildren
{
public:
    ReadyChildren()
    {
        qputenv("KW_RUNNER_TEST_PIDS", QFile::encodeName(mFolder.path()));
    }
    ~ReadyChildren() { qunsetenv("KW_RUNNER_TEST_PIDS"); }
    QStringList names() const { return QDir(mFolder.path()).entryList(QDir::Files); }

private:
    QTemporaryDir mFolder;
};

QProcessEnvironment environmentWithValue(const QString &value)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KW_RUNNER_TEST_VALUE", value);
    return env;
}

bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

// With standby on, a run's program is started ahead while the run before it
// works, and the run hands it its own arguments. A program started with
// other surroundings than the run's is not used for it; one that cannot wait
// ahead is started the usual way.
TEST(RunnerStandby, RunsTakeAProgramStartedAheadOnlyWhenItIsTheirs)
{
    KVTiming::set("RunnerPoll", 0.02);
    QTemporaryDir dir;
    // Named before the environments of the steps are made from the system's.
    ReadyChildren ready;
    Recorder rec;
    KavrinProcessLib runner(&rec);
    runner.setStandby(true);
    struct Step
    {
        QStringList words;
        std::optional<QProcessEnvironment> env;
        QString line;
    } steps[] = {
        {{"a b", QString::fromUtf8("\u00fc"), "", "--x"}, std::nullopt, QString::fromUtf8("held=0 value= words=a b|\u00fc||--x")},
        {{"two"}, std::nullopt, "held=1 value= words=two"},
        {{"three"}, environmentWithValue("3"), "held=0 value=3 words=three"},
        {{"four"}, environmentWithValue("3"), "held=1 value=3 words=four"},
        {{"five"}, environmentWithValue("5"), "held=0 value=5 words=five"},
    };
    // A run waits for the program started before it to be ready, as on a
    // busy machine it might not be yet (and is then started the usual way).
    qsizetype started = 0;
    for (const Step &s : steps) {
        ASSERT_TRUE(kwtest::waitUntil([&] { return ready.names().size() >= started; }, 20000));
        EXPECT_EQ(runOnce(runner, rec, dir.path(), s.words, s.env), s.line + "\n");
        ++started;
    }
    EXPECT_EQ(rec.finished, 5);
    EXPECT_TRUE(rec.errors.isEmpty()) << rec.errors.join("").toStdString();

    // Programs that cannot wait ahead: a shell ("sh --standby" fails at
    // once) and a script that waits without a word. Every run still runs
    // its own script once, and none waits for the silent one.
    const QString silent = dir.path() + "/silent.sh";
    ASSERT_TRUE(kwtest::writeFile(silent, "#!/bin/sh\n[ \"$1\" = --standby ] && exec sleep 30\necho \"$3\" >> \"$1\"\n"));
    ASSERT_TRUE(QFile::setPermissions(silent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    Recorder shellRec;
    for (const QStringList &program : {QStringList{"/bin/sh", "-c", "echo \"$3\" >> \"$1\"", "sh"}, QStringList{silent}}) {
        KavrinProcessLib shell(&shellRec);
        shell.setStandby(true);
        for (const QString word : {"one", "two", "three"}) {
            SCOPED_TRACE(program.value(0).toStdString() + " " + word.toStdString());
            EXPECT_EQ(runOnce(shell, shellRec, dir.path(), {word}, std::nullopt, program), word + "\n");
        }
    }
    EXPECT_TRUE(shellRec.errors.isEmpty()) << shellRec.errors.join("").toStdString();
    KVTiming::clear();
}

// No program started ahead outlives its use: dropped at the end of a
// session, or with the runner.
TEST(RunnerStandby, NoProgramIsLeftWaiting)
{
    KVTiming::set("RunnerPoll", 0.02);
    QTemporaryDir dir;
    ReadyChildren ready;
    auto waiting = [&] {
        QList<qint64> alive;
        for (const QString &name : ready.names())
            if (!processGone(name.toLongLong()))
                alive << name.toLongLong();
        return alive;
    };
    {
        Recorder rec;
        KavrinProcessLib runner(&rec);
        runner.setStandby(true);
        EXPECT_EQ(runOnce(runner, rec, dir.path(), {"one"}), "held=0 value= words=one\n");
        ASSERT_TRUE(kwtest::waitUntil([&] { return !waiting().isEmpty(); }, 20000));
        runner.dropStandby();
        EXPECT_TRUE(kwtest::waitUntil([&] { return waiting().isEmpty(); }, 20000));
        EXPECT_EQ(runOnce(runner, rec, dir.path(), {"two"}), "held=0 value= words=two\n");
        ASSERT_TRUE(kwtest::waitUntil([&] { return !waiting().isEmpty(); }, 20000));
    }
    EXPECT_TRUE(waiting().isEmpty());
    EXPECT_EQ(ready.names().size(), 2);
    KVTiming::clear();
}
