#include "KWTestSupport.h"

#include "engine/KavrinProcessLib.h"
#include "engine/KavrinProcessLibController.h"
#include "platform/KVTiming.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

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
