/*
 * Feeds hand-made utility output into a backup engine and checks what comes out on its delegate
 * and in its counters. Progress text goes through updateProgress, error text through getError, and
 * a session's outcome appears only after cleanUpSection. Most tests build a new Fixture, since
 * file counts, pacing and speed samples pile up inside an engine. The in-sync byte total belongs
 * to the whole process instead, so tests whose figures depend on it set it to zero first.
 */
#include "KWSessionTestSupport.h"
#include "KWTestSupport.h"

#include "engine/KavrinProcessLib.h"
#include "foundation/KVDictionaryExtensions.h"
#include "foundation/SVSYNCLineWriter.h"
#include "foundation/SVUtility.h"
#include "platform/KVTiming.h"

#include <gtest/gtest.h>

namespace {

// The defaults describe a file of 4096 bytes that has been sent in full, with nothing in sync. The
// transferred and inSync arguments are running totals of the session, not of the file, so a test
// with several files has to add them up itself.
QString progressLine(const QString &file, const QString &per, const QString &type, const QString &rate = "12.00 kB/s",
                     qint64 size = 4096, qint64 transferred = 4096, qint64 inSync = 0)
{
    return SVSYNCLineWriter::attributeLine(
        "prog", {{"offset", QString::number(size)},
                 {"size", QString::number(size)},
                 {"tottrf_sz", QString::number(transferred)},
                 {"tot_sz", "0"},
                 {"cum_size", QString::number(inSync)},
                 {"per", per},
                 {"rate_trf", rate},
                 {"remain_time", "0"},
                 {"trf_type", type},
                 {"fname", file}});
}

// A finished-file line of exactly the given length.
QString lineOfLength(int length)
{
    // Head and tail take 48 characters together, so length must be at least 48. A length of 75
    // gives a name of 27 letters and 76 gives 28; the rest of the line stays the same, so only the
    // length can decide between them.
    const QString head = "<p per=\"100\" size=\"1\" trf_type=\"FULL\" fname=\"";
    const QString tail = "\"/>";
    return head + QString(length - head.size() - tail.size(), u'n') + tail;
}

struct Fixture
{
    Fixture()
    {
        // The engine is given the address of the delegate member. The delegate is declared before
        // the engine and so is destroyed after it, which keeps that address valid for the engine's
        // whole life.
        engine.setDelegate(&delegate);
        runner = engine.engineOne();
    }
    // The closing newline ends the last line too, so the engine gets whole lines and has no reason
    // to wait for the rest of one.
    void feed(const QStringList &lines) { engine.updateProgress(lines.join('\n') + '\n', runner); }
    // With nothing delivered this answers an empty map, whose lookups give empty values. A test
    // then fails on its expectation instead of reading past the end of an empty list.
    QVariantMap last() const { return delegate.progressList.isEmpty() ? QVariantMap() : delegate.progressList.last(); }

    RecordingDelegate delegate;
    ODXBackupManager engine;
    KavrinProcessLib *runner = nullptr;
};

} // namespace

TEST(EngineProgress, LabelsStatusAndCounts)
{
    // The success and inSync columns exclude each other: a file that was sent raises one count, a
    // file in sync the other, and an unfinished file neither. The last row shows that an in-sync
    // file is done even at 0 percent, so the percentage decides only for files that are sent.
    struct Case
    {
        QString type, per;
        QString label, status;
        int success, inSync;
    } cases[] = {
        {"FULL", "100", "[Full Backup]", "Done", 1, 0},
        {"INCREMENTAL", "100", "[Incremental Backup]", "Done", 1, 0},
        {"FULL", "40", "[Full Backup]", "In Progress", 0, 0},
        {"FILE IN SYNC", "100", "[Sync File]", "Done", 0, 1},
        {"FILE IN SYNC", "0", "[Sync File]", "Done", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.type + " " + c.per).toStdString());
        Fixture f;
        f.feed({progressLine("home/ann/a.txt", c.per, c.type)});
        ASSERT_EQ(f.delegate.progressList.size(), 1);
        const QVariantMap d = f.last();
        EXPECT_EQ(d.value("tansferMode").toString(), c.label);
        EXPECT_EQ(d.value("fileTransferedStatus").toString(), c.status);
        // The utility's line carries the name without a leading slash; the dictionary shows it
        // with one.
        EXPECT_EQ(d.value("filename").toString(), "/home/ann/a.txt");
        EXPECT_EQ(d.value("filesize").toString(), SVUtility::formatedFileSizeAsString(4096.0));
        EXPECT_EQ(f.engine.succesFileCount(), c.success);
        EXPECT_EQ(f.engine.incSuccessFileCount(), c.inSync);
    }
}

