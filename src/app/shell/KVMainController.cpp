/*
 * Ties the main window's tabs, the login view, the account's files and the helper controllers to
 * the account that is logged in. awakeFromNib() builds the views disabled and starts the automatic
 * login; onSuccessfulLogin() then builds the User record, stores the account's files, settles the
 * destination drive, hands the record to the tabs and replaces the catalogue manager.
 * stopOperationsForDisconnect() ends the work of the old account, and the next login refreshes the
 * existing tabs rather than setting them up again. The catalogue manager is the one field shared
 * with another thread and is reached only under gDBManagerLock. Most views and helpers may be
 * absent, so they are tested for null before use.
 */
#include "app/shell/KVMainController.h"

#include "app/shell/KVLoginViewInterface.h"
#include "app/shell/KVTabViewController.h"
#include "app/views/BackupViewController.h"
#include "app/views/FileSystemView.h"
#include "app/views/RemoteItemOperations.h"
#include "app/views/RemoteViewController.h"
#include "app/views/VersionViewController.h"
#include "app/views/ProgressViewController.h"
#include "app/shell/LoginViewController.h"
#include "app/views/ArchiveCleanupController.h"
#include "app/views/BackupsetViewController.h"
#include "foundation/KVAccountKeys.h"
#include "foundation/KVSecretStore.h"
#include "foundation/views/LogViewController.h"
#include "app/views/FileSystemController.h"
#include "app/views/KVRestoreEngine.h"
#include "app/views/SearchViewController.h"
#include "catalogue/DataTransferRateController.h"
#include "catalogue/KavrinDBManager.h"
#include "catalogue/ODXDeleteController.h"
#include "catalogue/ODXQuotaController.h"
#include "catalogue/ODXRestoreSearch.h"
#include "catalogue/ODXVersionRestoreController.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/KVAccountWebPage.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "foundation/SVUtility.h"
#include "foundation/User.h"
#include "platform/KVFileLock.h"
#include "platform/KVPlist.h"
#include "platform/KVProcesses.h"
#include "platform/KVURLRequest.h"
#include "platform/KVVolumes.h"
#include "platform/KVWholeFile.h"
#include "rsync/RSyncDeleteController.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QKeySequence>
#include <QPushButton>
#include <QStackedWidget>
#include <QDir>
#include <QStringDecoder>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace {

// These values are passed as they are to pathForApplicationFile(), which picks the path by number.
// Renumbering an entry would silently send its reads and writes to a different file.
enum FileId {
    ApplicationRootFolderPath = 0,
    ShortcutPreferencePath = 3,
    ShortcutPath = 4,
    UserDetailsPath = 18,
    LoginDetailsFilePath = 19,
    LogsFolderPath = 20,
    LastUserLoginDetailsFilePath = 31,
    UserFolder = 32,
    RootUserFolder = 33,
    OdxUserDetails = 62,
    EncPrefKeyPath = 66,
    EncKeyPath = 67,
    DestinationDrivePath = 70,
};

const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// For files that hold no secrets, such as the plan, the home path and the web management states.
// Whatever carries a password or key is written with kOwnerOnly instead.
const QFileDevice::Permissions kWorldReadable =
    kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// One lock for the catalogue manager field: the manager's updater thread
// reports its end while the main thread may be replacing it.
std::mutex gDBManagerLock;

// The helpers below take an empty path to mean that there is no such file: they then read nothing,
// write nothing and report failure where they have a result.
QString fileFor(int id)
{
    return KVSupportFileManager::kvFileManager()->pathForApplicationFile(id);
}

void makeFolder(const QString &path)
{
    if (!path.isEmpty())
        QDir().mkpath(path);
}

void makeParent(const QString &path)
{
    if (!path.isEmpty())
        QDir().mkpath(QFileInfo(path).absolutePath());
}

// The folder of a file that holds secrets: only its owner may enter it.
void makePrivateParent(const QString &path)
{
    if (path.isEmpty())
        return;
    // The mode is set on every call, also for a folder that was there before. Only the last folder
    // of the path is closed in this way; those above it keep the mode they have.
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A plist that the monitor changes too is read, changed and written back
// under the advisory lock "<path>.lock", which both applications take.
template <typename Change>
void changeSharedMap(const QString &path, QFileDevice::Permissions mode, Change change);

QVariantMap readMap(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return {};
    // Content that is not a map turns into an empty map, so callers cannot tell a missing file
    // from an empty or unusable one.
    return KVPlist::read(path).toMap();
}

// Why the text of the destination drive file names no drive; "" when it does.
QString destinationTextProblem(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return QStringLiteral("it is not text");
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("it is empty");
    // The trim above already took a closing line break, so "Data" followed by a newline passes. A
    // newline between two words is a control character and gives the message about more than one
    // line; a tab inside the name gives the other message.
    for (const QChar c : trimmed)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_NotAssigned)
            return trimmed.contains(QLatin1Char('\n')) ? QStringLiteral("it holds more than one line")
                                                        : QStringLiteral("it holds characters that are not a name");
    // Only the last path component is judged, so the file may hold either a bare drive name or a
    // full path that ends in one.
    if (!KVVolumes::isValidDriveName(QFileInfo(trimmed).fileName()))
        return QStringLiteral("it names no drive");
    return QString();
}

QString readText(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Text written whole, then given its mode.
bool writeText(const QString &path, const QString &text, QFileDevice::Permissions mode)
{
    if (path.isEmpty())
        return false;
    makeParent(path);
    if (!KVWholeFile::writeText(path, text))
        return false;
    // The result covers both steps: text that was written but could not be given its mode counts
    // as a failure.
    return QFile::setPermissions(path, mode);
}

bool writeMap(const QString &path, const QVariantMap &map, QFileDevice::Permissions mode = kOwnerOnly)
{
    if (path.isEmpty())
        return false;
    makeParent(path);
    return KVPlist::write(path, map, mode);
}

// Runs the change on the map read from the file and writes the map back only when the change
// returns true. The lock is held from before the read until the function returns, so an update by
// another program that takes it cannot fall between read and write and be lost. A missing file
// gives the change an empty map, and the write then creates the file.
template <typename Change>
void changeSharedMap(const QString &path, QFileDevice::Permissions mode, Change change)
{
    if (path.isEmpty())
        return;
    // The lock file lies beside the data file, so the folder has to exist before the lock is
    // taken.
    makeParent(path);
    // The lock every program that rewrites these files takes.
    KVFileLock lock(path);
    QVariantMap map = readMap(path);
    if (change(map))
        writeMap(path, map, mode);
}

// "%lf" of a quota figure.
QString quotaText(double value)
{
    // Gives six decimals, so 5120 becomes "5120.000000". storeQuotaDetails() encrypts this text
    // and quotaNumber() turns it back into a number.
    return QString::asprintf("%lf", value);
}

// A string is taken to be the encrypted form and is decrypted first; any other type is read as a
// plain number. Text that is no number after decryption gives 0.
double quotaNumber(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::QString)
        return KVStringExtensions::decryptedString(stored.toString()).toDouble();
    return stored.toDouble();
}

// Shows a question and waits for the answer. The callers read 1 as the default button and 0 as the
// alternate one: "Upgrade" as the default button is tested with 1, while "Yes" as the alternate
// button is tested with 0. Swapping the two button texts in a call therefore reverses its meaning.
int answer(const QString &message, const QString &title, const QString &defaultButton,
           const QString &alternateButton)
{
    AlertPaneWindowController pane(defaultButton, alternateButton, QString(), nullptr);
    return pane.displayMessage(message, title, true);
}

} // namespace

KVMainController::KVMainController(QObject *parent)
    : QObject(parent), mUserObj(std::make_unique<User>())
{
}

KVMainController::~KVMainController()
{
    // The manager's pointers back to this object are cleared before it is told to stop, because
    // the manager is shared and may outlive the controller. Clearing the delegate first also
    // matters for the lock held here: didDBOperationStoped() takes the same mutex, which is not
    // recursive.
    std::lock_guard<std::mutex> lock(gDBManagerLock);
    if (mDBManager) {
        mDBManager->setDelegate(nullptr);
        mDBManager->setMainController(nullptr);
        mDBManager->stopDBOperation();
    }
}

