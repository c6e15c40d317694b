/*
 * Drives the tray monitor: it fills the menu, carries out menu choices and notifications, and
 * shows in the menu what the shared files say about login, schedules, pause and quota.
 * checkForTotalQuota is the central refresh, run by a timer, when the menu opens and after each
 * menu choice; it sets the running, paused and quota flags first and then has updateIcon and
 * updateStatusLines show them. awakeFromNib connects the notifications and starts the refresh
 * timer. setWindows should come before it, because a waiting launch command may already need the
 * window callbacks.
 */
#include "monitor/monitor/KavrinMonitorController.h"

#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "monitor/monitor/ArrowView.h"
#include "monitor/monitor/BorderlessWindow.h"
#include "monitor/monitor/KavrinMonitorLoginItem.h"
#include "monitor/monitor/KavrinMonitorMessageWindow.h"
#include "monitor/monitor/KavrinMonitorPauseFiles.h"
#include "monitor/monitor/MonitorUtility.h"
#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "monitor/scheduler/KavrinSchedulerController.h"
#include "monitor/scheduler/KavrinSchedulerDaemonFiles.h"
#include "platform/KVFileLock.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"
#include "platform/KVWholeFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

using Files = KavrinSchedulerDaemonFiles;

namespace {

const QString kDisableAll = QStringLiteral("Disable all scheduled jobs");
const QString kEnableAll = QStringLiteral("Enable all scheduled jobs");
const QString kPause = QStringLiteral("Pause the scheduled job");
const QString kResume = QStringLiteral("Resume the scheduled job");
const QString kUpgradeIcon = QStringLiteral("KavrinUpgradeMenuIcon");
const QString kPauseIcon = QStringLiteral("KavrinPauseMenuIcon");

QString text(const char *key)
{
    return SVLocalizedString(QString::fromUtf8(key));
}

// Lists the menu from top to bottom. The rest of the class finds an entry by its name, or by its
// tag in pauseResume, so entries can be moved without touching the handlers.
QList<KavrinMonitorMenuEntry> menuItems()
{
    using C = KavrinMonitorController;
    auto item = [](const char *name, const char *title, int tag = 0) {
        KavrinMonitorMenuEntry e;
        e.name = QString::fromLatin1(name);
        e.title = text(title);
        e.tag = tag;
        return e;
    };
    // Rows that only inform: they are disabled so that they cannot be chosen, and they begin
    // without a title until updateStatusLines writes one.
    auto info = [&](const char *name) {
        KavrinMonitorMenuEntry e = item(name, "");
        e.title.clear();
        e.enabled = false;
        return e;
    };
    auto separator = [] {
        KavrinMonitorMenuEntry e;
        e.separator = true;
        return e;
    };
    KavrinMonitorMenuEntry scheduler = item(C::SchedulerItem, "Scheduler", C::SchedulerMenuTag);
    scheduler.submenu = {
        item(C::ManageSchedulesItem, "Manage Schedules..."),
        item(C::RemoveAllSchedulesItem, "Disable all scheduled jobs", C::RemoveAllSchedulesTag),
        item(C::PauseResumeItem, "Pause the scheduled job", C::PauseResumeTag),
        item(C::CancelBackupItem, "Stop the scheduled job", C::CancelBackupTag),
        item(C::ShowProgressItem, "Show Progress"),
    };
    KavrinMonitorMenuEntry launch = item(C::LaunchApplicationItem, "");
    // The title is translated with its placeholder first and gets the application's name
    // afterwards, so a translation can put the name anywhere in the sentence. Help and quit are
    // built the same way.
    launch.title = text("Open %@").replace(QStringLiteral("%@"), KavrinMonitorController::applicationName());
    KavrinMonitorMenuEntry help = item(C::HelpItem, "");
    help.title = text("%@ Help").replace(QStringLiteral("%@"), KavrinMonitorController::applicationName());
    KavrinMonitorMenuEntry quit = item(C::QuitItem, "");
    quit.title = text("Quit %@ Monitor").replace(QStringLiteral("%@"), KavrinMonitorController::applicationName());
    auto toggle = [&](const char *name, const char *title, int tag) {
        KavrinMonitorMenuEntry e = item(name, title, tag);
        e.checkable = true;
        return e;
    };
    KavrinMonitorMenuEntry cdp = toggle(C::CDPItem, "Continuous Data Protection", C::CDPTag);
    cdp.visible = KavrinMonitorController::isKavrinApplication();
    KavrinMonitorMenuEntry webManagement = toggle(C::WebManagementItem, "Remote Manage", C::WebManagementTag);
    webManagement.enabled = false;
    return {info(C::StatusLineItem),
            info(C::QuotaItem),
            separator(),
            item(C::BackupNowItem, "Backup Now"),
            item(C::StatusWindowItem, "Status..."),
            item(C::ViewLogsItem, "View Logs..."),
            scheduler,
            cdp,
            webManagement,
            item(C::PreferencesItem, "Preferences..."),
            separator(),
            item(C::LaunchWebItem, "My Account"),
            item(C::UpgradeItem, "Upgrade Storage"),
            item(C::ReferItem, "Refer a Friend"),
            separator(),
            launch,
            item(C::OnlineHelpItem, "Online Help"),
            help,
            item(C::UpdateSoftwareItem, "Check for Updates..."),
            item(C::SendFeedbackItem, "Send Feedback..."),
            separator(),
            quit};
}

// A quota figure in MB: a number, or a scrambled decimal text; 0 when it
// cannot be read.
double quotaFigure(const QVariant &value)
{
    // Zero stands for an unknown figure. The callers test the total for being above 0 before they
    // divide by it or compare with it.
    if (!value.isValid())
        return 0.0;
    const int type = value.typeId();
    // Text and bytes are taken to be scrambled and go through decryptedString before parsing; any
    // other type is converted directly.
    if (type == QMetaType::QString || type == QMetaType::QByteArray) {
        bool ok = false;
        const double d = KVStringExtensions::decryptedString(value.toString()).trimmed().toDouble(&ok);
        // Parsing alone is not enough, because Qt also accepts words such as "inf" and "nan" as
        // numbers, and those would spoil the later arithmetic.
        return ok && std::isfinite(d) ? d : 0.0;
    }
    bool ok = false;
    const double d = value.toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0.0;
}

// The lock object lives until the function returns, so it is held for the whole write.
bool writeWordTo(const QString &path, const QString &word)
{
    KVFileLock lock(path);
    return Files::writeWord(path, word);
}

} // namespace