TEST(EngineProgress, ShortLinesAndNullNamesAreSkipped)
{
    Fixture f;
    // Two reasons for skipping meet here: the first line is one character too short, the second is
    // long enough but names no file. Neither may reach the delegate or the success count, although
    // both say 100 percent.
    f.feed({lineOfLength(75), progressLine("(null)", "100", "FULL")});
    EXPECT_TRUE(f.delegate.progressList.isEmpty());
    EXPECT_EQ(f.engine.succesFileCount(), 0);
    f.feed({lineOfLength(76)});
    EXPECT_EQ(f.delegate.progressList.size(), 1);
}

TEST(EngineProgress, PacingSendsFirstEveryThirdAndEveryFinishedFile)
{
    Fixture f;
    QStringList lines;
    for (int i = 0; i < 7; ++i)
        lines << progressLine("big.bin", "10", "FULL");
    f.feed(lines);
    EXPECT_EQ(f.delegate.progressList.size(), 3); // lines 1, 4 and 7
    // After seven lines the next unfinished one to be shown would be the tenth. This eighth line
    // gets through only because it reports 100 percent.
    f.feed({progressLine("big.bin", "100", "FULL")});
    EXPECT_EQ(f.delegate.progressList.size(), 4); // a finished file is never held back
}

TEST(EngineProgress, PercentageAndTotalsWithoutAKnownTotal)
{
    Fixture f;
    // The exact share is 9.99999996 percent, a hair below 10, so cutting off the decimals of the
    // exact value would show 9. The expected 10 needs rounding on the way.
    f.feed({progressLine("a", "50", "FULL", "1 kB/s", 4096, 105374182)});
    const QVariantMap d = f.last();
    EXPECT_EQ(d.value("percentage").toString(), "10"); // 105374182 of the fallback 1053741824
    EXPECT_EQ(d.value("totalsize").toString(), SVUtility::formatedFileSizeAsString(1053741824.0));

    // More bytes are sent here than the fallback total holds, about 190 percent of it. The
    // percentage stops at 100 and the two size texts agree, so the display never shows more sent
    // than there is in total.
    Fixture over;
    over.feed({progressLine("a", "50", "FULL", "1 kB/s", 4096, 2000000000)});
    EXPECT_EQ(over.last().value("percentage").toString(), "100");
    EXPECT_EQ(over.last().value("cumulativetransfersize"), over.last().value("totalsize"));
}

TEST(EngineProgress, PercentageNeverGoesBackWhileTheWalkAddsToTheTotal)
{
    kwtest::TempHome home;
    const QString small = home.path() + "/small.bin", big = home.path() + "/big.bin";
    kwtest::writeFile(small, QByteArray(2000, 'a'));
    kwtest::writeFile(big, QByteArray(18000, 'b'));
    KVDictionaryExtensions::setTotalSizeValue(0); // no in-sync bytes of earlier sessions
    Fixture f;
    // Only the path is handed over, so the file must exist on disk with its real size. The total
    // becomes 2000 bytes, and the 1000 bytes sent below are 50 percent of it.
    f.engine.didFoundFile(small);
    f.feed({progressLine("small.bin", "50", "FULL", "1 kB/s", 2000, 1000)});
    EXPECT_EQ(f.last().value("percentage").toString(), "50");
    // The walk finds a big file while the first one is on its way: the
    // figures shown hold until the transfer passes them.
    f.engine.didFoundFile(big);
    // The total is now 20000, so 2000 bytes sent would be 10 percent. The 50 shown earlier has to
    // stay.
    f.feed({progressLine("small.bin", "100", "FULL", "1 kB/s", 2000, 2000)});
    EXPECT_EQ(f.last().value("percentage").toString(), "50");
    // 16000 of 20000 bytes are 80 percent, which is above the held 50, so the true figures are
    // shown again, the size text included.
    f.feed({progressLine("big.bin", "100", "FULL", "1 kB/s", 18000, 16000)});
    EXPECT_EQ(f.last().value("percentage").toString(), "80");
    EXPECT_EQ(f.last().value("cumulativetransfersize").toString(), SVUtility::formatedFileSizeAsString(16000.0));
}

