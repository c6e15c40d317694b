#include "KWTestSupport.h"

#include "foundation/DataHandler.h"
#include "foundation/KVFileStamps.h"
#include "foundation/SVSYNCParser.h"
#include "platform/KVPlist.h"
#include "platform/KVVolumes.h"

#include <gtest/gtest.h>

#include <thread>

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include "KWTempDir.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Record : public DataHandler
{
public:
    void ClearData() override { fields.clear(); }
    void Data(const QString &value, const QString &key) override { fields.insert(key, value); }
    QMap<QString, QString> fields;
};

using RunResult = kwtest::ProgramRun;

// Parsed records of an output text (lines that are no records are left out).
QList<QMap<QString, QString>> records(const QByteArray &text, int type = 0)
{
    QList<QMap<QString, QString>> list;
    for (const QByteArray &line : text.split('\n')) {
        Record r;
        if (SVSYNCParser::ParseLineStr(QString::fromUtf8(line), r, type) == 0)
            list << r.fields;
    }
    return list;
}

void setTimes(const QString &path, qint64 sec, long nsec)
{
    const struct timespec t[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
}

struct stat lstatOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

class StorageUtility : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mWork.isValid());
        const QString backing = mWork.path() + "/backing";
        ASSERT_TRUE(QDir().mkpath(backing));
        ASSERT_TRUE(KVVolumes::attachFolder(QStringLiteral("Drive"), backing));
        mDrive = KVVolumes::pathForDrive(QStringLiteral("Drive"));
        mSource = mWork.path() + "/src";
        QDir().mkpath(mSource);
    }
    void TearDown() override { KVVolumes::detachDrive(QStringLiteral("Drive")); }

    QString work(const QString &name) const { return mWork.path() + "/" + name; }
    QString target() const { return mDrive + "/KavrinWanderly/ann/Mac1"; }
    static QString remote(const QString &path) { return "Ann@srv::solvane" + path; }

    void makeFile(const QString &relative, const QByteArray &bytes, mode_t mode, qint64 mtime = 1577934245)
    {
        const QString path = mSource + "/" + relative;
        ASSERT_TRUE(kwtest::writeFile(path, bytes));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        setTimes(path, mtime, 123456789);
    }

    // A file of the work folder holding text, with the given mode.
    QString secretFile(const QString &name, const QByteArray &text, mode_t mode) const
    {
        const QString path = work(name);
        kwtest::writeFile(path, text);
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    }
    QString writeList(const QString &name, const QStringList &lines)
    {
        const QString path = work(name);
        kwtest::writeFile(path, (lines.join('\n') + (lines.isEmpty() ? "" : "\n")).toUtf8());
        return path;
    }

    static QStringList utilityEnv(const QStringList &env)
    {
        return QStringList{"KW_TIMING=StorageUtilityPoll=0.02"} + env;
    }

    RunResult run(const QStringList &args, const QStringList &env = {})
    {
        return kwtest::runProgram(kwtest::binDir() + "/kw-storage-utility", args, utilityEnv(env));
    }

    QProcess *start(const QStringList &args, const QStringList &env = {})
    {
        auto *p = new QProcess;
        p->setProcessEnvironment(kwtest::environmentWith(utilityEnv(env)));
        p->start(kwtest::binDir() + "/kw-storage-utility", args);
        return p;
    }

    // A backup block run as the engine starts it, files listed below mSource.
    QStringList backupArgs(const QString &list, const QString &tag, const QString &to = QString()) const
    {
        return {"--o=" + work("out" + tag), "--e=" + work("err" + tag), "--bw-file=" + work("SVThrottle"),
                "--proxy=", "--encode", "--add-progress", "--xml-output", "--wanderly", "--temp=" + mWork.path(),
                "--port=8443\n", "--chk-cancel=" + work("intCancel"), "--files-from=" + list, mSource,
                remote(to.isEmpty() ? target() : to)};
    }

    QStringList restoreArgs(const QString &list, const QString &tag, const QString &from, const QString &into,
                            bool relative = true) const
    {
        return {"--o=" + work("out" + tag), "--e=" + work("err" + tag), relative ? "--relative" : "--no-relative",
                "--encode", "--wanderly", "--add-progress", "--xml-output", "--temp=" + mWork.path(),
                "--timeout=900", "--proxy=", "--chk-cancel=" + work("intCancel"), "--files-from=" + list,
                remote(from), into};
    }

    QByteArray out(const QString &tag) const { return kwtest::readFile(work("out" + tag)); }
    QByteArray err(const QString &tag) const { return kwtest::readFile(work("err" + tag)); }

    kwtest::TempHome mHome;
    kwtest::TempDir mWork;
    QString mDrive;
    QString mSource;
};

// Finished lines (per 100) by name, with their transfer type.
QMap<QString, QStringList> finished(const QByteArray &text)
{
    QMap<QString, QStringList> m;
    for (const auto &r : records(text)) {
        if (r.value("per") == "100")
            m[r.value("fname")] << r.value("trf_type");
    }
    return m;
}

const QStringList kNames = {"Docs/report final.txt", "Docs/x]]y]", "Pics/\u00fcn\u00ef c\u00f8d\u00e9 \u65e5\u672c.jpg",
                            "bin/run.sh", "empty", "Docs/link"};

} // namespace

TEST_F(StorageUtility, BackupThenRestoreKeepsBytesTimesAndModes)
{
    makeFile(kNames[0], "quarterly figures\n", 0640, 1500000000);
    makeFile(kNames[1], QByteArray(70000, 'x'), 0600);
    static const char kBinary[] = "\xff\xd8\xff binary \0 data"; // the closing NUL is not the file's
    makeFile(kNames[2], QByteArray(kBinary, sizeof kBinary - 1), 0644);
    makeFile(kNames[3], "#!/bin/sh\necho hi\n", 0755);
    makeFile(kNames[4], "", 0644);
    ASSERT_EQ(::symlink("report final.txt", QFile::encodeName(mSource + "/" + kNames[5]).constData()), 0);
    setTimes(mSource + "/" + kNames[5], 1400000000, 5);

    QStringList lines;
    for (const QString &n : kNames)
        lines << "/" + n;
    const RunResult backup = run(backupArgs(writeList("list", lines), "1"));
    ASSERT_EQ(backup.status, 0) << err("1").toStdString();
    EXPECT_TRUE(err("1").isEmpty()) << err("1").toStdString();

    const QMap<QString, QStringList> done = finished(out("1"));
    ASSERT_EQ(done.keys().size(), kNames.size()) << out("1").toStdString();
    for (const QString &n : kNames)
        EXPECT_EQ(done.value(n), QStringList{"FULL"}) << n.toStdString();
    for (const QByteArray &line : out("1").split('\n')) {
        if (!line.isEmpty()) {
            EXPECT_GT(QString::fromUtf8(line).size(), 75) << line.toStdString();
        }
    }

    const QString restored = work("restored");
    const RunResult restore = run(restoreArgs(writeList("rlist", kNames), "2", target() + "/", restored));
    ASSERT_EQ(restore.status, 0) << err("2").toStdString();
    EXPECT_EQ(finished(out("2")).keys().size(), kNames.size());

    for (const QString &n : kNames) {
        const QString from = mSource + "/" + n;
        for (const QString &copy : {target() + "/" + n, restored + "/" + n}) {
            const struct stat a = lstatOf(from), b = lstatOf(copy);
            EXPECT_EQ(a.st_mode, b.st_mode) << copy.toStdString();
            EXPECT_EQ(a.st_size, b.st_size) << copy.toStdString();
            EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << copy.toStdString();
            EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << copy.toStdString();
            if (S_ISLNK(a.st_mode)) {
                EXPECT_EQ(QFileInfo(copy).symLinkTarget(), QFileInfo(copy).absolutePath() + "/report final.txt");
            } else {
                EXPECT_EQ(kwtest::readFile(from), kwtest::readFile(copy)) << copy.toStdString();
            }
        }
    }
}

TEST_F(StorageUtility, SecondRunFindsEverythingInSyncAndCopiesNothing)
{
    // Enough files for the run to work on several at once.
    QStringList lines;
    for (int i = 0; i < 300; ++i) {
        makeFile(QString("d%1/f%2.txt").arg(i % 7).arg(i), QByteArray(100 + i, 'a' + i % 26), 0644);
        lines << QString("/d%1/f%2.txt").arg(i % 7).arg(i);
    }
    const QString list = writeList("list", lines);
    ASSERT_EQ(run(backupArgs(list, "1")).status, 0);
    const QMap<QString, QStringList> first = finished(out("1"));
    ASSERT_EQ(first.size(), lines.size());
    for (const QStringList &types : first)
        EXPECT_EQ(types, QStringList{"FULL"});
    EXPECT_EQ(records(out("1")).last().value("tottrf_sz").toLongLong(), 300 * 100 + 299 * 300 / 2);
    QMap<QString, ino_t> inodes;
    for (const QString &l : lines)
        inodes.insert(l, lstatOf(target() + l).st_ino);

    ASSERT_EQ(run(backupArgs(list, "2")).status, 0) << err("2").toStdString();
    const QMap<QString, QStringList> done = finished(out("2"));
    ASSERT_EQ(done.size(), lines.size());
    for (const QStringList &types : done)
        EXPECT_EQ(types, QStringList{"FILE IN SYNC"});
    for (const auto &r : records(out("2")))
        EXPECT_EQ(r.value("tottrf_sz"), "0");
    for (const QString &l : lines)
        EXPECT_EQ(lstatOf(target() + l).st_ino, inodes.value(l)) << "rewritten: " << l.toStdString();
}

// A run of files mostly in sync, with stamps as the engine gives them: the
// files that changed in size, time or kind are copied, the others not, each
// reported once and counted once, also where the run goes on one thread
// through many files in sync and spreads out at its first copy.
TEST_F(StorageUtility, ChangedFilesAmongManyInSyncAreCopiedAndCountedOnce)
{
    QStringList lines;
    for (int i = 0; i < 400; ++i) {
        makeFile(QString("d%1/f%2.txt").arg(i / 50).arg(i), QByteArray(10 + i % 13, 'a' + i % 26), 0644);
        lines << QString("/d%1/f%2.txt").arg(i / 50).arg(i);
    }
    const QString list = writeList("list", lines);
    ASSERT_EQ(run(backupArgs(list, "0")).status, 0) << err("0").toStdString();

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Late in the list, so that a run that starts alone meets them after
        // many files found in sync; a new size, a new time, a link.
        const int base = 250 + round * 40;
        const QString grown = QString("d%1/f%2.txt").arg(base / 50).arg(base);
        const QString touched = QString("d%1/f%2.txt").arg((base + 7) / 50).arg(base + 7);
        const QString linked = QString("d%1/f%2.txt").arg((base + 20) / 50).arg(base + 20);
        const struct stat before = lstatOf(mSource + "/" + grown);
        makeFile(grown, QByteArray(before.st_size + 1, 'g'), 0644, before.st_mtim.tv_sec);
        setTimes(mSource + "/" + grown, before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
        const struct stat touchedBefore = lstatOf(mSource + "/" + touched);
        setTimes(mSource + "/" + touched, touchedBefore.st_mtim.tv_sec, touchedBefore.st_mtim.tv_nsec + 1);
        QFile::remove(mSource + "/" + linked);
        ASSERT_EQ(::symlink("elsewhere", QFile::encodeName(mSource + "/" + linked).constData()), 0);
        const QStringList changed = {grown, touched, linked};

        std::vector<std::optional<KVFileStamps::Stamp>> walked;
        qint64 total = 0, copiedBytes = 0;
        for (const QString &l : lines) {
            const struct stat st = lstatOf(mSource + l);
            walked.push_back(KVFileStamps::Stamp{quint32(st.st_mode), quint32(st.st_uid), st.st_mtim.tv_sec,
                                                 quint32(st.st_mtim.tv_nsec), quint64(st.st_size)});
            total += st.st_size;
            if (changed.contains(l.mid(1)))
                copiedBytes += st.st_size;
        }
        ASSERT_TRUE(kwtest::writeFile(KVFileStamps::pathFor(list), KVFileStamps::text(kwtest::readFile(list), walked)));
        const QString tag = QString::number(round + 1);
        ASSERT_EQ(run(backupArgs(list, tag)).status, 0) << err(tag).toStdString();

        const QMap<QString, QStringList> done = finished(out(tag));
        ASSERT_EQ(done.size(), lines.size());
        for (const QString &l : lines) {
            const QString name = l.mid(1);
            EXPECT_EQ(done.value(name), QStringList{changed.contains(name) ? "INCREMENTAL" : "FILE IN SYNC"})
                << name.toStdString();
        }
        EXPECT_EQ(kwtest::readFile(target() + "/" + grown), QByteArray(before.st_size + 1, 'g'));
        EXPECT_EQ(lstatOf(target() + "/" + touched).st_mtim.tv_nsec, touchedBefore.st_mtim.tv_nsec + 1);
        EXPECT_TRUE(S_ISLNK(lstatOf(target() + "/" + linked).st_mode));
        // The last line counts every file once.
        const QMap<QString, QString> last = records(out(tag)).last();
        EXPECT_EQ(last.value("tottrf_sz").toLongLong(), copiedBytes);
        EXPECT_EQ(last.value("tot_sz").toLongLong(), total);
        EXPECT_EQ(last.value("cum_size").toLongLong(), total - copiedBytes);
        QFile::remove(KVFileStamps::pathFor(list));
    }
}