KavrinMonitorController::KavrinMonitorController(QObject *parent)
    : QObject(parent), mMenu(new KavrinMonitorMenuModel(menuItems(), this)),
      mSchedulerController(std::make_unique<KavrinSchedulerController>())
{
    // Both timers are only set up here. Blinking starts when the quota is found to be used up, and
    // refreshing starts in awakeFromNib.
    mBlinkingTimer.setInterval(KVTiming::milliseconds("MonitorQuotaBlink", 0.5));
    connect(&mBlinkingTimer, &QTimer::timeout, this, &KavrinMonitorController::blinkStatusImageOnQuotaExceed);
    mRefreshTimer.setInterval(KVTiming::milliseconds("MonitorStatusRefresh", 5.0));
    connect(&mRefreshTimer, &QTimer::timeout, this, &KavrinMonitorController::checkForTotalQuota);
    // Has to precede updateStatusLines, which copies the tool tip into the status row; before the
    // first refresh that row therefore shows the application's name.
    mMenu->setToolTip(applicationName());
    mMenu->setIconName(SVLocalizedString(QStringLiteral("ApplicationIcon")));
    updateWindowItems();
    updateStatusLines();
}

// The message window and the arrow window are created without a parent, so Qt's parent ownership
// would not free them together with the controller.
KavrinMonitorController::~KavrinMonitorController()
{
    delete mMessageWindow;
    delete animationArrowWindow;
    delete mSessionLogListWindow;
    delete mSessionLogWindow;
    delete mSUAlertMessageWindow;
    delete cdpAlertMsgWindow;
    delete cdpAlertMsgWindow1;
}

void KavrinMonitorController::setWindows(KavrinMonitorWindows windows)
{
    mWindows = std::move(windows);
    updateWindowItems();
}

// An entry whose window cannot be opened is hidden. The status entry has two possible sources, the
// display controller or the callback, and one of them is enough.
void KavrinMonitorController::updateWindowItems()
{
    mMenu->setVisible(StatusWindowItem, notificationDisplayController || bool(mWindows.showStatusWindow));
    mMenu->setVisible(PreferencesItem, bool(mWindows.openPreferences));
}

// --- Registry and account facts ----------------------------------------------

QString KavrinMonitorController::pathForApplicationFile(int index)
{
    // Callers pass fixed numbers, so an entry must keep its index; an index without an entry gives
    // an empty string. Only number 2 is standardized here. Others are returned as configured,
    // because some, such as 0 and 31, hold a placeholder that the caller replaces with the user
    // name before standardizing the path.
    const char *key = nullptr;
    bool standardize = false;
    switch (index) {
    case 0: key = "UserDetailsPath"; break;
    case 2: key = "LastUserLoginDetailsFilePath"; standardize = true; break;
    case 3: key = "SessionLogsFolderPath"; break;
    case 4: key = "SchedulerState"; break;
    case 5: key = "ApplicationStatusPath"; break;
    case 6: key = "ApplicationExecName"; break;
    case 7: key = "ApplicationExecPath"; break;
    case 29: key = "SchedulerSettingsFile"; break;
    case 30: key = "SchedulerProgress"; break;
    case 31: key = "BackupFailCountFilePath"; break;
    case 32: key = "ApplicationPreferenceFile"; break;
    case 35: key = "CDPFilePath"; break;
    default: return QString();
    }
    const QString value = SVLocalizedString(QString::fromLatin1(key));
    return standardize ? KVSupportFileManager::standardizedPath(value) : value;
}

bool KavrinMonitorController::isKavrinApplication()
{
    // The configured name is what tells the two products apart. It decides the key of the user
    // name, the quota handling, the login item's name and the icons.
    return applicationName() == QLatin1String("Kavrin Wanderly");
}

QString KavrinMonitorController::applicationName()
{
    return SVLocalizedString(QStringLiteral("ApplicationName"));
}

QString KavrinMonitorController::launchCommandFilePath()
{
    return KVSupportFileManager::standardizedPath(SVLocalizedString(QStringLiteral("MonitorLaunchFilePath")));
}

