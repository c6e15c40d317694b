/*
 * Checks the rsync session engine piece by piece: argument lists, work files, parsing of error and
 * progress lines, time estimates and the quota trim. No test here calls startBackup; each calls
 * the engine's methods directly and compares results exactly. Engines come from makeEngine, which
 * attaches mRecorder as delegate, so what updateProgress reports is read back from
 * mRecorder.progress. The work files named by the engine (source, block, size and cancel files)
 * are the other shared state: tests write them, call a method and read them again. Progress totals
 * live in KVDictionaryExtensions, outside the engine, and SetUp zeroes them before each test.
 */
#include "KVREngineFixture.h"

#include "foundation/KVDictionaryExtensions.h"

#include <QFile>

namespace {

using kvrtest::EngineTest;

// A progress line of the adapter: ten bracketed fields.
QString line(qint64 size, qint64 transferred, const QString &per, const QString &rate, const QString &type,
             const QString &name, qint64 skipped = 0)
{
    // Field order is zero, size, transferred, size, skipped, percentage, rate, time, type, name.
    // Padding the five numbers to 12 digits gives 5 x 14 = 70 characters with brackets, and the
    // time field adds 9, so each line built here is longer than the 75 characters below which the
    // parser skips a line. The four strings go in with one multi-argument arg() call, so a percent
    // sign inside a name is not taken for a placeholder.
    return QString("[%1][%2][%3][%4][%5][%6][%7][0:00:00][%8][%9]\n")
        .arg(0, 12, 10, QChar('0'))
        .arg(size, 12, 10, QChar('0'))
        .arg(transferred, 12, 10, QChar('0'))
        .arg(size, 12, 10, QChar('0'))
        .arg(skipped, 12, 10, QChar('0'))
        .arg(per, rate, type, name);
}

TEST_F(EngineTest, CommandLinesOfBlocksAndDryRuns)
{
    // The expected lists are compared element by element, so the order of the options counts as
    // much as their presence.
    KVRBackupManager &e = makeEngine("/opt/kw/rsync", false);
    const QString op = e.operationFolder();
    e.setDestinationPath("RSYNC_ACC");
    const QStringList head = {"/opt/kw/rsync", "--compress", "-v", "-t", "--inplace"};
    // Engine 1 owns the work files ending in A and engine 2 those ending in B; both watch the same
    // cancel file.
    auto tail = [&](int engine) {
        const QString x = engine == 1 ? "A" : "B";
        return QStringList{"--timeout=900", "--port=43720", "--errlog-from=" + op + "/Error" + x, "--progress",
                           "--block-size=30720", "--files-from=" + op + "/Source" + x,
                           "--chk-cancel=" + op + "/intCancel", "/"};
    };
    // The first block and the later ones differ in two places: --bwlimit and --relative swap
    // positions, and the later form has a double slash before the destination folder.
    const QStringList firstOfTwo = head + QStringList{"--bwlimit=32765", "--relative"} + tail(2) +
                                   QStringList{"alice@127.0.0.1::solvane/RSYNC_ACC/"};
    EXPECT_EQ(e.backupArguments(2, true), firstOfTwo);
    const QStringList laterOfOne = head + QStringList{"--relative", "--bwlimit=32765"} + tail(1) +
                                   QStringList{"alice@127.0.0.1::solvane//RSYNC_ACC/"};
    EXPECT_EQ(e.backupArguments(1, false), laterOfOne);
    // A dry run takes the short timeout of 90 instead of 900, names no error log or cancel file,
    // and leaves the trailing slash off the destination.
    EXPECT_EQ(e.dryRunArguments(2),
              (QStringList{"/opt/kw/rsync", "-v", "-t", "-J", "--compress", "--inplace", "--port=43720",
                           "--timeout=90", "--block-size=30720", "--progress", "--relative",
                           "--files-from=" + op + "/SourceB", "/", "alice@127.0.0.1::solvane/RSYNC_ACC"}));
    // Index 3 follows the executable, -v and -t. It is the one flag that tells the engines apart:
    // -j for engine 1, -J for engine 2.
    EXPECT_EQ(e.dryRunArguments(1).at(3), "-j");
    // Straight to the server (no tunnel).
    e.setIsSSL(false);
    // Index 8 is the port: five head entries, then --bwlimit, --relative and --timeout come before
    // it.
    EXPECT_EQ(e.backupArguments(1, true).at(8), "--port=65368");
    EXPECT_EQ(e.backupArguments(1, true).last(), "alice@127.0.0.1::solvane/RSYNC_ACC/");

    // makeEngine replaces mEngine and so destroys the first engine; the reference e must not be
    // used from here on.
    KVRBackupManager &r = makeEngine("/opt/kw/rsync", true);
    const QString rop = r.operationFolder();
    const QString target = r.backupSourceFolder();
    struct Case {
        const char *parent;
        bool ssl;
        bool first;
        const char *remote;
    };
    // A parent folder gets exactly one slash after the module whether or not it brings its own,
    // and an empty parent leaves just the module and a slash. Only the row without the tunnel has
    // no trailing slash; the second row shows that a later block alone does not remove it.
    const Case cases[] = {
        {"/Documents", true, true, "alice@127.0.0.1::solvane/Documents/"},
        {"/Documents", true, false, "alice@127.0.0.1::solvane/Documents/"},
        {"", true, true, "alice@127.0.0.1::solvane/"},
        {"BackUp_nightly.3/Users/joe", true, true, "alice@127.0.0.1::solvane/BackUp_nightly.3/Users/joe/"},
        {"/Documents", false, false, "alice@127.0.0.1::solvane/Documents"},
    };
    for (const Case &c : cases) {
        r.setIsSSL(c.ssl);
        r.setParentFolderPath(1, c.parent);
        EXPECT_EQ(r.restoreArguments(1, c.first),
                  (QStringList{"/opt/kw/rsync", "--compress", "-v", "-t", "--timeout=900",
                               c.ssl ? "--port=43720" : "--port=65368", "--errlog-from=" + rop + "/ErrorA",
                               "--progress", "--block-size=30720", "--files-from=" + rop + "/SourceA",
                               "--chk-cancel=" + rop + "/intCancel", c.remote, target}))
            << c.parent << " " << c.first;
    }
}

TEST_F(EngineTest, WorkFilesAndSmallOperations)
{
    KVRBackupManager fresh;
    fresh.deleteTempFilePaths(); // nothing named yet: nothing removed
    KVRBackupManager &e = makeEngine("/opt/kw/rsync", false);
    // Kept as a copy because the folder is checked again after removeTempFilePaths has deleted it.
    const QString op = e.operationFolder();
    EXPECT_TRUE(op.startsWith(mHome.dataDir() + "/kavrin-wanderly/Users/alice/Operation/Backup/run-")) << op.toStdString();
    // The mask is hexadecimal, in the layout of Qt's permission flags: 0x0070 covers the group and
    // 0x0007 everyone else. It is not the octal mode 077.
    EXPECT_EQ(QFileInfo(op).permissions() & 0x0077, 0) << "owner only";
    // The "0" comes from setCancel(false) in makeEngine. Below, setCancel(true) writes "3", and
    // starting an operation overwrites even that with "1", so a cancel left from before does not
    // survive the start.
    EXPECT_EQ(kwtest::readFile(e.cancelFile()), "0");
    e.setCancel(true);
    EXPECT_EQ(kwtest::readFile(e.cancelFile()), "3");
    e.startRSyncOperation();
    EXPECT_EQ(kwtest::readFile(e.cancelFile()), "1");

    struct Bracket {
        const char *text;
        std::optional<QString> inside;
    };
    // The text runs to the last closing bracket, so "x[a]b]c" gives "a]b". An empty pair gives an
    // empty string, which differs from no value, the answer when brackets are absent or in the
    // wrong order.
    const Bracket brackets[] = {{"a[b]c", "b"}, {"[]", ""}, {"]x[", std::nullopt}, {"x[a]b]c", "a]b"}, {"abc", std::nullopt}};
    for (const Bracket &b : brackets)
        EXPECT_EQ(KVRBackupManager::PathInBack(b.text), b.inside) << b.text;

    // A restore block: parent line, then the paths.
    kwtest::writeFile(e.blockFile(0), "/Documents\na.txt\nsub/b.txt");
    EXPECT_EQ(e.setRestoreSourceFileContents(e.blockFile(0), 2), "/Documents");
    EXPECT_EQ(kwtest::readFile(e.sourceFile(2)), "a.txt\nsub/b.txt");
    // A block that starts with a line break has an empty parent. The result is then the same empty
    // string as for a missing block, so callers cannot tell the two apart by the return value.
    kwtest::writeFile(e.blockFile(1), "\nc.txt");
    EXPECT_EQ(e.setRestoreSourceFileContents(e.blockFile(1), 1), "");
    EXPECT_EQ(kwtest::readFile(e.sourceFile(1)), "c.txt");
    EXPECT_EQ(e.setRestoreSourceFileContents(e.blockFile(7), 1), "");
    EXPECT_EQ(kwtest::readFile(e.sourceFile(1)), "c.txt") << "a missing block leaves the list";
    // Unlike the restore variant, this copies the block whole; the first line is treated as a path
    // like the rest.
    e.setSourceFileContents(e.blockFile(0), 1);
    EXPECT_EQ(kwtest::readFile(e.sourceFile(1)), "/Documents\na.txt\nsub/b.txt");

    // After the session the work files go with their folder; the next
    // session's start makes the folder and its cancel file again.
    e.removeTempFilePaths();
    EXPECT_FALSE(QFileInfo::exists(op));
    e.removeTempFilePaths(); // a missing folder is no error
    e.startRSyncOperation();
    EXPECT_EQ(kwtest::readFile(e.cancelFile()), "1");
    EXPECT_EQ(QFileInfo(op).permissions() & 0x0077, 0) << "owner only";
}

TEST_F(EngineTest, ErrorLinesNameTheirFileAndReason)
{
    struct Case {
        const char *line;
        std::optional<QPair<QString, QString>> entry;
    };
    // The path is what stands between the quotes, so the program name in front and a comma inside
    // the file name do not matter. The reason is the rest of the line after the closing quote. A
    // line without a quoted path gives no entry.
    const Case cases[] = {
        {"rsync: [sender] link_stat \"/home/a/x.txt\" failed: No such file or directory (2)",
         QPair<QString, QString>("/home/a/x.txt", "failed: No such file or directory (2)")},
        {"/usr/bin/kw: [sender] link_stat \"/home/a/one, two.txt\" failed: No such file or directory (2)",
         QPair<QString, QString>("/home/a/one, two.txt", "failed: No such file or directory (2)")},
        {"rsync error: some files could not be transferred (code 23) at main.c(1338)", std::nullopt},
        {"short", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KVRBackupManager::failedFileOfLine(c.line), c.entry) << c.line;

    // The result is an optional, so EXPECT_TRUE checks only that it holds a value, not which one.
    EXPECT_TRUE(KVRBackupManager::updateVerificationFailed(
        "WARNING: /d/f.bin failed verification -- update retained (will try again)."));
    EXPECT_EQ(KVRBackupManager::updateVerificationFailed("/d/f.bin failed verification -- update discarded."),
              std::nullopt);
}

TEST_F(EngineTest, ProgressDictionaries)
{
    KVRBackupManager &e = makeEngine("/opt/kw/rsync", false);
    KVRProcessLib *one = e.engineOne();

    // A file found in sync.
    e.updateProgress(line(300, 300, "100", "1.00MB/s", "FILE IN SYNC", "home/a/s.txt"), one);
    ASSERT_EQ(mRecorder.progress.size(), 1);
    QVariantMap d = mRecorder.progress.last();
    // The key really is spelled "tansferMode"; a lookup under any other spelling yields an invalid
    // QVariant instead of an error.
    EXPECT_EQ(d["tansferMode"], "[Sync File]");
    EXPECT_EQ(d["fileTransferedStatus"], "Done");
    // The line carries the name without its leading slash; the dictionary has it put back.
    EXPECT_EQ(d["filename"], "/home/a/s.txt");
    EXPECT_TRUE(e.containsFileInSyncList("/home/a/s.txt"));
    EXPECT_EQ(e.syncFileCount(), 1);
    EXPECT_EQ(e.succesFileCount(), 0);
    EXPECT_EQ(KVDictionaryExtensions::totalSizeValue(), 300);

    // No total yet: the percentage is taken against 1053741824 bytes.
    e.updateProgress(line(10537418, 10537418, "100", "1.00MB/s", "FULL", "home/a/big"), one);
    d = mRecorder.progress.last();
    // 10537418 / 1053741824 is just under 0.01, which prints as 1.00.
    EXPECT_EQ(d["percentage"], "1.00");
    EXPECT_EQ(d["tansferMode"], "[Full Backup]");
    // The file found in sync earlier is not counted here; it went to syncFileCount only.
    EXPECT_EQ(e.succesFileCount(), 1);
    EXPECT_EQ(e.succesFileCount(), 1) << "asking twice changes nothing";
    EXPECT_EQ(e.fileSuccessfullySynced(), "big");

    // More transferred than the total: 100 percent, and the totals agree.
    e.didCalculateSizeofFolder({{"/home/a", 1000}});
    // 5000 bytes against a total of 1000 would be 500 percent; the figure is held at 100.
    e.updateProgress(line(5000, 5000, "100", "2.00MB/s", "INCREMENTAL", "home/a/c"), one);
    d = mRecorder.progress.last();
    EXPECT_EQ(d["percentage"], "100.00");
    EXPECT_EQ(d["tansferMode"], "[Incremental Backup]");
    EXPECT_EQ(d["cumulativetransfersize"], d["totalsize"]);
    EXPECT_TRUE(d["transferSpeed"].toString().contains(" out of ")) << d["transferSpeed"].toString().toStdString();

    // Lines of 75 characters or fewer and "(null)" names are skipped.
    const int before = int(mRecorder.progress.size());
    // This has all ten fields but only 39 characters, so it is dropped for its length, not its
    // form.
    e.updateProgress("[1][2][3][4][5][100][1kB/s][0][FULL][x]\n", one);
    e.updateProgress(line(1, 1, "100", "1.00MB/s", "FULL", "(null)"), one);
    EXPECT_EQ(mRecorder.progress.size(), before);
}

TEST_F(EngineTest, ProgressIsReportedEveryThirdLineAndForEveryFinishedFile)
{
    KVRBackupManager &e = makeEngine("/opt/kw/rsync", false);
    KVRProcessLib *two = e.engineTwo();
    QString lines;
    for (int i = 1; i <= 7; ++i)
        lines += line(1000, 10 * i, i == 6 ? "100" : "40", "1.00MB/s", "FULL", QString("f%1").arg(i));
    e.updateProgress(lines, two);
    QStringList reported;
    for (const QVariantMap &d : mRecorder.progress)
        reported << d["filename"].toString();
    // Lines 1 and 4 by the count, 6 as a finished file, then 7 (a third line
    // since 6 reset the count).
    EXPECT_EQ(reported.join(" "), "/f1 /f4 /f6");
    // The count lives on between calls: after f6 reset it, f7 was the first line, f8 is the second
    // and f9 the third, which is reported.
    e.updateProgress(line(1000, 80, "40", "1.00MB/s", "FULL", "f8") +
                         line(1000, 90, "40", "1.00MB/s", "FULL", "f9"),
                     two);
    EXPECT_EQ(mRecorder.progress.last()["filename"], "/f9");
}

TEST_F(EngineTest, RestoreProgressCountsIncrementalFiles)
{
    KVRBackupManager &e = makeEngine("/opt/kw/rsync", true);
    e.updateProgress(line(20, 20, "100", "1.00MB/s", "INCREMENTAL", "Documents/a.txt"), e.engineOne());
    const QVariantMap d = mRecorder.progress.last();
    EXPECT_EQ(d["tansferMode"], "[Incremental Restore]");
    // An incremental file raises both counters, while the full one below raises only
    // succesFileCount.
    EXPECT_EQ(e.incSuccessFileCount(), 1);
    EXPECT_EQ(e.succesFileCount(), 1);
    EXPECT_EQ(e.fileIncSuccessSynced(), "a.txt");
    EXPECT_EQ(e.fileSuccessfullySynced(), "a.txt");
    e.updateProgress(line(20, 40, "100", "1.00MB/s", "FULL", "Documents/b.txt"), e.engineOne());
    EXPECT_EQ(mRecorder.progress.last()["tansferMode"], "[Full Restore]");
    EXPECT_EQ(e.incSuccessFileCount(), 1);
    EXPECT_EQ(e.succesFileCount(), 2);
}

TEST_F(EngineTest, RateAverageAndEstimate)
{
    KVRBackupManager &e = makeEngine("/opt/kw/rsync", false);
    // Before any rate has been read the average falls back to 51200, that is 50 x 1024 bytes per
    // second.
    EXPECT_DOUBLE_EQ(e.calulateAverageTransferSpeed(), 51200);
    e.updateProgress(line(10, 10, "50", "1.00MB/s", "FULL", "a") + line(10, 20, "50", "512.00kB/s", "FULL", "b"),
                     e.engineOne());
    // Two samples are summed but divided by 10, not by 2: 1572864 / 10 = 157286.4.
    EXPECT_DOUBLE_EQ(e.calulateAverageTransferSpeed(), (1048576.0 + 524288.0) / 10);

    struct Case {
        double transferred, total, elapsed;
        const char *text;
    };
    // The estimate is (total - transferred) x elapsed / transferred: 3600000 x 1 / 1000 = 3600 s.
    // Huge estimates lose their true hours while the session is young: 9,999,990 s is 2777 h 46
    // min 30 s but shows hours 00, and 999,999,000 s shows hours 46 with its own 30 minutes. The
    // last session is older than 169,200 s (47 hours), so all 277 hours appear.
    const Case cases[] = {
        {0, 1000, 10, "00:00:01"},                        // nothing moved yet
        {1000, 3601000, 1, "01:00:00"},                   // 3600 s to go
        {1e6, 1e12, 10, "00:46:30"},                      // 9,999,990 s, young session
        {1e6, 1e12, 1000, "46:30:00"},                    // 999,999,000 s, under 169,200 s old
        {2e6, 1.2e7, 200000, "277:46:40"},               // 1,000,000 s, the full estimate
    };
    for (const Case &c : cases)
        EXPECT_EQ(e.estimatedTime(c.transferred, c.total, c.elapsed).toStdString(), c.text)
            << c.transferred << " " << c.total << " " << c.elapsed;
}

TEST_F(EngineTest, QuotaTrimKeepsIncrementalFilesAndWhatFits)
{
    KVRBackupManager &e = makeEngine("/opt/kw/rsync", false);
    const QString dir = mHome.path() + "/files";
    auto make = [&](const QString &name, qint64 bytes) {
        const QString path = dir + "/" + name;
        kwtest::writeFile(path, QByteArray(bytes, 'x'));
        return path;
    };
    const QString half = make("half", 524288), three = make("three", 3 * 1048576), fifth = make("fifth", 209715);
    const QString changed = make("changed", 5 * 1048576), insync = make("insync", 10);
    // The source list separates paths with line feeds, the two dry-run lists with carriage
    // returns. The blank entry in the incremental list must be ignored.
    kwtest::writeFile(e.sourceFile(1), QStringList{half, three, fifth, changed, insync}.join('\n').toUtf8());
    kwtest::writeFile(e.fullListFile(1), (half + '\r' + three + '\r' + fifth + '\r').toUtf8());
    kwtest::writeFile(e.incrementalListFile(1), (changed + "\r \r").toUtf8());
    double free = 2;
    // Of the full files, 0.5 and 0.2 MB fit into 2 MB and the 3 MB one is returned as left out.
    // The 5 MB file stays because it is listed as incremental, and the one in neither list stays
    // too. The remaining order is unchanged, and so is the caller's free figure.
    EXPECT_EQ(e.updateTransferFilesForEngine(1, &free), QStringList{three});
    EXPECT_DOUBLE_EQ(free, 2);
    EXPECT_EQ(kwtest::readFile(e.sourceFile(1)), QStringList({half, fifth, changed, insync}).join('\n').toUtf8());

    // The file holds bytes and the result is in megabytes: 3145728 / 1048576 = 3. A missing file
    // reads as 0, just like a stored zero.
    kwtest::writeFile(e.sizeFile(2), "3145728");
    EXPECT_DOUBLE_EQ(e.getBackupsetSize(2), 3);
    kwtest::writeFile(e.sizeFile(2), "0");
    EXPECT_DOUBLE_EQ(e.getBackupsetSize(2), 0);
    QFile::remove(e.sizeFile(2));
    EXPECT_DOUBLE_EQ(e.getBackupsetSize(2), 0);
}

} // namespace