// The drive folder's lock names the run that holds it, also where the run
// before had a longer process number.
TEST_F(StorageUtility, TheDriveLockNamesItsRunOnly)
{
    makeFile("a.txt", "a", 0644);
    const QString list = writeList("list", {"/a.txt"});
    ASSERT_EQ(run(backupArgs(list, "1")).status, 0) << err("1").toStdString();
    const QString lock = mDrive + "/KavrinWanderly/ann/.kvodx-lock";
    ASSERT_TRUE(QFileInfo::exists(lock));
    ASSERT_TRUE(kwtest::writeFile(lock, "123456789012345\n"));
    std::unique_ptr<QProcess> p(start(backupArgs(list, "2")));
    ASSERT_TRUE(p->waitForStarted());
    const QByteArray pid = QByteArray::number(p->processId()) + '\n';
    ASSERT_TRUE(p->waitForFinished(60000));
    EXPECT_EQ(p->exitCode(), 0) << err("2").toStdString();
    EXPECT_EQ(kwtest::readFile(lock), pid);
}

TEST_F(StorageUtility, ChangedFileKeepsTheOldVersionForListingAndRestore)
{
    makeFile("Docs/a.txt", "first", 0644, 1500000000);
    const QString list = writeList("list", {"/Docs/a.txt"});
    ASSERT_EQ(run(backupArgs(list, "1")).status, 0);
    makeFile("Docs/a.txt", "second, longer", 0644, 1500000100);
    ASSERT_EQ(run(backupArgs(list, "2")).status, 0);
    EXPECT_EQ(finished(out("2")).value("Docs/a.txt"), QStringList{"INCREMENTAL"});
    makeFile("Docs/a.txt", "third", 0644, 1500000200);
    ASSERT_EQ(run(backupArgs(list, "3")).status, 0);

    // Versions as the version history asks for them: the path inside the
    // account, with the computer folder in front.
    const RunResult versions = run({"--version-info", "--no-relative", "--timeout=900", "--proxy=", "--xml-output",
                              "--port=8443", remote("/Mac1/Docs/a.txt")});
    ASSERT_EQ(versions.status, 0) << versions.err.toStdString();
    const auto list3 = records(versions.out, 3);
    ASSERT_EQ(list3.size(), 3) << versions.out.toStdString();
    const QStringList sizes = {"5", "14", "5"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list3[i].value("ver"), QString::number(i + 1));
        EXPECT_EQ(list3[i].value("size"), sizes[i]);
        EXPECT_FALSE(list3[i].value("mod_time").isEmpty());
    }

    // Single-version restore, as its controller runs it.
    for (const auto &[version, bytes] : QList<QPair<QString, QByteArray>>{{"002", "second, longer"}, {"003", "third"}}) {
        const QString into = work("version-" + version);
        const QStringList args = {"--no-relative", "--add-progress", "--xml-output", "--errlog-from=" + work("ErrorA"),
                                  "--temp=" + mWork.path(), "--port=8443", "--timeout=900", "--proxy=",
                                  "--o=" + work("outV"), "--e=" + work("errV"), "--chk-cancel=" + work("vcancel"),
                                  "--files-from=" + writeList("SourceA", {"/Mac1/Docs/a.txt_SVVER" + version}),
                                  "ann@srv::solvane/", into};
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << kwtest::readFile(work("errV")).toStdString();
        EXPECT_EQ(kwtest::readFile(into + "/a.txt"), bytes) << version.toStdString();
        QFile::remove(work("outV"));
    }
}

TEST_F(StorageUtility, MissingSourceFileIsReportedAndTheRunGoesOn)
{
    makeFile("a.txt", "a", 0644);
    makeFile("c.txt", "c", 0644);
    const RunResult r = run(backupArgs(writeList("list", {"/a.txt", "/b-missing.txt", "/c.txt", "/../escape"}), "1"));
    EXPECT_NE(r.status, 0);
    const QMap<QString, QStringList> done = finished(out("1"));
    EXPECT_EQ(done.keys(), (QStringList{"a.txt", "c.txt"}));
    const QString errors = QString::fromUtf8(err("1"));
    EXPECT_TRUE(errors.contains("IOERROR: send_files failed to open [b-missing.txt] (in solvane), Reason: failed: No such file or directory"))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains("IOERROR: refused name [/../escape]")) << errors.toStdString();
    EXPECT_TRUE(errors.contains("kvodx error: some files could not be transferred")) << errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(mDrive + "/KavrinWanderly/ann/escape"));
}

TEST_F(StorageUtility, RefusesTargetsOutsideTheDriveFolder)
{
    makeFile("a.txt", "a", 0644);
    const QString list = writeList("list", {"/a.txt"});
    const QString outside = work("outside");
    const QStringList targets = {"/", "", outside, KVVolumes::volumesFolder() + "/Drive",
                                 mDrive + "/KavrinWanderly/../../../outside", KVVolumes::volumesFolder() + "/Nope/x"};
    for (const QString &t : targets) {
        QStringList args = backupArgs(list, "x");
        args.last() = remote(t);
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1) << t.toStdString();
        EXPECT_TRUE(err("x").startsWith("kvodx error:")) << t.toStdString() << ": " << err("x").toStdString();
        EXPECT_TRUE(records(out("x")).isEmpty()) << t.toStdString();
        QFile::remove(work("errx"));
    }
    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_FALSE(QFileInfo::exists(mDrive + "/a.txt"));
}

TEST_F(StorageUtility, LinkInsideTheDriveFolderLeadsNothingOutside)
{
    const QString outside = work("outside");
    QDir().mkpath(outside);
    QDir().mkpath(target());
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(target() + "/Docs").constData()), 0);
    makeFile("Docs/a.txt", "a", 0644);
    // The link is an entry of another kind than the folder the file needs:
    // it is kept as a version, never followed, and a folder takes its place.
    const RunResult r = run(backupArgs(writeList("list", {"/Docs/a.txt"}), "1"));
    EXPECT_EQ(r.status, 0) << err("1").toStdString();
    EXPECT_TRUE(QDir(outside).isEmpty());
    EXPECT_TRUE(S_ISLNK(lstatOf(target() + "/Docs_SVVER001").st_mode));
    EXPECT_TRUE(S_ISDIR(lstatOf(target() + "/Docs").st_mode));
    EXPECT_EQ(kwtest::readFile(target() + "/Docs/a.txt"), "a");
    ASSERT_TRUE(QDir(target() + "/Docs").removeRecursively());
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(target() + "/Docs").constData()), 0);

    // Restoring from the drive does not follow it either.
    kwtest::writeFile(outside + "/secret.txt", "s");
    const RunResult back = run(restoreArgs(writeList("rlist", {"Docs/secret.txt"}), "2", target(), work("restored")));
    EXPECT_NE(back.status, 0);
    EXPECT_FALSE(QFileInfo::exists(work("restored") + "/Docs/secret.txt"));
}

TEST_F(StorageUtility, CancelFileStopsTheRun)
{
    QStringList lines;
    for (int i = 0; i < 5; ++i) {
        makeFile(QString("f%1").arg(i), "x", 0644);
        lines << QString("/f%1").arg(i);
    }
    kwtest::writeFile(work("faults"), "stall 30\n");
    kwtest::writeFile(work("intCancel"), "1");
    std::unique_ptr<QProcess> p(start(backupArgs(writeList("list", lines), "1"), {"KVODX_FAULTS=" + work("faults")}));
    ASSERT_TRUE(p->waitForStarted());
    ASSERT_TRUE(kwtest::waitUntil([&] { return QFileInfo::exists(work("out1")); }));
    kwtest::writeFile(work("intCancel"), "3");
    ASSERT_TRUE(p->waitForFinished(20000)) << "the run did not stop";
    EXPECT_EQ(p->exitCode(), 20);
    EXPECT_TRUE(err("1").contains("operation cancelled")) << err("1").toStdString();
    EXPECT_TRUE(finished(out("1")).isEmpty());

    // A run that starts with the cancel file at "3" copies nothing.
    const RunResult again = run(backupArgs(writeList("list", lines), "2"));
    EXPECT_EQ(again.status, 20);
    EXPECT_TRUE(records(out("2")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target() + "/f0"));
}

