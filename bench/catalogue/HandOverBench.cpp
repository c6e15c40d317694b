// The catalogue hand-over of a backup: every file of a folder handed to the
// catalogue manager one by one, as the backup view and the backup demo hand
// over each finished file, until the manager has journalled and merged them
// all; beside the least a catalogue of the same files costs, in the same run:
// the same attributes read and one row per file written with one prepared
// statement in one transaction.
//
//   bench_catalogue_handover --set=FOLDER [--work=FOLDER] [--rate=FILES-PER-SECOND] [--again]
//                            [--catalogue=FOLDER] [--no-reference]
//
// --catalogue keeps the catalogue in that folder (made when missing), so
// that a run finds what the one before it left; --no-reference leaves out
// the plain insert (for a count of the hand-over's instructions alone).
// --rate hands the files over at that pace (as an engine finishes them)
// instead of all at once. --again hands the same files over once more to a
// new manager, as the next backup of an unchanged folder does, and times it
// apart, with the part of it that comes after the last file was handed over.
// Prints the seconds of both, their ratio, the rows in the master and the
// peak resident memory of the hand-over, also as the growth above the
// driver's own (its list of paths). For a count of instructions per file,
// run it under callgrind (with and without --again for the unchanged run).
#include "catalogue/KVSQLiteDatabase.h"
#include "catalogue/KavrinDBManager.h"
#include "foundation/KVMainControllerProtocol.h"
#include "foundation/User.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

struct Controller : KVMainControllerProtocol
{
    User user;
    Controller() { user.setUserName(QStringLiteral("jo")); }
    void setUserAndProxyToObject(KVUserAndProxyTarget &) override {}
    User &userObject() override { return user; }
    QString mpcName() override { return QStringLiteral("/BenchComputer"); }
    QString currentBackupPath() override { return QString(); }
    std::shared_ptr<KavrinDBManagerProtocol> dbManager() override { return nullptr; }
};

// "VmHWM" (the peak so far) or "VmRSS" (now) of this process, in KiB.
long residentKiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    return -1;
}

QString option(const QStringList &args, const QString &name)
{
    for (const QString &arg : args)
        if (arg.startsWith(name + QLatin1Char('=')))
            return arg.mid(name.size() + 1);
    return QString();
}

// The second hand-over, apart, for callgrind's --toggle-collect.
template <typename HandOver>
[[gnu::noinline]] double handOverUnchanged(const HandOver &handOver, double *afterLast)
{
    return handOver(afterLast);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString set = option(args, QStringLiteral("--set"));
    const QString base = option(args, QStringLiteral("--work")).isEmpty() ? QDir::tempPath()
                                                                          : option(args, QStringLiteral("--work"));
    const double rate = option(args, QStringLiteral("--rate")).toDouble();
    const bool again = args.contains(QStringLiteral("--again"));
    if (set.isEmpty() || !QFileInfo(set).isDir()) {
        std::fprintf(stderr, "usage: bench_catalogue_handover --set=FOLDER [--work=FOLDER] [--rate=FILES-PER-SECOND]\n");
        return 2;
    }

    QStringList paths;
    QDirIterator it(QFileInfo(set).absoluteFilePath(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();

    QTemporaryDir work(base + QStringLiteral("/kw-handover-bench-XXXXXX"));
    const QString kept = option(args, QStringLiteral("--catalogue"));
    const bool withReference = !args.contains(QStringLiteral("--no-reference"));
    const QString folder = (kept.isEmpty() ? work.path() : QFileInfo(kept).absoluteFilePath())
                           + QStringLiteral("/KavrinWanderly/jo/LDBNew/");
    QDir().mkpath(folder);

    Controller controller;
    // One backup's hand-over: every file, then the manager's end (its last
    // journal and merge); the seconds of the whole and of the end alone.
    const auto handOverAll = [&](double *afterLast) {
        QElapsedTimer clock;
        clock.start();
        auto manager = KavrinDBManager::create(folder);
        manager->setMainController(&controller);
        const auto start = std::chrono::steady_clock::now();
        for (qsizetype i = 0; i < paths.size(); ++i) {
            if (rate > 0 && i % 100 == 0)
                std::this_thread::sleep_until(start + std::chrono::duration<double>(double(i) / rate));
            manager->addBackedUpFile(paths.at(i));
        }
        const qint64 handed = clock.elapsed();
        manager->shutDown();
        manager->setMainController(nullptr);
        *afterLast = (clock.elapsed() - handed) / 1000.0;
        return clock.elapsed() / 1000.0;
    };
    // The list of paths is the driver's own; what the hand-over adds to it
    // is what counts.
    const long before = residentKiB("VmRSS:");
    double firstEnd = 0, againEnd = 0;
    const double handOver = handOverAll(&firstEnd);
    const double handOverAgain = again ? handOverUnchanged(handOverAll, &againEnd) : 0.0;
    const long peak = residentKiB("VmHWM:");

    qlonglong rows = -1;
    {
        KVSQLiteDatabase master;
        if (master.open(folder + QStringLiteral("jo.svds"))) {
            KVSQLiteStatement count = master.prepare(QStringLiteral("SELECT count(*) FROM svfile"));
            if (count.next())
                rows = count.int64(0);
        }
    }

    QElapsedTimer clock;
    clock.start();
    if (withReference) {
        KVSQLiteDatabase db;
        db.open(work.path() + QStringLiteral("/reference.sqlite"));
        db.execute(QStringLiteral("CREATE TABLE files (PATH TEXT PRIMARY KEY, MTIME INTEGER, SIZE INTEGER)"));
        db.begin(KVSQLiteDatabase::Transaction::Exclusive);
        KVSQLiteStatement insert = db.prepare(QStringLiteral("INSERT INTO files VALUES (?, ?, ?)"));
        for (const QString &path : std::as_const(paths)) {
            struct stat st {};
            const QByteArray name = QFile::encodeName(path);
            if (::lstat(name.constData(), &st) != 0)
                continue;
            insert.bindUtf8(1, path.toUtf8());
            insert.bindInt64(2, qint64(st.st_mtim.tv_sec));
            insert.bindInt64(3, qint64(st.st_size));
            insert.execute();
            insert.reset();
        }
        insert = KVSQLiteStatement();
        db.commit();
    }
    const double reference = clock.elapsed() / 1000.0;

    std::printf("files handed over          %lld\n", static_cast<long long>(paths.size()));
    std::printf("rows in the master         %lld\n", rows);
    std::printf("hand-over, seconds         %.3f (%.3f after the last file)\n", handOver, firstEnd);
    if (again)
        std::printf("unchanged again, seconds   %.3f (%.3f after the last file)\n", handOverAgain, againEnd);
    if (withReference) {
        std::printf("reference, seconds         %.3f\n", reference);
        std::printf("ratio                      %.2f\n", reference > 0 ? handOver / reference : 0.0);
    }
    std::printf("peak resident memory (KiB) %ld, %ld above the start of the hand-over\n", peak, peak - before);
    return rows == paths.size() ? 0 : 1;
}