TEST(EngineProgress, AFileSentOrFoundInSyncTwiceInOneBlockCountsOnce)
{
    // A retried block: its failed run sent a.txt and found b.txt in sync; the
    // retry finds both in sync and sends c.txt.
    Fixture f;
    f.feed({progressLine("a.txt", "100", "FULL"), progressLine("b.txt", "100", "FILE IN SYNC")});
    f.feed({progressLine("a.txt", "100", "FILE IN SYNC"), progressLine("b.txt", "100", "FILE IN SYNC"),
            progressLine("c.txt", "100", "FULL"), progressLine("c.txt", "100", "FULL")});
    // Only b.txt counts as in sync, once for its two reports. The file a.txt stays a sent file
    // although the retry finds it in sync, and with c.txt, reported twice, that makes two sent
    // files.
    EXPECT_EQ(f.engine.incSuccessFileCount(), 1);
    EXPECT_EQ(f.engine.syncFileCount(), 1);
    EXPECT_EQ(f.engine.succesFileCount(), 2);
}

TEST(EngineProgress, SpeedIsTheAverageOfTenSamples)
{
    Fixture f;
    f.feed({progressLine("a", "10", "FULL", "512 kB/s")});
    EXPECT_EQ(f.last().value("speed").toString(), SVUtility::formatedFileSizeInBits(51200.0) + "/s");
    // The divisor is ten even while there is only one sample: 512 * 1024 / 10 = 52428.8. The speed
    // therefore climbs slowly at the start of a session.
    EXPECT_DOUBLE_EQ(f.engine.calulateAverageTransferSpeed(), 52428.8);
    f.feed({progressLine("a", "20", "FULL", "2 MB/s")});
    EXPECT_DOUBLE_EQ(f.engine.calulateAverageTransferSpeed(), (524288.0 + 2097152.0) / 10);
    // All four texts are read from one dictionary, so the check holds whichever of the two lines
    // was delivered last.
    EXPECT_EQ(f.last().value("transferSpeed").toString(),
              QString("%1 out of %2 (%3)")
                  .arg(f.last().value("cumulativetransfersize").toString(), f.last().value("totalsize").toString(),
                       f.last().value("speed").toString()));
}