// Started ahead, the utility loads, says "ready" and does nothing until its
// arguments come on its input; an input that ends without any ends it, with
// nothing written anywhere.
TEST_F(StorageUtility, AStandbyRunWaitsForItsArgumentsOnItsInput)
{
    makeFile("a b.txt", "a", 0644);
    makeFile("\u00fc.txt", "", 0600);
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "arguments given" : "input ended");
        std::unique_ptr<QProcess> p(start({"--standby"}));
        ASSERT_TRUE(kwtest::waitUntil([&] { return p->canReadLine() || p->waitForReadyRead(50); }, 20000));
        EXPECT_EQ(p->readLine(), QByteArray("ready\n"));
        EXPECT_FALSE(QFileInfo::exists(work("out1")));
        if (given) {
            QByteArray input;
            for (const QString &a : backupArgs(writeList("list", {"/a b.txt", "/\u00fc.txt"}), "1"))
                input += QFile::encodeName(a) + '\0';
            p->write(input);
        }
        p->closeWriteChannel();
        ASSERT_TRUE(p->waitForFinished(20000));
        EXPECT_EQ(p->exitCode(), 0) << err("1").toStdString();
        EXPECT_TRUE(p->readAllStandardOutput().isEmpty());
        if (given) {
            EXPECT_TRUE(err("1").isEmpty()) << err("1").toStdString();
            EXPECT_EQ(finished(out("1")).keys(), (QStringList{"a b.txt", "\u00fc.txt"})) << out("1").toStdString();
            EXPECT_EQ(kwtest::readFile(target() + "/a b.txt"), "a");
            // The empty file as any other: its mode, its time, its check file.
            EXPECT_EQ(lstatOf(target() + "/\u00fc.txt").st_mode & 07777, 0600u);
            EXPECT_EQ(lstatOf(target() + "/\u00fc.txt").st_mtim.tv_nsec, 123456789);
            EXPECT_TRUE(QFileInfo::exists(target() + "/\u00fc.txt_chk"));
            EXPECT_EQ(QDir(target()).entryList({".kvodx-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
            QFile::remove(work("out1"));
            QFile::remove(work("err1"));
        } else {
            EXPECT_FALSE(QFileInfo::exists(work("out1")));
            EXPECT_FALSE(QFileInfo::exists(work("err1")));
        }
    }
}

// Started as resident, the utility says "ready" and forks one run per
// request: each run reads the fault script of its environment and counts in
// it as a run started directly does, ends with its own status and writes
// its own files; the end of its input ends the resident.
// A list read whole however it comes (a pipe gives no size ahead); one that
// cannot be read ends the run before it begins, as a permanent error.
TEST_F(StorageUtility, TheFileListIsReadWholeOrTheRunEnds)
{
    QStringList names;
    for (int i = 0; i < 300; ++i) {
        names << QStringLiteral("/f%1-%2.txt").arg(i).arg(QString(40, u'x'));
        makeFile(names.last().mid(1), "a", 0644);
    }
    const QByteArray listText = (names.join('\n') + '\n').toUtf8();
    ASSERT_GT(listText.size(), 4096 * 2);
    const QString fifo = work("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::thread writer([&] {
        QFile f(fifo);
        if (f.open(QIODevice::WriteOnly))
            f.write(listText);
    });
    const RunResult piped = run(backupArgs(fifo, "1"));
    writer.join();
    EXPECT_EQ(piped.status, 0) << err("1").toStdString();
    EXPECT_EQ(finished(out("1")).size(), names.size());

    QDir(mWork.path()).mkpath("folder");
    for (const QString &list : {work("missing"), work("folder")}) {
        SCOPED_TRACE(list.toStdString());
        const RunResult r = run(backupArgs(list, "2"));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(err("2").contains("permanent error: cannot read the file list " + QFile::encodeName(list))) << err("2").toStdString();
    }
}