// --- Start-up and close ------------------------------------------------------

void KVMainController::awakeFromNib()
{
    // First start: a link to the program and the release it came with.
    const QString shortcutPreference = fileFor(ShortcutPreferencePath);
    // The preference file doubles as the mark that the first start is over. Once it exists, a link
    // the user has deleted is not made again.
    if (!shortcutPreference.isEmpty() && !QFileInfo::exists(shortcutPreference)) {
        const QString link = fileFor(ShortcutPath);
        if (!link.isEmpty()) {
            makeParent(link);
            std::error_code error;
            // The overload with an error code does not throw, so a link that already exists or a
            // folder that cannot be written does not stop the start-up.
            std::filesystem::create_symlink(QCoreApplication::applicationFilePath().toStdString(),
                                            link.toStdString(), error);
        }
        writeText(shortcutPreference, SVLocalizedString(QStringLiteral("ReleaseDate")), kWorldReadable);
    }

    makeFolder(fileFor(LogsFolderPath));

    {
        std::lock_guard<std::mutex> lock(gDBManagerLock);
        mDBManager.reset();
    }
    mUserObj = std::make_unique<User>();
    // onSuccessfulLogin() returns at once while this flag is set, so it has to be cleared before
    // the automatic login further down.
    _isPvtKeyValidatedcalledOnce = false;

    // Restores expand their folders through the catalogue search.
    ODXRestoreSearch::install();

    // The views come before everything else that follows, since building them also sets the tab
    // controller and the login view that the next steps use. Without a main window those fields
    // may stay null, and the steps that need them are skipped.
    if (mMainWindow)
        buildWindowViews();

    // The controls stay disabled until onSuccessfulLogin() enables them, so nothing in the tabs
    // can be started without an account.
    setEnableViews(false);
    if (mMainWindow && mTabViewController) {
        mMainWindow->addViewToTitleBar(mTabViewController->loginButton(), 300);
        mMainWindow->setWindowDelegate(this);
        mMainWindow->setMouseTracking(true);
    }
    displayGuide(false);
    displayBackupView();
    if (mLoginViewController)
        mLoginViewController->autoLogin();
    shouldDisplayQuotaMessageOnce = true;
    mODXVersionRestoreController = std::make_unique<ODXVersionRestoreController>();
    connect(mODXVersionRestoreController.get(), &ODXVersionRestoreController::bringApplicationToFront, this, [this] {
        if (!mMainWindow)
            return;
        if (mMainWindow->isMinimized())
            mMainWindow->showNormal();
        mMainWindow->raise();
        mMainWindow->activateWindow();
    });
    writeUserHomePath(QDir::homePath());
    launchMonitor();
    // The menu bar exists only under the second branding, and the null test keeps a repeated call
    // from building another one. With the bar in place the main program does not add its own quit
    // shortcut.
    if (!SVUtility::isKavrinApplication() && mMainWindow && !mainApplicationMenuSolvane) {
        mainApplicationMenuSolvane = buildMainApplicationMenuSolvane();
        mMainWindow->setMenuBar(mainApplicationMenuSolvane);
    }
}

QMenuBar *KVMainController::buildMainApplicationMenuSolvane()
{
    auto *bar = new QMenuBar(mMainWindow);
    bar->setObjectName(QStringLiteral("mainApplicationMenuSolvane"));
    // Returns the new item so that the calls below can also collect it in loggedIn. The action
    // parameter is generic because each lambda passed in has a type of its own.
    const auto add = [this](QMenu *menu, const QString &title, const char *name, auto action,
                            const QKeySequence &keys = QKeySequence()) {
        QAction *item = menu->addAction(title);
        item->setObjectName(QString::fromLatin1(name));
        item->setShortcut(keys);
        connect(item, &QAction::triggered, this, action);
        return item;
    };
    // What needs a logged-in account follows the window's controls.
    QList<QAction *> loggedIn;
    const QString name = SVLocalizedString(QStringLiteral("ApplicationName"));

    QMenu *file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    // The view pointers are tested when an item is chosen, not when the bar is built, so an item
    // whose view is absent does nothing.
    add(file, QStringLiteral("Preferences..."), "preferencesItem",
        [this] { if (mLoginView) mLoginView->openPreferences(false); }, QKeySequence::Preferences);
    file->addSeparator();
    // The window's close asks first while a backup or restore runs.
    add(file, QStringLiteral("Quit %1").arg(name), "quitItem", [this] { if (mMainWindow) mMainWindow->close(); },
        QKeySequence::Quit);

    QMenu *account = bar->addMenu(QStringLiteral("&Account"));
    account->setObjectName(QStringLiteral("accountMenu"));
    loggedIn << add(account, QStringLiteral("Account Settings..."), "accountSettingsItem",
                    [this] { if (mLoginView) mLoginView->showAccountSettings(); });
    loggedIn << add(account, QStringLiteral("Disconnect"), "disconnectItem",
                    [this] { if (mLoginView) mLoginView->DisconnectAccount(); });
    account->addSeparator();
    add(account, QStringLiteral("Sign Up..."), "signUpItem", [this] { if (mLoginView) mLoginView->signupForm(); });
    add(account, QStringLiteral("Forgot Password..."), "forgotPasswordItem",
        [this] { if (mLoginView) mLoginView->forgotPasswordHandling(); });

    QMenu *view = bar->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("viewMenu"));
    // Builds the handler for one section. The inner lambda copies the page number, because the
    // outer call and its parameter are long gone when the item is triggered.
    const auto section = [this](int page) {
        return [this, page] {
            if (mTabViewController)
                mTabViewController->mTableView->setCurrentRow(page);
        };
    };
    loggedIn << add(view, QStringLiteral("Backup"), "backupSectionItem", section(KVTabViewController::BackupPage));
    loggedIn << add(view, QStringLiteral("Restore"), "restoreSectionItem", section(KVTabViewController::RestorePage));
    loggedIn << add(view, QStringLiteral("Log"), "logSectionItem", section(KVTabViewController::LogPage));
    view->addSeparator();
    loggedIn << add(view, QStringLiteral("Schedules"), "schedulesItem",
                    [this] { if (mTabViewController) mTabViewController->showSchedulerScreen(); });

    QMenu *tools = bar->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("toolsMenu"));
    add(tools, QStringLiteral("Download Speed..."), "downloadSpeedItem",
        [this] { if (mLoginView) mLoginView->DownloadSpeed(); });
    add(tools, QStringLiteral("Upload Speed..."), "uploadSpeedItem",
        [this] { if (mLoginView) mLoginView->UploadSpeed(); });

    QMenu *help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    add(help, QStringLiteral("%1 Help").arg(name), "helpItem", [this] { if (mLoginView) mLoginView->DisplayHelp(); },
        QKeySequence::HelpContents);
    add(help, QStringLiteral("Send Error Report..."), "sendErrorReportItem",
        [this] { if (mLoginView) mLoginView->sendErrorReport(); });
    help->addSeparator();
    add(help, QStringLiteral("%1 on the Web").arg(name), "productPageItem",
        [this] { if (mTabViewController) mTabViewController->clickLogo(0); });

    // The items start disabled by hand, because awakeFromNib() sent its disabling signal before
    // this bar existed to hear it.
    for (QAction *item : loggedIn)
        item->setEnabled(false);
    // The bar is the context object, so the connection ends with the bar. The captured list points
    // to items in the bar's own menus and must not be used after it.
    connect(this, &KVMainController::enableViewsChanged, bar, [loggedIn](bool enabled) {
        for (QAction *item : loggedIn)
            item->setEnabled(enabled);
    });
    return bar;
}

QWidget *KVMainController::mainWindow() const
{
    return mMainWindow;
}

