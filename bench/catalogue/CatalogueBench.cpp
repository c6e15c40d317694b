// The catalogue's costs: merging a 100,000-row journal against inserting the
// same rows with one prepared statement in one transaction, and listing a
// 10,000-entry folder and searching names in a catalogue of 1,000,000 files.
// Before the timings it prints the query plans of the listing, search and
// size statements on the large catalogue.
//
//   bench_catalogue [--work=<folder>] [benchmark options]
//
// The catalogues are built in a temporary folder below <folder> (the system's
// temporary folder by default); building the large one takes a while.
#include "catalogue/DataBaseWrapper.h"
#include "catalogue/KVCatalogueSchema.h"
#include "catalogue/KVDatabaseWrapper.h"
#include "catalogue/KavrinDBManager.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>
#include <memory>

namespace {

// Has to agree with the "jo" in folderFor's path and with the master's name, jo.svds, which
// several functions below spell out.
const QString kUser = QStringLiteral("jo");
// Put in front of each local path in the journals, so /Users/jo/x is catalogued below
// /Mac1/Users/jo. The plain insert and the queries write the same prefix by hand.
const QString kMpc = QStringLiteral("/Mac1");
const QString kDate = QStringLiteral("2024-05-01 10:00:00 +0000");

// Made in main once --work is known; folderFor dereferences it, so no folder can be asked for
// earlier. The temporary folder is removed when this pointer is destroyed at exit, but qFatal
// aborts and leaves it on disk.
std::unique_ptr<QTemporaryDir> gWork;

// Gives back an empty folder at each call, so asking twice for the same name deletes what the
// first call's user wrote there; the benchmarks use this to start every run without a master. The
// result ends in a slash, and callers append file names directly.
QString folderFor(const QString &name)
{
    const QString folder = gWork->path() + QLatin1Char('/') + name + QStringLiteral("/KavrinWanderly/jo/LDBNew/");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

// Writes local paths into one finished journal, as the catalogue manager
// does; returns its path.
QString writeJournal(const QString &folder, const QStringList &paths)
{
    KVDatabaseWrapper journal;
    QString error;
    if (!journal.initializeDatabaseAtPath(folder, QString(), false, &error) || !journal.beginTransaction())
        qFatal("journal: %s", qUtf8Printable(error));
    qlonglong size = 0;
    for (const QString &path : paths)
        journal.insertRecord({KavrinDBManager::ldbWindowsPathWithString(path, true, kMpc), kDate,
                              ++size, QStringLiteral("NA"), QStringLiteral("NA"), false,
                              QStringLiteral("NA"), QStringLiteral("NA")},
                             false, false);
    // The path is asked for while the journal is still open, since it is needed after the wrapper
    // has been closed.
    const QString path = journal.journalPath();
    journal.commitTransaction();
    journal.unInitializeDatabase();
    // Cuts the nine characters of the suffix an open journal carries, so that x.svt.progress is
    // returned as x.svt.
    return path.chopped(int(qstrlen(".progress")));
}

// 100,000 files in 2,000 folders, six levels down.
QStringList mergePaths()
{
    QStringList paths;
    paths.reserve(100000);
    // File 12345 becomes area02/project0246/file-012345.dat, from 12345 / 5000 = 2 and 12345 / 50
    // = 246. The 50 files of a folder follow one another, an order preparedInsert depends on.
    for (int i = 0; i < 100000; ++i)
        paths << QStringLiteral("/Users/jo/Work/area%1/project%2/file-%3.dat")
                     .arg(i / 5000, 2, 10, QLatin1Char('0'))
                     .arg(i / 50, 4, 10, QLatin1Char('0'))
                     .arg(i, 6, 10, QLatin1Char('0'));
    return paths;
}

QString gMergeJournal; // the 100,000-row journal, copied for every run

// Only the merge call and the clean-up at the end of the loop body are timed. Each run starts from
// an emptied folder holding one journal, so it builds a new master and does not update the one
// from the run before.
void BM_MergeJournal(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString folder = folderFor(QStringLiteral("merge"));
        QFile::copy(gMergeJournal, folder + QStringLiteral("20240501-100000-000-0000001-000001.svt"));
        DataBaseWrapper merger;
        QString error;
        ::sync(); // nothing of the set-up left for the merge's own flush
        state.ResumeTiming();
        merger.updateMasterDataBase(folder, kUser, &error);
        // The clock stops again for the error check, but has to be running when the loop body
        // ends, as the library stops it itself after the last run.
        state.PauseTiming();
        if (!error.isEmpty())
            state.SkipWithError(qPrintable(error));
        state.ResumeTiming();
    }
    // Lets the library print rows per second; the figure has to match the number of paths
    // mergePaths makes.
    state.SetItemsProcessed(state.iterations() * 100000);
}

// The same 100,000 file rows straight into a master of the same schema, its
// folders made beforehand: one prepared INSERT in one transaction; with
// withSearchIndex the names then go into the name index in one statement,
// as the merge does.
void preparedInsert(benchmark::State &state, bool withSearchIndex)
{
    const QStringList paths = mergePaths();
    for (auto _ : state) {
        state.PauseTiming();
        const QString folder = folderFor(QStringLiteral("insert"));
        KVSQLiteDatabase db;
        db.open(folder + QStringLiteral("jo.svds"));
        db.begin(KVSQLiteDatabase::Transaction::Exclusive);
        KVCatalogueSchema::createMasterSchema(db);
        KVSQLiteStatement folderRow = db.prepare(QStringLiteral(
            "INSERT INTO svFolder (NAME, FILE_LMD, FILE_SIZE, LEVEL_NO) VALUES (?, '0000 000', 1024, 7)"));
        QList<qint64> dirIds;
        QList<QString> names;
        QString lastFolder;
        // Splits each path into the forms the catalogue stores, single quotes included:
        // /Users/jo/Work/area00/project0000/file-000007.dat gives the folder
        // '/Mac1/Users/jo/Work/area00/project0000/' and the name 'file-000007.dat'.
        for (const QString &p : paths) {
            const QString f = QStringLiteral("'/Mac1") + p.left(p.lastIndexOf('/') + 1) + QLatin1Char('\'');
            // Compares with the previous folder only. That is enough while the files of a folder
            // are adjacent; in a mixed order the same folder would be inserted again.
            if (f != lastFolder) {
                folderRow.bindText(1, f);
                folderRow.execute();
                folderRow.reset();
                lastFolder = f;
            }
            // Nothing but folder rows is inserted in this pass, so the last row id stays that of
            // the current folder: files 0 to 49 all get the first folder's id.
            dirIds << db.lastInsertRowId();
            names << QLatin1Char('\'') + p.mid(p.lastIndexOf('/') + 1) + QLatin1Char('\'');
        }
        folderRow = KVSQLiteStatement();
        db.commit();
        ::sync();
        // From here the time covers opening the transaction, preparing the statement, the rows,
        // the optional name index and the commit, and also the closing of the database at the end
        // of the loop body.
        state.ResumeTiming();

        db.begin(KVSQLiteDatabase::Transaction::Exclusive);
        KVSQLiteStatement insert = db.prepare(QStringLiteral(
            "INSERT INTO svFile (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, "
            "SYNC_DATE, BACKUP_STATUS, BKSET_NAME, HASH_VALUE,THUMB) VALUES(?,?,?,?,?,?,?,?,?,?,?)"));
        // Parameters count from 1 in the order of the column list. Only the folder id, name and
        // size change from row to row; the size runs from 1 as it does in writeJournal.
        for (int i = 0; i < names.size(); ++i) {
            insert.bindInt64(1, dirIds.at(i));
            insert.bindText(2, names.at(i));
            insert.bindText(3, kDate);
            insert.bindInt64(4, i + 1);
            insert.bindBool(5, false);
            insert.bindText(6, QStringLiteral("NA"));
            insert.bindText(7, QStringLiteral("NA"));
            insert.bindInt64(8, 1);
            insert.bindText(9, QStringLiteral("Default Backupset"));
            insert.bindInt64(10, 1234566);
            insert.bindInt64(11, 0);
            insert.execute();
            // SQLite takes new bindings only on a statement that has been reset, so this has to
            // come before the next row's first bind.
            insert.reset();
        }
        insert = KVSQLiteStatement();
        // Runs inside the same transaction and after the last row, so the single commit below
        // covers the rows and the index together.
        if (withSearchIndex)
            KVCatalogueSchema::indexNewFiles(db, 0);
        if (!db.commit())
            state.SkipWithError(qPrintable(db.lastErrorMessage()));
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}

// The library wants a function taking only the state, hence these two entries. The difference
// between their times is the cost of filling the name index.
void BM_PreparedInsert(benchmark::State &state) { preparedInsert(state, false); }
void BM_PreparedInsertPlusNameIndex(benchmark::State &state) { preparedInsert(state, true); }

// The large catalogue: /Mac1/Users/jo/Big holds 9,000 files and 1,000
// subfolders of one file each; 990,000 more files lie in 19,800 project
// folders of 50.
QString gLargeFolder;

// Writes the paths as journals of 100,000 and merges them in one call. The first 10,000 paths stay
// in the list until 90,000 project files have joined them, so the tenth flush falls on the very
// last file; the flush after the loop matters only if the counts are changed to leave a remainder.
void buildLargeCatalogue()
{
    gLargeFolder = folderFor(QStringLiteral("large"));
    QElapsedTimer timer;
    timer.start();
    QStringList paths;
    // Runs on through all three loops, so every file name is unique: Big gets numbers 0 to 8999,
    // its subfolders 9000 to 9999, and the projects the rest. The search keys in main are chosen
    // against this numbering.
    int n = 0;
    auto flush = [&] {
        writeJournal(gLargeFolder, paths);
        paths.clear();
    };
    for (int i = 0; i < 9000; ++i)
        paths << QStringLiteral("/Users/jo/Big/doc-%1.txt").arg(n++, 7, 10, QLatin1Char('0'));
    for (int i = 0; i < 1000; ++i)
        paths << QStringLiteral("/Users/jo/Big/sub%1/doc-%2.txt").arg(i, 4, 10, QLatin1Char('0')).arg(n++, 7, 10, QLatin1Char('0'));
    // For i = 123456 the folder is p0024/s69, from 123456 / 5000 = 24 and 2469 % 100 = 69, and the
    // file is doc-0133456.txt, as n is 10,000 ahead of i.
    for (int i = 0; i < 990000; ++i) {
        paths << QStringLiteral("/Users/jo/Projects/p%1/s%2/doc-%3.txt")
                     .arg(i / 5000, 4, 10, QLatin1Char('0'))
                     .arg((i / 50) % 100, 2, 10, QLatin1Char('0'))
                     .arg(n++, 7, 10, QLatin1Char('0'));
        if (paths.size() == 100000)
            flush();
    }
    if (!paths.isEmpty())
        flush();
    DataBaseWrapper merger;
    QString error;
    merger.updateMasterDataBase(gLargeFolder, kUser, &error);
    if (!error.isEmpty())
        qFatal("large catalogue: %s", qUtf8Printable(error));
    // The number of journals is fixed text and has to be changed along with the batch size or the
    // file counts.
    std::printf("Large catalogue: %d files merged from 10 journals in %.1f s (%.0f MB)\n", n,
                timer.elapsed() / 1000.0,
                QFileInfo(gLargeFolder + QStringLiteral("jo.svds")).size() / 1048576.0);
}

// Receives a query's answer through the delegate call and keeps only its length. Each answer
// replaces the one before, so the counters show the last run's.
struct Collect : KVDatabaseWrapperDelegate
{
    qsizetype count = 0;
    void queryFinishedWithOutput(const QVariant &output) override { count = output.toList().size(); }
};

void printPlans();

// The large catalogue is built, and its query plans printed, when the first
// query benchmark runs.
void ensureLargeCatalogue()
{
    // The folder's name doubles as the mark that the catalogue exists. The library may call a
    // benchmark function several times while it settles on an iteration count, and the build must
    // not be repeated then.
    if (!gLargeFolder.isEmpty())
        return;
    buildLargeCatalogue();
    printPlans();
}

// The build is finished before the loop starts and so is not timed. Each iteration opens the
// catalogue afresh, which makes opening and closing part of the measured cost.
void BM_ListFolder10000(benchmark::State &state)
{
    ensureLargeCatalogue();
    Collect result;
    for (auto _ : state) {
        KVDatabaseWrapper w;
        w.initializeDatabaseAtPath(gLargeFolder, kUser, true);
        w.setDelegate(&result);
        w.fetchChildrenForPath(QStringLiteral("Mac1/Users/jo/Big"));
    }
    state.counters["entries"] = double(result.count);
}

// Shared by the search benchmarks, which differ only in key and root. As in the listing, every run
// pays for opening the catalogue, and the delegate is set before the query because the answer
// comes through it.
void search(benchmark::State &state, const QString &key, const QString &root)
{
    ensureLargeCatalogue();
    Collect result;
    for (auto _ : state) {
        KVDatabaseWrapper w;
        w.initializeDatabaseAtPath(gLargeFolder, kUser, true);
        w.setDelegate(&result);
        w.searchForKeyInsidePath({{QStringLiteral("SearchKey"), key}, {QStringLiteral("PathRootForSearch"), root}});
    }
    state.counters["found"] = double(result.count);
}

// EXPLAIN QUERY PLAN makes SQLite describe how it would run the statement instead of running it.
// The values have to match the statement's parameters in number and order; a failed bind is
// reported and the plan is still asked for.
void printPlan(KVSQLiteDatabase &db, const char *title, const QString &sql, const QVariantList &values)
{
    std::printf("\n%s\n", title);
    KVSQLiteStatement stmt = db.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + sql);
    if (!stmt.bindAll(values))
        std::printf("  (cannot bind: %s)\n", qPrintable(db.lastErrorMessage()));
    while (stmt.next())
        std::printf("  %s\n", qPrintable(stmt.text(QStringLiteral("detail"))));
}

void printPlans()
{
    KVSQLiteDatabase db;
    db.open(gLargeFolder + QStringLiteral("jo.svds"));
    // Stored folder names are wrapped in single quotes. As a prefix this carries the opening quote
    // only, and together with its upper bound it spans the folders below Big; the file listing
    // wants one exact folder and adds the closing quote.
    const QString big = QStringLiteral("'/Mac1/Users/jo/Big/");
    const QString all = QStringLiteral("'/");
    const QString deleted = KVCatalogueSchema::kDeletedDate;
    std::printf("Query plans on the large catalogue:\n");
    printPlan(db, "Listing, subfolders:", KVCatalogueSchema::kListFoldersStatement,
              {qlonglong(6), big, KVCatalogueSchema::prefixUpperBound(big), deleted});
    printPlan(db, "Listing, files:", KVCatalogueSchema::kListFilesStatement, {big + QLatin1Char('\''), deleted});
    // The route is named outright here and not worked out from the key, so a changed key has to be
    // matched to its route by hand, and the value list to the patterns that route takes.
    printPlan(db, "Name search through the name index (key of three or more plain characters):",
              KVCatalogueSchema::searchStatement(KVCatalogueSchema::SearchRoute::Index),
              {all, KVCatalogueSchema::prefixUpperBound(all), deleted,
               KVCatalogueSchema::likePatternForKey(QStringLiteral("doc-0123")),
               KVCatalogueSchema::indexPatternForKey(QStringLiteral("doc-0123"))});
    printPlan(db, "Search with an empty key (expanding a folder):",
              KVCatalogueSchema::searchStatement(KVCatalogueSchema::SearchRoute::AllFiles),
              {big, KVCatalogueSchema::prefixUpperBound(big), deleted});
    printPlan(db, "Search with a key too short for the name index:",
              KVCatalogueSchema::searchStatement(KVCatalogueSchema::SearchRoute::Scan),
              {all, KVCatalogueSchema::prefixUpperBound(all), deleted,
               KVCatalogueSchema::likePatternForKey(QStringLiteral("_7"))});
    printPlan(db, "Folder size:", KVCatalogueSchema::kSizeStatement,
              {big, KVCatalogueSchema::prefixUpperBound(big), deleted});
    std::printf("\n");
    // Pushes the plans out before the benchmark results when the output goes to a file or a pipe.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString base = QDir::tempPath();
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // The option is this program's own and is kept from the library; the rest, argv[0]
        // included, is passed on. Cutting seven characters turns --work=/data into /data.
        if (arg.startsWith(QLatin1String("--work=")))
            base = arg.mid(7);
        else
            rest.push_back(argv[i]);
    }
    // The X's are replaced to make a unique name. Only this last folder is created, so the one
    // given with --work has to exist already.
    gWork = std::make_unique<QTemporaryDir>(base + QStringLiteral("/kw-catalogue-bench-XXXXXX"));
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    // Written after gWork exists and before any benchmark runs, even if a filter leaves the merge
    // out.
    gMergeJournal = writeJournal(folderFor(QStringLiteral("journal")), mergePaths());