TEST_F(StorageUtility, AResidentForksEachRunItIsHanded)
{
    makeFile("a.txt", "a", 0644);
    const QString list = writeList("list", {"/a.txt"});
    kwtest::writeFile(work("retry"), "runs 2\nfail-after 0 1 kvodx error: failed to connect\n");
    std::unique_ptr<QProcess> p(start({"--resident"}, {"KVODX_FAULTS=" + work("retry")}));
    QByteArray replies;
    auto waitFor = [&](const QByteArray &text) {
        return kwtest::waitUntil([&] {
            p->waitForReadyRead(50);
            replies += p->readAllStandardOutput();
            return replies.contains(text);
        }, 20000);
    };
    ASSERT_TRUE(waitFor("ready\n"));
    // Each run is taken by the child the resident made ahead for it.
    QList<qint64> runs;
    auto childAhead = [&] {
        qint64 spare = 0;
        kwtest::waitUntil([&] {
            const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(p->processId());
            for (const QByteArray &word : kwtest::readFile(children).trimmed().split(' '))
                if (!word.isEmpty() && !runs.contains(word.toLongLong()))
                    spare = word.toLongLong();
            return spare != 0;
        }, 20000);
        return spare;
    };
    QStringList ends;
    for (int n = 0; n < 3; ++n) {
        const QString tag = "r" + QString::number(n);
        const QStringList args = backupArgs(list, tag);
        QByteArray request = "run " + QByteArray::number(args.size()) + "\n";
        for (const QString &a : args)
            request += QFile::encodeName(a) + '\0';
        runs << childAhead();
        ASSERT_NE(runs.last(), 0);
        p->write(request);
        ASSERT_TRUE(waitFor("started " + QByteArray::number(n) + " " + QByteArray::number(runs.last()) + "\n"))
            << replies.constData();
        ASSERT_TRUE(waitFor("ended " + QByteArray::number(n) + " ")) << replies.constData();
        const QByteArray line = replies.mid(replies.indexOf("ended " + QByteArray::number(n) + " "));
        ends << QString::fromUtf8(line.left(line.indexOf('\n')));
        EXPECT_EQ(err(tag).contains("failed to connect"), n < 2) << err(tag).toStdString();
    }
    EXPECT_EQ(ends, (QStringList{"ended 0 exit 1", "ended 1 exit 1", "ended 2 exit 0"})) << replies.constData();
    EXPECT_EQ(finished(out("r2")).keys(), QStringList{"a.txt"});
    EXPECT_EQ(kwtest::readFile(target() + "/a.txt"), "a");
    p->closeWriteChannel();
    ASSERT_TRUE(p->waitForFinished(20000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0);
    // Each run's end is said once, though the run says it before its
    // process is collected.
    replies += p->readAllStandardOutput();
    EXPECT_EQ(replies.count("ended "), 3) << replies.constData();
}

TEST_F(StorageUtility, PauseHoldsTheRunUntilResumed)
{
    makeFile("a.txt", "a", 0644);
    makeFile("b.txt", "b", 0644);
    kwtest::writeFile(work("SVThrottle"), "-1");
    std::unique_ptr<QProcess> p(start(backupArgs(writeList("list", {"/a.txt", "/b.txt"}), "1")));
    ASSERT_TRUE(kwtest::waitUntil([&] { return out("1").contains("Transfer paused"); }));
    EXPECT_TRUE(records(out("1")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target() + "/a.txt"));
    kwtest::writeFile(work("SVThrottle"), "100");
    ASSERT_TRUE(p->waitForFinished(20000));
    EXPECT_EQ(p->exitCode(), 0);
    EXPECT_TRUE(out("1").contains("Transfer resumed"));
    EXPECT_EQ(finished(out("1")).keys(), (QStringList{"a.txt", "b.txt"}));
}

TEST_F(StorageUtility, FaultScript)
{
    struct Case
    {
        const char *script;
        int status;
        const char *errorText; // in the error file ("" when none expected)
        int finishedFiles;
        bool anyOutput;
    };
    const Case cases[] = {
        {"emit @ERROR: account has been expired\nfail-after 0 1 @ERROR: account has been expired\n", 1,
         "@ERROR: account has been expired", 0, true},
        {"emit account is under maintenance\nexit 5\n", 5, "account is under maintenance", 3, true},
        {"fail-after 1 12 kvodx error: Connection refused\n", 12, "kvodx error: Connection refused", 1, true},
        {"fail-after 2\n", 1, "kvodx error: connection lost", 2, true},
        {"emit-after 1 WARNING: f failed verification -- update retained (will try again).\n", 0,
         "failed verification -- update retained", 3, true},
        {"quota 2\n", 23, "[skipped-over limit]", 2, true},
        {"exit 7\n", 7, "kvodx error:", 3, true},
        {"silent 9\n", 9, "", 0, false},
        {"rate 12.5 MB/s\n", 0, "", 3, true},
    };
    for (const char *n : {"a", "b", "c"})
        makeFile(n, "x", 0644);
    const QString list = writeList("list", {"/a", "/b", "/c"});
    int i = 0;
    for (const Case &c : cases) {
        const QString tag = QString::number(++i);
        kwtest::writeFile(work("faults" + tag), c.script);
        QDir(target()).removeRecursively();
        const RunResult r = run(backupArgs(list, tag), {"KVODX_FAULTS=" + work("faults" + tag)});
        EXPECT_EQ(r.status, c.status) << c.script;
        if (*c.errorText) {
            EXPECT_TRUE(err(tag).contains(c.errorText)) << c.script << " wrote: " << err(tag).toStdString();
        } else {
            EXPECT_TRUE(err(tag).isEmpty()) << c.script << " wrote: " << err(tag).toStdString();
        }
        EXPECT_EQ(finished(out(tag)).size(), c.finishedFiles) << c.script;
        EXPECT_EQ(QFileInfo::exists(work("out" + tag)), c.anyOutput) << c.script;
        if (QByteArray(c.script).startsWith("rate")) {
            for (const auto &rec : records(out(tag)))
                EXPECT_EQ(rec.value("rate_trf"), "12.5 MB/s");
        }
    }

    // "runs 2": the first two runs fail, the third goes through.
    kwtest::writeFile(work("retry"), "runs 2\nfail-after 0 1 kvodx error: failed to connect\n");
    QList<int> statuses;
    for (int n = 0; n < 3; ++n)
        statuses << run(backupArgs(list, "r" + QString::number(n)), {"KVODX_FAULTS=" + work("retry")}).status;
    EXPECT_EQ(statuses, (QList<int>{1, 1, 0}));
}

TEST_F(StorageUtility, SecretsComeFromPrivateFiles)
{
    makeFile("a.txt", "a", 0644);
    const QString list = writeList("list", {"/a.txt"});
    const QString key = secretFile("key", "kve1:" + QByteArray(64, 'a'), 0600);
    const char *kNotVerified = "WARNING: /a.txt failed verification -- update retained (will try again).\n";
    struct Case { QStringList extra; int status; const char *text; };
    const QList<Case> cases = {
        {{"--password-file=" + secretFile("pw-open", "secret", 0644)}, 1, "only you can read"},
        {{"--password-file=plainpassword"}, 1, "cannot open"},
        {{"--pvt-key=my private key"}, 1, "must name a key file"},
        {{"--password-file=" + secretFile("pw", "secret", 0600), "--pvt-key=" + key}, 0, ""},
        // The account now has that key: another one is refused, file by file,
        // without the account-wide phrase (the session engine passes over any
        // text that holds it).
        {{"--pvt-key=" + secretFile("key2", "kve1:" + QByteArray(64, 'b'), 0600)}, 1, kNotVerified},
        {{"--pvt-key=pvtkey"}, 1, kNotVerified},
    };
    int i = 0;
    for (const Case &c : cases) {
        const QString tag = QString::number(++i);
        const RunResult r = run(backupArgs(list, tag) + c.extra);
        EXPECT_EQ(r.status, c.status) << c.extra.join(' ').toStdString();
        EXPECT_TRUE(err(tag).contains(c.text)) << err(tag).toStdString();
        if (QByteArray(c.text) == kNotVerified) {
            EXPECT_FALSE(err(tag).contains("encryption verification failed"));
        }
    }
    // Queries take the plain key and encode it; a wrong one gives the phrase
    // on standard error and nothing on standard output.
    const QString plain = secretFile("plain-key", "my private key", 0600);
    const RunResult wrong = run({"--get-quota", "--timeout=30", "--pvt-key=" + plain, "--xml-output", "--proxy=", remote("/")});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(wrong.out.isEmpty());
    EXPECT_TRUE(wrong.err.contains("encryption verification failed"));
}

TEST_F(StorageUtility, EncodesSecretsFromACommandFile)
{
    auto encode = [&](const QString &text, const QString &tag) {
        const QString cmd = work("cmd" + tag), outFile = work("enc" + tag);
        kwtest::writeFile(cmd, ("--string-encode=" + text + "\n--out-file=" + outFile).toUtf8());
        ::chmod(QFile::encodeName(cmd).constData(), 0600);
        const RunResult r = run({"--utf8-cmd=" + cmd});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(lstatOf(outFile).st_mode & 0777, 0600u);
        return QString::fromUtf8(kwtest::readFile(outFile));
    };
    const QString a = encode("p\u00e4ss word", "1");
    EXPECT_TRUE(a.startsWith("kve1:"));
    EXPECT_FALSE(a.contains("word"));
    EXPECT_EQ(encode("p\u00e4ss word", "2"), a);
    EXPECT_NE(encode("other", "3"), a);

    // The encoded forms are kept by the applications and compared by later
    // runs: the bytes never change. Values written by earlier builds; the
    // long text is longer than a SHA-256 block, so its key is hashed first.
    const struct
    {
        QString text;
        const char *encoded;
    } known[] = {
        {"p\u00e4ss word", "kve1:010d38f0a55e820b38757e706cb67f2827ad8e1bf9a5fc36391fd851e4b5d7be"},
        {"pvtkey", "kve1:c26ade063370bc77aa2a6971c5c3bc5004eb03e4d086db306673648d99fc6dc6"},
        {QString(100, QLatin1Char('k')), "kve1:37f2226867d7ebd791e21db9a1f7286afc0fc2208e05384c294b672e061d0ab4"},
    };
    int n = 0;
    for (const auto &k : known)
        EXPECT_EQ(encode(k.text, "known" + QString::number(n++)), QLatin1String(k.encoded)) << k.text.toStdString();

    // A command file others can read is refused.
    kwtest::writeFile(work("open-cmd"), ("--string-encode=x\n--out-file=" + work("enc4")).toUtf8());
    ::chmod(QFile::encodeName(work("open-cmd")).constData(), 0644);
    const RunResult r = run({"--utf8-cmd=" + work("open-cmd")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(QFileInfo::exists(work("enc4")));
}

TEST_F(StorageUtility, QueriesAnswerInRecordLines)
{
    // Before any backup the account has nothing.
    const RunResult empty = run({"--get-quota", "--timeout=30", "--xml-output", "--proxy=", remote("/")});
    ASSERT_EQ(empty.status, 0);
    ASSERT_EQ(records(empty.out, 5).size(), 1);
    EXPECT_EQ(records(empty.out, 5)[0].value("files_count"), "0");

    makeFile("a.txt", QByteArray(300, 'a'), 0644);
    makeFile("b/c.txt", QByteArray(200, 'c'), 0644);
    const QString list = writeList("list", {"/a.txt", "/b/c.txt"});
    ASSERT_EQ(run(backupArgs(list, "1")).status, 0);
    makeFile("a.txt", QByteArray(100, 'a'), 0644, 1600000000);
    ASSERT_EQ(run(backupArgs(list, "2")).status, 0);

    struct Case { QStringList args; int type; QMap<QString, QString> expected; QStringList present; };
    const QList<Case> cases = {
        {{"--get-quota", "--timeout=30", "--xml-output", "--proxy=", remote("/")}, 5,
         {{"quota_used", "600"}, {"files_count", "2"}}, {"totalquota"}},
        {{"--quota-fromfile", "--timeout=30", "--xml-output", "--proxy=", remote("/")}, 5,
         {{"quota_used", "600"}, {"files_count", "2"}}, {"totalquota"}},
        {{"--timeout=900", "--xml-output", "--properties", "--proxy=", "ann@srv::solvane/Mac1/b/c.txt"}, 10,
         {{"size", "200"}}, {"create_time", "mod_time", "access_time"}},
        {{"--xml-output", "--trf-downrate", remote("/")}, 10, {{"trf_type", "download"}}, {"trf_rate"}},
        {{"--xml-output", "--trf-uprate", remote("/")}, 10, {{"trf_type", "upload"}}, {"trf_rate"}},
        {{"--moveto-original", "--no-relative", "--xml-output", "--files-from=" + writeList("mv", {"/Mac1/a.txt"}),
          remote("/")},
         10, {{"op", "original"}, {"fname", "/Mac1/a.txt"}}, {}},
    };
    for (const Case &c : cases) {
        const RunResult r = run(c.args);
        ASSERT_EQ(r.status, 0) << c.args.join(' ').toStdString() << r.err.toStdString();
        const auto recs = records(r.out, c.type);
        ASSERT_FALSE(recs.isEmpty()) << r.out.toStdString();
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
            EXPECT_EQ(recs[0].value(it.key()), it.value()) << c.args.first().toStdString() << " " << it.key().toStdString();
        for (const QString &k : c.present)
            EXPECT_FALSE(recs[0].value(k).isEmpty()) << c.args.first().toStdString() << " " << k.toStdString();
        if (c.args.contains("--trf-downrate") || c.args.contains("--trf-uprate")) {
            const QString rate = recs[0].value("trf_rate");
            EXPECT_TRUE(rate.endsWith("KB/s")) << rate.toStdString();
            EXPECT_GT(rate.chopped(4).toDouble(), 0.0) << rate.toStdString();
        }
    }

    // An item the account does not hold: "kvodx error:" and nothing parsed.
    const RunResult missing = run({"--version-info", "--xml-output", remote("/Mac1/none.txt")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.out.isEmpty());
    EXPECT_TRUE(missing.err.startsWith("kvodx error:")) << missing.err.toStdString();
}

// Items moved aside (a file with its kept version and check file, a folder)
// come back to their place; one whose place is taken again stays aside.
TEST_F(StorageUtility, MovedAsideItemsComeBackToTheirPlace)
{
    makeFile("a.txt", "first", 0644, 1500000000);
    makeFile("b/c.txt", "c", 0644);
    const QString list = writeList("list", {"/a.txt", "/b/c.txt"});
    ASSERT_EQ(run(backupArgs(list, "1")).status, 0);
    makeFile("a.txt", "second", 0644, 1500000100);
    ASSERT_EQ(run(backupArgs(list, "2")).status, 0);
    const QString account = mDrive + "/KavrinWanderly/ann";
    ASSERT_TRUE(QFileInfo::exists(target() + "/a.txt_SVVER001"));
    const auto tree = [&account] {
        QMap<QString, QByteArray> entries;
        QDirIterator it(account, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (it.fileName() == ".kvodx-lock") // names the run that held it last
                continue;
            entries.insert(path.mid(account.size()), it.fileInfo().isDir() ? "folder" : kwtest::readFile(path));
        }
        return entries;
    };
    const QMap<QString, QByteArray> before = tree();
    const auto moveRun = [&](const char *option, const QStringList &items) {
        return run({option, "--no-relative", "--timeout=900", "--xml-output", "--proxy=",
                    "--files-from=" + writeList("mv", items), remote("/")});
    };
    const auto moves = [](const RunResult &r) {
        QStringList seen;
        for (const auto &rec : records(r.out, 10))
            seen << (rec.contains("op") ? rec.value("op") + " " + rec.value("fname") : "moved " + rec.value("tot_items_moved"));
        return seen;
    };

    const RunResult aside = moveRun("--move-aside", {"/Mac1/a.txt", "/Mac1/b"});
    ASSERT_EQ(aside.status, 0) << aside.err.toStdString();
    EXPECT_EQ(moves(aside), (QStringList{"aside /Mac1/a.txt", "aside /Mac1/b", "moved 2"}));
    for (const char *name : {"a.txt", "a.txt_chk", "a.txt_SVVER001", "b"})
        EXPECT_FALSE(QFileInfo::exists(target() + "/" + name)) << name;

    // A new a.txt backed up meanwhile keeps its place; the folder comes back.
    makeFile("a.txt", "third", 0644, 1500000200);
    ASSERT_EQ(run(backupArgs(writeList("list", {"/a.txt"}), "3")).status, 0);
    const RunResult taken = moveRun("--moveto-original", {"/Mac1/a.txt", "/Mac1/b", "/Mac1/none"});
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(moves(taken), (QStringList{"moved /Mac1/b", "moved 1"}));
    EXPECT_TRUE(taken.err.contains("cannot move /Mac1/a.txt: a.txt is already there")) << taken.err.toStdString();
    EXPECT_TRUE(taken.err.contains("no such item moved aside: /Mac1/none")) << taken.err.toStdString();
    EXPECT_EQ(kwtest::readFile(target() + "/a.txt"), "third");
    EXPECT_EQ(kwtest::readFile(target() + "/b/c.txt"), "c");

    // Once the place is free the file comes back with its version and check
    // file, and the account is as it was before anything moved.
    for (const char *name : {"a.txt", "a.txt_chk"})
        ASSERT_TRUE(QFile::remove(target() + "/" + name));
    const RunResult back = moveRun("--moveto-original", {"/Mac1/a.txt", "/Mac1/b"});
    ASSERT_EQ(back.status, 0) << back.err.toStdString();
    EXPECT_EQ(moves(back), (QStringList{"moved /Mac1/a.txt", "original /Mac1/b", "moved 1"}));
    EXPECT_EQ(tree(), before);
}

TEST_F(StorageUtility, RestoreFlatAndEmptyList)
{
    makeFile("Docs/one.txt", "1", 0644);
    makeFile("Pics/two.jpg", "2", 0644);
    ASSERT_EQ(run(backupArgs(writeList("list", {"/Docs/one.txt", "/Pics/two.jpg"}), "1")).status, 0);

    const QString into = work("flat");
    const RunResult flat = run(restoreArgs(writeList("r", {"/Mac1/Docs/one.txt", "Mac1/Pics/two.jpg"}), "2",
                                     mDrive + "/KavrinWanderly/ann/", into, false));
    ASSERT_EQ(flat.status, 0) << err("2").toStdString();
    EXPECT_EQ(kwtest::readFile(into + "/one.txt"), "1");
    EXPECT_EQ(kwtest::readFile(into + "/two.jpg"), "2");

    const RunResult none = run(restoreArgs(writeList("empty", {}), "3", mDrive + "/KavrinWanderly/ann/", into, false));
    EXPECT_EQ(none.status, 0);
    EXPECT_TRUE(err("3").isEmpty());
}

TEST_F(StorageUtility, PhotoMetadataPairsAreStored)
{
    const QString list = writeList("source.txt", {"--f=Users/u1/Pictures/a.jpg", "--a=2012/05/13 10:20:30|1.5,2.5|Cam",
                                                  "--f=Users/u1/Pictures/b.jpg", "--a=|,|"});
    const RunResult r = run({"--encode", "--wanderly", "--attrib-ornt2", "--timeout=120", "--o=" + work("outM"),
                       "--e=" + work("errM"), "--proxy=", "--temp=" + mWork.path(), "--files-from=" + list,
                       remote(target() + "/")});
    ASSERT_EQ(r.status, 0) << kwtest::readFile(work("errM")).toStdString();
    EXPECT_FALSE(QFileInfo::exists(work("errM")));
    const QByteArray stored = kwtest::readFile(target() + "/.kvodx-photo-metadata");
    EXPECT_TRUE(stored.contains("Users/u1/Pictures/a.jpg\t2012/05/13 10:20:30|1.5,2.5|Cam\n")) << stored.toStdString();
    EXPECT_TRUE(stored.contains("Users/u1/Pictures/b.jpg\t|,|\n"));
}

namespace {

QString accountsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + "/kavrin-wanderly/storage-utility/accounts.plist";
}

// Puts a check value of 1,000 rounds of PBKDF2 (made here, not by the
// utility) for the key into the account's entry.
bool storeCheckValueFor(const QString &account, const QByteArray &key, const QByteArray &hexSalt)
{
    const QByteArray salt = QByteArray::fromHex(hexSalt);
    const QByteArray derived = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, key, salt, 1000, 32);
    QVariantMap all = KVPlist::read(accountsFile()).toMap();
    QVariantMap entry = all.value(account).toMap();
    entry.insert("Key", "pbkdf2-sha256:1000:" + QString::fromLatin1(salt.toHex()) + ":" + QString::fromLatin1(derived.toHex()));
    all.insert(account, entry);
    return KVPlist::write(accountsFile(), all);
}

} // namespace

// The key check value is a salted slow hash: not the bare SHA-256 of the
// key, not the same for two accounts with one key. A bare hash left by an
// older run still admits its key (and only it) and gives way to a salted one.
TEST_F(StorageUtility, KeyCheckValueIsSaltedAndSlow)
{
    makeFile("a.txt", "a", 0644);
    const QString list = writeList("list", {"/a.txt"});
    const QByteArray encoded = "kve1:" + QByteArray(64, 'a');
    const QString key = secretFile("key", encoded, 0600);
    ASSERT_EQ(run(backupArgs(list, "1") + QStringList{"--pvt-key=" + key}).status, 0) << err("1").toStdString();
    QStringList args = backupArgs(list, "2");
    args.last() = "Bob@srv::solvane" + mDrive + "/KavrinWanderly/bob/Mac1";
    args << "--pvt-key=" + key;
    ASSERT_EQ(run(args).status, 0) << err("2").toStdString();

    const QByteArray bareHash = QCryptographicHash::hash(encoded, QCryptographicHash::Sha256).toHex();
    const QByteArray file = kwtest::readFile(accountsFile());
    EXPECT_FALSE(file.contains(bareHash)) << file.toStdString();
    const QVariantMap all = KVPlist::read(accountsFile()).toMap();
    const QString ann = all.value("ann@srv").toMap().value("Key").toString();
    const QString bob = all.value("bob@srv").toMap().value("Key").toString();
    EXPECT_TRUE(ann.startsWith("pbkdf2-sha256:10000:")) << ann.toStdString();
    EXPECT_TRUE(bob.startsWith("pbkdf2-sha256:10000:")) << bob.toStdString();
    EXPECT_NE(ann, bob);

    // An older file with the bare hash.
    QVariantMap legacy = all;
    QVariantMap entry = legacy.value("ann@srv").toMap();
    entry.insert("Key", QString::fromLatin1(bareHash));
    legacy.insert("ann@srv", entry);
    ASSERT_TRUE(KVPlist::write(accountsFile(), legacy));
    const QString other = secretFile("other-key", "kve1:" + QByteArray(64, 'b'), 0600);
    EXPECT_EQ(run(backupArgs(list, "3") + QStringList{"--pvt-key=" + other}).status, 1);
    ASSERT_EQ(run(backupArgs(list, "4") + QStringList{"--pvt-key=" + key}).status, 0) << err("4").toStdString();
    const QString upgraded = KVPlist::read(accountsFile()).toMap().value("ann@srv").toMap().value("Key").toString();
    EXPECT_TRUE(upgraded.startsWith("pbkdf2-sha256:")) << upgraded.toStdString();
    EXPECT_EQ(run(backupArgs(list, "5") + QStringList{"--pvt-key=" + other}).status, 1);
    EXPECT_EQ(run(backupArgs(list, "6") + QStringList{"--pvt-key=" + key}).status, 0) << err("6").toStdString();
}

// The accounts file keeps the folder each account was last backed up into:
// recorded by the first backup, moved with a backup into another folder, and
// left as it is (not written again) by one into the same folder.
TEST_F(StorageUtility, TheAccountsFolderFollowsItsLastBackup)
{
    makeFile("a.txt", "a", 0644);
    const QString list = writeList("list", {"/a.txt"});
    auto folderOf = [] { return KVPlist::read(accountsFile()).toMap().value("ann@srv").toMap().value("Folder").toString(); };
    const QString second = mDrive + "/Elsewhere/ann/Mac1";
    ASSERT_TRUE(QDir().mkpath(second));
    const struct
    {
        QString to;
        QString folder;
    } steps[] = {{target(), mDrive + "/KavrinWanderly/ann"}, {second, mDrive + "/Elsewhere/ann"},
                 {second, mDrive + "/Elsewhere/ann"}, {target(), mDrive + "/KavrinWanderly/ann"}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.to.toStdString());
        const QDateTime written = QFileInfo(accountsFile()).lastModified();
        const QString was = QFileInfo::exists(accountsFile()) ? folderOf() : QString();
        ASSERT_EQ(run(backupArgs(list, "1", step.to)).status, 0) << err("1").toStdString();
        EXPECT_EQ(folderOf(), step.folder);
        if (was == step.folder) {
            EXPECT_EQ(QFileInfo(accountsFile()).lastModified(), written);
        }
    }
}

// The check value is plain PBKDF2-HMAC-SHA-256: one made by another
// implementation of it admits its key, and only it.
TEST_F(StorageUtility, AKeyCheckValueOfAnyPbkdf2ImplementationAdmitsItsKey)
{
    makeFile("a.txt", "a", 0644);
    const QString list = writeList("list", {"/a.txt"});
    const QByteArray encoded = "kve1:" + QByteArray(64, 'c');
    const QString key = secretFile("key", encoded, 0600);
    ASSERT_EQ(run(backupArgs(list, "1") + QStringList{"--pvt-key=" + key}).status, 0) << err("1").toStdString();

    ASSERT_TRUE(storeCheckValueFor("ann@srv", encoded, "00112233445566778899aabbccddeeff"));
    EXPECT_EQ(run(backupArgs(list, "2") + QStringList{"--pvt-key=" + key}).status, 0) << err("2").toStdString();
    const QString other = secretFile("other-key", "kve1:" + QByteArray(64, 'd'), 0600);
    EXPECT_EQ(run(backupArgs(list, "3") + QStringList{"--pvt-key=" + other}).status, 1);
}

// A check value that now belongs to another key: the key admitted before
// (and remembered for the runs that follow) is refused, the new one admitted.
TEST_F(StorageUtility, AKeyAdmittedBeforeIsRefusedOnceTheCheckValueIsAnotherKeys)
{
    makeFile("a.txt", "a", 0644);
    const QString list = writeList("list", {"/a.txt"});
    const QByteArray first = "kve1:" + QByteArray(64, 'e'), second = "kve1:" + QByteArray(64, 'f');
    const QString firstKey = secretFile("key", first, 0600), secondKey = secretFile("key2", second, 0600);
    const auto runWith = [&](const QString &key, const QString &tag) {
        return run(backupArgs(list, tag) + QStringList{"--pvt-key=" + key}).status;
    };
    ASSERT_EQ(runWith(firstKey, "1"), 0) << err("1").toStdString();
    ASSERT_EQ(runWith(firstKey, "2"), 0) << err("2").toStdString();

    ASSERT_TRUE(storeCheckValueFor("ann@srv", second, "ffeeddccbbaa99887766554433221100"));
    EXPECT_EQ(runWith(firstKey, "3"), 1);
    EXPECT_EQ(runWith(secondKey, "4"), 0) << err("4").toStdString();
    EXPECT_EQ(runWith(firstKey, "5"), 1);
}

// The two encoded forms of the default key the applications write are the
// default key, as the plain name is: the account keeps "default" and takes
// the plain name afterwards. The encoded form of the name in another case
// is a key like any other.
TEST_F(StorageUtility, EncodedFormsOfTheDefaultKeyAreTheDefaultKey)
{
    makeFile("a.txt", "a", 0644);
    const QString list = writeList("list", {"/a.txt"});
    const auto encode = [&](const QString &text, const QString &tag) {
        const QString cmd = work("cmd" + tag), outFile = work("enc" + tag);
        kwtest::writeFile(cmd, ("--string-encode=" + text + "\n--out-file=" + outFile).toUtf8());
        ::chmod(QFile::encodeName(cmd).constData(), 0600);
        EXPECT_EQ(run({"--utf8-cmd=" + cmd}).status, 0);
        return secretFile("key" + tag, kwtest::readFile(outFile), 0600);
    };
    struct Case { const char *text; bool isDefault; };
    int i = 0;
    for (const Case &c : {Case{"pvtkey", true}, Case{"pvtKey", true}, Case{"PVTKEY", false}}) {
        const QString tag = QString::number(++i), user = "u" + tag;
        QStringList args = backupArgs(list, tag);
        args.last() = user + "@srv::solvane" + mDrive + "/KavrinWanderly/" + user + "/Mac1";
        ASSERT_EQ(run(args + QStringList{"--pvt-key=" + encode(c.text, tag)}).status, 0) << err(tag).toStdString();
        const QString stored = KVPlist::read(accountsFile()).toMap().value(user + "@srv").toMap().value("Key").toString();
        EXPECT_EQ(stored == "default", c.isDefault) << c.text << " " << stored.toStdString();
        EXPECT_EQ(run(args + QStringList{"--pvt-key=pvtkey"}).status, c.isDefault ? 0 : 1) << c.text;
    }
}

// An accounts file that is there but cannot be parsed is not read as an
// empty one: every run is refused with the reason, whatever key it brings,
// and the file keeps every byte.
TEST_F(StorageUtility, AnAccountsFileThatCannotBeReadIsRefusedAndKept)
{
    makeFile("a.txt", "a", 0644);
    const QString list = writeList("list", {"/a.txt"});
    const QString key = secretFile("key", "kve1:" + QByteArray(64, 'a'), 0600);
    ASSERT_EQ(run(backupArgs(list, "1") + QStringList{"--pvt-key=" + key}).status, 0) << err("1").toStdString();
    QStringList args = backupArgs(list, "2");
    args.last() = "Bob@srv::solvane" + mDrive + "/KavrinWanderly/bob/Mac1";
    args << "--pvt-key=" + key;
    ASSERT_EQ(run(args).status, 0) << err("2").toStdString();

    const QByteArray whole = kwtest::readFile(accountsFile());
    for (const QByteArray &damaged : {whole.left(whole.size() / 2), QByteArray("\x01\x02 not a list"), QByteArray()}) {
        ASSERT_TRUE(kwtest::writeFile(accountsFile(), damaged));
        const QString other = secretFile("other-key", "kve1:" + QByteArray(64, 'b'), 0600);
        makeFile("a.txt", "changed", 0644, 1600000000);
        const QString before = QString::fromUtf8(kwtest::readFile(target() + "/a.txt"));
        int i = 0;
        for (const QStringList &extra : {QStringList{"--pvt-key=" + other}, QStringList{"--pvt-key=" + key}, QStringList{}}) {
            const QString tag = "d" + QString::number(++i);
            const RunResult r = run(backupArgs(list, tag) + extra);
            EXPECT_EQ(r.status, 1) << extra.join(' ').toStdString();
            EXPECT_TRUE(err(tag).contains("accounts file")) << err(tag).toStdString();
            EXPECT_EQ(kwtest::readFile(target() + "/a.txt"), before.toUtf8());
            QFile::remove(work("err" + tag));
        }
        const RunResult query = run({"--get-quota", "--timeout=30", "--xml-output", "--proxy=", remote("/")});
        EXPECT_EQ(query.status, 1);
        EXPECT_TRUE(query.err.contains("accounts file")) << query.err.toStdString();
        const RunResult back = run(restoreArgs(writeList("rlist", {"a.txt"}), "r", target(), work("restored")));
        EXPECT_EQ(back.status, 1);
        EXPECT_EQ(kwtest::readFile(accountsFile()), damaged);
    }
}

// A user's files named like the drive's own files beside another file (its
// check file, a version slot, a thumbnail, a temporary name, the escape
// itself) are stored apart from them: nothing is overwritten, nothing stands
// in for a version, later runs find them in sync, and every one comes back.
TEST_F(StorageUtility, NamesLikeTheDrivesOwnFilesKeepTheirOwnPlace)
{
    const QString temporaryOfNotes =
        ".kvodx-part-" + QCryptographicHash::hash("notes.txt", QCryptographicHash::Sha1).toHex().left(20);
    const QMap<QString, QByteArray> files = {
        {"Docs/notes.txt", "the notes"},
        {"Docs/notes.txt_chk", "a file of the user's own"},
        {"Docs/notes.txt_SVVER001", "not a version"},
        {"Docs/notes.txt_SVVER001_SVNAME", "looks escaped"},
        {"Docs/notes.txt_SVNAME", "the escape as a name"},
        {"Docs/" + temporaryOfNotes, "a temporary name"},
        {"Docs/x.jpg", "picture"},
        {"Docs/x.jpg_THSML", "not a thumbnail"},
        {"Docs/dir", "a file"},
        {"Docs/dir_chk/in.txt", "in a folder named like a check file"},
        {"Docs/.kvodx-folder", "bookkeeping name"},
    };
    QStringList lines;
    for (auto it = files.begin(); it != files.end(); ++it) {
        makeFile(it.key(), it.value(), 0644, 1500000000);
        lines << "/" + it.key();
    }
    const QString list = writeList("list", lines);
    ASSERT_EQ(run(backupArgs(list, "1")).status, 0) << err("1").toStdString();
    EXPECT_EQ(finished(out("1")).size(), files.size()) << out("1").toStdString();

    makeFile("Docs/notes.txt", "the notes, changed", 0644, 1500000100);
    ASSERT_EQ(run(backupArgs(list, "2")).status, 0) << err("2").toStdString();
    ASSERT_EQ(run(backupArgs(list, "3")).status, 0) << err("3").toStdString();
    const QMap<QString, QStringList> second = finished(out("2")), third = finished(out("3"));
    for (auto it = files.begin(); it != files.end(); ++it) {
        const bool changed = it.key() == "Docs/notes.txt";
        EXPECT_EQ(second.value(it.key()), QStringList{changed ? "INCREMENTAL" : "FILE IN SYNC"}) << it.key().toStdString();
        EXPECT_EQ(third.value(it.key()), QStringList{"FILE IN SYNC"}) << it.key().toStdString();
    }

    // notes.txt has two versions, the first its first content.
    const RunResult versions = run({"--version-info", "--xml-output", remote("/Mac1/Docs/notes.txt")});
    ASSERT_EQ(versions.status, 0) << versions.err.toStdString();
    const auto v = records(versions.out, 3);
    ASSERT_EQ(v.size(), 2) << versions.out.toStdString();
    EXPECT_EQ(v[0].value("size"), "9");
    EXPECT_EQ(v[1].value("size"), "18");
    const RunResult ownVersions = run({"--version-info", "--xml-output", remote("/Mac1/Docs/notes.txt_chk")});
    ASSERT_EQ(records(ownVersions.out, 3).size(), 1) << ownVersions.out.toStdString();
    const QString into = work("version");
    const RunResult first = run({"--no-relative", "--xml-output", "--o=" + work("outV"), "--e=" + work("errV"),
                                 "--files-from=" + writeList("vlist", {"/Mac1/Docs/notes.txt_SVVER001"}),
                                 "ann@srv::solvane/", into});
    ASSERT_EQ(first.status, 0) << kwtest::readFile(work("errV")).toStdString();
    EXPECT_EQ(kwtest::readFile(into + "/notes.txt"), "the notes");

    // Everything comes back as it is in the source.
    QStringList relative;
    for (const QString &l : lines)
        relative << "Mac1" + l;
    const QString restored = work("restored");
    const RunResult back = run(restoreArgs(writeList("rlist", relative), "r", mDrive + "/KavrinWanderly/ann/", restored));
    ASSERT_EQ(back.status, 0) << err("r").toStdString();
    for (auto it = files.begin(); it != files.end(); ++it)
        EXPECT_EQ(kwtest::readFile(restored + "/Mac1/" + it.key()), kwtest::readFile(mSource + "/" + it.key()))
            << it.key().toStdString();
    QDirIterator walk(restored, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    int count = 0;
    for (; walk.hasNext(); walk.next())
        ++count;
    EXPECT_EQ(count, files.size());

    const RunResult quota = run({"--get-quota", "--timeout=30", "--xml-output", "--proxy=", remote("/")});
    ASSERT_EQ(records(quota.out, 5).size(), 1);
    EXPECT_EQ(records(quota.out, 5)[0].value("files_count"), QString::number(files.size()));
}

namespace {

void setFolder(const QString &path, mode_t mode, qint64 mtime)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    setTimes(path, mtime, 250);
}

} // namespace

// The drive keeps the modes of files and folders and the times of folders;
// a change of mode alone is backed up; a restore gives them all back, the
// folders' once their files are in.
TEST_F(StorageUtility, ModesOfFilesAndFoldersAndFolderTimesComeBack)
{
    makeFile("Private/secret.txt", "s", 0600);
    makeFile("Public/Sub/run.sh", "#!/bin/sh\n", 0755);
    makeFile("Public/readme", "r", 0644);
    makeFile("ReadOnly/r.txt", "ro", 0444);
    const QStringList lines = {"/Private/secret.txt", "/Public/Sub/run.sh", "/Public/readme", "/ReadOnly/r.txt"};
    auto folders = [&] {
        setFolder(mSource + "/Private", 0700, 1400000001);
        setFolder(mSource + "/Public/Sub", 0750, 1400000002);
        setFolder(mSource + "/Public", 0755, 1400000003);
        setFolder(mSource + "/ReadOnly", 0555, 1400000004);
    };
    folders();
    const QString list = writeList("list", lines);
    ASSERT_EQ(run(backupArgs(list, "1")).status, 0) << err("1").toStdString();

    // Only modes change.
    ASSERT_EQ(::chmod(QFile::encodeName(mSource + "/Private/secret.txt").constData(), 0640), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(mSource + "/Public").constData(), 0711), 0);
    ASSERT_EQ(run(backupArgs(list, "2")).status, 0) << err("2").toStdString();
    EXPECT_EQ(finished(out("2")).value("Private/secret.txt"), QStringList{"INCREMENTAL"});
    EXPECT_EQ(finished(out("2")).value("Public/readme"), QStringList{"FILE IN SYNC"});
    EXPECT_EQ(lstatOf(target() + "/Private/secret.txt").st_mode & 07777, 0640u);
    ASSERT_EQ(run(backupArgs(list, "3")).status, 0) << err("3").toStdString();
    EXPECT_EQ(finished(out("3")).value("Private/secret.txt"), QStringList{"FILE IN SYNC"});

    // Restored in two runs, as blocks are: the folders come back as they are.
    const QString restored = work("restored");
    ASSERT_EQ(run(restoreArgs(writeList("r1", lines.mid(0, 2)), "r1", target(), restored)).status, 0) << err("r1").toStdString();
    ASSERT_EQ(run(restoreArgs(writeList("r2", lines.mid(2)), "r2", target(), restored)).status, 0) << err("r2").toStdString();
    for (const char *relative : {"Private", "Private/secret.txt", "Public", "Public/Sub", "Public/Sub/run.sh",
                                 "Public/readme", "ReadOnly", "ReadOnly/r.txt"}) {
        const struct stat a = lstatOf(mSource + "/" + relative), b = lstatOf(restored + "/" + relative);
        EXPECT_EQ(a.st_mode, b.st_mode) << relative;
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << relative;
        EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << relative;
    }
}