// Reads the file anew on each call, so a login or logout by another process is noticed at the next
// refresh. No value means that the file is missing or does not hold a dictionary, which the
// callers treat as nobody being logged in.
std::optional<QVariantMap> KavrinMonitorController::getActiveUserDetails() const
{
    const QString path = pathForApplicationFile(2);
    if (!QFileInfo::exists(path))
        return std::nullopt;
    const QVariant details = KVPlist::read(path);
    if (details.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return details.toMap();
}

QString KavrinMonitorController::loggedInUserName() const
{
    const auto details = getActiveUserDetails();
    if (!details)
        return QString();
    const QString user =
        details->value(isKavrinApplication() ? QStringLiteral("KavrinUsername") : QStringLiteral("Username")).toString();
    // The name is put into file paths, so it has to be a single path component. Something like
    // "a/b" would lead into another folder and is treated as no login at all.
    return KVSupportFileManager::isSinglePathComponent(user) ? user : QString();
}

// Only the existence of the user's file counts; its contents are not read. A name that is empty or
// not a single path component is never looked up.
bool KavrinMonitorController::isODXUser(const QString &user) const
{
    if (!KVSupportFileManager::isSinglePathComponent(user))
        return false;
    return QFileInfo::exists(KVSupportFileManager::standardizedPath(
        SVLocalizedString(QStringLiteral("OdxUserDetails")).replace(QStringLiteral("%@"), user)));
}

void KavrinMonitorController::getPlanForUser(const QString &user)
{
    // Both flags are cleared before anything can fail, so a user without a readable plan file does
    // not inherit the plan of the user asked about before.
    mIsPersonalUser = mIsBusinessUser = false;
    if (!KVSupportFileManager::isSinglePathComponent(user))
        return;
    const QString path = KVSupportFileManager::standardizedPath(
        SVLocalizedString(QStringLiteral("RootUserFolder")).replace(QStringLiteral("%@"), user) + QStringLiteral("/.plan.txt"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString plan = QString::fromUtf8(file.readAll());
    // The file has to hold exactly the word: with a line break after it neither flag is set, and
    // the account type stays unknown.
    mIsBusinessUser = plan == QLatin1String("Business");
    mIsPersonalUser = plan == QLatin1String("Personal");
}

QString KavrinMonitorController::portParam() const
{
    const auto port = Files::readWord(KVSupportFileManager::standardizedPath(SVLocalizedString(QStringLiteral("PortFilePath"))));
    bool numeric = false;
    const int value = port ? port->toInt(&numeric) : 0;
    // Falls back to 443 unless the word is a number from 1 to 65535: "8443" gives --port=8443,
    // while "70000", "abc" or a missing file gives --port=443.
    return QStringLiteral("--port=%1").arg(numeric && value > 0 && value < 65536 ? QString::number(value) : QStringLiteral("443"));
}

// --- Start-up ------------------------------------------------------------------

void KavrinMonitorController::awakeFromNib()
{
    // Read before anything else, as the rest of the start-up decides by it whether preferences are
    // enabled.
    mUserDetails = getActiveUserDetails();
    SVLogger::logMonitorTrace(QStringLiteral("Start of awakeFromNib"));
    mPreviouslyLoggedInUser = setWebManagementState();
    mSchedulerController->kavrinInitializeSchedulerSettings();
    addLoginItem();
    SVLogger::logMonitorTrace(QStringLiteral("Exit of awakeFromNib"));

    KVDistributedNotificationCenter *center = KVDistributedNotificationCenter::defaultCenter();
    // The unique connection keeps a second call from delivering each notification twice.
    connect(center, &KVDistributedNotificationCenter::notificationReceived, this, &KavrinMonitorController::onNotification,
            Qt::UniqueConnection);

    if (mUserDetails)
        enablePreferences();
    executeLaunchCommand();
    // Tested again and not joined to the test above: enablePreferences has read the details afresh
    // and may have found them gone. It also follows the launch command, so preferences opened by
    // that command without a login end up disabled.
    if (!mUserDetails)
        disablePreferences();
    // The menu is built with the title for disabling, so only the opposite case needs a change at
    // start-up.
    if (!Files::schedulesEnabled())
        mMenu->setTitle(RemoveAllSchedulesItem, text("Enable all scheduled jobs"));

    // Fills the menu at once; the timer alone would leave it without current values until its
    // first interval has passed.
    checkForTotalQuota();
    mRefreshTimer.start();
}

void KavrinMonitorController::addLoginItem()
{
    const QString name = (isKavrinApplication() ? QStringLiteral("kavrin-wanderly-monitor")
                                                : QStringLiteral("solvane-wanderly-monitor"));
    // A failure is only written to the trace. The monitor goes on working for this session without
    // the login item.
    QString why;
    if (!KavrinMonitorLoginItem::addLoginItem(QCoreApplication::applicationFilePath(), name,
                                              applicationName() + QStringLiteral(" Monitor"), &why))
        SVLogger::logMonitorTrace(QStringLiteral("The login item could not be added: ") + why);
}

// Lets another process say what the monitor should open when it starts, by leaving one word in a
// file. No file means no command. A word that is not listed, or an empty file, simply opens the
// preferences.
void KavrinMonitorController::executeLaunchCommand()
{
    const QString path = launchCommandFilePath();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    const QString word = QString::fromUtf8(file.readAll());
    file.close();
    // Removed before the command is carried out, so the same command is not repeated at the next
    // start even if carrying it out goes wrong.
    QFile::remove(path);
    SVLogger::logMonitorTrace(QStringLiteral("Launch command: ") + word);
    if (word == QLatin1String("DisablePreferencesNotification")) {
        disablePreferences();
        OpenPreferences();
    } else if (word == QLatin1String("ViewExclude")) {
        if (mWindows.selectExclusions)
            mWindows.selectExclusions();
        OpenPreferences();
    } else if (word == QLatin1String("sendErrorReport")) {
        showErrorReport();
    } else {
        OpenPreferences();
    }
}

// Translates names into calls; unknown names are ignored, and so is the map that comes with them.
// The object matters only when preferences are opened, where it chooses the section or the error
// report. The two restore names merely keep a flag, which lets showProgress go ahead during a
// restore.
void KavrinMonitorController::onNotification(const QString &name, const QString &object, const QVariantMap &)
{
    if (name == QLatin1String("SolvaneWanderlyOpenPreferencesNotification"))
        OpenPreferences(object);
    else if (name == QLatin1String("SolvaneWanderlyDisablePreferencesNotification"))
        disablePreferences();
    else if (name == QLatin1String("SolvaneWanderlyEnablePreferencesNotification"))
        enablePreferences();
    else if (name == QLatin1String("ShowRestoreProgress"))
        isRestoreInProgress = true;
    else if (name == QLatin1String("HideRestoreProgress"))
        isRestoreInProgress = false;
    else if (name == QLatin1String("AddCDPItem"))
        addCdpItem();
    else if (name == QLatin1String("RemoveCDPItem"))
        removeCdpItem();
}

void KavrinMonitorController::reportNoStatusArea()
{
    SVLogger::logMonitorTrace(QStringLiteral("No tray is available for the status item"));
    const QString root = KVSupportFileManager::standardizedPath(SVLocalizedString(QStringLiteral("ApplicationRootFolderPath")));
    // The marker limits the message to one time, while the trace line above is written on each
    // call. An empty root has to be refused as well, since the marker's path would then lie
    // directly in the root of the file system.
    const QString marker = root + QStringLiteral("/.noTrayReported");
    if (root.isEmpty() || QFileInfo::exists(marker))
        return;
    Files::writeWord(marker, QStringLiteral("1"));
    displayWindowWithAlertMsg(
        text("This desktop has no tray, so %@ Monitor cannot show its icon. The scheduled backups still run; open the "
             "schedules and preferences from %@.")
            .replace(QStringLiteral("%@"), applicationName()));
}

void KavrinMonitorController::showTrayHelp(const QRect &itemRect)
{
    // This marker works the other way round from the one in reportNoStatusArea: its presence asks
    // for the help, and removing it at the end keeps the help from appearing again.
    const QString marker = KVSupportFileManager::standardizedPath(SVLocalizedString(QStringLiteral("TrayHelpMarkerPath")));
    if (marker.isEmpty() || !QFileInfo::exists(marker))
        return;
    auto *window = new BorderlessWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(307, 99);
    auto *arrow = new ArrowView(window);
    arrow->setGeometry(window->rect());
    window->placeNear(itemRect);
    window->show();
    animationArrowWindow = window;
    // The window is the timer's context object, so if the user closes it earlier and it is
    // deleted, the pending close is dropped with it.
    QTimer::singleShot(KVTiming::milliseconds("TrayHelpClose", 20.0), window, &QWidget::close);
    QFile::remove(marker);
}

// --- Preferences and windows ------------------------------------------------

void KavrinMonitorController::OpenPreferences(const QString &object)
{
    // The error report takes the place of the preferences, so nothing else is opened for it.
    if (object == QLatin1String("sendErrorReport")) {
        showErrorReport();
        return;
    }
    // The section is chosen before the window opens, so that it appears with the exclusions
    // already in front.
    if (object == QLatin1String("ViewExclude") && mWindows.selectExclusions)
        mWindows.selectExclusions();
    if (mWindows.openPreferences)
        mWindows.openPreferences();
}

// Takes over a changed login. The old user's quota display is cleared first, then the details and
// the plan are read again, and the final refresh brings back a quota warning if the new user needs
// one. Without login details the preferences end up disabled despite the name.
void KavrinMonitorController::enablePreferences()
{
    resetMonitorUI();
    mUserDetails = getActiveUserDetails();
    getPlanForUser(loggedInUserName());
    mPreferencesEnabled = mUserDetails.has_value();
    if (mWindows.setPreferencesEnabled)
        mWindows.setPreferencesEnabled(mPreferencesEnabled);
    checkForTotalQuota();
}

// Changes only the preferences: the stored user details, the menu and the refresh timer are left
// alone.
void KavrinMonitorController::disablePreferences()
{
    mPreferencesEnabled = false;
    if (mWindows.setPreferencesEnabled)
        mWindows.setPreferencesEnabled(false);
}

void KavrinMonitorController::resetMonitorUI()
{
    mMenu->setToolTip(applicationName());
    mBlinkingTimer.stop();
    // Must be cleared before updateIcon, which would otherwise return early and leave the upgrade
    // picture in place.
    mQuotaExceeded = false;
    updateIcon();
}



void KavrinMonitorController::showErrorReport()
{
    SVLogger::logMonitorTrace(QStringLiteral("Start of showErrorReport: In MonitorController"));
    // The window callback is preferred. Without one the scheduler controller shows its own report,
    // and loadNib is called first in that case.
    if (mWindows.showErrorReport) {
        mWindows.showErrorReport();
    } else {
        mSchedulerController->loadNib();
        mSchedulerController->showErrorReport();
    }
    SVLogger::logMonitorTrace(QStringLiteral("Exit of showErrorReport: In MonitorController"));
}

void KavrinMonitorController::manageSchedules()
{
    SVLogger::logMonitorTrace(QStringLiteral("Start of manageSchedules: In MonitorController"));
    mSchedulerController->loadNib();
    mSchedulerController->showSchedulerMainWindow();
    mSchedulerController->kavrinInitializeSchedulerSettings();
    SVLogger::logMonitorTrace(QStringLiteral("Exit of manageSchedules: In MonitorController"));
}

void KavrinMonitorController::launchApplication()
{
    // The configured path is tried first, then the program's name is looked up in the executable
    // search path. The message appears only when both ways have failed.
    if (KVWorkspaceExtensions::launchApplication(pathForApplicationFile(7)))
        return;
    const QString byName = QStandardPaths::findExecutable(pathForApplicationFile(6));
    if (byName.isEmpty() || !KVWorkspaceExtensions::launchApplication(byName))
        displayWindowWithAlertMsg(text("%@ could not be started.").replace(QStringLiteral("%@"), applicationName()));
}

void KavrinMonitorController::displayWindowWithAlertMsg(const QString &message)
{
    // Created at the first message and used again for later ones, so repeated alerts do not pile
    // up windows.
    if (!mMessageWindow)
        mMessageWindow = new KavrinMonitorMessageWindow;
    mMessageWindow->displayMessage(applicationName(),
                                   isKavrinApplication() ? QStringLiteral("Kavrin_Wanderly") : QStringLiteral("Solvane_Wanderly"),
                                   message);
}

// Handles the entries by name; a name that is not listed does nothing beyond the refresh.
void KavrinMonitorController::menuItemSelected(const QString &name)
{
    if (name == QLatin1String(BackupNowItem))
        backupNow();
    else if (name == QLatin1String(StatusWindowItem))
        showStatusWindow();
    else if (name == QLatin1String(ManageSchedulesItem))
        manageSchedules();
    else if (name == QLatin1String(RemoveAllSchedulesItem))
        removeAllSchedules();
    else if (name == QLatin1String(PauseResumeItem))
        pauseResume(PauseResumeTag);
    else if (name == QLatin1String(CancelBackupItem))
        cancelBackupFromSubmenu();
    else if (name == QLatin1String(ShowProgressItem))
        showProgress();
    else if (name == QLatin1String(PreferencesItem))
        OpenPreferences();
    else if (name == QLatin1String(LaunchApplicationItem))
        launchApplication();
    else if (name == QLatin1String(SendFeedbackItem))
        showErrorReport();
    else if (name == QLatin1String(ViewLogsItem))
        viewSessionLog();
    else if (name == QLatin1String(CDPItem))
        ContinuousDataProtectionSelected();
    else if (name == QLatin1String(WebManagementItem))
        webManagement();
    else if (name == QLatin1String(LaunchWebItem))
        launchWeb();
    else if (name == QLatin1String(UpgradeItem))
        upgradeAccount();
    else if (name == QLatin1String(ReferItem))
        referKavrinCall();
    else if (name == QLatin1String(OnlineHelpItem))
        onlineHelp();
    else if (name == QLatin1String(HelpItem))
        launchHelpForApp();
    else if (name == QLatin1String(UpdateSoftwareItem))
        updateSoftware();
    else if (name == QLatin1String(QuitItem))
        emit quitRequested();
    // Every choice ends with a refresh, so that titles, icon and enabled entries show the effect
    // of the command without waiting for the timer.
    checkForTotalQuota();
}

void KavrinMonitorController::menuWillOpen()
{
    checkForTotalQuota();
}

// --- Scheduled-job commands ---------------------------------------------------

bool KavrinMonitorController::shouldExecuteBackup()
{
    // Only an interactive backup of the logged-in user stands in the way. With "anna" logged in, a
    // run by "anna" refuses the new backup, while one by "ben" does not.
    const QString interactive = Files::runningUser(QStringLiteral("Interactive"));
    if (interactive.isEmpty() || interactive != loggedInUserName())
        return true;
    AlertPaneWindowController pane(text("OK"), QString(), QString(), nullptr);
    pane.displayMessage(text("Backup is in progress. Wait till it is complete to begin the backup on this machine."),
                        applicationName(), true);
    return false;
}

void KavrinMonitorController::backupNow()
{
    if (!shouldExecuteBackup())
        return;
    // When there are no scheduler details for any user, a state left in the file belongs to no
    // job. It is removed, so that the next line falls back to idle and the request is not refused
    // because of it.
    if (!mSchedulerController->kavrinSchedulerDetailsForAllUsers())
        Files::removeSchedulerState();
    mSchedulerStateStr = Files::readSchedulerState().value_or(Files::idle());
    // An idle state means that the immediate job from the last call is over, so its schedule is
    // let go before a new one is made.
    if (newSchedule && mSchedulerStateStr == Files::idle()) {
        isCondifugeredBackupNowItem = false;
        newSchedule.reset();
    }
    // Any state except idle refuses the request, not only an immediate job that is still waiting.
    if (mSchedulerStateStr != Files::idle()) {
        displayWindowWithAlertMsg(text("Immediate schedule has already been scheduled. Please try after it completes."));
        return;
    }
    mSchedulerController->loadNib();
    newSchedule = mSchedulerController->backupNow();
    // No schedule comes back when there is nothing to back up for a user; nothing is queued then,
    // and the state stays idle.
    if (!newSchedule) {
        displayWindowWithAlertMsg(text("Please login to the Kavrin and configure a backup set"));
        return;
    }
    isCondifugeredBackupNowItem = true;
    mSchedulerStateStr = Files::immediateJobAdded();
    Files::queueImmediateJob();
}

// Switches the schedules off or on again, depending on how they stand; despite the name it deletes
// none of them.
void KavrinMonitorController::removeAllSchedules()
{
    // The switch's state is the file's, whatever the item's title says.
    const bool enable = !Files::schedulesEnabled();
    Files::setSchedulesEnabled(enable);
    // The title names the next action, not the present state: after enabling it offers to disable,
    // and the other way round.
    mMenu->setTitle(RemoveAllSchedulesItem, enable ? text("Disable all scheduled jobs") : text("Enable all scheduled jobs"));
}

void KavrinMonitorController::cancelBackupFromSubmenu()
{
    mSchedulerController->stopSchedulerSubmenu();
}

void KavrinMonitorController::pauseResume(int tag)
{
    if (tag != PauseResumeTag)
        return;
    const KavrinMonitorMenuEntry *item = mMenu->entryWithTag(PauseResumeTag);
    const QString user = loggedInUserName();
    const bool odx = isODXUser(user);
    // The title the user has just clicked decides the direction: if it contains "pause" the job is
    // paused, otherwise it is resumed. The pausing title therefore has to keep that word, and
    // updatePauseStatus keeps the title in step with the files.
    if (item && item->title.toLower().contains(QLatin1String("pause"))) {
        KavrinMonitorPauseFiles::pause(user, odx, usernameOfJobInProgress());
        mPaused = true;
        mMenu->setTitle(PauseResumeItem, text("Resume the scheduled job"));
    } else {
        KavrinMonitorPauseFiles::resume(user, odx, usernameOfJobInProgress());
        mPaused = false;
        mMenu->setTitle(PauseResumeItem, text("Pause the scheduled job"));
    }
    updateIcon();
    updateStatusLines();
}

void KavrinMonitorController::setPauseState(bool paused)
{
    // Without a logged-in user the path may be empty, and then nothing is written.
    const QString path = KavrinMonitorPauseFiles::pauseFilePath(loggedInUserName(), isODXUser(loggedInUserName()));
    if (!path.isEmpty())
        writeWordTo(path, paused ? QStringLiteral("1") : QStringLiteral("0"));
}

void KavrinMonitorController::showProgress()
{
    if (!isBackupInProgress() && !isRestoreInProgress) {
        displayWindowWithAlertMsg(QStringLiteral("No backup operation is in progress"));
        return;
    }
    SVLogger::logMonitorTrace(QStringLiteral("Start of showProgress: In MonitorController"));
    // The notification and the request through Files are both sent, without finding out which kind
    // of run is active.
    KVDistributedNotificationCenter::defaultCenter()->postNotificationName(QStringLiteral("ShowInteractiveBackupProgress"));
    Files::requestProgress();
    SVLogger::logMonitorTrace(QStringLiteral("Exit of showProgress: In MonitorController"));
}

// The two kinds of run are judged differently. An interactive run counts only if it belongs to the
// logged-in user, whereas a scheduled run counts for any user who has an item in the schedule
// archive. A scheduled run by "ben" is thus reported while "anna" is logged in, as long as the
// archive has an item for "ben".
bool KavrinMonitorController::isBackupInProgress() const
{
    const QString user = loggedInUserName();
    if (!user.isEmpty() && Files::runningUser(QStringLiteral("Interactive")) == user)
        return true;
    const QString scheduled = Files::runningUser(QStringLiteral("Schedule"));
    if (scheduled.isEmpty())
        return false;
    QList<KavrinScheduleItem> items;
    KavrinScheduleArchive::read(KavrinScheduleArchive::path(), &items);
    return std::any_of(items.cbegin(), items.cend(), [&](const KavrinScheduleItem &i) { return i.kavrinUserName == scheduled; });
}

// Takes the first archived item marked as in progress and gives an empty name if there is none.
// This may be someone other than the logged-in user, which is why pausing passes both names on.
QString KavrinMonitorController::usernameOfJobInProgress() const
{
    QList<KavrinScheduleItem> items;
    KavrinScheduleArchive::read(KavrinScheduleArchive::path(), &items);
    for (const KavrinScheduleItem &i : items)
        if (i.status == KavrinScheduleItem::InProgress)
            return i.kavrinUserName;
    return QString();
}

// --- Status refresh ---------------------------------------------------------

void KavrinMonitorController::enableDisableManageSubMenus()
{
    // The answer is kept for the rest of the refresh: the tool tip, the pause handling and the
    // status row all use it. This method therefore has to run before them.
    mRunning = mSchedulerController->isScheduleBackupInProgress();
    mMenu->setEnabled(PauseResumeItem, mRunning);
    mMenu->setEnabled(CancelBackupItem, mRunning);
}

// The first reason that applies is shown: an archive problem hides everything else, and disabled
// schedules hide the next start time, which would not be kept.
QString KavrinMonitorController::scheduleToolTip()
{
    if (const QString problem = KavrinSchedulerController::archiveProblemText(); !problem.isEmpty())
        return problem;
    if (!Files::schedulesEnabled())
        return text("You have disabled all your scheduled job(s)");
    if (const auto next = mSchedulerController->nextScheduledItem(clock()))
        return text("Your next scheduled backup will start on %@").replace(QStringLiteral("%@"), next->scheduleTimeString());
    return text("You have no scheduled jobs");
}

void KavrinMonitorController::checkForTotalQuota()
{
    // First, because the steps below depend on the running flag it sets.
    enableDisableManageSubMenus();
    const QString user = loggedInUserName();
    const QString detailsPath = user.isEmpty() ? QString() : KVSupportFileManager::standardizedPath(
                                                                 pathForApplicationFile(0).replace(QStringLiteral("%@"), user));
    if (isKavrinApplication() && !detailsPath.isEmpty() && QFileInfo::exists(detailsPath)) {
        const QVariantMap quota = getQuotaDetailsForUser(user);
        // The figures are in MB, and the difference is rounded before the comparison. With a total
        // of 5000, 4990 used leaves 10 and counts as exceeded, while 4989 leaves 11 and does not.
        const double total = quota.value(QStringLiteral("TOTALQUOTASIZE")).toDouble();
        const double used = quota.value(QStringLiteral("USEDQUOTASIZE")).toDouble();
        // A total that is not known (missing, unreadable, zero) says nothing
        // about the space left.
        mQuotaExceeded = total > 0 && std::lround(total - used) <= 10;
        if (mQuotaExceeded) {
            // Blinking is not started again while it is active, as each refresh would restart its
            // interval and reset the picture. Once the flag for a click is set, the icon no longer
            // blinks and updateIcon shows the upgrade picture steadily.
            if (!isMonitorClickedAfterQuotaExceed && !mBlinkingTimer.isActive()) {
                mMenu->setIconName(kUpgradeIcon);
                mBlinkingTimer.start();
            }
            mMenu->setToolTip(text("You have exceeded the allocated quota limit. For further backups you have to upgrade "
                                   "your account. Click the 'Upgrade Storage' menu item to upgrade your Kavrin account"));
        } else {
            mBlinkingTimer.stop();
            // During a run the tool tip is left as it was; the status row shows the state of the
            // run in its place.
            if (!mRunning)
                mMenu->setToolTip(scheduleToolTip());
        }
    } else {
        // Without a user, or without the user's details file, no earlier quota warning may remain.
        mQuotaExceeded = false;
        mBlinkingTimer.stop();
    }
    refreshWebManagementOwner();
    checkWebmanagementState();
    displayScheduleDetails();
    triggerCutOffBackup();
    // Has to precede the last two calls, since icon and status row both show the paused flag that
    // it settles.
    updatePauseStatus();
    updateIcon();
    updateStatusLines();
}

void KavrinMonitorController::updateStatusLines()
{
    // The tool tip is the normal status text, so it must be up to date before this call. A run in
    // progress replaces it in the row but not in the tool tip itself.
    QString status = mMenu->toolTip();
    if (mRunning)
        status = mPaused ? text("The scheduled backup is paused") : text("A scheduled backup is in progress");
    mMenu->setTitle(StatusLineItem, status);

    const QString user = loggedInUserName();
    // The quota row makes sense only for a known user and is hidden otherwise; its old title may
    // stay, as nobody sees it.
    mMenu->setVisible(QuotaItem, !user.isEmpty());
    if (user.isEmpty())
        return;
    const QVariantMap d = constructDetailsforDesktopNotificationWindowForUser(user);
    const QString percent = d.value(QStringLiteral("PercentageQuota")).toString();
    // The total decides whether figures can be shown at all. With 5120 MB in total and 2560 used
    // the line ends in 50%; with an unknown total it says unknown, even if the used amount could
    // be read.
    const double total = getQuotaDetailsForUser(user).value(QStringLiteral("TOTALQUOTASIZE")).toDouble();
    QString line;
    if (total > 0)
        line = text("Storage used: %1 of %2 (%3%)")
                   .arg(d.value(QStringLiteral("UsedQuota")).toString(), d.value(QStringLiteral("TotalQuota")).toString(), percent);
    else
        line = text("Storage used: %1").arg(text("Unknown"));
    mMenu->setTitle(QuotaItem, line);
}

// A used-up quota comes before a pause, and a pause before the application's own icon.
void KavrinMonitorController::updateIcon()
{
    if (mQuotaExceeded) {
        // While the icon is blinking it is left to the timer; setting it here would disturb the
        // rhythm at each refresh.
        if (isMonitorClickedAfterQuotaExceed || !mBlinkingTimer.isActive())
            mMenu->setIconName(kUpgradeIcon);
        return; // the blink timer alternates the images
    }
    mMenu->setIconName(mPaused ? kPauseIcon : SVLocalizedString(QStringLiteral("ApplicationIcon")));
}

void KavrinMonitorController::blinkStatusImageOnQuotaExceed()
{
    // The present icon serves as the memory of the blink, so no extra flag is needed: any picture
    // other than the upgrade one is followed by the upgrade one.
    mMenu->setIconName(mMenu->iconName() != kUpgradeIcon ? kUpgradeIcon : QStringLiteral("Wanderly_tray1"));
}

void KavrinMonitorController::displayScheduleDetails()
{
    const auto details = getActiveUserDetails();
    if (!details)
        return;
    const QString user =
        details->value(isKavrinApplication() ? QStringLiteral("KavrinUsername") : QStringLiteral("SolvaneUserName")).toString();
    if (!KVSupportFileManager::isSinglePathComponent(user))
        return;
    const QString path = KVSupportFileManager::standardizedPath(pathForApplicationFile(31).replace(QStringLiteral("%@"), user));
    if (!QFileInfo::exists(path))
        return;
    // Taken before reading and still held at the write, so that a change by another process using
    // the same lock cannot fall between the two and be lost.
    KVFileLock lock(path);
    QVariantMap request = KVPlist::read(path).toMap();
    if (!request.value(QStringLiteral("ViewScheduleDetails")).toBool())
        return;
    // The request is good for one time. It is reset on disk before the window opens; otherwise
    // every refresh would bring the schedules to the front again.
    request.insert(QStringLiteral("ViewScheduleDetails"), false);
    KVPlist::write(path, request);
    manageSchedules();
}

void KavrinMonitorController::triggerCutOffBackup()
{
    // The cut-off belongs to the owner of the running job, who need not be the logged-in user.
    // With no job running there is nothing to cut off.
    const QString user = usernameOfJobInProgress();
    if (user.isEmpty())
        return;
    // A missing file, user or entry turns into an empty map at each step, so the switch tested
    // below is then simply off.
    const QVariantMap entry = KVPlist::read(KVSupportFileManager::standardizedPath(pathForApplicationFile(32)))
                                  .toMap()
                                  .value(user)
                                  .toMap();
    if (!entry.value(QStringLiteral("EnableCutoffTimeKey")).toBool())
        return;
    // Only hour and minute are compared, in local time, and the stored date is ignored. A cut-off
    // stored as 22:30 therefore applies each day, from 22:30:00 to 22:30:59, and a refresh has to
    // fall within that minute to act on it.
    const QDateTime cutOff = entry.value(QStringLiteral("CutoffTimeKey")).toDateTime().toLocalTime();
    const QDateTime now = clock().toLocalTime();
    if (!cutOff.isValid() || cutOff.time().hour() != now.time().hour() || cutOff.time().minute() != now.time().minute())
        return;
    // Once for each run and minute: a stop or an immediate request written in
    // the meantime is not overwritten again.
    const QString key = user + now.toString(QStringLiteral(" yyyy-MM-dd HH:mm"));
    if (mCutOffFiredFor == key)
        return;
    mCutOffFiredFor = key;
    Files::writeSchedulerState(Files::cutOffReached());
}

bool KavrinMonitorController::readPauseState() const
{
    // Without a user there is no pause to look up, and the answer is not paused.
    const QString user = loggedInUserName();
    return !user.isEmpty() && KavrinMonitorPauseFiles::isPaused(user, isODXUser(user));
}

void KavrinMonitorController::updatePauseStatus()
{
    // The pause belongs to a running job: once none runs, the files get
    // their former values back, so that the next job is not held.
    mPaused = readPauseState();
    if (mPaused && !mRunning) {
        const QString user = loggedInUserName();
        // The owner of the job is passed as empty, because no job is running at this point.
        KavrinMonitorPauseFiles::resume(user, isODXUser(user), QString());
        mPaused = false;
    }
    // Set from the files on every refresh, so a pause made or lifted elsewhere also changes what
    // the entry offers next.
    mMenu->setTitle(PauseResumeItem, mPaused ? text("Resume the scheduled job") : text("Pause the scheduled job"));
}

// --- Quota figures ------------------------------------------------------------

QVariantMap KavrinMonitorController::getQuotaDetailsForUser(const QString &user) const
{
    // Starts from everything in the user's file and then replaces the two figures with plain
    // numbers. Both are present even if the file is missing, so callers can read them without
    // checking.
    QVariantMap quota;
    if (KVSupportFileManager::isSinglePathComponent(user)) {
        const QVariant plist =
            KVPlist::read(KVSupportFileManager::standardizedPath(pathForApplicationFile(0).replace(QStringLiteral("%@"), user)));
        if (plist.typeId() == QMetaType::QVariantMap)
            quota = plist.toMap();
    }
    quota.insert(QStringLiteral("TOTALQUOTASIZE"), quotaFigure(quota.value(QStringLiteral("TOTALQUOTASIZE"))));
    // A negative amount would make more space appear free than the total, so it is raised to 0.
    // The total is not raised, as the callers already treat a total of 0 or less as unknown.
    quota.insert(QStringLiteral("USEDQUOTASIZE"), std::max(0.0, quotaFigure(quota.value(QStringLiteral("USEDQUOTASIZE")))));
    return quota;
}

QVariantMap KavrinMonitorController::constructDetailsforDesktopNotificationWindowForUser(const QString &user)
{
    const QVariantMap quota = getQuotaDetailsForUser(user);
    const double total = quota.value(QStringLiteral("TOTALQUOTASIZE")).toDouble();
    const double used = quota.value(QStringLiteral("USEDQUOTASIZE")).toDouble();
    QVariantMap d;
    d.insert(QStringLiteral("Username"), user);
    // The figures are in MB and the formatter is given bytes, hence the two factors of 1024.
    d.insert(QStringLiteral("UsedQuota"), MonitorUtility::formatedFileSizeAsString(used * 1024.0 * 1024.0));
    d.insert(QStringLiteral("TotalQuota"), MonitorUtility::formatedFileSizeAsString(total * 1024.0 * 1024.0));
    // The fraction is cut off, not rounded, so 999 of 1000 gives 99 and 100 appears only when the
    // space is really used up. There is no upper limit: 1100 of 1000 gives 110.
    d.insert(QStringLiteral("PercentageQuota"),
             total > 0 ? QString::number(static_cast<qint64>(std::trunc(used * 100.0 / total))) : text("Unknown"));
    // This also changes the plan flags of the controller, which afterwards describe the user
    // passed in here. If neither flag is set, the result has no account type at all.
    getPlanForUser(user);
    if (mIsBusinessUser)
        d.insert(QStringLiteral("AccountType"), QStringLiteral("Business"));
    else if (mIsPersonalUser)
        d.insert(QStringLiteral("AccountType"), QStringLiteral("Personal"));
    return d;
}
