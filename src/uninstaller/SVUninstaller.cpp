/*
 * Shows the uninstall wizard and carries out the uninstall. The constructor builds the whole
 * window, awakeFromNib fills and shows it, and from then on the current page of tabView says where
 * the wizard stands: nextScreen and previousScreen change it, and updateUI sets texts and buttons
 * to match. On the uninstall page nextScreen calls executeUninstallerScript, which works through
 * its steps in one go and then turns to the closing page. The steps collect in mProblems what they
 * could not do, and updateUI makes the closing text from it. Paths are looked up by key in the
 * configuration table, and a value that does not begin with a slash is not taken for a path.
 */
#include "uninstaller/SVUninstaller.h"

#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVSecretStore.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "platform/KVPlist.h"
#include "platform/KVProcesses.h"
#include "uninstaller/KVLoginItems.h"
#include "uninstaller/SVAuthentication.h"
#include "uninstaller/SVUWhiteBackgroundView.h"
#include "uninstaller/SVUninstallerWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both the key looked up in the table and the text shown when the table has no entry for it, so a
// change of even one character here loses the table's text.
const char *const kConfirmKey =
    "Stop any backup operation that may be in progress and then proceed to uninstall the application.\n"
    " Are you sure that you want to completely remove Solvane Wanderly and all it's components?";

QPixmap dotImage(const QColor &colour)
{
    QPixmap dot(14, 14);
    // A new QPixmap holds undefined pixels, so it is cleared before the disc is drawn. The disc is
    // 12 wide in a pixmap of 14, which leaves one transparent pixel on each side for the smoothed
    // edge.
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(1, 1, 12, 12);
    return dot;
}

