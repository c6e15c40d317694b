#include "KWTestSupport.h"

#include "engine/KavrinProcessLib.h"
#include "engine/KavrinProcessLibController.h"
#include "platform/KVMacRoman.h"
#include "platform/KVTiming.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "KWTempDir.h"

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

    kwtest::TempDir dir;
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
        kwtest::TempDir dir;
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

// The owner starts the next run in its finish step and only then has the
// ended run's lines handed on: they come whole and in order, read from the
// ended run's output file after that start (the file is still there then,
// and gone once they are handed on), also the part a poll read before the
// end and bytes that are not UTF-8 at the file's end.
TEST(RunnerHandOn, TheEndedRunsLinesAreReadAfterTheNextRunHasStarted)
{
    class Owner : public KavrinProcessLibController
    {
    public:
        void processFinishedOfEngine(KavrinProcessLib *engine) override
        {
            ++finished;
            if (!engine->holdsOutput())
                return;
            const QString ended = engine->outDataFilePath();
            engine->setOutDataText(folder + "/OutData_2.txt");
            engine->setErrorDataText(folder + "/ErrorData_2.txt");
            engine->setArguments({"/bin/sh", "-c", "printf 'next\\n' > \"$1\"", "sh", engine->outDataFilePath(),
                                  engine->errorDataFilePath()});
            engine->startProcess();
            events << QStringLiteral("next started, ended file there=%1").arg(QFile::exists(ended));
            engine->handOnHeldOutput();
            events << QStringLiteral("handed, ended file there=%1").arg(QFile::exists(ended));
        }
        void getError(const QString &text, KavrinProcessLib *) override { events << "error " + text; }
        void updateProgress(const QString &text, KavrinProcessLib *) override { events << text; }
        bool nextRunCanStartAtOnce(KavrinProcessLib *) override { return finished == 0; }
        QString folder;
        int finished = 0;
        QStringList events;
    };
    QString many;
    for (int i = 1; i <= 20000; ++i)
        many += QString::number(i) + u'\n';
    struct Case
    {
        const char *script;
        QStringList lines;
    } cases[] = {
        // ~110 KB written at the end, read in one go.
        {"seq 1 20000 > \"$1\"", {many}},
        // A poll reads the first line; the rest comes once "$3" is there.
        {"printf 'first\\n' > \"$1\"; while [ ! -e \"$3\" ]; do sleep 0.01; done; seq 1 20000 >> \"$1\"",
         {"first\n", many}},
        {"printf 'a\\n\\351\\n' > \"$1\"", {KVMacRoman::decode("a\n\xe9\n")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        kwtest::TempDir dir;
        const QString go = dir.path() + "/go";
        // Polled here only: the rest is read at the end.
        KVTiming::set("RunnerPoll", 60.0);
        Owner owner;
        owner.folder = dir.path();
        KavrinProcessLib runner(&owner);
        runner.setOutDataText(dir.path() + "/OutData_1.txt");
        runner.setErrorDataText(dir.path() + "/ErrorData_1.txt");
        runner.setArguments({"/bin/sh", "-c", c.script, "sh", runner.outDataFilePath(), runner.errorDataFilePath(), go});
        runner.startProcess();
        if (c.lines.size() > 1) {
            ASSERT_TRUE(kwtest::waitUntil(
                [&] {
                    runner.readData();
                    return !owner.events.isEmpty();
                },
                20000));
            QFile(go).open(QIODevice::WriteOnly);
        }
        ASSERT_TRUE(kwtest::waitUntil([&] { return owner.finished == 2; }, 20000));
        QStringList expected = c.lines.mid(0, c.lines.size() - 1);
        expected << "next started, ended file there=1" << c.lines.last() << "handed, ended file there=0" << "next\n";
        EXPECT_EQ(owner.events, expected);
        EXPECT_FALSE(QFile::exists(dir.path() + "/ErrorData_1.txt"));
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

// A folder where each test child started as resident leaves a file named
// after its process number once it has said it is ready; named to the
// children for the folder's life.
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
    kwtest::TempDir mFolder;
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

// Gone, or ended and not yet collected by the system (a process whose parent
// went before it is collected by the first process, which may take a while).
bool processEnded(qint64 pid)
{
    const QByteArray stat = kwtest::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    return processGone(pid) || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

// With standby on, a run's program is started as resident while the run
// works, and later runs are forked by it with their own arguments. A
// resident started with other surroundings than the run's is not used for
// it; a program that cannot serve is started the usual way.
TEST(RunnerStandby, RunsTakeAProgramStartedAheadOnlyWhenItIsTheirs)
{
    KVTiming::set("RunnerPoll", 0.02);
    kwtest::TempDir dir;
    // Named before the environments of the steps are made from the system's.
    ReadyChildren ready;
    Recorder rec;
    KavrinProcessLib runner(&rec);
    runner.setStandby(true);
    // readyBefore: residents that have said "ready" before the step.
    struct Step
    {
        QStringList words;
        std::optional<QProcessEnvironment> env;
        QString line;
        qsizetype readyBefore;
    } steps[] = {
        {{"a b", QString::fromUtf8("\u00fc"), "", "--x"}, std::nullopt, QString::fromUtf8("held=0 value= words=a b|\u00fc||--x"), 0},
        {{"two"}, std::nullopt, "held=1 value= words=two", 1},
        {{"three"}, environmentWithValue("3"), "held=0 value=3 words=three", 1},
        {{"four"}, environmentWithValue("3"), "held=1 value=3 words=four", 2},
        {{"five"}, environmentWithValue("5"), "held=0 value=5 words=five", 2},
    };
    // A run waits for the resident started before it to be ready, as on a
    // busy machine it might not be yet (and is then started the usual way).
    for (const Step &s : steps) {
        ASSERT_TRUE(kwtest::waitUntil([&] { return ready.names().size() >= s.readyBefore; }, 20000));
        EXPECT_EQ(runOnce(runner, rec, dir.path(), s.words, s.env), s.line + "\n");
    }
    EXPECT_EQ(rec.finished, 5);
    EXPECT_TRUE(rec.errors.isEmpty()) << rec.errors.join("").toStdString();

    // Programs that cannot serve: a shell ("sh --resident" fails at once)
    // and a script that waits without a word. Every run still runs its own
    // script once, and none waits for the silent one.
    const QString silent = dir.path() + "/silent.sh";
    ASSERT_TRUE(kwtest::writeFile(silent, "#!/bin/sh\n[ \"$1\" = --resident ] && exec sleep 30\necho \"$3\" >> \"$1\"\n"));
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

// No resident outlives its use: dropped at the end of a session, or with the
// runner.
TEST(RunnerStandby, NoProgramIsLeftWaiting)
{
    KVTiming::set("RunnerPoll", 0.02);
    kwtest::TempDir dir;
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

namespace {

// What one run came to, as its owner sees it.
struct Outcome
{
    QString line; // its first line, without "held=" and its value
    QStringList errors;
    int statusAfterWait = -1; // terminationStatus() right after waitUntilExit()
    int lastRunStatus = -1;

    bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
    return os << o.line.toStdString() << " errors=" << o.errors.join("").toStdString() << " wait=" << o.statusAfterWait
              << " last=" << o.lastRunStatus;
}

Outcome runToEnd(KavrinProcessLib &runner, Recorder &rec, const QString &folder, const QStringList &words, QString *held)
{
    const int before = rec.finished;
    rec.output.clear();
    rec.errors.clear();
    runner.setOutDataText(folder + "/OutData.txt");
    runner.setErrorDataText(folder + "/ErrorData.txt");
    runner.setArguments(QStringList{kwtest::binDir() + "/kw_runner_test_child", runner.outDataFilePath(),
                                    runner.errorDataFilePath()}
                        + words);
    runner.startProcess();
    Outcome o;
    runner.waitUntilExit();
    o.statusAfterWait = runner.terminationStatus();
    if (!kwtest::waitUntil([&] { return rec.finished > before; }, 20000))
        o.line = "no finish";
    const QString first = rec.output.join(QString()).section(u'\n', 0, 0);
    *held = first.section(u' ', 0, 0);
    o.line += first.section(u' ', 1);
    o.errors = rec.errors;
    o.lastRunStatus = runner.lastRunStatus();
    return o;
}

qint64 pidInOutput(const Recorder &rec)
{
    for (const QString &line : rec.output.join(QString()).split(u'\n'))
        if (line.startsWith("pid="))
            return line.mid(4).toLongLong();
    return 0;
}

} // namespace

// A run forked by the resident ends as the same run started directly would:
// its standard streams and signals, its status (said by the run itself or
// seen at its end; also through waitUntilExit),
// the error the runner reports for a failure without a word.
TEST(RunnerResident, ARunForkedByTheResidentEndsAsOneStartedDirectly)
{
    KVTiming::set("RunnerPoll", 0.02);
    kwtest::TempDir dir;
    ReadyChildren ready;
    Recorder directRec, residentRec;
    KavrinProcessLib direct(&directRec), served(&residentRec);
    served.setStandby(true);
    QString held;
    runToEnd(served, residentRec, dir.path(), {"first"}, &held);
    ASSERT_TRUE(kwtest::waitUntil([&] { return ready.names().size() == 1; }, 20000));
    // Arguments longer than a pipe holds at once come whole.
    const QStringList cases[] = {{"streams"}, {"exit=3"}, {"crash"}, {"exit=0"}, {"exit=3", "report"}, {"report"},
                                 {"report", QString(70000, u'x'), "", "end"}};
    for (const QStringList &words : cases) {
        SCOPED_TRACE(words.join(" ").toStdString());
        const Outcome expected = runToEnd(direct, directRec, dir.path(), words, &held);
        EXPECT_EQ(held, "held=0");
        const Outcome got = runToEnd(served, residentRec, dir.path(), words, &held);
        EXPECT_EQ(held, "held=1");
        EXPECT_EQ(got, expected);
    }
    // What the direct runs came to, so that the comparison means something.
    EXPECT_EQ(runToEnd(direct, directRec, dir.path(), {"exit=3"}, &held),
              (Outcome{"value= words=exit=3", {"kvodx error: the storage utility ended with status 3 without a message\n"}, 3, 3}));
    EXPECT_TRUE(runToEnd(direct, directRec, dir.path(), {"streams"}, &held).line.endsWith("streams=null signals=default"));
    EXPECT_EQ(ready.names().size(), 1); // one resident served them all
    KVTiming::clear();
}

// A stop kills the run through its resident, and its end is handled as any
// other; the resident serves on. Dropped while its run goes on, the resident
// still hands on that run's end and then ends. The runner's end kills a run
// of its resident as it kills one started directly.
TEST(RunnerResident, StoppedDroppedAndEndedWithARun)
{
    KVTiming::set("RunnerPoll", 0.02);
    kwtest::TempDir dir;
    ReadyChildren ready;
    Recorder rec;
    auto runner = std::make_unique<KavrinProcessLib>(&rec);
    runner->setStandby(true);
    EXPECT_EQ(runOnce(*runner, rec, dir.path(), {"first"}), "held=0 value= words=first\n");
    ASSERT_TRUE(kwtest::waitUntil([&] { return ready.names().size() == 1; }, 20000));
    const qint64 resident = ready.names().value(0).toLongLong();

    auto startSleeper = [&] {
        rec.output.clear();
        rec.errors.clear();
        runner->setArguments({kwtest::binDir() + "/kw_runner_test_child", dir.path() + "/OutData.txt",
                              dir.path() + "/ErrorData.txt", "sleep"});
        runner->setOutDataText(dir.path() + "/OutData.txt");
        runner->setErrorDataText(dir.path() + "/ErrorData.txt");
        runner->startProcess();
        kwtest::waitUntil([&] { return pidInOutput(rec) != 0; }, 20000);
        EXPECT_TRUE(rec.output.join("").startsWith("held=1 ")) << rec.output.join("").toStdString();
        return pidInOutput(rec);
    };

    for (const bool dropFirst : {false, true}) {
        SCOPED_TRACE(dropFirst ? "dropped, then stopped" : "stopped");
        const int before = rec.finished;
        const qint64 child = startSleeper();
        ASSERT_NE(child, 0);
        if (dropFirst) {
            runner->dropStandby();
            kwtest::waitUntil([] { return false; }, 100);
            EXPECT_FALSE(processGone(resident)); // it waits for its run
            EXPECT_FALSE(processGone(child));
        }
        runner->stopProcess();
        ASSERT_TRUE(kwtest::waitUntil([&] { return rec.finished > before; }, 20000));
        EXPECT_TRUE(rec.errors.isEmpty()) << rec.errors.join("").toStdString();
        EXPECT_EQ(runner->lastRunStatus(), 0);
        EXPECT_TRUE(kwtest::waitUntil([&] { return processGone(child); }, 20000));
        if (dropFirst) {
            EXPECT_TRUE(kwtest::waitUntil([&] { return processGone(resident); }, 20000));
        } else {
            EXPECT_FALSE(processGone(resident));
        }
        if (!dropFirst) {
            EXPECT_EQ(runOnce(*runner, rec, dir.path(), {"again"}), "held=1 value= words=again\n");
        }
    }

    // A fresh resident (the next run starts it), then the runner's end.
    EXPECT_EQ(runOnce(*runner, rec, dir.path(), {"fresh"}), "held=0 value= words=fresh\n");
    ASSERT_TRUE(kwtest::waitUntil([&] { return ready.names().size() == 2; }, 20000));
    qint64 second = 0;
    for (const QString &name : ready.names())
        if (name.toLongLong() != resident)
            second = name.toLongLong();
    const qint64 child = startSleeper();
    ASSERT_NE(child, 0);
    runner.reset();
    EXPECT_TRUE(processGone(child));
    EXPECT_TRUE(processGone(second));
    KVTiming::clear();
}

// A resident killed from outside: between runs, the next run starts the
// usual way and a fresh resident serves the ones after it; during a run, the
// run ends as failed, with the reason, and its child with it.
TEST(RunnerResident, AResidentKilledFromOutsideIsReplacedAndItsRunFails)
{
    KVTiming::set("RunnerPoll", 0.02);
    kwtest::TempDir dir;
    ReadyChildren ready;
    Recorder rec;
    KavrinProcessLib runner(&rec);
    runner.setStandby(true);
    auto newestResident = [&](qsizetype count) -> qint64 {
        if (!kwtest::waitUntil([&] { return ready.names().size() == count; }, 20000))
            return 0;
        for (const QString &name : ready.names())
            if (!processGone(name.toLongLong()))
                return name.toLongLong();
        return 0;
    };
    EXPECT_EQ(runOnce(runner, rec, dir.path(), {"one"}), "held=0 value= words=one\n");
    qint64 resident = newestResident(1);
    ASSERT_NE(resident, 0);
    EXPECT_EQ(runOnce(runner, rec, dir.path(), {"two"}), "held=1 value= words=two\n");

    ::kill(pid_t(resident), SIGKILL);
    ASSERT_TRUE(kwtest::waitUntil([&] { return processGone(resident); }, 20000));
    EXPECT_EQ(runOnce(runner, rec, dir.path(), {"three"}), "held=0 value= words=three\n");
    resident = newestResident(2);
    ASSERT_NE(resident, 0);
    EXPECT_EQ(runOnce(runner, rec, dir.path(), {"four"}), "held=1 value= words=four\n");
    EXPECT_TRUE(rec.errors.isEmpty()) << rec.errors.join("").toStdString();

    const int before = rec.finished;
    rec.output.clear();
    runner.setArguments({kwtest::binDir() + "/kw_runner_test_child", runner.outDataFilePath(),
                         runner.errorDataFilePath(), "sleep"});
    runner.startProcess();
    ASSERT_TRUE(kwtest::waitUntil([&] { return pidInOutput(rec) != 0; }, 20000));
    const qint64 child = pidInOutput(rec);
    ::kill(pid_t(resident), SIGKILL);
    ASSERT_TRUE(kwtest::waitUntil([&] { return rec.finished > before; }, 20000));
    ASSERT_EQ(rec.errors.size(), 1);
    EXPECT_TRUE(rec.errors[0].startsWith("kvodx error: the storage utility's run was lost")) << rec.errors[0].toStdString();
    EXPECT_NE(runner.lastRunStatus(), 0);
    EXPECT_TRUE(kwtest::waitUntil([&] { return processEnded(child); }, 20000));
    KVTiming::clear();
}

namespace {

QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> found;
    for (const QByteArray &word : kwtest::readFile(QStringLiteral("/proc/%1/task/%1/children").arg(pid)).split(' '))
        if (!word.trimmed().isEmpty())
            found << word.trimmed().toLongLong();
    return found;
}

// The child the resident made ahead for its next run: one not among runs
// (0 when none comes).
qint64 spareOf(qint64 resident, const QList<qint64> &runs)
{
    qint64 spare = 0;
    kwtest::waitUntil([&] {
        for (const qint64 pid : childrenOf(resident))
            if (!runs.contains(pid))
                spare = pid;
        return spare != 0;
    }, 20000);
    return spare;
}

} // namespace

// The resident makes the child of its next run ahead, and that child takes
// the run (one killed from outside while it waits is made anew once the
// resident has collected it). A child
// whose run does not come never runs anything and is gone with its
// resident: the resident dropped, killed from outside or ended with its
// runner; or its input ended, when it collects the child before its own end.
TEST(RunnerResident, AChildMadeAheadRunsOnlyTheRunItIsHanded)
{
    KVTiming::set("RunnerPoll", 0.02);
    kwtest::TempDir dir, runs;
    ReadyChildren ready;
    qputenv("KW_RUNNER_TEST_RUNS", QFile::encodeName(runs.path()));
    auto ran = [&](qint64 pid) { return QFileInfo::exists(runs.path() + "/" + QString::number(pid)); };
    enum class End { Dropped, Killed, RunnerEnded };
    for (const End end : {End::Dropped, End::Killed, End::RunnerEnded}) {
        SCOPED_TRACE(int(end));
        Recorder rec;
        auto runner = std::make_unique<KavrinProcessLib>(&rec);
        runner->setStandby(true);
        const QStringList known = ready.names();
        EXPECT_EQ(runOnce(*runner, rec, dir.path(), {"one"}), "held=0 value= words=one\n");
        ASSERT_TRUE(kwtest::waitUntil([&] { return ready.names().size() > known.size(); }, 20000));
        qint64 resident = 0;
        for (const QString &name : ready.names())
            if (!known.contains(name))
                resident = name.toLongLong();

        const qint64 first = spareOf(resident, {});
        ASSERT_NE(first, 0);
        EXPECT_FALSE(ran(first));
        EXPECT_EQ(runOnce(*runner, rec, dir.path(), {"two"}), "held=1 value= words=two\n");
        EXPECT_TRUE(ran(first));
        const qint64 killed = spareOf(resident, {first});
        ASSERT_NE(killed, 0);
        ::kill(pid_t(killed), SIGKILL);
        ASSERT_TRUE(kwtest::waitUntil([&] { return !childrenOf(resident).contains(killed); }, 20000));
        EXPECT_EQ(runOnce(*runner, rec, dir.path(), {"three"}), "held=1 value= words=three\n");
        EXPECT_TRUE(rec.errors.isEmpty()) << rec.errors.join("").toStdString();

        const qint64 waiting = spareOf(resident, {first, killed});
        ASSERT_NE(waiting, 0);
        if (end == End::Dropped)
            runner->dropStandby();
        else if (end == End::Killed)
            ::kill(pid_t(resident), SIGKILL);
        else
            runner.reset();
        EXPECT_TRUE(kwtest::waitUntil([&] { return processEnded(resident) && processEnded(waiting); }, 20000));
        EXPECT_FALSE(ran(waiting));
        EXPECT_FALSE(ran(killed));
    }

    QProcess resident;
    resident.start(kwtest::binDir() + "/kw_runner_test_child", {"--resident"});
    ASSERT_TRUE(resident.waitForReadyRead(20000));
    EXPECT_EQ(resident.readAllStandardOutput(), "ready\n");
    const qint64 waiting = spareOf(resident.processId(), {});
    ASSERT_NE(waiting, 0);
    resident.closeWriteChannel();
    ASSERT_TRUE(resident.waitForFinished(20000));
    EXPECT_EQ(resident.exitCode(), 0);
    EXPECT_TRUE(processGone(waiting));
    EXPECT_FALSE(ran(waiting));
    qunsetenv("KW_RUNNER_TEST_RUNS");
    KVTiming::clear();
}