// The views of the window, made in this order: session log, tab controller,
// backup, login view, restore, search; the tab controller gets backup,
// restore, log and search.
void KVMainController::buildWindowViews()
{
    // The volumes folder follows the mounted and attached drives before the
    // destination pop-up lists them.
    KVVolumes::refresh();
    mLogView = createLogView();
    // The backup, login and restore parts below may rely on the tab controller, so it is made
    // before them. One that is already set is kept and used again.
    if (!mTabViewController)
        mTabViewController = new KVTabViewController;
    mTabViewController->setMainController(this);
    // Quota results go to the tab controller unless another receiver has been set beforehand.
    if (!mQuotaDelegate)
        mQuotaDelegate = mTabViewController;
    mBackupView = createBackupView();
    // Both fields end up pointing to the same object: the menu calls the concrete class through
    // mLoginView, the rest of the controller goes through the interface in mLoginViewController.
    if (!mLoginView) {
        mLoginView = new LoginViewController(this);
        mLoginView->initializers();
        mLoginView->setDelegate(this);
        mLoginView->setMainWindow(mMainWindow);
        mLoginViewController = mLoginView;
    }
    // The restore page has to exist before the search page. createSearchView() takes the restore
    // page as its provider of a restore engine and makes an engine of its own when it finds none.
    mRestoreView = createRestoreView();
    mSearchView = createSearchView();
    mTabViewController->setControllers({mBackupView, mRestoreView, mLogView, mSearchView}, mMainWindow);
    connect(mMainWindow, &KVMainWindow::windowDidResize, this, &KVMainController::windowDidResize);
}

void KVMainController::windowDidResize()
{
    if (!mLoginViewController)
        return;
    // Calling the display function again for a window that is already visible lets it be placed
    // anew for the changed size. Hidden windows are left alone, so a resize never opens one.
    if (mLoginViewController->isLoginWindowVisible())
        mLoginViewController->displayFloatingWindow();
    if (mLoginViewController->isDisconnectWindowVisible())
        mLoginViewController->showDisconnectWindow();
}

void KVMainController::hideDisconnectView()
{
    if (mLoginViewController)
        mLoginViewController->closeDisconnectWindow();
}

bool KVMainController::windowShouldClose()
{
    // Returning false keeps the window open. With no backup or restore running, the question is
    // skipped and the stops below run straight away.
    if (isBackupRunning() || isRestoreRunning()) {
        const int choice =
            answer(QStringLiteral("This action will stop the backup / restore operation which is currently in "
                                  "progress. Would you like to proceed?"),
                   SVLocalizedString(QStringLiteral("ApplicationName")), QStringLiteral("No"), QStringLiteral("Yes"));
        // 0 stands for the alternate button, "Yes". Every other result keeps the operation running
        // and the window open.
        if (choice != 0)
            return false;
    }
    // The transfers are stopped before the catalogue manager and the event loop, so the work of
    // both tabs is told to end while the application still runs.
    stopBackupView();
    stopRestoreView();
    {
        std::lock_guard<std::mutex> lock(gDBManagerLock);
        if (mDBManager)
            mDBManager->stopDBOperation();
    }
    QCoreApplication::quit();
    return true;
}

// --- Callbacks of the login view -----------------------------------------------

void KVMainController::loginSuccessfulWithDetails(const QVariantMap &, const QVariantMap &)
{
    // The disconnected flag may be cleared only after this call: onSuccessfulLogin() reads it to
    // choose between changeUserObject() and initialiseAllObjects(). The two maps passed in are not
    // used, since the details are asked from the login view.
    onSuccessfulLogin();
    if (mLoginViewController)
        mLoginViewController->setIsDisconnected(false);
}

void KVMainController::loginFailed()
{
    showFloatingLoginWindow();
}

void KVMainController::showFloatingLoginWindow()
{
    if (mLoginViewController)
        mLoginViewController->displayFloatingWindow();
}

void KVMainController::willLoginForFirstTime(const QString &)
{
    displayGuide(true);
    // The restore tab's guide waits for this user's first backup listed.
    if (mRemoteViewController)
        mRemoteViewController->setRemoteGuideCalledOnce(false);
}

void KVMainController::didLoginForFirstTime(const QString &user)
{
    if (FileSystemController *tree = fileSystemController())
        tree->setDefaultBackupSetCheckStateToOne();
    emit firstLoginCompleted(user);
}

void KVMainController::displayGuide(bool shown)
{
    if (mTabViewController)
        mTabViewController->displayGuide(shown);
    if (mBackupViewController)
        mBackupViewController->displayGuide(shown);
    emit guideDisplayChanged(shown);
}

void KVMainController::setPvtKeyValidatedcalledOnce(bool)
{
    // A key check left over from the previous attempt is dropped, so a late failure of its quota
    // run does not put an error into the new login.
    mKeyCheckPending = false;
    // A new login starts: whatever the argument, its completion may run again.
    _isPvtKeyValidatedcalledOnce = false;
}

void KVMainController::rememberMe(int state)
{
    makeFolder(fileFor(UserFolder));
    makeFolder(fileFor(RootUserFolder));
    const QString path = fileFor(LastUserLoginDetailsFilePath);
    makePrivateParent(path);
    // Only this entry is replaced. Whatever else the file holds about the last user is read and
    // written back under the lock.
    changeSharedMap(path, kOwnerOnly, [state](QVariantMap &details) {
        details.insert(QStringLiteral("RememberDetails"), qlonglong(state));
        return true;
    });
}

void KVMainController::onDisconnect()
{
    // The file is a mark on disk that the user disconnected. onSuccessfulLogin() removes it at the
    // end of the next login.
    writeText(disconnectFilePath(), QStringLiteral("1"), kOwnerOnly);
}

QString KVMainController::disconnectFilePath() const
{
    const QString folder = fileFor(RootUserFolder);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/disconFile");
}

// --- Login completion ------------------------------------------------------------

QVariantMap KVMainController::userDetails() const
{
    return mLoginViewController ? mLoginViewController->loggedInUserDetails() : QVariantMap();
}

QVariantMap KVMainController::accountDetails() const
{
    return mLoginViewController ? mLoginViewController->loggedInAccountDetails() : QVariantMap();
}

QString KVMainController::volumeWord() const
{
    // The word is also the name of the folder on the drive that holds the accounts' backups.
    // Changing it would make currentBackupPath() and isDriveAcceptable() miss the folders already
    // there.
    return SVUtility::isKavrinApplication() ? QStringLiteral("KavrinWanderly")
                                            : QStringLiteral("SolvaneWanderly");
}