    // The count is fixed because the library otherwise repeats until enough timed work has
    // gathered, and every repeat would also pay for the untimed set-up.
    benchmark::RegisterBenchmark("Merge/Journal100000Rows", BM_MergeJournal)
        ->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("Merge/PreparedInsert100000Rows", BM_PreparedInsert)
        ->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("Merge/PreparedInsert100000RowsPlusNameIndex", BM_PreparedInsertPlusNameIndex)
        ->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("Query/ListFolderOf10000Entries", BM_ListFolder10000)
        ->Unit(benchmark::kMillisecond);
    // 1,000 files have names starting with this key, doc-0123000 to doc-0123999.
    benchmark::RegisterBenchmark("Query/SearchNameEverywhere", [](benchmark::State &s) {
        search(s, QStringLiteral("doc-0123"), QStringLiteral("/"));
    })->Unit(benchmark::kMillisecond);
    // Twenty file numbers contain these digits: ten ending in them, such as 0198765, and ten of
    // the form 098765x.
    benchmark::RegisterBenchmark("Query/SearchNameFewHits", [](benchmark::State &s) {
        search(s, QStringLiteral("98765"), QStringLiteral("/"));
    })->Unit(benchmark::kMillisecond);
    // The numbers 0 to 9999 all begin with 000 when padded to seven digits, so the key fits all
    // 10,000 files below Big, those in its subfolders included.
    benchmark::RegisterBenchmark("Query/SearchNameBelowFolder", [](benchmark::State &s) {
        search(s, QStringLiteral("doc-000"), QStringLiteral("/Mac1/Users/jo/Big/"));
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Query/ExpandFolderOf10000Files", [](benchmark::State &s) {
        search(s, QString(), QStringLiteral("/Mac1/Users/jo/Big/"));
    })->Unit(benchmark::kMillisecond);
    // Two characters are too few for the name index, so this measures the scanning route, with
    // only three runs.
    benchmark::RegisterBenchmark("Query/SearchShortKeyScansBelowRoot", [](benchmark::State &s) {
        search(s, QStringLiteral("77"), QStringLiteral("/"));
    })->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