TEST(EngineProgress, ADelegateThatKeepsNoDictionaryGetsTheSameOnes)
{
    // Every key and value, written out at once, so that nothing of the
    // dictionary itself is kept. The estimate follows the clock and is left out.
    struct Snapshots : RecordingDelegate
    {
        QStringList texts;
        void operationDidReceiveData(QVariantMap progress, ODXBackupManager *) override
        {
            progress.remove("estimatedTime");
            QStringList entries;
            // A QMap is walked in key order, so equal dictionaries give equal texts regardless of
            // the order in which the engine filled them.
            for (auto it = progress.cbegin(); it != progress.cend(); ++it)
                entries << it.key() + '=' + it.value().toString();
            texts << entries.join('|');
        }
    };
    // Six lines in three calls, and all six are delivered: the first line of a session is shown,
    // and the other five report finished files. The empty rates are placed before and between
    // lines with a rate, so the speed entry has to come and go.
    const QList<QStringList> calls = {
        {progressLine("a.txt", "40", "FULL", "", 8192, 3000), progressLine("a.txt", "100", "FULL", "1.50 MB/s", 8192, 8192),
         progressLine("b.txt", "100", "FILE IN SYNC", "2.00 MB/s", 4096, 8192, 4096)},
        {progressLine("c.txt", "100", "INCREMENTAL", "", 100, 8292)},
        {progressLine("d.txt", "100", "FULL", "3.25 kB/s", 5000, 13292), progressLine("e.txt", "100", "FULL", "3.25 kB/s", 5000, 18292)},
    };
    Fixture kept;
    Snapshots snapshots;
    ODXBackupManager engine;
    engine.setDelegate(&snapshots);
    // One after the other: the in-sync bytes are a total of the process.
    KVDictionaryExtensions::setTotalSizeValue(0);
    for (const QStringList &lines : calls)
        kept.feed(lines);
    KVDictionaryExtensions::setTotalSizeValue(0);
    for (const QStringList &lines : calls)
        engine.updateProgress(lines.join('\n') + '\n', engine.engineOne());
    QStringList expected;
    // The loop takes each dictionary by value, so removing the estimate does not change the
    // recorded one.
    for (QVariantMap d : kept.delegate.progressList) {
        d.remove("estimatedTime");
        QStringList entries;
        for (auto it = d.cbegin(); it != d.cend(); ++it)
            entries << it.key() + '=' + it.value().toString();
        expected << entries.join('|');
    }
    // The checks below read entries 3 and 5, so a shorter list has to end the test here.
    ASSERT_EQ(expected.size(), 6);
    EXPECT_EQ(snapshots.texts, expected);
    // The third call has no rate and must show no speed, though the lines before it had one. The
    // search respects case, so a key such as transferSpeed does not count as a match.
    EXPECT_TRUE(expected[3].contains("filename=/c.txt") && !expected[3].contains("speed"));
    EXPECT_TRUE(expected[5].contains("filename=/e.txt") && expected[5].contains("speed="));
}

// One batch of in-sync lines with a file among them that never finishes
// and lines that are no progress lines: each in-sync file is counted and shown
// once, the unfinished one is not counted, and the figures after each line
// are the session's own, also where the dictionary takes them in place.
TEST(EngineProgress, ABatchOfInSyncLinesWithAnUnfinishedFileAmongThem)
{
    // Only text is taken from the map and the base class is not called, so no copy of the
    // dictionary outlives the call and the engine may reuse it for the next line.
    struct Figures : RecordingDelegate
    {
        QStringList texts;
        void operationDidReceiveData(QVariantMap d, ODXBackupManager *) override
        {
            texts << QStringList({d.value("filename").toString(), d.value("fileTransferedStatus").toString(),
                                  d.value("percentage").toString(), d.value("cumulativetransfersize").toString()})
                         .join('|');
        }
    } figures;
    KVDictionaryExtensions::setTotalSizeValue(0);
    ODXBackupManager engine;
    engine.setDelegate(&figures);
    const QStringList names = {"a", "b", "c", "d", "e", "f", "g"};
    // Seven files of 4000 bytes make a total of 28000, the divisor of the percentages expected
    // below.
    for (const QString &n : names)
        engine.didFoundFileOfSize("/" + n, 4000);
    // c is on its way (2000 bytes of it sent) when the run gives up on it.
    QStringList lines;
    QStringList expected;
    double inSync = 0;
    for (const QString &n : names) {
        if (n == "c") {
            // Held back: the line after a finished file's is not shown.
            lines << progressLine(n, "50", "FULL", "1 kB/s", 4000, 2000);
            lines << "kvodx: a short message" << ""
                  << "kvodx: a message of the utility that is long enough to be read as a progress line";
            continue;
        }
        inSync += 4000;
        // The in-sync sum passes 8000 first at d, the file after c, so the 2000 bytes of c are
        // part of the figures from d on and absent for a and b.
        const double sent = inSync > 8000 ? 2000 : 0; // what the run sent of c, once it began it
        lines << progressLine(n, "100", "FILE IN SYNC", "1 kB/s", 4000, qint64(sent), qint64(inSync));
        // The expected percentages are 14 for a, 29 for b, then (12000 + 2000) / 28000 = 50 for d,
        // and 64, 79 and 93 for the others. The run ends below 100 because half of c was never
        // sent.
        expected << QString("/%1|Done|%2|%3")
                        .arg(n)
                        .arg(qRound(float((inSync + sent) / 28000 * 100)))
                        .arg(SVUtility::formatedFileSizeAsString(inSync + sent));
    }
    engine.updateProgress(lines.join('\n') + '\n', engine.engineOne());
    EXPECT_EQ(figures.texts, expected);
    EXPECT_EQ(engine.incSuccessFileCount(), 6);
    EXPECT_EQ(engine.syncFileCount(), 6);
    EXPECT_EQ(engine.succesFileCount(), 0);
}