void KVMainController::onSuccessfulLogin()
{
    // A login can be completed from two sides, by loginSuccessfulWithDetails() and by
    // updateQuotaDetails(). The first one through does the work and the second returns here, until
    // setPvtKeyValidatedcalledOnce() or awakeFromNib() clears the flag.
    if (_isPvtKeyValidatedcalledOnce)
        return;
    _isPvtKeyValidatedcalledOnce = true;

    const QVariantMap user = userDetails();
    const QVariantMap account = accountDetails();
    const QString userName = user.value(QStringLiteral("KavrinUsername")).toString();
    if (FileSystemController *tree = fileSystemController())
        tree->addVolumesToPopupButton();
    KVSupportFileManager *registry = KVSupportFileManager::kvFileManager();
    // The registry learns the user before the folders below are asked for, and before any later
    // step reads login details from it.
    registry->setKavrinUserName(userName);
    makeFolder(fileFor(UserFolder));
    makeFolder(fileFor(RootUserFolder));

    setEncryptionDetails();
    // This replaces mUserObj. It has to come before the tabs, the delete controller and the
    // catalogue manager are set up below, or they would be given the previous record.
    setUserData(user, account);

    // The password and key go to the keyring; where there is none the
    // details keep them scrambled: owner only.
    const QVariantMap kept = KVSecretStore::detailsForFile(user);
    // Both files get the same map. The folder is closed to others before the map is written into
    // it, so the details are never in a folder that is still open.
    for (int id : {LastUserLoginDetailsFilePath, LoginDetailsFilePath}) {
        makePrivateParent(fileFor(id));
        writeMap(fileFor(id), kept);
    }

    if (mTabViewController)
        mTabViewController->loginButton()->setText(userName);
    if (mLoginViewController)
        mLoginViewController->hideFloatingWindow();
    if (mMainWindow)
        mMainWindow->activateWindow();
    setEnableViews(true);

    // Destination drive: the stored one, else the boot volume when usable.
    const QString destinationFile = fileFor(DestinationDrivePath);
    QString destination;
    // Cleared in two cases: the stored text names no drive, or there is no stored file and the
    // boot volume is not usable. The drive is then left unchosen and the rest of the login still
    // goes on.
    bool accepted = true;
    mDestinationProblem.clear();
    if (QFileInfo::exists(destinationFile)) {
        QFile file(destinationFile);
        // At most 64 KiB are read, which bounds the work for a file that holds something else. A
        // file that cannot be opened gives no bytes and is reported as empty.
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.read(64 * 1024) : QByteArray();
        const QString why = destinationTextProblem(bytes);
        if (!why.isEmpty()) {
            // Kept as it is for the user to see; no drive is chosen from it.
            accepted = false;
            mSelectedDrive.clear();
            mDestinationProblem = QStringLiteral("The destination drive file %1 cannot be used: %2. Choose the drive "
                                                 "for your backups in the list of drives.")
                                      .arg(destinationFile, why);
            SVLogger::logInteractiveTrace(mDestinationProblem);
            emit backupPathProblem(mDestinationProblem);
        }
        destination = why.isEmpty() ? KVVolumes::pathForDrive(KVVolumes::readDestinationDrive(destinationFile))
                                    : readText(destinationFile).trimmed();
    } else {
        destination = KVVolumes::bootVolumePath();
        // Only this fallback is tested for access and saved. When it is refused nothing is
        // written, so the next login finds no file and tries the boot volume again.
        accepted = isDriveAcceptable(destination);
        if (accepted)
            KVVolumes::writeDestinationDrive(destinationFile, KVVolumes::rootVolumeName());
        else
            showPermissionDenied();
    }
    if (accepted) {
        // The last component of the path is the drive's name as the pop-up shows it: a path ending
        // in "/Data" gives "Data".
        const QString driveName = QFileInfo(destination).fileName();
        bool changed = false;
        // The changed flag is not looked at here, because the login replaces the catalogue manager
        // further down in either case.
        registry->setDestinationDrive(driveName, &changed);
        mSelectedDrive = driveName;
        selectDestinationInPopUp(driveName);
        // A stored drive that leads to no path leaves the shown backup path as it was.
        if (!destination.isEmpty())
            changeBackupPathLableWithPath(destination);
    }

    // After a disconnect the tabs are still set up from the account before and only need to be
    // reset and refreshed. Otherwise this is the first account since the start and they are set up
    // in full.
    if (mLoginViewController && mLoginViewController->isDisconnected())
        changeUserObject();
    else
        initialiseAllObjects();

    if (mUserObj->isODXUser())
        writeOdxStatusToFile();
    const bool firstLogin = mLoginViewController && mLoginViewController->isFirstTimeLogin();
    if (firstLogin)
        didLoginForFirstTime(userName);
    // The restore tab's guide is for a user's first login here only.
    if (mRemoteViewController)
        mRemoteViewController->setRemoteGuideCalledOnce(!firstLogin);
    displayGuide(false);

    // While the magic file exists, both web management steps are skipped and the states on disk
    // stay untouched.
    if (!isMagicFileExists())
        writeWebManagementState(true, userName);
    // The catalogue manager is made only now, when the user record and the destination drive are
    // settled. The one of an earlier login is stopped first.
    replaceDBManager();
    if (!isMagicFileExists())
        initialiseWebManagement();

    // The disconnect mark goes near the end, so a login that breaks off before this point still
    // counts as disconnected at the next start.
    SVUtility::removeFile(disconnectFilePath());
    if (mTabViewController)
        mTabViewController->viewWasClicked();
}

void KVMainController::initialiseAllObjects()
{
    // The argument says whether the account follows a disconnect. With false the restore and
    // search tabs run their full set-up; the log and backup tabs do the same work for either
    // value.
    handAccountToLogView(false);
    handAccountToBackupView(false);
    handAccountToRestoreView(false);
    handAccountToSearchView(false);
    if (FileSystemController *tree = fileSystemController()) {
        // The tree is told the user before it loads its data from disk, and it loads before the
        // view is refreshed to show the result.
        tree->setMUserName(mUserObj->UserName());
        tree->loadDataFromDisk();
        tree->monitorVolumes();
        tree->refreshLocalView();
    }
    makeDeleteController();
    if (mODXVersionRestoreController)
        setUserAndProxyToObject(*mODXVersionRestoreController);
    DataTransferRateController::sharedController()->setUserInfo(*mUserObj);
    KVDistributedNotificationCenter::defaultCenter()->postNotificationName(
        QStringLiteral("SolvaneWanderlyEnablePreferencesNotification"));
}

void KVMainController::changeUserObject()
{
    // The delete controllers were given the previous account, so they go before anything else is
    // changed. makeDeleteController() builds the one for the new account further down.
    mODXDeleteController.reset();
    mRSyncDeleteController.reset();
    handAccountToBackupView(true);
    handAccountToRestoreView(true);
    handAccountToSearchView(true);
    handAccountToLogView(true);
    if (FileSystemController *tree = fileSystemController()) {
        // stopOperationsForDisconnect() left this flag set to end the tree's work for the old
        // account. It has to be cleared before the refreshes below, which would otherwise start
        // with a cancel already requested.
        tree->setmCancelOperation(false);
        tree->setMUserName(mUserObj->UserName());
        tree->RefreshWithoutinitialize();
        tree->loadDataFromDisk();
        tree->RefreshWithinitialize();
    }
    makeDeleteController();
    if (mODXVersionRestoreController)
        setUserAndProxyToObject(*mODXVersionRestoreController);
    DataTransferRateController::sharedController()->setUserInfo(*mUserObj);
    KVDistributedNotificationCenter::defaultCenter()->postNotificationName(
        QStringLiteral("SolvaneWanderlyEnablePreferencesNotification"));
}

void KVMainController::makeDeleteController()
{
    // Both are dropped first, so that after this function only the one that fits the account
    // exists: an account that is not ODX deletes through rsync.
    mODXDeleteController.reset();
    mRSyncDeleteController.reset();
    if (mUserObj->isODXUser()) {
        mODXDeleteController = std::make_unique<ODXDeleteController>();
        setUserAndProxyToObject(*mODXDeleteController);
    } else {
        mRSyncDeleteController = std::make_unique<RSyncDeleteController>();
        mRSyncDeleteController->setUser(*mUserObj);
    }
}

void KVMainController::replaceDBManager()
{
    // The old manager is moved out under the lock but stopped outside it. Its updater thread
    // reports the end through didDBOperationStoped(), which needs the same lock, so a stop that
    // waits for that thread would hang if the lock were held.
    std::shared_ptr<KavrinDBManager> old;
    {
        std::lock_guard<std::mutex> lock(gDBManagerLock);
        old = std::move(mDBManager);
    }
    if (old) {
        old->setDelegate(nullptr);
        old->setMainController(nullptr);
        old->stopDBOperation();
    }
    // The new manager gets its delegate and controller before it is put into the field, so another
    // thread never sees it half set up. Until then dbManager() returns null.
    std::shared_ptr<KavrinDBManager> made = KavrinDBManager::create();
    made->setDelegate(this);
    made->setMainController(this);
    std::lock_guard<std::mutex> lock(gDBManagerLock);
    mDBManager = std::move(made);
}

std::shared_ptr<KavrinDBManagerProtocol> KVMainController::dbManager()
{
    // The caller gets shared ownership, so the manager it works with stays alive even when a login
    // or a disconnect replaces the field meanwhile. The result is null when no account is set up.
    std::lock_guard<std::mutex> lock(gDBManagerLock);
    return mDBManager;
}

