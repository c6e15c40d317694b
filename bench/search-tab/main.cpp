// How soon the search tab shows the first results of a name search in a
// catalogue of 1,000,000 files: from the search's start to the first rows in
// the tab's list, on the event loop of the window. The same query run
// straight on the catalogue is the reference.
//
//   bench_search_tab [RUNS]      (5 when not given)
//
// For each key prints the best and the median time to the tab's first rows
// and of the whole catalogue query, the ratio of the two (the tab shows its
// first rows while the query still reads) and the tab's ratio to the goal of
// 200 ms.

#include "app/shell/KVLoginViewInterface.h"
#include "app/shell/KVMainController.h"
#include "app/shell/KVTabViewController.h"
#include "app/views/SearchViewController.h"
#include "catalogue/DataBaseWrapper.h"
#include "catalogue/KVDatabaseWrapper.h"
#include "catalogue/KavrinDBManager.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"
#include "platform/KVVolumes.h"

#include "KWTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Stands in for the login window. The controller gets a pointer to it and reads the two maps,
// which main fills before the login is reported.
class LoginView : public KVLoginViewInterface
{
public:
    QVariantMap user, account;
    QVariantMap loggedInUserDetails() const override { return user; }
    QVariantMap loggedInAccountDetails() const override { return account; }
    bool isDisconnected() const override { return false; }
    void setIsDisconnected(bool) override {}
    bool isFirstTimeLogin() const override { return false; }
    void autoLogin() override {}
    void displayFloatingWindow() override {}
    void hideFloatingWindow() override {}
};

// One date serves all records; they differ only in path and size.
const QString kDate = QStringLiteral("2024-05-01 10:00:00 +0000");

// Writes all the paths in one transaction, which spares a commit for each of the 100,000 records
// of a batch. A journal that cannot be opened ends the process.
void writeJournal(const QString &folder, const QStringList &paths)
{
    KVDatabaseWrapper journal;
    QString error;
    if (!journal.initializeDatabaseAtPath(folder, QString(), false, &error) || !journal.beginTransaction())
        qFatal("journal: %s", qUtf8Printable(error));
    // Sizes count up from 1 in each call, so they repeat from one batch to the next and do not
    // identify a file.
    qlonglong size = 0;
    for (const QString &path : paths)
        journal.insertRecord({KavrinDBManager::ldbWindowsPathWithString(path, true, QStringLiteral("/Mac1")), kDate,
                              ++size, QStringLiteral("NA"), QStringLiteral("NA"), false, QStringLiteral("NA"),
                              QStringLiteral("NA")},
                             false, false);
    journal.commitTransaction();
    journal.unInitializeDatabase();
}

// 1,000,000 files in 20,000 folders of 50, merged as backups merge them.
void buildCatalogue(const QString &folder, const QString &user)
{
    // Covers the writing of the journals as well as the merge.
    QElapsedTimer timer;
    timer.start();
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < 1000000; ++i) {
        // The number alone fixes the place: 123456 gives p0024 (123456 / 5000), s69 (2469 % 100)
        // and doc-0123456. That makes 200 folders p, each with 100 folders s of 50 files. The zero
        // padding keeps the names equally long, so a key can match by leading digits.
        paths << QStringLiteral("/home/%1/Projects/p%2/s%3/doc-%4.txt")
                     .arg(user)
                     .arg(i / 5000, 4, 10, QLatin1Char('0'))
                     .arg((i / 50) % 100, 2, 10, QLatin1Char('0'))
                     .arg(i, 7, 10, QLatin1Char('0'));
        // Batches keep the list of paths in memory small. The total is a multiple of the batch, so
        // the tenth batch takes the last path and nothing is left after the loop; keep it so when
        // changing either number.
        if (paths.size() == 100000) {
            writeJournal(folder, paths);
            paths.clear();
        }
    }
    DataBaseWrapper merger;
    QString error;
    // Runs once, after all ten batches. Failure shows only in the error text, so an empty text
    // counts as success.
    merger.updateMasterDataBase(folder, user, &error);
    if (!error.isEmpty())
        qFatal("catalogue: %s", qUtf8Printable(error));
    std::printf("catalogue of 1000000 files built in %.1f s\n", timer.elapsed() / 1000.0);
}