QString loginName()
{
    // Goes by the real user id and not by the environment; the name is empty when the user
    // database has no entry for the id.
    if (const passwd *pw = getpwuid(getuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return {};
}

// Component-wise: "/home/a/x" is inside "/home/a", "/home/ab" is not.
bool isStrictlyInside(const QString &path, const QString &folder)
{
    // The size test asks for at least one character after the slash and keeps the index in the
    // last test within the string. With "/home/a" (7 characters) a path needs 9 or more and a
    // slash at index 7, so the folder itself and "/home/a/" are both outside. The test is purely
    // textual: ".." must be ruled out by the caller.
    return path.size() > folder.size() + 1 && path.startsWith(folder) && path[folder.size()] == QLatin1Char('/');
}

// The accounts that logged in as this user: each has a folder of its own
// below the users' folder; the last login's details name theirs too.
QStringList accountsOfThisUser()
{
    QStringList accounts;
    const QString users = SVLocalizedString(QStringLiteral("UserFolder"));
    // The value must end in the placeholder "/%@"; cutting off these three characters leaves the
    // folder whose subfolders are named after accounts, as "/home/a/Users/%@" gives
    // "/home/a/Users".
    if (users.startsWith(QLatin1Char('/')) && users.endsWith(QLatin1String("/%@")))
        accounts = QDir(users.chopped(3)).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const char *key : {"LastUserLoginDetailsFilePath", "LoginInfo"}) {
        const QString path = SVLocalizedString(QLatin1String(key));
        if (!path.startsWith(QLatin1Char('/')))
            continue;
        // A result that is not a map turns into an empty one. Its fields then give empty strings,
        // which are dropped at the end together with accounts found more than once.
        const QVariantMap details = KVPlist::read(path).toMap();
        for (const char *field : {"KavrinUsername", "Username"})
            accounts << details.value(QLatin1String(field)).toString();
    }
    accounts.removeAll(QString());
    accounts.removeDuplicates();
    return accounts;
}

// Hands the object back, so that a widget can be created and named within the constructor's
// initialiser list.
template <typename T> T *named(T *object, const char *name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

} // namespace

// The widgets are const members and must exist before buildWindow arranges them. They start
// without a parent; the layouts made there put them all below window.
SVUninstaller::SVUninstaller(QObject *parent)
    : QObject(parent),
      window(named(new SVUninstallerWindow, "window")),
      tabTitle(named(new QLabel, "tabTitle")),
      tabView(named(new QStackedWidget, "tabView")),
      uninstallationProgress(named(new QProgressBar, "uninstallationProgress")),
      previousButton(named(new QPushButton, "previousButton")),
      nextButton(named(new QPushButton, "nextButton")),
      imagesMatrix(named(new QWidget, "imagesMatrix")),
      uninstallProgressText(named(new QLabel, "uninstallProgressText")),
      uninstallPaneBox1(named(new SVUWhiteBackgroundView, "uninstallPaneBox1")),
      uninstallPaneBox2(named(new SVUWhiteBackgroundView, "uninstallPaneBox2")),
      versionField(named(new QLabel, "versionField")),
      mApplicationNameField(named(new QLabel, "mApplicationNameField")),
      mPaneBox1TextField(named(new QLabel, "mPaneBox1TextField")),
      mPaneBox2TextField(named(new QLabel, "mPaneBox2TextField")),
      mPaneBox3TextField(named(new QLabel, "mPaneBox3TextField"))
{
    buildWindow();
}

// The window has no parent to delete it. The other widgets go with it, as its direct or indirect
// children.
SVUninstaller::~SVUninstaller() { delete window; }

void SVUninstaller::buildWindow()
{
    window->setWindowTitle(applicationName());
    window->setFixedSize(620, 420);

    QFont heading = tabTitle->font();
    heading.setPointSize(heading.pointSize() + 4);
    heading.setBold(true);
    tabTitle->setFont(heading);

    // Welcome screen.
    auto *welcome = new QWidget;
    auto *welcomeLayout = new QVBoxLayout(welcome);
    QFont nameFont = mApplicationNameField->font();
    nameFont.setPointSize(nameFont.pointSize() + 8);
    mApplicationNameField->setFont(nameFont);
    mApplicationNameField->setAlignment(Qt::AlignCenter);
    welcomeLayout->addStretch();
    welcomeLayout->addWidget(mApplicationNameField);
    welcomeLayout->addStretch();

    // Uninstall screen: box 1 before, box 2 during the uninstall.
    auto *uninstall = new QWidget;
    auto *uninstallLayout = new QVBoxLayout(uninstall);
    auto *box1Layout = new QVBoxLayout(uninstallPaneBox1);
    mPaneBox1TextField->setWordWrap(true);
    box1Layout->addWidget(mPaneBox1TextField);
    auto *box2Layout = new QVBoxLayout(uninstallPaneBox2);
    mPaneBox2TextField->setWordWrap(true);
    uninstallationProgress->setRange(0, 100);
    uninstallationProgress->setTextVisible(false);
    box2Layout->addWidget(mPaneBox2TextField);
    box2Layout->addWidget(uninstallationProgress);
    box2Layout->addWidget(uninstallProgressText);
    uninstallLayout->addWidget(uninstallPaneBox1);
    uninstallLayout->addWidget(uninstallPaneBox2);

    // Closing screen.
    auto *done = new QWidget;
    auto *doneLayout = new QVBoxLayout(done);
    mPaneBox3TextField->setWordWrap(true);
    mPaneBox3TextField->setAlignment(Qt::AlignCenter);
    doneLayout->addWidget(mPaneBox3TextField);

    // The pages are added in the order of the Screen values, because the page index is used as the
    // Screen value: Welcome 0, Uninstall 1, Done 2.
    tabView->addWidget(welcome);
    tabView->addWidget(uninstall);
    tabView->addWidget(done);

    auto *dotsLayout = new QHBoxLayout(imagesMatrix);
    dotsLayout->setContentsMargins(0, 0, 0, 0);
    // One dot for each page; setDots colours the one whose index equals the current screen.
    for (int i = 0; i < 3; ++i) {
        auto *cell = new QLabel;
        cell->setObjectName(QStringLiteral("imageCell%1").arg(i));
        dotsLayout->addWidget(cell);
        imageCells.append(cell);
    }

    previousButton->setText(QStringLiteral("Go Back"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(versionField);
    buttons->addStretch();
    buttons->addWidget(imagesMatrix);
    buttons->addStretch();
    buttons->addWidget(previousButton);
    buttons->addWidget(nextButton);

    auto *layout = new QVBoxLayout(window);
    layout->addWidget(tabTitle);
    // The stretch of 1 gives the pages the height that the title and the buttons leave over.
    layout->addWidget(tabView, 1);
    layout->addLayout(buttons);

    connect(nextButton, &QPushButton::clicked, this, &SVUninstaller::nextScreen);
    connect(previousButton, &QPushButton::clicked, this, &SVUninstaller::previousScreen);
}

void SVUninstaller::awakeFromNib()
{
    versionField->setText(QCoreApplication::applicationVersion());
    // The constructor leaves the dots and most texts empty, so they are filled in before the
    // window is shown.
    updateUI();
    window->show();
    window->raise();
    window->activateWindow();
}

QString SVUninstaller::applicationName() const { return isKavrinApplication() ? "Kavrin Wanderly" : "Solvane Wanderly"; }

bool SVUninstaller::isKavrinApplication() const { return SVUtility::isKavrinApplication(); }

int SVUninstaller::currentScreen() const { return tabView->currentIndex(); }

void SVUninstaller::setDots(int current)
{
    // Made on the first call and then shared. A QPixmap needs the application object, so these
    // could not be globals initialised before main.
    static const QPixmap blue = dotImage(QColor(0x2a, 0x7a, 0xe2));
    static const QPixmap gray = dotImage(QColor(0xa0, 0xa0, 0xa0));
    for (int i = 0; i < imageCells.size(); ++i) {
        imageCells[i]->setPixmap(i == current ? blue : gray);
        // The names only mark the state of the dot; the pixels come from dotImage, and no such
        // file is loaded here.
        imageCells[i]->setProperty("image", i == current ? "DotBlue.tif" : "DotGray.tif");
    }
}

// repaint draws at once. update would wait for the event loop, which the steps of the uninstall
// hold up, and the progress would not be seen.
void SVUninstaller::redraw() { window->repaint(); }

// Sets what depends on the page from currentScreen alone, so it has to follow each change of page.
// It does not turn nextButton on or off; nextScreen and executeUninstallerScript do that.
void SVUninstaller::updateUI()
{
    const bool kavrin = isKavrinApplication();
    const int screen = currentScreen();
    setDots(screen);
    switch (screen) {
    case Welcome:
        previousButton->setEnabled(false);
        nextButton->setText(QStringLiteral("Continue"));
        tabTitle->setText(kavrin ? QStringLiteral("Welcome to  Kavrin Wanderly Uninstaller")
                                 : QStringLiteral("Welcome to  Solvane Wanderly Uninstaller"));
        mApplicationNameField->setText(applicationName());
        break;
    case Uninstall:
        previousButton->setEnabled(true);
        nextButton->setText(QStringLiteral("Uninstall"));
        // Reached when the page is entered and also after a run that got no administrator rights,
        // since that run leaves the page as it is. Box 1 then comes back with the progress at
        // zero, ready for another try.
        mProgress = 0.0;
        uninstallationProgress->setValue(0);
        uninstallPaneBox1->show();
        uninstallPaneBox2->hide();
        tabTitle->setText(QStringLiteral("Easy Uninstaller"));
        mPaneBox1TextField->setText(kavrin
                                        ? QStringLiteral("Click Uninstall to remove Kavrin Wanderly from your machine")
                                        : QStringLiteral("Click Uninstall to remove Solvane Wanderly from your machine"));
        break;
    case Done:
        previousButton->setEnabled(false);
        nextButton->setText(QStringLiteral("Close"));
        // Problems come first: a packaged installation gets the package manager's text only when
        // the list is empty, and otherwise the list of what was left behind.
        if (mProblems.isEmpty() && !installingPackage().isEmpty()) {
            mPaneBox3TextField->setText(
                QStringLiteral("%1 was installed by the package manager, which keeps its programs.\n"
                               "Your settings and work files were removed; remove the package \"%2\" "
                               "with the package manager (for example: sudo apt remove %2).")
                    .arg(applicationName(), installingPackage()));
        } else if (mProblems.isEmpty()) {
            mPaneBox3TextField->setText(kavrin ? QStringLiteral("Successfully Uninstalled Kavrin Wanderly")
                                               : QStringLiteral("Successfully Uninstalled Solvane Wanderly"));
        } else {
            // The two-argument arg fills both places in one pass, so a percent sign within a
            // listed path is not mistaken for a placeholder.
            mPaneBox3TextField->setText(QStringLiteral("%1 was not removed completely. Left behind:\n%2")
                                            .arg(applicationName(), mProblems.join(QLatin1Char('\n'))));
        }
        tabTitle->clear();
        break;
    }
    redraw();
}

void SVUninstaller::nextScreen()
{
    switch (currentScreen()) {
    case Welcome: {
        AlertPaneWindowController pane(SVLocalizedString(QStringLiteral("No")), SVLocalizedString(QStringLiteral("Yes")),
                                       QString(), nullptr, window);
        // The table may hold a branded text; without one, the text names this branding.
        QString message = SVLocalizedString(QString::fromUtf8(kConfirmKey));
        if (message == QString::fromUtf8(kConfirmKey))
            message.replace(QLatin1String("Solvane Wanderly"), applicationName());
        const int answer = pane.displayMessage(message,
                                               SVLocalizedString(QStringLiteral("ApplicationName")), true);
        // Nothing has been changed so far: the answer 0 only opens the uninstall page, whose own
        // button starts the work. Any other answer stays on the welcome page.
        if (answer == 0)
            tabView->setCurrentIndex(Uninstall);
        break;
    }
    case Uninstall:
        mPaneBox2TextField->setText(isKavrinApplication() ? QStringLiteral("Uninstalling Kavrin Wanderly")
                                                          : QStringLiteral("Uninstalling Solvane Wanderly"));
        uninstallPaneBox1->hide();
        uninstallPaneBox2->show();
        // Both buttons stay off during the run, so that no click can start a second one or leave
        // the page should a dialog let events through. executeUninstallerScript turns them on
        // again at its end.
        previousButton->setEnabled(false);
        nextButton->setEnabled(false);
        redraw();
        executeUninstallerScript();
        break;
    case Done:
        // The wizard does not end the application itself; that is left to whoever is connected to
        // the signal.
        emit terminateRequested();
        return;
    }
    updateUI();
}

// Looks for this program's own path in the package's file list, which holds one path per line.
// Without a table entry, a readable list or a matching line the answer is empty, and the copy
// counts as not packaged, so its files are left to the privileged helper.
QString SVUninstaller::installingPackage()
{
    const QString list = SVLocalizedString(QStringLiteral("PackageFileList"));
    const QString package = SVLocalizedString(QStringLiteral("PackageName"));
    // A key the table does not hold comes back as itself, so the value "PackageName" means that no
    // package is named.
    if (!list.startsWith(QLatin1Char('/')) || package.isEmpty() || package == QLatin1String("PackageName"))
        return {};
    QFile file(list);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Links are resolved, so a program started through a link is still found under its real path.
    const QByteArray self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toUtf8();
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        // Only the line break is cut off, since blanks may belong to a path. The last line may end
        // without one.
        if (line.endsWith('\n'))
            line.chop(1);
        if (line == self)
            return package;
    }
    return {};
}

void SVUninstaller::previousScreen()
{
    // The bound keeps the index from going below the first page when this is called on the welcome
    // page.
    if (currentScreen() > Welcome)
        tabView->setCurrentIndex(currentScreen() - 1);
    updateUI();
}

void SVUninstaller::increamentProgress()
{
    // Each call moves the bar by 8 of its 100. The nine calls of a full run bring it to 72 before
    // the closing page takes over. With more steps, the thirteenth would reach 104, and
    // QProgressBar ignores a value outside its range.
    mProgress += 8.0;
    uninstallationProgress->setValue(static_cast<int>(mProgress));
    uninstallProgressText->setText(QString::asprintf("%lf", mProgress));
    redraw();
}

void SVUninstaller::stopProgram(const QString &key)
{
    const QString path = SVLocalizedString(key);
    if (!path.startsWith(QLatin1Char('/')))
        return; // the table names no such program
    // killProcess also answers true for a program that was not running, so only one that survived
    // becomes a problem.
    if (!SVAuthentication::sharedInstance().killProcess(path))
        mProblems.append(QStringLiteral("%1 is still running").arg(path));
}

void SVUninstaller::stopSchedulingDaemon()
{
    const QString program = SVLocalizedString(QStringLiteral("SchedulingDaemonExecPath"));
    const QString lock = SVLocalizedString(QStringLiteral("SchedulingDaemonLockFile"));
    if (!program.startsWith(QLatin1Char('/')) || !lock.startsWith(QLatin1Char('/')))
        return;
    QFile file(lock);
    if (!file.open(QIODevice::ReadOnly))
        return; // it never ran for this user
    bool ok = false;
    // Apart from blanks around it, the number must be all that the 32 bytes hold; other text
    // clears ok.
    const pid_t pid = pid_t(QString::fromLatin1(file.read(32)).trimmed().toLongLong(&ok));
    const std::optional<KVProcesses::Info> info = ok && pid > 0 ? KVProcesses::info(pid) : std::nullopt;
    // A lock file may outlive its daemon and its number may pass to another process, so nothing is
    // stopped unless both the owner and the executable fit. The table's path is resolved first, to
    // compare real paths.
    if (!info || info->uid != ::getuid() || info->executable != QFileInfo(program).canonicalFilePath())
        return; // it does not run
    if (KVProcesses::stop(pid) != 0)
        mProblems.append(QStringLiteral("%1 is still running").arg(program));
}

void SVUninstaller::deleteUserFile(const QString &key)
{
    QString path = SVLocalizedString(key);
    path.replace(QLatin1String("%@"), loginName());
    // cleanPath drops a slash at the end of the home folder. isStrictlyInside relies on that: with
    // "/home/a/" it would look for the separating slash one place too late.
    const QString home = QDir::cleanPath(QDir::homePath());
    // Only a file of the product in the user's own home folder, removed with
    // the user's own rights.
    if (!path.startsWith(QLatin1Char('/')) || QDir::cleanPath(path) != path || path.contains(QLatin1String("/../"))
        || !isStrictlyInside(path, home)) {
        // A path is refused when cleaning would change it: "/home/a/../b/x" begins with the home
        // folder "/home/a" but means "/home/b/x". A refusal counts as a problem, so callers look
        // for the leading slash first where the table may lack the key.
        mProblems.append(QStringLiteral("%1 (%2): not a file in the home folder").arg(path, key));
        return;
    }
    std::error_code ec;
    // With the error code nothing is thrown, and a path that does not exist is no error, so a file
    // that was never written adds no problem.
    std::filesystem::remove_all(path.toStdString(), ec); // a link goes, not what it points at
    if (ec)
        mProblems.append(QStringLiteral("%1: %2").arg(path, QString::fromStdString(ec.message())));
}

bool SVUninstaller::removeLoginItems()
{
    QStringList failed;
    bool ok = true;
    // The call stands left of the && so that the second application's item is removed even when
    // the first one failed.
    for (const char *key : {"ApplicationExecPath", "MonitorExecPath"})
        ok = KVLoginItems::removeLoginItem(SVLocalizedString(QString::fromLatin1(key)), &failed) && ok;
    mProblems.append(failed);
    return ok;
}

// Has three ends. When rights cannot be asked for, a dialog says so; when they are refused,
// nothing is done; in both cases the page stays. Otherwise all steps run, whatever an earlier one
// left behind, and the closing page follows. The caller has to call updateUI afterwards, as
// nextScreen does.
void SVUninstaller::executeUninstallerScript()
{
    SVAuthentication &auth = SVAuthentication::sharedInstance();
    // The closing page must not name what an earlier run left behind.
    mProblems.clear();
    // authenticate only checks that this list is not empty; the names in it do not change its
    // answer.
    const QStringList rights{SVLocalizedString(QStringLiteral("ApplicationExecPath")),
                             SVLocalizedString(QStringLiteral("MonitorExecPath")),
                             SVLocalizedString(QStringLiteral("UninstallHelperPath"))};
    // The package manager owns the files it installed: they are left to it,
    // and no administrator rights are needed for the rest.
    const bool packaged = !installingPackage().isEmpty();
    // A packaged copy needs no administrator rights, so a system that cannot ask for them does not
    // hold up the removal of the user's files.
    const QString unavailable = packaged ? QString() : auth.unavailableReason();
    if (!unavailable.isEmpty()) {
        // Without a way to ask for the rights, say so instead of doing nothing.
        AlertPaneWindowController pane(SVLocalizedString(QStringLiteral("OK")), QString(), QString(), nullptr, window);
        const QString helper = SVLocalizedString(QStringLiteral("UninstallHelperPath"));
        pane.displayMessage(
            QStringLiteral("Administrator rights cannot be asked for on this computer: %1.\n"
                           "Install the polkit packages (pkexec and polkitd) and run the uninstaller again, "
                           "or have an administrator run \"%2 remove-installed-files\" and then "
                           "\"%2 remove-receipt\" as root.")
                .arg(unavailable, helper),
            SVLocalizedString(QStringLiteral("ApplicationName")), true);
    } else if (packaged || auth.authenticate(rights)) {
        // The programs stop before their files go: a program is found by its
        // executable, which must still be there.
        stopProgram(QStringLiteral("ApplicationExecPath"));
        increamentProgress();
        stopProgram(QStringLiteral("MonitorExecPath"));
        stopSchedulingDaemon();
        increamentProgress();
        stopProgram(QStringLiteral("ExecuterPathODX"));
        stopProgram(QStringLiteral("ExecuterPath"));
        // Stopped by its pid file and not with stopProgram, which would end every process the user
        // runs from the same executable, including tunnels that are not the product's.
        if (!auth.killProcessInPidFile(SVLocalizedString(QStringLiteral("STunnelPIDName")),
                                       SVLocalizedString(QStringLiteral("STunnelPath"))))
            mProblems.append(QStringLiteral("The secure tunnel is still running"));
        // The passwords and keys the stopped programs kept in the user's
        // keyring, found by the accounts the user's files still name.
        if (!KVSecretStore::removeAccounts(accountsOfThisUser()))
            mProblems.append(QStringLiteral("Some passwords or keys of %1 stay in your keyring")
                                 .arg(SVLocalizedString(QStringLiteral("ApplicationName"))));

        // Stays false for a packaged copy as well, which keeps the helper from being started here
        // and for the receipt below.
        const bool installedGone = !packaged && auth.executeCommand(QStringLiteral("remove-installed-files"), &mProblems);
        increamentProgress();
        // Not tied to installedGone: the user's files go even when the helper left something. The
        // key is used without a check, so the table has to name the file or the run ends with a
        // problem.
        deleteUserFile(QStringLiteral("ApplicationPreferenceFile"));
        increamentProgress();
        deleteUserFile(QStringLiteral("MonitorUserDefaultsFile"));
        // The schedule archive holds the scheduled accounts' passwords.
        if (SVLocalizedString(QStringLiteral("SchedulerSettingsFile")).startsWith(QLatin1Char('/')))
            deleteUserFile(QStringLiteral("SchedulerSettingsFile"));
        increamentProgress();
        // The receipt stays while installed files are left, so that the
        // uninstaller can be run again.
        if (installedGone)
            auth.executeCommand(QStringLiteral("remove-receipt"), &mProblems);
        increamentProgress();
        deleteUserFile(QStringLiteral("ShortcutPath"));
        for (const char *key : {"SchedulingDaemonAutostartEntry", "SchedulingDaemonUnitLink"})
            if (SVLocalizedString(QLatin1String(key)).startsWith(QLatin1Char('/'))) // a table of this version names them
                deleteUserFile(QLatin1String(key));
        removeLoginItems();
        increamentProgress();
        // Removed only now because accountsOfThisUser reads this file for the keyring step;
        // without it, an account named only there would be missed.
        deleteUserFile(QStringLiteral("LoginInfo"));
        increamentProgress();
        deleteUserFile(QStringLiteral("ApplicationStatusPath"));
        increamentProgress();
        // Reached with problems too; updateUI then lists them in place of the success text.
        tabView->setCurrentIndex(Done);
    }
    // Turned on whatever the page is; the updateUI that follows in nextScreen turns Go Back off
    // again on the closing page.
    previousButton->setEnabled(true);
    nextButton->setEnabled(true);
    redraw();
}