void KVMainController::didDBOperationStoped(KavrinDBManagerProtocol *manager)
{
    std::lock_guard<std::mutex> lock(gDBManagerLock);
    // The comparison matters because a manager that has been replaced can report late. Its report
    // must not remove the manager that now stands in the field.
    if (manager && mDBManager.get() == manager)
        mDBManager.reset();
}

void KVMainController::setEnableViews(bool enabled)
{
    if (mTabViewController)
        mTabViewController->setControlsStatus(enabled);
    for (QWidget *page : {mBackupView, mRestoreView, mSearchView, mLogView})
        if (page)
            page->setEnabled(enabled);
    // The second branding's menu follows this signal, so the menu items that need an account
    // change together with the pages.
    emit enableViewsChanged(enabled);
}

// --- The account ---------------------------------------------------------------

void KVMainController::setUserData(const QVariantMap &user, const QVariantMap &account)
{
    // The first helper reads a field as it is stored and the second also decrypts it. An absent
    // field gives an empty string in the first.
    auto text = [&user](const char *key) { return user.value(QLatin1String(key)).toString(); };
    auto clear = [&text](const char *key) { return KVStringExtensions::decryptedString(text(key)); };

    auto record = std::make_unique<User>();
    // An account without details counts as not ODX and takes the second branch, with its own field
    // names for user, password and server.
    const bool isODX = !account.isEmpty() && account.value(QStringLiteral("IsODX")).toBool();
    record->setPort(SVUtility::portParam());
    record->setODXServerIP(text("serverName"));
    record->setIsBusinessUser(account.value(QStringLiteral("IsBusiness")).toBool());
    if (isODX) {
        record->setUserName(text("KavrinUsername"));
        record->setPassword(clear("KavrinPassword"));
        record->setPrivateKey(user.contains(QStringLiteral("pvtkey")) ? clear("pvtkey")
                                                                      : QStringLiteral("pvtkey"));
        record->setWebServerIP(text("webServerName"));
        record->setODXUser(true);
        record->setISDefaultKey(account.value(QStringLiteral("EncType")).toString() == QLatin1String("DEFAULT"));
        record->setMEncodedPassword(text("EncodedPassword"));
        record->setMEncodedKey(text("EncodedKey"));
    } else {
        // Such an account has two pairs of names and passwords. UserName and Password hold the
        // Solvane pair, LoggedUserName and LoggedPassword the Kavrin pair that the user logged in
        // with.
        record->setUserName(text("SolvaneUserName"));
        record->setPassword(clear("Password"));
        record->setLoggedUserName(text("KavrinUsername"));
        record->setLoggedPassword(clear("KavrinPassword"));
        record->setWebServerIP(text("quotaServername"));
        record->setODXUser(false);
        record->setISDefaultKey(true);
    }
    // The record is put in place only when it is filled in. The lines below depend on it, since
    // mpcName() looks up the settings by the user name in mUserObj.
    mUserObj = std::move(record);
    if (isODX) {
        const QString mpc = mpcName();
        // A folder name chosen by the user wins; without one the machine's own name is used.
        mUserObj->setMPCName(mpc.isEmpty() ? SVUtility::machineName() : mpc);
        // The exclusions the user chose in the monitor's preferences.
        const QVariantMap chosen = getPreferencesSettingForUser(text("KavrinUsername"))
                                       .value(QStringLiteral("User specified Exclusion"))
                                       .toMap();
        // The stored map has the excluded name as key and the tick as value. With "cache" set to 1
        // and "music" set to 0, only "cache" reaches the tree.
        QStringList excluded;
        for (auto it = chosen.cbegin(); it != chosen.cend(); ++it)
            if (it.value().toInt() == 1)
                excluded << it.key();
        if (FileSystemController *tree = fileSystemController())
            tree->SetUserSpecifiedExclusion(excluded);
    }

    // The monitor shows the plan.
    const QString folder = fileFor(RootUserFolder);
    if (!folder.isEmpty())
        writeText(folder + QStringLiteral("/.plan.txt"), account.value(QStringLiteral("AccountPlan")).toString(),
                  kWorldReadable);
}

QVariantMap KVMainController::getPreferencesSettingForUser(const QString &user) const
{
    // Two files are merged. The user's monitor preferences are the base, and an entry for the user
    // in the file of machine states replaces the "MultipleMacState" entry of that base.
    QVariantMap settings = SVUtility::monitorPreferences().value(user).toMap();
    const QVariantMap multipleMac = readMap(SVLocalizedString(QStringLiteral("MultipleMacStatePath")));
    if (multipleMac.contains(user))
        settings.insert(QStringLiteral("MultipleMacState"), multipleMac.value(user));
    return settings;
}

QString KVMainController::mpcName()
{
    // Each step of this chain gives an empty map or string when its entry is missing, so absent
    // settings need no test of their own and end as an empty folder name.
    const QString folder = getPreferencesSettingForUser(mUserObj->UserName())
                               .value(QStringLiteral("MultipleMacState"))
                               .toMap()
                               .value(QStringLiteral("MultipleMacFolderName"))
                               .toString();
    // The folder gets a leading slash, so "Laptop" becomes "/Laptop". Without a folder the result
    // stays empty, which setUserData() tests to fall back to the machine name.
    return folder.isEmpty() ? QString() : QStringLiteral("/") + folder;
}

QString KVMainController::currentBackupPath()
{
    const QString drive = KVVolumes::pathForDrive(mSelectedDrive);
    // The user name becomes a folder name below, so one with a separator in it would lead to a
    // different folder. An empty result means that there is no backup path at present.
    if (drive.isEmpty() || !KVSupportFileManager::isSinglePathComponent(mUserObj->UserName()))
        return QString();
    return drive + QLatin1Char('/') + volumeWord() + QLatin1Char('/') + mUserObj->UserName();
}

// --- Destination drive ---------------------------------------------------------

bool KVMainController::isDriveAcceptable(const QString &drivePath) const
{
    if (drivePath.isEmpty())
        return false;
    // An existing backup folder is enough, even where the top of the drive cannot be written.
    // Without that folder the top must be writable, since the folder has yet to be made there.
    if (QFileInfo(drivePath + QLatin1Char('/') + volumeWord()).isDir())
        return true;
    return SVUtility::isWritableFileAtPath(drivePath);
}

void KVMainController::showPermissionDenied()
{
    // The second button's text is empty because there is nothing to choose, and the result is not
    // used.
    answer(SVLocalizedString(QStringLiteral("You do not have sufficient access rights for this volume. Please select "
                                            "another volume for local backup.")),
           SVLocalizedString(QStringLiteral("Permission denied!")), SVLocalizedString(QStringLiteral("OK")),
           QString());
}