TEST(EngineProgress, RateTextsAsBytesPerSecond)
{
    // Units step by 1024, and a text without a unit is taken as bytes. Digits and dots at the
    // start must form one number as a whole: "1.2.3" gives 0 and not 1.2. In "1.5e3 kB/s" the
    // number stops at the e, yet the unit still counts, so the result is 1.5 * 1024 = 1536.
    const struct
    {
        const char *text;
        double bytes;
    } cases[] = {
        {"512.00 kB/s", 524288},
        {"0.1 MB/s", 0.1 * 1048576},
        {"2 GB/s", 2.0 * 1073741824},
        {"38.25", 38.25},
        {"1.5e3 kB/s", 1536},   // the number ends at the first other character
        {"+2 kB/s", 2048},
        {"-1 kB/s", -1024},
        {"1.2.3 kB/s", 0},      // not a number
        {"1.5. kB/s", 0},
        {"kB/s", 0},
        {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(ODXBackupManager::rateSampleBytes(QString::fromUtf8(c.text)), c.bytes) << c.text;
}

TEST(EngineProgress, EstimateOfAnInSyncRunAndElapsedTime)
{
    Fixture f;
    // Nothing sent yet, only files in sync: below one byte a second.
    f.feed({progressLine("a", "100", "FILE IN SYNC", "", 4096, 0, 4096)});
    EXPECT_EQ(f.last().value("estimatedTime").toString(), "00:00:01");

    QString elapsed;
    struct Clock : RecordingDelegate
    {
        QString *out;
        void operationElapsedTimeString(const QString &t) override { *out = t; }
    } clock;
    clock.out = &elapsed;
    f.engine.setDelegate(&clock);
    // Each call stands for one second, so no real time passes: 3725 calls are one hour, two
    // minutes and five seconds. The delegate overwrites its text on every call, and only the last
    // one is compared.
    for (int i = 0; i < 3600 + 120 + 5; ++i)
        f.engine.updateBackupRestoreScreenTime();
    EXPECT_EQ(elapsed, "01:02:05");
}

// Error text met while the run goes on (exit status still 0).
TEST(EngineErrors, LiveClassification)
{
    // The code, failures, scriptCalls, retry and notices columns are read before the end report,
    // completions after it. A completion of "fail:" with nothing behind it is a failure without a
    // message of its own. The first two rows differ in the "kvodx error:" prefix: with it the
    // refused connection asks for a retry and counts no failure, without it the text is an
    // ordinary failure.
    struct Case
    {
        QStringList texts;
        int code, failures, scriptCalls;
        bool retry;
        QStringList completions; // after the session's end report
        QStringList notices;
    } cases[] = {
        {{"kvodx error: Connection refused\n"}, 0, 0, 1, true, {"success"}, {}},
        {{"connection refused\n"}, 0, 1, 0, false, {"fail:"}, {}},
        {{"something odd happened\n"}, 0, 1, 0, false, {"fail:"}, {}},
        {{"encryption verification failed\n"}, 0, 0, 0, false, {"success"}, {}},
        {{"account is under maintenance\n"}, 0, 0, 0, false, {"fail:Account is under maintenance"}, {}},
        {{"@ERROR: account has been expired\n", "@ERROR: account has been cancelled\n"}, 1001, 0, 0, false,
         {"fail:@ERROR: account has been expired\n"}, {}},
        {{"password mismatch\n"}, 1005, 0, 0, false, {"fail:password mismatch\n"}, {}},
        {{"@ERROR: protocol version mismatch\n"}, 1003, 0, 0, false, {"fail:"}, {}},
        {{"IOERROR: send_files failed [/a] (in solvane), Reason: Permission denied\n"}, 0, 1, 0, false,
         {"fail:"}, {}},
        {{"kvodx: write failed on [/v/D/x]: No space left on device\n"}, 0, 0, 0, false, {"success"},
         {"Unable to continue sync down [/v/D/x], Reason: Insufficient disk space"}},
        {{"[skipped-over limit] /a\n"}, 0, 0, 0, false, {"quota:Quota Exceeded"}, {}},
        {{"kvodx error: some files could not be transferred (code 23)\n"}, 0, 1, 0, false, {"fail:"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.texts.join("|").toStdString());
        Fixture f;
        // The texts arrive in separate calls, so the row with two account errors checks that the
        // first message is kept when a later one follows.
        for (const QString &t : c.texts)
            f.engine.getError(t, f.runner);
        EXPECT_EQ(f.engine.errorCode(), c.code);
        EXPECT_EQ(f.engine.failureFileCount(), c.failures);
        EXPECT_EQ(f.delegate.scriptCalls, c.scriptCalls);
        EXPECT_EQ(f.engine.engineRetryFlag(f.runner), c.retry);
        EXPECT_EQ(f.delegate.notices, c.notices);
        f.engine.cleanUpSection();
        f.engine.cleanUpSection(); // a second report sends nothing
        EXPECT_EQ(f.delegate.completions(), c.completions);
    }
}

TEST(EngineErrors, SessionEndReportsEachFailedFileOnce)
{
    Fixture f;
    // Four lines come in one call and must be told apart. The file name is what stands in the
    // brackets, spaces included, so the line without brackets names no file and reports none.
    f.engine.getError("IOERROR: x [/a/b.txt] y, : Permission denied\n"
                      "IOERROR: send_files failed to open [/c d.txt] (in solvane), Reason: No such file\n"
                      "IOERROR: no brackets here, : nothing\n"
                      "IOERROR: again [/a/b.txt] z, : Busy\n",
                      f.runner);
    f.engine.getError("WARNING: /e failed verification -- update retained (will try again).\n", f.runner);
    f.engine.cleanUpSection();
    // The file /a/b.txt failed twice and is reported once, with the later reason. The file /e is
    // missing here because a failed verification goes into a count of its own.
    EXPECT_EQ(f.delegate.fileErrors, QStringList({"Error: /a/b.txt Reason: Busy", "Error: /c d.txt Reason: No such file"}));
    EXPECT_EQ(f.delegate.errorFiles, QStringList({"/a/b.txt", "/c d.txt"}));
    EXPECT_EQ(f.engine.errorCode(), 1002);
    EXPECT_EQ(f.engine.verificationFailedCount(), 1);
    EXPECT_EQ(f.delegate.completions(), QStringList({"fail:"}));
}

TEST(EngineErrors, VerificationLineIsTrimmedOfThePhrasesCharacters)
{
    // The path begins with a slash and ends with a z, and neither character occurs in the text
    // around it. Trimming by single characters therefore stops exactly at the ends of the path;
    // the dot inside it is not reached.
    EXPECT_EQ(ODXBackupManager::updateVerificationFailed("WARNING: /x/y.zzz failed verification -- update retained (will try again)."),
              "/x/y.zzz");
    // No path stands before the phrase, and the answer must be a null string. An empty but
    // non-null QString would fail this check.
    EXPECT_TRUE(ODXBackupManager::updateVerificationFailed("failed verification -- update").isNull());
}
