// How long the main thread's event loop stalls while the backup tab backs up
// a set of files through the storage utility onto a folder presented as a
// drive. A 10 ms timer measures its own lateness; the same timer over an
// idle loop of the same length is the reference.
//
//   bench_backup_tab [FILES]      (20000 when not given)
//
// Prints the longest stall and the number of stalls over 100 ms during the
// backup, beside the idle loop's longest stall, and their ratios.

#include "app/shell/KVLoginViewInterface.h"
#include "app/shell/KVMainController.h"
#include "app/shell/KVTabViewController.h"
#include "app/views/BackupViewController.h"
#include "app/views/FileSystemController.h"
#include "app/views/ProgressViewController.h"
#include "catalogue/KavrinDBManager.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"
#include "platform/KVVolumes.h"

#include "KWTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Answers the login questions from two maps that main fills before the controller sees the object,
// so the run needs no login window: it reports a connected, returning user, and the window calls
// do nothing. It lives on main's stack and is passed on by address, so it has to outlive the
// controller, which main destroys before it returns.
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

// The longest lateness of a 10 ms timer and the count of those over 100 ms,
// while the loop runs until done() holds.
struct Stalls
{
    qint64 longestMs = 0;
    int over100 = 0;
    qint64 spanMs = 0;
};

// Runs a nested event loop on the calling thread and takes each tick's distance from the one
// before, less 10 ms, as its lateness: ticks 260 ms apart give 250, which also counts as over 100.
// done() is asked only on a tick and there is no timeout, so a condition that never comes true
// keeps the loop running.
Stalls measure(const std::function<bool()> &done, qint64 atLeastMs = 0)
{
    Stalls stalls;
    QElapsedTimer clock, span;
    clock.start();
    span.start();
    QTimer tick;
    // Qt's default coarse timer may shift its ticks by a few per cent to group wake-ups, which
    // would show up here as lateness.
    tick.setTimerType(Qt::PreciseTimer);
    QEventLoop loop;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // restart() reads and resets the clock in one step, so no time is lost between intervals.
        // An early tick gives a negative value, which the maximum, starting at 0, ignores.
        const qint64 late = clock.restart() - 10;
        stalls.longestMs = std::max(stalls.longestMs, late);
        if (late > 100)
            ++stalls.over100;
        // Both conditions have to hold. The backup run leaves atLeastMs at 0 and ends on done();
        // the idle run has a done() that is true at once and ends on the time alone.
        if (done() && span.elapsed() >= atLeastMs)
            loop.quit();
    });
    tick.start(10);
    loop.exec();
    stalls.spanMs = span.elapsed();
    return stalls;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first;
    // with it the views need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The configuration table, the drive's folder and the file set are all placed below this path.
    // Being declared before the application, it is destroyed after it.
    kwtest::TempHome home;
    QApplication app(argc, argv);
    // An argument that is not a number becomes 0, which gives an empty set.
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20000;

    QVariantMap table = KVPlist::read(kwtest::shareDir() + "/main/Localizable.plist").toMap();
    // The one entry that differs from the table just read: it names a path below the temporary
    // home that main does not create.
    table.insert("MonitorExecPath", home.path() + "/no-monitor");
    const QString tablePath = home.path() + "/Localizable.plist";
    KVPlist::write(tablePath, table);
    SVConfigurationTable::setTablePath(tablePath);
    SVConfigurationTable::reset();
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Main);

    const QString backing = home.path() + "/backing";
    QDir().mkpath(backing);
    if (!KVVolumes::attachFolder("Drive", backing)) {
        std::fprintf(stderr, "cannot present %s as a drive\n", qPrintable(backing));
        return 1;
    }
    const QString set = home.path() + "/set";
    for (int i = 0; i < count; ++i)
        kwtest::writeFile(QString("%1/d%2/e%3/file%4.txt").arg(set).arg(i % 50).arg(i % 7).arg(i),
                          QByteArray("content ") + QByteArray::number(i));

    // Nobody is there to click, so the hook answers with 1 and puts the alert's text on stderr,
    // where it can explain a run that ends badly.
    AlertPaneWindowController::setAnswerHook([](AlertPaneWindowController &pane) {
        std::fprintf(stderr, "alert: %s\n", qPrintable(pane.mMessageString->text()));
        return std::optional<int>(1);
    });
    // The same name has to appear here, as the key of the multiple-Mac map, in the login details
    // and in the file system object.
    KVSupportFileManager::kvFileManager()->setKavrinUserName("ann");
    kwtest::writeFile(KVSupportFileManager::kvFileManager()->pathForApplicationFile(70),
                      KVVolumes::pathForDrive("Drive").toUtf8());
    const QString mac = SVLocalizedString("MultipleMacStatePath");
    QDir().mkpath(QFileInfo(mac).path());
    KVPlist::write(mac, QVariantMap{{"ann", QVariantMap{{"EnableMultipleMacBackupKey", "1"},
                                                        {"MultipleMacFolderName", "Mac1"}}}});
    QDir().mkpath(QFileInfo(SVLocalizedString("InteractiveSessionLog")).path());

    LoginView login;
    login.user = {{"KavrinUsername", "ann"},
                  {"KavrinPassword", KVStringExtensions::encryptedString("secret")},
                  {"pvtkey", KVStringExtensions::encryptedString("my key")},
                  {"serverName", "127.0.0.1"},
                  {"webServerName", "127.0.0.1"},
                  {"EncodedPassword", "encoded-password"},
                  {"EncodedKey", "encoded-key"}};
    login.account = {{"IsODX", true}, {"EncType", "PRIVATE"}};

    auto controller = std::make_unique<KVMainController>();
    controller->setLoginView(&login);
    auto tabs = std::make_unique<KVTabViewController>();
    tabs->setMainController(controller.get());
    controller->setTabViewController(tabs.get());
    controller->setQuotaDelegate(tabs.get());
    auto fileSystem = std::make_unique<FileSystemController>();
    auto tab = std::make_unique<BackupViewController>();
    auto *panel = new ProgressViewController;
    tab->setMainController(controller.get());
    tab->setFileSystemObject(fileSystem.get());
    tab->setProgressView(panel);
    tab->setBackupsetView(nullptr);
    tab->resize(900, 600);
    tab->show();
    controller->loginSuccessfulWithDetails(login.user, login.account);
    fileSystem->setMUserName("ann");
    tab->initializers();
    tab->showProgressView();

    const QString setFile = fileSystem->backupSetFilePath();
    QDir().mkpath(QFileInfo(setFile).path());
    // The backup set holds a single entry, the top folder, so the files are reached through it and
    // not listed one by one.
    KVPlist::write(setFile, QVariantList{set});
    tab->BackupSetSavedAtPath(setFile);

    QString outcome;
    // Connected before the backup starts, so that an early end is not missed. The text stays empty
    // until the signal comes, and that is what the measuring loop waits on.
    QObject::connect(tab.get(), &BackupViewController::backupEnded, [&](const QString &o) { outcome = o; });
    QElapsedTimer run;
    run.start();
    tab->backupNow();
    // Without this check a backup that never started would leave the loop below waiting for a
    // signal that does not come.
    if (!tab->isBackupRunning()) {
        std::fprintf(stderr, "the backup did not start\n");
        return 1;
    }
    const Stalls busy = measure([&] { return !outcome.isEmpty(); });
    // This time includes the call of backupNow itself, whereas the span and the stalls count only
    // from the start of measure.
    const qint64 runMs = run.elapsed();
    const Stalls idle = measure([] { return true; }, busy.spanMs);

    std::printf("backup of %d files: %s in %.1f s\n", count, qPrintable(outcome), double(runMs) / 1000.0);
    std::printf("longest event-loop stall during the backup: %lld ms (%d over 100 ms)\n",
                static_cast<long long>(busy.longestMs), busy.over100);
    std::printf("longest stall of the idle loop over as long: %lld ms\n", static_cast<long long>(idle.longestMs));
    // The idle stall is raised to at least 1 ms to avoid a division by zero: 180 ms against 0
    // prints 180.00, and 1.80 against the goal.
    std::printf("ratio backup/idle: %.2f   ratio backup/goal(100 ms): %.2f\n",
                double(busy.longestMs) / double(std::max<qint64>(1, idle.longestMs)),
                double(busy.longestMs) / 100.0);

    // The backup view goes first because it was given plain pointers to the file system object and
    // the controller. The controller goes before the tab controller, whose address it holds. The
    // drive is detached once the views and the database managers are done.
    tab.reset();
    fileSystem.reset();
    controller.reset();
    tabs.reset();
    KavrinDBManager::shutDownAll();
    KVVolumes::detachDrive("Drive");
    return outcome == QLatin1String("success") ? 0 : 1;
}