void KVMainController::destinationDriveDidChange(const QString &driveName)
{
    const QString newPath = KVVolumes::pathForDrive(driveName);
    const QString destinationFile = fileFor(DestinationDrivePath);
    // The old name has to be read before the file is overwritten below. It is needed to put the
    // choice back and to find the folder the user is about to leave.
    const QString oldName = KVVolumes::readDestinationDrive(destinationFile);
    const QString oldPath = KVVolumes::pathForDrive(oldName);
    KVSupportFileManager *registry = KVSupportFileManager::kvFileManager();

    if (!isDriveAcceptable(newPath)) {
        showPermissionDenied();
        // The pop-up already shows the refused drive, so the selection is put back to the one that
        // stays in force. The file and the registry have not been touched yet.
        mSelectedDrive = oldName;
        selectDestinationInPopUp(oldName);
        return;
    }

    // The new drive is saved before the question below is asked. The branch for "No" therefore has
    // to undo all of it: the file, the registry, the field and the pop-up.
    KVVolumes::writeDestinationDrive(destinationFile, driveName);
    mDestinationProblem.clear();
    bool changed = false;
    registry->setDestinationDrive(driveName, &changed);
    mSelectedDrive = driveName;
    // Choosing the drive already in use ends here. It still rewrites the file and clears an
    // earlier destination problem, but the tabs and the catalogue manager are left in peace.
    if (!changed)
        return;

    // Ask before leaving a drive that already holds this account's backup.
    if (!oldPath.isEmpty()) {
        const QDir accountFolder(oldPath + QLatin1Char('/') + volumeWord() + QLatin1Char('/') +
                                 mUserObj->UserName());
        // Hidden and system entries count as well, so a folder with nothing but such files is not
        // taken for empty.
        QStringList entries =
            accountFolder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        entries.removeAll(QStringLiteral(".DS_Store"));
        // The Finder's own file is taken out before the count. A folder with it and one other
        // entry gives 1 and no question; two other entries give 2 and the user is asked.
        if (entries.size() > 1) {
            const QString question =
                SVLocalizedString(QStringLiteral("Do you want to change the local backup volume from '%@' to '%@' ? "
                                                 "\nNote: Wanderly data and storage usage display may not be "
                                                 "appropriate if you change your local backup location."));
            QString message = question;
            // The first replacement uses up the first marker, so the same search on the next line
            // finds the second. The old name must be put in first to match the order of the
            // sentence.
            message.replace(message.indexOf(QLatin1String("%@")), 2, oldName);
            message.replace(message.indexOf(QLatin1String("%@")), 2, driveName);
            const int choice = answer(message, SVLocalizedString(QStringLiteral("ApplicationName")),
                                      SVLocalizedString(QStringLiteral("No")),
                                      SVLocalizedString(QStringLiteral("Yes")));
            // 0 is the alternate button, "Yes". Any other answer goes back to the old drive before
            // a tab has been told of the change.
            if (choice != 0) {
                mSelectedDrive = oldName;
                selectDestinationInPopUp(oldName);
                KVVolumes::writeDestinationDrive(destinationFile, oldName);
                registry->setDestinationDrive(oldName, &changed);
                return;
            }
        }
    }

    // The catalogue manager is replaced before the tabs are told, so a tab that asks dbManager()
    // while it resets gets the new one.
    replaceDBManager();
    tellTabsDestinationChanged();
    changeBackupPathLableWithPath(newPath);
    if (mTabViewController)
        mTabViewController->viewWasClicked();
}

void KVMainController::changeBackupPathLableWithPath(const QString &path)
{
    // The volumes folder only names the drives: the tabs show where the
    // drive's files are.
    emit backupPathChanged(KVVolumes::maskedPath(path));
}

void KVMainController::selectDestinationInPopUp(const QString &driveName)
{
    FileSystemController *tree = fileSystemController();
    QComboBox *popUp = tree ? tree->volumesPopUpButton() : nullptr;
    // A drive that is not in the list leaves the selection as it is.
    if (popUp && popUp->findText(driveName) >= 0)
        popUp->setCurrentText(driveName);
}

// --- Quota ---------------------------------------------------------------------

void KVMainController::updateQuotaDetails(const QVariantMap &details)
{
    // A quota reply shows that the key was accepted, so the check is over. The same reply then
    // completes the login, unless that has been done already.
    mKeyCheckPending = false;
    storeQuotaDetails(details);
    onSuccessfulLogin();
}

void KVMainController::storeQuotaDetails(const QVariantMap &details)
{
    const QString path = fileFor(UserDetailsPath);
    QVariantMap stored = readMap(path);
    // With nothing stored yet the reply becomes the base of the map, and its plain figures are
    // then replaced or removed below. With an earlier map only the two quota entries change.
    if (stored.isEmpty())
        stored = details;
    makePrivateParent(path);
    const QVariant total = details.value(QStringLiteral("TOTALQUOTASIZE"));
    // A total that arrives as text is kept as written; a number is formatted first. Both are
    // encrypted when they are above 0.
    const QString totalText = total.typeId() == QMetaType::QString ? total.toString() : quotaText(total.toDouble());
    const double used = details.value(QStringLiteral("USEDQUOTASIZE")).toDouble();
    // An unknown total (a reply from the utility's file before any from the
    // server) keeps the one stored: a total of 0 is no quota.
    if (totalText.toDouble() > 0)
        stored.insert(QStringLiteral("TOTALQUOTASIZE"), KVStringExtensions::encryptedString(totalText));
    else if (stored.value(QStringLiteral("TOTALQUOTASIZE")) == total)
        stored.remove(QStringLiteral("TOTALQUOTASIZE"));
    // A used amount that is missing, unreadable or negative is stored as 0.
    stored.insert(QStringLiteral("USEDQUOTASIZE"),
                  KVStringExtensions::encryptedString(quotaText(used > 0 ? used : 0)));
    writeMap(path, stored);
}

void KVMainController::quotaCalculationFailed(const QString &message)
{
    // Only the run started by quotaCall() checks a key. A failure of any other quota run must not
    // send a logged-in user back to the key form.
    if (!mKeyCheckPending)
        return;
    mKeyCheckPending = false;
    if (!mLoginViewController)
        return;
    QString reason;
    // The cause is recognised by a phrase in the message. Anything else gets the general text,
    // which does not blame the key.
    if (message.contains(QLatin1String("encryption verification failed")))
        reason = QStringLiteral("The private key is not the key of this account. Enter the key again.");
    else if (message.contains(QLatin1String("maintenance")))
        reason = QStringLiteral("The account is under maintenance. Try later.");
    else
        reason = QStringLiteral("The private key could not be checked. Try again.");
    mLoginViewController->setEncryptionAcceptanceView();
    mLoginViewController->setKeyvalidateError(reason);
}

double KVMainController::accountQuotaBytes() const
{
    return userDetails().value(QStringLiteral("KavrinQuota")).toDouble();
}

QVariantMap KVMainController::getQuotaDetails() const
{
    const QString path = fileFor(UserDetailsPath);
    QVariantMap stored;
    if (!path.isEmpty() && QFileInfo::exists(path))
        stored = KVPlist::read(path).toMap();
    // With no stored details at all both figures are 0. That differs from stored details without a
    // total, which get 5120 below.
    if (stored.isEmpty())
        return {{QStringLiteral("TOTALQUOTASIZE"), 0.0}, {QStringLiteral("USEDQUOTASIZE"), 0.0}};
    const QVariant total = stored.value(QStringLiteral("TOTALQUOTASIZE"));
    const QVariant used = stored.value(QStringLiteral("USEDQUOTASIZE"));
    const double usedNumber = used.isValid() ? quotaNumber(used) : 0;
    stored.insert(QStringLiteral("TOTALQUOTASIZE"), total.isValid() ? quotaNumber(total) : 5120.0);
    // Both figures are returned as plain numbers whatever form they had in the file, and the used
    // amount is never negative.
    stored.insert(QStringLiteral("USEDQUOTASIZE"), usedNumber > 0 ? usedNumber : 0.0);
    return stored;
}

// --- Files ---------------------------------------------------------------------

void KVMainController::setEncryptionDetails()
{
    const QVariantMap user = userDetails();
    if (!user.contains(QStringLiteral("pvtkey")))
        return;
    // The keyring keeps it; without one the user's key file and the map of
    // users' keys do, owner only.
    const QString keyPath = fileFor(EncKeyPath);
    const QString mapPath = fileFor(EncPrefKeyPath);
    makePrivateParent(keyPath);
    makePrivateParent(mapPath);
    const QString userName = user.value(QStringLiteral("KavrinUsername")).toString();
    // The key is handed over in the form the login details have it. setUserData() is the one that
    // decrypts this same entry for the User record.
    KVAccountKeys::store(userName, user.value(QStringLiteral("pvtkey")).toString(), keyPath, mapPath);
    // The uploader's copy an earlier build left in the user's folder moves
    // into the keyring too (read for that alone).
    if (KVSupportFileManager::isSinglePathComponent(userName))
        KVAccountKeys::uploaderKey(userName, fileFor(ApplicationRootFolderPath) + QLatin1Char('/') + userName +
                                                 QStringLiteral("/SVKey.txt"));
}

void KVMainController::writeOdxStatusToFile()
{
    const QString path = fileFor(OdxUserDetails);
    // The file is written once and then left alone; a later login does not change its content.
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    writeMap(path, {{QStringLiteral("isOdxUser"), QStringLiteral("1")}});
}