// A file replaced by a folder of the same name, and a folder replaced by a
// file, are backed up again: the old entry is kept as a version of the name.
TEST_F(StorageUtility, AnItemThatChangesKindIsBackedUpAgain)
{
    makeFile("x", "x was a file", 0644);
    makeFile("y/in.txt", "y was a folder", 0644);
    ASSERT_EQ(run(backupArgs(writeList("list1", {"/x", "/y/in.txt"}), "1")).status, 0) << err("1").toStdString();

    ASSERT_TRUE(QFile::remove(mSource + "/x"));
    makeFile("x/a.txt", "x is a folder", 0644);
    ASSERT_TRUE(QDir(mSource + "/y").removeRecursively());
    makeFile("y", "y is a file", 0644);
    const QStringList now = {"/x/a.txt", "/y"};
    const QString list = writeList("list2", now);
    for (const char *tag : {"2", "3"}) {
        const RunResult r = run(backupArgs(list, tag));
        ASSERT_EQ(r.status, 0) << err(tag).toStdString();
        const QString type = QByteArray(tag) == "2" ? "FULL" : "FILE IN SYNC";
        EXPECT_EQ(finished(out(tag)).value("x/a.txt"), QStringList{type}) << tag;
        EXPECT_EQ(finished(out(tag)).value("y"), QStringList{type}) << tag;
    }
    EXPECT_EQ(kwtest::readFile(target() + "/x_SVVER001"), "x was a file");
    EXPECT_EQ(kwtest::readFile(target() + "/y_SVVER001/in.txt"), "y was a folder");
    const RunResult versions = run({"--version-info", "--xml-output", remote("/Mac1/y")});
    ASSERT_EQ(records(versions.out, 3).size(), 1) << versions.out.toStdString();
    EXPECT_EQ(records(versions.out, 3)[0].value("size"), "11");

    const QString restored = work("restored");
    QStringList relative;
    for (const QString &l : now)
        relative << l.mid(1);
    ASSERT_EQ(run(restoreArgs(writeList("rlist", relative), "r", target(), restored)).status, 0) << err("r").toStdString();
    EXPECT_EQ(kwtest::readFile(restored + "/x/a.txt"), "x is a folder");
    EXPECT_EQ(kwtest::readFile(restored + "/y"), "y is a file");

    // And back again.
    ASSERT_TRUE(QDir(mSource + "/x").removeRecursively());
    makeFile("x", "x is a file again", 0644);
    ASSERT_EQ(run(backupArgs(writeList("list4", {"/x"}), "4")).status, 0) << err("4").toStdString();
    EXPECT_EQ(kwtest::readFile(target() + "/x"), "x is a file again");
    EXPECT_EQ(kwtest::readFile(target() + "/x_SVVER002/a.txt"), "x is a folder");
}

