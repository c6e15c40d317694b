// The catalogue hand-over of a backup: every file of a folder handed to the
// catalogue manager one by one, as the backup view and the backup demo hand
// over each finished file, until the manager has journalled and merged them
// all; beside the least a catalogue of the same files costs, in the same run:
// the same attributes read and one row per file written with one prepared
// statement in one transaction.
//
//   bench_catalogue_handover --set=FOLDER [--work=FOLDER] [--rate=FILES-PER-SECOND]
//
// --rate hands the files over at that pace (as an engine finishes them)
// instead of all at once. Prints the seconds of both, their ratio, the rows
// in the master and the peak resident memory of the hand-over, also as the
// growth above the driver's own (its list of paths). For a count of
// instructions per file, run it under callgrind.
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString set = option(args, QStringLiteral("--set"));
    const QString base = option(args, QStringLiteral("--work")).isEmpty() ? QDir::tempPath()
                                                                          : option(args, QStringLiteral("--work"));
    const double rate = option(args, QStringLiteral("--rate")).toDouble();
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
    const QString folder = work.path() + QStringLiteral("/KavrinWanderly/jo/LDBNew/");
    QDir().mkpath(folder);

    Controller controller;
    // The list of paths is the driver's own; what the hand-over adds to it
    // is what counts.
    const long before = residentKiB("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    {
        auto manager = KavrinDBManager::create(folder);
        manager->setMainController(&controller);
        const auto start = std::chrono::steady_clock::now();
        for (qsizetype i = 0; i < paths.size(); ++i) {
            if (rate > 0 && i % 100 == 0)
                std::this_thread::sleep_until(start + std::chrono::duration<double>(double(i) / rate));
            manager->addBackedUpFile(paths.at(i));
        }
        manager->shutDown();
        manager->setMainController(nullptr);
    }
    const double handOver = clock.elapsed() / 1000.0;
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

    clock.restart();
    {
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
    std::printf("hand-over, seconds         %.3f\n", handOver);
    std::printf("reference, seconds         %.3f\n", reference);
    std::printf("ratio                      %.2f\n", reference > 0 ? handOver / reference : 0.0);
    std::printf("peak resident memory (KiB) %ld, %ld above the start of the hand-over\n", peak, peak - before);
    return rows == paths.size() ? 0 : 1;
}