bool KVMainController::isMagicFileExists() const
{
    const QString path = SVLocalizedString(QStringLiteral("MagicFile"));
    return !path.isEmpty() && QFileInfo::exists(path);
}

void KVMainController::writeWebManagementState(bool state, const QString &user)
{
    if (user.isEmpty())
        return;
    changeSharedMap(SVLocalizedString(QStringLiteral("WebmanagementFilePath")), kWorldReadable,
                    [&](QVariantMap &states) {
                        // Being on is stored as "1", being off as the absence of an entry. The
                        // entries of other users in the file are kept.
                        if (state)
                            states.insert(user, QStringLiteral("1"));
                        else
                            states.remove(user);
                        return true;
                    });
}

void KVMainController::initialiseWebManagement()
{
    const QString user = KVSupportFileManager::kvFileManager()->loginDetailForKey(QStringLiteral("KavrinUsername"));
    if (user.isEmpty())
        return;
    bool waiting = false;
    // A user in state "2" is moved on to "3" in the same locked step that reads the state, so no
    // other program can change it in between. The lambda returns whether it changed anything, and
    // the file is left unwritten when it did not.
    changeSharedMap(SVLocalizedString(QStringLiteral("WebmanagementFilePath")), kWorldReadable,
                    [&](QVariantMap &states) {
                        waiting = states.value(user).toString() == QLatin1String("2");
                        if (waiting)
                            states.insert(user, QStringLiteral("3"));
                        return waiting;
                    });
    // For a user who was in state "2" the temporary file stays as it is. In every other state the
    // user's entry is taken out of it below.
    if (waiting)
        return;
    const QString tempPath = SVLocalizedString(QStringLiteral("WebmanagementFilePathTemp"));
    // remove() returns how many entries went, so the file is written again only when the user was
    // in it.
    if (QFileInfo::exists(tempPath))
        changeSharedMap(tempPath, kWorldReadable, [&](QVariantMap &temp) { return temp.remove(user) > 0; });
}

void KVMainController::writeUserHomePath(const QString &path)
{
    const QString root = fileFor(ApplicationRootFolderPath);
    if (!root.isEmpty())
        writeText(root + QStringLiteral("/userhomePath.txt"), path, kWorldReadable);
}

QString KVMainController::userHomeDirectory() const
{
    const QString root = fileFor(ApplicationRootFolderPath);
    return root.isEmpty() ? QString() : readText(root + QStringLiteral("/userhomePath.txt"));
}

// --- Monitor -------------------------------------------------------------------

void KVMainController::launchMonitor()
{
    const QString monitor = SVLocalizedString(QStringLiteral("MonitorExecPath"));
    // The user id limits the test to this user's processes; a monitor that runs for someone else
    // does not keep this one from starting.
    if (monitor.isEmpty() || KVProcesses::isRunning(monitor, getuid()))
        return;
    if (KVWorkspaceExtensions::launchApplication(monitor))
        return;
    // The path failed: the program of that name on the search path.
    const QString byName = QStandardPaths::findExecutable(QFileInfo(monitor).fileName());
    // The test for a running copy is repeated for the path found, since a monitor started from
    // there would not match the configured path.
    if (byName.isEmpty() || byName == monitor || KVProcesses::isRunning(byName, getuid()))
        return;
    KVWorkspaceExtensions::launchApplication(byName);
}

// --- Quota run and the quota alert ------------------------------------------

void KVMainController::quotaCall(const QVariantMap &user)
{
    // Set before the run so that a failure is taken as the answer to the key check.
    // updateQuotaDetails() or quotaCalculationFailed() clears it again.
    mKeyCheckPending = true;
    // The record is rebuilt from the details passed in, so that the run below uses the key just
    // entered and not the one of the record before.
    setUserData(user, accountDetails());
    calQuota(QStringLiteral("FromFile"));
}

void KVMainController::calQuota(const QString &commandType)
{
    // Replacing the field destroys the controller of an earlier run. The account, the command type
    // and the delegate are all set before the run starts.
    mQuotaController = std::make_unique<ODXQuotaController>();
    setUserAndProxyToObject(*mQuotaController);
    mQuotaController->setCommandType(commandType);
    mQuotaController->setDelegate(mQuotaDelegate);
    mQuotaController->runCalQuota();
}

void KVMainController::displayQuotaExceedMessage()
{
    // The alert is shown once per start of the application: awakeFromNib() sets the flag and the
    // last line here clears it. The second branding never shows it.
    if (!SVUtility::isKavrinApplication() || !shouldDisplayQuotaMessageOnce)
        return;
    const int choice = answer(SVLocalizedString(QStringLiteral("You have utilized the allocated storage space. For "
                                                               "further backups, upgrade your account.")),
                              SVLocalizedString(QStringLiteral("Quota Exceeded")),
                              SVLocalizedString(QStringLiteral("Upgrade")), SVLocalizedString(QStringLiteral("Continue")));
    // 1 is the default button, which is "Upgrade" in this alert.
    if (choice == 1)
        upgrade();
    shouldDisplayQuotaMessageOnce = false;
}

// --- Upgrade page ------------------------------------------------------------------

void KVMainController::upgrade()
{
    // The values go into a form body, where "&" and "=" separate the fields. A password such as
    // "a&b" has to be escaped, or the server would read it as two fields.
    const auto escaped = [](const QString &text) {
        return KVStringExtensions::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(text);
    };
    const QString body = QStringLiteral("uid=%1&pwd=%2&op_type=upgrade")
                             .arg(escaped(mUserObj->UserName()), escaped(mUserObj->Password()));
    const QString host = SVLocalizedString(QStringLiteral("AccountWebHost"));
    // This request only fetches a token; the page itself is opened when the reply arrives in
    // ConnectionDidReceivedData(). A request still under way is replaced.
    getAccessTokenConnection.reset(setupConnectionForURL(KVAccountWebPage::tokenRequestURL(host), body, QString()));
}

ScriptURLConnection *KVMainController::setupConnectionForURL(const QString &url, const QString &body,
                                                             const QString &outputFormat)
{
    return ScriptURLConnection::startFormPost(url, body, this, outputFormat);
}

void KVMainController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    // A reply from a connection that has since been replaced is ignored, so an old answer cannot
    // open a page.
    if (!connection || connection != getAccessTokenConnection.get())
        return;
    const QUrl page = KVAccountWebPage::signedInPage(data, SVLocalizedString(QStringLiteral("AccountWebHost")));
    if (!page.isEmpty())
        KVWorkspaceExtensions::openURL(page);
    // The connection is still running this callback, so it must not be deleted here. The field
    // lets go of it and the event loop deletes it later.
    getAccessTokenConnection.release()->deleteLater();
}

void KVMainController::connectionFailedWithError(const KVWebError &, ScriptURLConnection *connection)
{
    // The field is freed in the same delayed way as after a reply. The failure itself is not shown
    // to the user.
    if (connection && connection == getAccessTokenConnection.get())
        getAccessTokenConnection.release()->deleteLater();
}

// --- The tab views -------------------------------------------------------------
// One group of functions per tab: its create function, its hand-over and
// stop functions.

FileSystemController *KVMainController::fileSystemController() const
{
    return mFileSystemController.get();
}

void KVMainController::displayBackupView()
{
    if (mTabViewController)
        mTabViewController->displayBackupView();
}

void KVMainController::displayRemoteView()
{
    if (mTabViewController)
        mTabViewController->displayRemoteView();
}

bool KVMainController::isBackupRunning() const
{
    return mBackupViewController && mBackupViewController->isBackupRunning();
}

bool KVMainController::isRestoreRunning() const
{
    // A restore runs either on the restore tab's engine or on the engine kept here, which exists
    // only when there is no restore tab.
    return (mRemoteViewController && mRemoteViewController->isRestoreRunning())
           || (mRestoreEngine && mRestoreEngine->isRestoreRunning());
}

void KVMainController::reloadRemoteView()
{
    if (mRemoteViewController)
        mRemoteViewController->reloadData();
}