// A listed folder ("<path>/") is kept on the drive with its mode and times
// and made again by a restore, empty folders inside empty folders too.
TEST_F(StorageUtility, EmptyFoldersAreKeptAndComeBackWithModesAndTimes)
{
    makeFile("keep.txt", "k", 0644);
    ASSERT_TRUE(QDir().mkpath(mSource + "/outer/inner"));
    ASSERT_TRUE(QDir().mkpath(mSource + "/private"));
    ASSERT_TRUE(QDir().mkpath(mSource + "/open"));
    setFolder(mSource + "/private", 0700, 1400000011);
    setFolder(mSource + "/open", 0755, 1400000012);
    setFolder(mSource + "/outer/inner", 0711, 1400000013);
    setFolder(mSource + "/outer", 0750, 1400000014);
    const QStringList lines = {"/keep.txt", "/private/", "/open/", "/outer/inner/"};
    const QString list = writeList("list", lines);
    ASSERT_EQ(run(backupArgs(list, "1")).status, 0) << err("1").toStdString();
    const QMap<QString, QStringList> first = finished(out("1"));
    for (const char *folder : {"private/", "open/", "outer/inner/"})
        EXPECT_EQ(first.value(folder), QStringList{"FULL"}) << folder << out("1").toStdString();
    EXPECT_TRUE(QFileInfo(target() + "/outer/inner").isDir());

    // Unchanged: in sync; a changed mode is taken again.
    ASSERT_EQ(::chmod(QFile::encodeName(mSource + "/open").constData(), 0705), 0);
    setTimes(mSource + "/open", 1400000012, 250);
    ASSERT_EQ(run(backupArgs(list, "2")).status, 0) << err("2").toStdString();
    EXPECT_EQ(finished(out("2")).value("private/"), QStringList{"FILE IN SYNC"});
    EXPECT_EQ(finished(out("2")).value("open/"), QStringList{"INCREMENTAL"});

    const QString restored = work("restored");
    QStringList relative;
    for (const QString &l : lines)
        relative << l.mid(1);
    ASSERT_EQ(run(restoreArgs(writeList("rlist", relative), "r", target(), restored)).status, 0)
        << err("r").toStdString();
    EXPECT_EQ(finished(out("r")).keys().size(), lines.size()) << out("r").toStdString();
    for (const char *relativePath : {"private", "open", "outer", "outer/inner"}) {
        const struct stat a = lstatOf(mSource + "/" + relativePath), b = lstatOf(restored + "/" + relativePath);
        EXPECT_TRUE(S_ISDIR(b.st_mode)) << relativePath;
        EXPECT_EQ(a.st_mode, b.st_mode) << relativePath;
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << relativePath;
        EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << relativePath;
    }
    EXPECT_TRUE(QDir(restored + "/private").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// Names close to the file-name limit: every later version is kept too, and
// each comes back; shorter names keep their layout on the drive.
TEST_F(StorageUtility, NamesNearTheLengthLimitKeepEveryVersion)
{
    const QString plain = QString(246, 'n') + ".txt";                // 250 bytes
    const QString escaped = QString(251, 'e') + "_chk";              // 255 bytes, stored with the escape
    const QString shorter = QString(242, 's') + ".txt";              // 246 bytes: as today
    for (const QString &name : {plain, escaped, shorter}) {
        SCOPED_TRACE(name.size());
        const QString list = writeList("list", {"/Docs/" + name});
        const QList<QByteArray> contents = {"first", "second, longer", "third"};
        for (int i = 0; i < contents.size(); ++i) {
            makeFile("Docs/" + name, contents[i], 0644, 1500000000 + 100 * i);
            const QString tag = QString::number(i);
            const RunResult r = run(backupArgs(list, tag));
            ASSERT_EQ(r.status, 0) << err(tag).toStdString();
            EXPECT_EQ(finished(out(tag)).value("Docs/" + name), QStringList{i == 0 ? "FULL" : "INCREMENTAL"});
        }
        const RunResult versions = run({"--version-info", "--no-relative", "--xml-output", remote("/Mac1/Docs/" + name)});
        ASSERT_EQ(versions.status, 0) << versions.err.toStdString();
        ASSERT_EQ(records(versions.out, 3).size(), 3) << versions.out.toStdString();
        for (int v = 1; v <= 3; ++v) {
            const QString into = work(QString("v%1-%2").arg(v).arg(name.size()));
            const QString version = QString("_SVVER%1").arg(v, 3, 10, QLatin1Char('0'));
            const RunResult r = run({"--no-relative", "--add-progress", "--xml-output", "--temp=" + mWork.path(),
                                     "--o=" + work("outV"), "--e=" + work("errV"),
                                     "--files-from=" + writeList("SourceA", {"/Mac1/Docs/" + name + version}),
                                     "ann@srv::solvane/", into});
            ASSERT_EQ(r.status, 0) << kwtest::readFile(work("errV")).toStdString();
            EXPECT_EQ(kwtest::readFile(into + "/" + name), contents[v - 1]) << v;
            QFile::remove(work("outV"));
        }
        // The whole folder restored: the current version under its own name.
        const QString restored = work(QString("all-%1").arg(name.size()));
        ASSERT_EQ(run(restoreArgs(writeList("rlist", {"Docs/" + name}), "r", target(), restored)).status, 0)
            << err("r").toStdString();
        EXPECT_EQ(kwtest::readFile(restored + "/Docs/" + name), "third");
    }
    EXPECT_EQ(kwtest::readFile(target() + "/Docs/" + shorter), "third");
    EXPECT_EQ(kwtest::readFile(target() + "/Docs/" + shorter + "_SVVER001"), "first");
}

// Two backups of one set into one drive folder at once: the second waits
// for the first, says why, and every file is on the drive afterwards.
TEST_F(StorageUtility, TwoBackupsIntoOneDriveFolderTakeTurns)
{
    QStringList lines;
    for (int i = 0; i < 40; ++i) {
        makeFile(QString("set/f%1.bin").arg(i), QByteArray(20000 + i, char('a' + i % 26)), 0644);
        lines << QString("/set/f%1.bin").arg(i);
    }
    const QString list = writeList("list", lines);
    kwtest::writeFile(work("faults"), "stall 0.02\n");
    std::unique_ptr<QProcess> first(start(backupArgs(list, "1"), {"KVODX_FAULTS=" + work("faults")}));
    ASSERT_TRUE(first->waitForStarted());
    ASSERT_TRUE(kwtest::waitUntil([&] { return !finished(out("1")).isEmpty(); }, 20000));
    std::unique_ptr<QProcess> second(start(backupArgs(list, "2")));
    ASSERT_TRUE(first->waitForFinished(60000));
    ASSERT_TRUE(second->waitForFinished(60000));
    EXPECT_EQ(first->exitCode(), 0) << err("1").toStdString();
    EXPECT_EQ(second->exitCode(), 0) << err("2").toStdString();
    EXPECT_TRUE(out("2").contains("Waiting: the drive folder " + QFile::encodeName(mDrive + "/KavrinWanderly/ann")
                                  + " is in use by another backup"))
        << out("2").toStdString();
    EXPECT_EQ(finished(out("1")).size(), lines.size());
    EXPECT_EQ(finished(out("2")).size(), lines.size());
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(kwtest::readFile(QString("%1/set/f%2.bin").arg(target()).arg(i)), QByteArray(20000 + i, char('a' + i % 26)));
}

// Partial files on the drive belong to their run: one of a running process
// stays, one that a run no longer running left goes.
TEST_F(StorageUtility, APartialFileOnTheDriveGoesOnlyWhenItsRunHasEnded)
{
    makeFile("Docs/a.txt", "a", 0644);
    const QString list = writeList("list", {"/Docs/a.txt"});
    ASSERT_EQ(run(backupArgs(list, "1")).status, 0) << err("1").toStdString();
    QProcess ended;
    ended.start("true", {});
    ASSERT_TRUE(ended.waitForStarted());
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    const QString hash = "0123456789abcdef0123";
    const QString live = target() + QString("/Docs/.kvodx-part-%1-%2-abc").arg(hash).arg(::getpid());
    const QString dead = target() + QString("/Docs/.kvodx-part-%1-%2-abc").arg(hash).arg(endedPid);
    const QString fixed = target() + "/Docs/.kvodx-part-" + hash;
    for (const QString &p : {live, dead, fixed})
        ASSERT_TRUE(kwtest::writeFile(p, "partial"));
    makeFile("Docs/a.txt", "a changed", 0644, 1600000000);
    ASSERT_EQ(run(backupArgs(list, "2")).status, 0) << err("2").toStdString();
    EXPECT_TRUE(QFileInfo::exists(live));
    EXPECT_FALSE(QFileInfo::exists(dead));
    EXPECT_FALSE(QFileInfo::exists(fixed)); // the run held the folder's lock
    EXPECT_EQ(kwtest::readFile(target() + "/Docs/a.txt"), "a changed");
}

// A restore killed in the middle of a file leaves its partial file; the
// next restore removes it, and nothing else.
TEST_F(StorageUtility, PartialFilesOfAKilledRestoreAreRemovedByTheNextOne)
{
    makeFile("Docs/a.txt", "a", 0644);
    makeFile("Docs/big.bin", QByteArray(24 << 20, 'b'), 0644);
    makeFile("Docs/z.txt", "z", 0644);
    const QStringList lines = {"/Docs/a.txt", "/Docs/big.bin", "/Docs/z.txt"};
    ASSERT_EQ(run(backupArgs(writeList("list", lines), "1")).status, 0) << err("1").toStdString();

    const QString restored = work("restored");
    ASSERT_TRUE(QDir().mkpath(restored + "/Docs"));
    const QString decoy = restored + "/Docs/.kvodx-part-not-ours";
    const QString othersRun = restored + "/Docs/.kvodx-part-0123456789abcdef0123-1-abc";
    for (const QString &p : {decoy, othersRun})
        ASSERT_TRUE(kwtest::writeFile(p, "the user's"));
    // Slow enough to be killed inside the big file: one file at a time,
    // a share of full speed.
    kwtest::writeFile(work("faults"), "stall 0.01\n");
    kwtest::writeFile(work("SVThrottle"), "1");
    QStringList args = restoreArgs(writeList("rlist", {"Docs/a.txt", "Docs/big.bin", "Docs/z.txt"}), "r1", target(), restored);
    args.insert(0, "--bw-file=" + work("SVThrottle"));
    std::unique_ptr<QProcess> p(start(args, {"KVODX_FAULTS=" + work("faults")}));
    ASSERT_TRUE(p->waitForStarted());
    auto partials = [&] {
        return QDir(restored + "/Docs").entryList({".kvodx-part-*"}, QDir::Files | QDir::Hidden).size();
    };
    // Killed inside the big file: a.txt is in place, so the run's partial
    // file is the big file's and not a.txt's, which a moment later is
    // renamed into place.
    ASSERT_TRUE(kwtest::waitUntil([&] { return QFileInfo::exists(restored + "/Docs/a.txt") && partials() == 3; }, 20000));
    ::kill(pid_t(p->processId()), SIGKILL);
    p->waitForFinished();
    ASSERT_EQ(partials(), 3) << "no partial file of the killed run";

    kwtest::writeFile(work("SVThrottle"), "100");
    ASSERT_EQ(run(restoreArgs(writeList("rlist2", {"Docs/z.txt"}), "r2", target(), restored)).status, 0)
        << err("r2").toStdString();
    EXPECT_EQ(QDir(restored + "/Docs").entryList({".kvodx-part-*"}, QDir::Files | QDir::Hidden),
              (QStringList{".kvodx-part-0123456789abcdef0123-1-abc", ".kvodx-part-not-ours"}));
    EXPECT_EQ(kwtest::readFile(decoy), "the user's");
    EXPECT_EQ(kwtest::readFile(restored + "/Docs/z.txt"), "z");
}

// A file that grows while it is copied: the drive, its check file and the
// finished line agree on what was copied, or the file is reported failed.
TEST_F(StorageUtility, AFileThatGrowsWhileCopiedIsNotRecordedWrongly)
{
    makeFile("grow.log", QByteArray((24 << 20) + 1000, 'g'), 0644); // not a whole number of chunks
    kwtest::writeFile(work("SVThrottle"), "1");
    std::unique_ptr<QProcess> p(start(backupArgs(writeList("list", {"/grow.log"}), "1")));
    ASSERT_TRUE(p->waitForStarted());
    QFile log(mSource + "/grow.log");
    ASSERT_TRUE(log.open(QIODevice::Append));
    while (!p->waitForFinished(20)) {
        log.write(QByteArray(4096, 'h'));
        log.flush();
    }
    const QString errors = QString::fromUtf8(err("1"));
    const QMap<QString, QStringList> done = finished(out("1"));
    if (done.contains("grow.log")) {
        const qint64 onDrive = QFileInfo(target() + "/grow.log").size();
        qint64 finishedSize = -1;
        for (const auto &r : records(out("1")))
            if (r.value("per") == "100")
                finishedSize = r.value("size").toLongLong();
        const QByteArray check = kwtest::readFile(target() + "/grow.log_chk");
        EXPECT_TRUE(check.contains("size " + QByteArray::number(onDrive) + "\n")) << check.toStdString() << onDrive;
        EXPECT_EQ(finishedSize, onDrive);
    } else {
        EXPECT_TRUE(errors.contains("IOERROR: write failed on [grow.log] (in solvane), Reason: the file changed while it was backed up"))
            << errors.toStdString();
        EXPECT_FALSE(QFileInfo::exists(target() + "/grow.log_chk"));
    }
}

// However few descriptors a run may open, each file of its list comes back
// either finished or named in an error line with its reason: a file that
// fails for want of a descriptor must not also lose the line that says so.
TEST_F(StorageUtility, EveryListedFileIsFinishedOrNamedWhateverTheDescriptorLimit)
{
    QStringList names, lines;
    for (int i = 0; i < 24; ++i) {
        const QString name = QStringLiteral("d/f%1").arg(i, 2, 10, QLatin1Char('0'));
        makeFile(name, "four", 0644);
        names << name;
        lines << "/" + name;
    }
    const QString list = writeList("list", lines);
    int withFailures = 0;
    for (int limit = 8; limit <= 40; ++limit) {
        const QString tag = "L" + QString::number(limit);
        QDir(target()).removeRecursively();
        QProcess p;
        p.setProcessEnvironment(kwtest::environmentWith(utilityEnv({})));
        p.setChildProcessModifier([limit] {
            const struct rlimit rl = {rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_NOFILE, &rl);
        });
        p.start(kwtest::binDir() + "/kw-storage-utility", backupArgs(list, tag));
        ASSERT_TRUE(p.waitForFinished(60000)) << limit;
        const QByteArray output = out(tag);
        const QString errors = QString::fromUtf8(err(tag));
        // Too few to begin the run: nothing of the list was tried, and the
        // run says so (or, with nothing it could write, fails).
        if (p.exitCode() != 0 && (errors.contains("permanent error") || (output.isEmpty() && errors.isEmpty())))
            continue;
        const QMap<QString, QStringList> done = finished(output);
        QStringList lost;
        for (const QString &name : names) {
            const bool named = errors.contains("[" + name + "]");
            if (!done.contains(name) && !named)
                lost << name;
        }
        EXPECT_TRUE(lost.isEmpty()) << "limit " << limit << ": neither finished nor named: "
                                    << lost.join(", ").toStdString() << "\nerrors:\n" << errors.toStdString();
        if (done.size() < names.size())
            ++withFailures;
    }
    // The limits reach the point where files fail.
    EXPECT_GT(withFailures, 0);
}

// A file the list's companion has a stamp for is not looked at again: the
// stamp is what it is compared with. A companion that is not the list's, a
// line without a stamp or a stamp that differs from the drive's copy leaves
// the file to be looked at (and copied as it is on the disk).
TEST_F(StorageUtility, TheWalkersStampStandsForALookAtTheFile)
{
    const QStringList names = {"a.txt", "b.txt", "c.txt"};
    QStringList lines;
    for (const QString &n : names) {
        makeFile(n, "first\n", 0644, 1500000000);
        lines << "/" + n;
    }
    const QString list = writeList("list", lines);
    ASSERT_EQ(run(backupArgs(list, "1")).status, 0) << err("1").toStdString();
    // What the walker saw then, before each file was changed.
    std::vector<std::optional<KVFileStamps::Stamp>> walked;
    for (const QString &n : names) {
        const struct stat st = lstatOf(mSource + "/" + n);
        walked.push_back(KVFileStamps::Stamp{quint32(st.st_mode), quint32(st.st_uid), st.st_mtim.tv_sec,
                                             quint32(st.st_mtim.tv_nsec), quint64(st.st_size)});
    }
    for (const QString &n : names)
        makeFile(n, "second!\n", 0644, 1600000000);
    const QByteArray listBytes = kwtest::readFile(list);
    struct Case
    {
        const char *what;
        std::vector<std::optional<KVFileStamps::Stamp>> stamps;
        QByteArray companionOf; // the list the companion names
        QStringList expected;
    } cases[] = {
        {"stamps of the walk, which the drive has", walked, listBytes, {"FILE IN SYNC", "FILE IN SYNC", "FILE IN SYNC"}},
        {"a companion of another list", walked, listBytes + "\n/d.txt", {"INCREMENTAL", "INCREMENTAL", "INCREMENTAL"}},
        {"a line without a stamp", {walked[0], std::nullopt, walked[2]}, listBytes,
         {"FILE IN SYNC", "INCREMENTAL", "FILE IN SYNC"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(kwtest::writeFile(KVFileStamps::pathFor(list), KVFileStamps::text(c.companionOf, c.stamps)));
        ASSERT_EQ(run(backupArgs(list, "2")).status, 0) << err("2").toStdString();
        const QMap<QString, QStringList> done = finished(out("2"));
        for (int i = 0; i < names.size(); ++i)
            EXPECT_EQ(done.value(names[i]), QStringList{c.expected[i]}) << names[i].toStdString();
        // What was copied is the file as it is now, not as the stamp says.
        for (int i = 0; i < names.size(); ++i) {
            if (c.expected[i] == "INCREMENTAL") {
                EXPECT_EQ(kwtest::readFile(target() + "/" + names[i]), "second!\n");
                EXPECT_EQ(lstatOf(target() + "/" + names[i]).st_mtim.tv_sec, 1600000000);
            }
        }
        // Put the drive back to the first contents for the next case.
        for (const QString &n : names)
            makeFile(n, "first\n", 0644, 1500000000);
        QFile::remove(KVFileStamps::pathFor(list));
        ASSERT_EQ(run(backupArgs(list, "3")).status, 0);
        for (const QString &n : names)
            makeFile(n, "second!\n", 0644, 1600000000);
    }
}

namespace {

// The stamps the walker gives for the lines: regular files only.
std::vector<std::optional<KVFileStamps::Stamp>> walkerStamps(const QString &source, const QStringList &lines)
{
    std::vector<std::optional<KVFileStamps::Stamp>> stamps;
    for (const QString &l : lines) {
        const struct stat st = lstatOf(source + l);
        if (S_ISREG(st.st_mode))
            stamps.push_back(KVFileStamps::Stamp{quint32(st.st_mode), quint32(st.st_uid), st.st_mtim.tv_sec,
                                                 quint32(st.st_mtim.tv_nsec), quint64(st.st_size)});
        else
            stamps.emplace_back();
    }
    return stamps;
}

} // namespace

// A tree of many folders, some holding only folders, leaves of one name in
// every branch, each folder with a mode and time of its own, and lines that
// go from folder to folder: an unchanged run rewrites nothing on the drive,
// and a change among the many unchanged entries is found, whether it is a
// file deep down, a link's target, or the mode or time of a folder at any
// depth.
TEST_F(StorageUtility, AChangeAmongManyUnchangedEntriesOfAFolderTreeIsFound)
{
    QStringList folders, leaves;
    for (const char *top : {"alpha", "beta", "gamma"}) {
        folders << top << QString("%1/mid").arg(top);
        for (int m = 0; m < 5; ++m) {
            folders << QString("%1/mid/m%2").arg(top).arg(m);
            leaves << QString("%1/mid/m%2/leaf").arg(top).arg(m);
            folders << leaves.last();
        }
    }
    for (const QString &leaf : leaves) {
        for (int f = 0; f < 20; ++f)
            makeFile(leaf + QString("/f%1").arg(f), (leaf + QString(" file %1\n").arg(f)).toUtf8(), 0644);
        ASSERT_EQ(::symlink("f2", QFile::encodeName(mSource + "/" + leaf + "/ln").constData()), 0);
    }
    const mode_t modes[] = {0755, 0750, 0711, 0700};
    auto setFolders = [&] {
        // The deepest first: a folder's time changes with what is made in it.
        for (qsizetype i = folders.size() - 1; i >= 0; --i)
            setFolder(mSource + "/" + folders[i], modes[i % 4], 1400000000 + i);
    };
    setFolders();
    // Three lines of a leaf, then three of the next: the run goes from
    // folder to folder all the time.
    QStringList lines;
    for (int f = 0; f < 21; f += 3) {
        for (const QString &leaf : leaves) {
            for (int k = f; k < f + 3; ++k)
                lines << "/" + leaf + (k < 20 ? QString("/f%1").arg(k) : QString("/ln"));
        }
    }
    const QString list = writeList("list", lines);
    ASSERT_EQ(run(backupArgs(list, "1")).status, 0) << err("1").toStdString();
    ASSERT_EQ(finished(out("1")).size(), lines.size());

    const auto inodes = [&] {
        QMap<QString, ino_t> m;
        for (const QString &l : lines)
            m.insert(l, lstatOf(target() + l).st_ino);
        for (const QString &f : folders)
            m.insert(f, lstatOf(target() + "/" + f + "/.kvodx-folder").st_ino);
        return m;
    };
    const QMap<QString, ino_t> before = inodes();
    for (const QString &f : folders)
        ASSERT_NE(before.value(f), ino_t(0)) << "no record of " << f.toStdString();
    const auto runWithStamps = [&](const char *tag) {
        ASSERT_TRUE(kwtest::writeFile(KVFileStamps::pathFor(list),
                                      KVFileStamps::text(kwtest::readFile(list), walkerStamps(mSource, lines))));
        ASSERT_EQ(run(backupArgs(list, tag)).status, 0) << err(tag).toStdString();
        ASSERT_EQ(finished(out(tag)).size(), lines.size()) << out(tag).toStdString();
    };
    runWithStamps("2");
    for (const QStringList &types : finished(out("2")))
        EXPECT_EQ(types, QStringList{"FILE IN SYNC"});
    EXPECT_EQ(inodes(), before) << "an unchanged run rewrote an entry or a folder's record";

    // A file deep down grows, a link points elsewhere, folders at each depth
    // take another mode or time.
    const QString grown = "alpha/mid/m3/leaf/f7", relinked = "beta/mid/m1/leaf/ln";
    makeFile(grown, "alpha/mid/m3/leaf file 7, grown\n", 0644);
    ASSERT_TRUE(QFile::remove(mSource + "/" + relinked));
    ASSERT_EQ(::symlink("f13", QFile::encodeName(mSource + "/" + relinked).constData()), 0);
    setFolders();
    for (const QString changed : {"gamma/mid/m2/leaf", "beta/mid", "alpha", "beta/mid/m4"})
        setFolder(mSource + "/" + changed, 0750, 1500000000 + folders.indexOf(changed));
    ASSERT_EQ(::chmod(QFile::encodeName(mSource + "/gamma/mid/m2/leaf").constData(), 0700), 0);
    runWithStamps("3");
    const QMap<QString, QStringList> done = finished(out("3"));
    for (const QString &l : lines) {
        const bool changed = l == "/" + grown || l == "/" + relinked;
        EXPECT_EQ(done.value(l.mid(1)), QStringList{changed ? "INCREMENTAL" : "FILE IN SYNC"}) << l.toStdString();
    }
    EXPECT_EQ(kwtest::readFile(target() + "/" + grown), "alpha/mid/m3/leaf file 7, grown\n");
    EXPECT_EQ(QFile::symLinkTarget(target() + "/" + relinked), target() + "/beta/mid/m1/leaf/f13");

    // What a restore makes of the drive is the tree as it is now.
    const QString restored = work("restored");
    QStringList relative;
    for (const QString &l : lines)
        relative << l.mid(1);
    ASSERT_EQ(run(restoreArgs(writeList("rlist", relative), "r", target(), restored)).status, 0) << err("r").toStdString();
    for (const QString &f : folders) {
        const struct stat a = lstatOf(mSource + "/" + f), b = lstatOf(restored + "/" + f);
        EXPECT_EQ(a.st_mode, b.st_mode) << f.toStdString();
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << f.toStdString();
    }
    for (const QString &l : relative) {
        if (l.endsWith("/ln"))
            EXPECT_EQ(QFile::symLinkTarget(restored + "/" + l), QFile::symLinkTarget(mSource + "/" + l)
                                                                     .replace(mSource, restored)) << l.toStdString();
        else
            EXPECT_EQ(kwtest::readFile(restored + "/" + l), kwtest::readFile(mSource + "/" + l)) << l.toStdString();
    }
}