// Takes a copy, so sorting leaves the caller's order alone. With an even count it gives the upper
// of the two middle values: 1, 2, 3, 4 gives 3. The list must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    kwtest::TempHome home;
    QApplication app(argc, argv);
    // At least one run, also when the argument is no number, because the median and the minimum
    // need a value.
    const int runs = std::max(1, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5);

    // Works on a copy of the shared table, in which the monitor's path points to a file in the
    // temporary home that is not created here. The copy has to be on disk before its path is
    // handed over.
    QVariantMap table = KVPlist::read(kwtest::shareDir() + "/main/Localizable.plist").toMap();
    table.insert("MonitorExecPath", home.path() + "/no-monitor");
    const QString tablePath = home.path() + "/Localizable.plist";
    KVPlist::write(tablePath, table);
    SVConfigurationTable::setTablePath(tablePath);
    SVConfigurationTable::reset();
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Main);
    const QString backing = home.path() + "/backing";
    QDir().mkpath(backing);
    // Makes an ordinary folder appear as a drive of that name; it is detached by the same name at
    // the end.
    if (!KVVolumes::attachFolder("Drive", backing)) {
        std::fprintf(stderr, "cannot present %s as a drive\n", qPrintable(backing));
        return 1;
    }
    KVSupportFileManager::kvFileManager()->setKavrinUserName("ann");
    kwtest::writeFile(KVSupportFileManager::kvFileManager()->pathForApplicationFile(70),
                      KVVolumes::pathForDrive("Drive").toUtf8());

    // Details of a made-up account. Both servers are the loopback address, so a connection to them
    // stays on this machine.
    LoginView login;
    login.user = {{"KavrinUsername", "ann"},
                  {"KavrinPassword", KVStringExtensions::encryptedString("secret")},
                  {"pvtkey", KVStringExtensions::encryptedString("my key")},
                  {"serverName", "127.0.0.1"},
                  {"webServerName", "127.0.0.1"},
                  {"EncodedPassword", "encoded-password"},
                  {"EncodedKey", "encoded-key"}};
    login.account = {{"IsODX", true}, {"EncType", "PRIVATE"}};
    // Controller and tabs hold plain pointers to each other, and the search tab holds one to the
    // controller. All are set before the login is reported, so that whatever reacts to it finds
    // its partners.
    auto controller = std::make_unique<KVMainController>();
    controller->setLoginView(&login);
    auto tabs = std::make_unique<KVTabViewController>();
    tabs->setMainController(controller.get());
    controller->setTabViewController(tabs.get());
    auto search = std::make_unique<SearchViewController>();
    search->setMainController(controller.get());
    controller->loginSuccessfulWithDetails(login.user, login.account);
    search->initializers();
    search->resize(900, 600);
    search->show();

    // The tab is never told this folder, so the path is taken from the file manager and not made
    // up here. The reference query reads the same folder.
    const QString folder = KVSupportFileManager::kvFileManager()->pathForApplicationFile(44);
    buildCatalogue(folder, "ann");

    // Both are changed by the tab's signals and set back before each run. Rows are added up, as
    // results may arrive in several portions.
    int shown = 0;
    QObject::connect(search.get(), &SearchViewController::resultsShown, [&](quint64, int rows) { shown += rows; });
    bool ended = false;
    QObject::connect(search.get(), &SearchViewController::searchEnded, [&](quint64) { ended = true; });

    // The descriptions are only printed; the number in the "found" column comes from the reference
    // query.
    struct Case
    {
        const char *key;
        const char *what;
    } cases[] = {
        {"doc-0123456", "one file by most of its name"},
        {"doc-01234", "ten files by part of their name"},
        {"0123", "a thousand files (folder paths too) by four digits"},
        {"77", "a key of two characters"},
    };
    bool allUnderGoal = true;
    std::printf("\n%-50s %10s %10s %10s %10s %8s %8s %8s\n", "key", "tab best", "tab med", "query best",
                "query med", "found", "tab/qry", "tab/goal");
    for (const Case &c : cases) {
        std::vector<double> tabMs, queryMs;
        int found = 0;
        for (int r = 0; r < runs; ++r) {
            // The reference: the same query on the catalogue, on this thread.
            struct Collect : KVDatabaseWrapperDelegate
            {
                // Holds the size of the whole result list, which the query hands over before it
                // returns.
                qsizetype count = 0;
                void queryFinishedWithOutput(const QVariant &output) override { count = output.toList().size(); }
            } collect;
            QElapsedTimer q;
            // The inner block destroys the wrapper before the time is taken, so the reference
            // covers opening, searching and closing. The collector is declared outside it and so
            // outlives the wrapper that points to it.
            q.start();
            {
                KVDatabaseWrapper w;
                w.initializeDatabaseAtPath(folder, "ann", true);
                w.setDelegate(&collect);
                w.searchForKeyInsidePath({{QStringLiteral("SearchKey"), QString::fromLatin1(c.key)},
                                          {QStringLiteral("PathRootForSearch"), QStringLiteral("/")}});
            }
            queryMs.push_back(q.nsecsElapsed() / 1e6);

            // Cleared before the search starts; values left from the last run would end the wait
            // at once.
            shown = 0;
            ended = false;
            QEventLoop loop;
            QTimer poll;
            // Ends the wait at the first rows, or at the end of the search when there are none, so
            // a key without a match cannot hang the bench. An interval of 0 checks on every pass
            // of the event loop and adds hardly any delay to the measured time.
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (shown > 0 || ended)
                    loop.quit();
            });
            poll.start(0);
            // Started before the call, so work done inside searchforPath itself counts too.
            QElapsedTimer t;
            t.start();
            search->searchforPath(QString::fromLatin1(c.key), QStringLiteral("/"));
            loop.exec();
            tabMs.push_back(t.nsecsElapsed() / 1e6);
            found = int(collect.count);
            // Let the search end before the next run.
            QEventLoop rest;
            // Waits both for the end signal and for the retired searches to go. Otherwise a late
            // signal of this run could set ended during the next one and stop its clock early.
            // This wait is not timed, so checking every millisecond will do.
            QTimer restPoll;
            QObject::connect(&restPoll, &QTimer::timeout, [&] {
                if (ended && !search->hasRetiredSearches())
                    rest.quit();
            });
            restPoll.start(1);
            rest.exec();
        }
        const double tabBest = *std::min_element(tabMs.begin(), tabMs.end());
        const double queryBest = *std::min_element(queryMs.begin(), queryMs.end());
        const double tabMedian = median(tabMs);
        // A tab/qry value below 1 means that rows appeared before the whole query would have
        // finished: 40 ms against 400 ms gives 0.10, and 0.20 of the goal. The lower bound of
        // 0.001 keeps the division from one by zero.
        std::printf("%-50s %8.1fms %8.1fms %8.1fms %8.1fms %8d %8.2f %8.2f\n",
                    qPrintable(QStringLiteral("\"%1\" (%2)").arg(QString::fromLatin1(c.key), QString::fromLatin1(c.what))),
                    tabBest, tabMedian, queryBest, median(queryMs), found, tabMedian / std::max(0.001, median(queryMs)),
                    tabMedian / 200.0);
        // Exactly 200 ms already misses the goal. A key that finds nothing is not judged, as it
        // has no first rows to time.
        if (found > 0 && tabMedian >= 200.0)
            allUnderGoal = false;
    }
    std::printf("\nfirst results under 200 ms for every key: %s\n", allUnderGoal ? "yes" : "no");

    // The search tab goes first because it points to the controller. The databases are shut down
    // once the objects using them are gone, and the drive is detached last.
    search.reset();
    controller.reset();
    tabs.reset();
    KavrinDBManager::shutDownAll();
    KVVolumes::detachDrive("Drive");
    return 0;
}