void KVMainController::stopOperationsForDisconnect()
{
    // The running work is told to stop before the catalogue manager is taken away at the end,
    // since the tabs can ask for that manager while they work.
    stopRestoreView();
    stopBackupView();
    if (mBackupViewController)
        mBackupViewController->stopThumbnails();
    stopSearchView();
    // The flag stays set until changeUserObject() clears it for the next account.
    if (FileSystemController *tree = fileSystemController())
        tree->setmCancelOperation(true);
    if (mTabViewController)
        mTabViewController->mSearchField->clear();
    // The catalogue manager of the account that goes ends with it.
    std::shared_ptr<KavrinDBManager> old;
    {
        std::lock_guard<std::mutex> lock(gDBManagerLock);
        old = std::move(mDBManager);
    }
    // No new manager is made here, so dbManager() returns null from now until the next login.
    if (old) {
        old->setDelegate(nullptr);
        old->setMainController(nullptr);
        old->stopDBOperation();
    }
}

void KVMainController::tellTabsDestinationChanged()
{
    // backup tab: backupInitialise; search tab: initializersAfterDisconnect;
    // restore tab: restoreInitialise and refresh.
    if (mBackupViewController)
        mBackupViewController->backupInitialise();
    // The restore tab is reset before it is refreshed, so the new listing does not start from the
    // state of the old drive.
    if (mRemoteViewController) {
        mRemoteViewController->restoreInitialise();
        mRemoteViewController->refresh();
    }
    if (mRestoreEngine)
        mRestoreEngine->restoreInitialise();
    if (mSearchViewController)
        mSearchViewController->initializersAfterDisconnect();
}

// Backup tab: the local tree with the destination pop-up, and the tab's
// progress panel.
QWidget *KVMainController::createBackupView()
{
    // The tree's controller is owned by this object, while the widgets made below are plain
    // pointers. It comes first because the pop-up, the tree view and the backup set view are all
    // built on it.
    mFileSystemController = std::make_unique<FileSystemController>();
    connect(mFileSystemController.get(), &FileSystemController::DestinationDriveSelected, this,
            [this](QComboBox *popUp) {
                if (!popUp)
                    return;
                // No drive change while a backup runs: its engine stays.
                if (isBackupRunning()) {
                    // The pop-up has already changed by the time this runs, so it is put back to
                    // the drive the backup is using.
                    selectDestinationInPopUp(mSelectedDrive);
                    return;
                }
                destinationDriveDidChange(popUp->currentText());
            });
    QComboBox *popUp = mFileSystemController->volumesPopUpButton();
    popUp->setObjectName(QStringLiteral("volumesPopUpButton"));
    popUp->setMinimumContentsLength(16);
    auto *tab = new BackupViewController;
    tab->setMainController(this);
    // The local tree with the pop-up above it.
    tab->setLocalTreeView(new FileSystemView(mFileSystemController.get()));
    tab->setFileSystemObject(mFileSystemController.get());
    tab->setProgressView(new ProgressViewController);
    auto *backupSet = new BackupsetViewController;
    backupSet->setFileSystemController(mFileSystemController.get());
    tab->setBackupsetView(backupSet);
    mBackupsetViewController = backupSet;
    mBackupViewController = tab;
    return tab;
}

void KVMainController::handAccountToBackupView(bool)
{
    // The argument is ignored: the tab sets itself up in the same way for a first account and for
    // one after a disconnect.
    if (mBackupViewController) {
        mBackupViewController->initializers();
        mBackupViewController->archiveCleanup()->loadPrefrences();
    }
    // The sets are read before the timer starts. stopBackupView() stops that timer, so every login
    // has to start it again here.
    if (mBackupsetViewController) {
        mBackupsetViewController->readBackupSetFromFile();
        mBackupsetViewController->startBackupSetTimer();
    }
}

void KVMainController::stopBackupView()
{
    if (mBackupViewController)
        mBackupViewController->stopProcess(nullptr);
    if (mBackupsetViewController)
        mBackupsetViewController->stopTimer();
}

// Restore tab.
QWidget *KVMainController::createRestoreView()
{
    auto *tab = new RemoteViewController;
    tab->setMainController(this);
    tab->setProgressViewController(new ProgressViewController);
    tab->setVersionViewController(new VersionViewController);
    if (mTabViewController) {
        // The tab is the context of both connections, so they end when the tab is destroyed and
        // the captured pointer is not used after that.
        connect(mTabViewController, &KVTabViewController::restoreGuideRequested, tab,
                [tab] { tab->displayGuide(true); });
        connect(mTabViewController, &KVTabViewController::restoreRefreshGuideRequested, tab,
                [tab] { tab->displayRefreshGuide(true); });
    }
    mRemoteViewController = tab;
    mRemoteItemOperations = new RemoteItemOperations(tab, this);
    return tab;
}

void KVMainController::handAccountToRestoreView(bool afterDisconnect)
{
    if (!mRemoteViewController)
        return;
    // The tab gets the account before any of the set-up below, which would otherwise work with the
    // previous user.
    mRemoteViewController->setUserInfo(*mUserObj);
    mRemoteViewController->setRestoreDestinationUI();
    // After a disconnect the tab is reset and lists again; for the first account since the start
    // it runs its full set-up.
    if (afterDisconnect) {
        mRemoteViewController->restoreInitialise();
        mRemoteViewController->refresh();
    } else {
        mRemoteViewController->initializers();
    }
    mRemoteViewController->setMenuForRemoteView();
}

void KVMainController::stopRestoreView()
{
    if (mRemoteViewController)
        mRemoteViewController->stopForDisconnect();
}

// Search tab: it restores on the restore tab's engine and destination (on
// an engine of its own kept here when there is no restore tab).
QWidget *KVMainController::createSearchView()
{
    auto *tab = new SearchViewController;
    tab->setMainController(this);
    if (mRemoteViewController) {
        tab->setRestoreEngineProvider(mRemoteViewController);
        // The window takes its pages down in their order, the restore page
        // before this one: from then on this page has no restore engine.
        connect(mRemoteViewController, &QObject::destroyed, tab, [tab] { tab->setRestoreEngineProvider(nullptr); });
    } else {
        mRestoreEngine = std::make_unique<KVRestoreEngine>(this);
        tab->setRestoreEngineProvider(mRestoreEngine.get());
    }
    mSearchViewController = tab;
    return tab;
}

void KVMainController::handAccountToSearchView(bool afterDisconnect)
{
    // The engine kept here is reset even when there is no search tab, so it carries nothing over
    // from the account before.
    if (mRestoreEngine)
        mRestoreEngine->restoreInitialise();
    if (!mSearchViewController)
        return;
    if (afterDisconnect)
        mSearchViewController->initializersAfterDisconnect();
    else
        mSearchViewController->initializers();
}

void KVMainController::stopSearchView()
{
    if (mSearchViewController) {
        // The search is cancelled before the restore that may have been started from its results
        // is stopped.
        mSearchViewController->cancelSearch();
        mSearchViewController->stopProcess(nullptr);
    }
}

void KVMainController::displaySearchView(const QString &key, const QString &root)
{
    // The page is brought to the front before the search starts, so its results appear in view.
    if (mTabViewController)
        mTabViewController->mTabView->setCurrentIndex(KVTabViewController::SearchPage);
    if (mSearchViewController)
        mSearchViewController->searchforPath(key, root);
}

LogViewController *KVMainController::logViewController() const
{
    return mLogViewController.data();
}

BackupsetViewController *KVMainController::backupsetViewController() const
{
    return mBackupsetViewController.data();
}

// Session-log tab.
QWidget *KVMainController::createLogView()
{
    mLogViewController = new LogViewController;
    mLogViewController->setObjectName(QStringLiteral("logPage"));
    return mLogViewController;
}

void KVMainController::handAccountToLogView(bool)
{
    if (!mLogViewController)
        return;
    // Old logs are moved before the page sets itself up, so that it starts with the log folder in
    // its new order.
    LogViewController::MoveOldLogsAtPath(mLogViewController->rootPath());
    mLogViewController->initializers();
}
