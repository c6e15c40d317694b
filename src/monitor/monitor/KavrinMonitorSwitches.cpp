// The remote-management and continuous-protection switches of the account.
#include "monitor/monitor/KavrinMonitorController.h"

#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "monitor/monitor/KavrinMonitorQuestionWindow.h"
#include "platform/KVFileLock.h"
#include "platform/KVPlist.h"
#include "platform/KVProcesses.h"

#include <QFileInfo>

#include <unistd.h>

namespace {

QString setting(const char *key)
{
    // The string table supplies file paths as well as texts, so both kinds of lookup go through
    // here.
    return SVLocalizedString(QString::fromLatin1(key));
}

QString webManagementStatePath()
{
    return KVSupportFileManager::standardizedPath(setting("WebmanagementFilePath"));
}

QString webManagementTempStatePath()
{
    return KVSupportFileManager::standardizedPath(setting("WebmanagementFilePathTemp"));
}

// The account's continuous-protection plist; empty for a name that cannot
// be one path component.
QString cdpPath(const QString &user)
{
    // The name becomes part of a file path below, where a value such as "a/b" would add a folder
    // level. Callers treat the empty result as "no file".
    if (!KVSupportFileManager::isSinglePathComponent(user))
        return QString();
    return KVSupportFileManager::standardizedPath(
        KavrinMonitorController::pathForApplicationFile(35).replace(QStringLiteral("%@"), user));
}

QVariantMap readMap(const QString &path)
{
    // An empty path, a missing file and a plist that is no dictionary all give an empty map, so
    // callers need only look for keys.
    return path.isEmpty() ? QVariantMap() : KVPlist::read(path).toMap();
}

// The internal-support confirmation: true for "OK".
bool confirmed(const char *question)
{
    AlertPaneWindowController pane(setting("OK"), setting("Cancel"), QString(), nullptr);
    return pane.displayMessage(setting(question), KavrinMonitorController::applicationName(), true) == 1;
}

} // namespace

// Finds the account that owns the remote-management switch and enables the menu item to match; the
// stored state is not touched. The branding decides which key of the login details holds the name.
// The result is empty without a login or with a name that cannot be one path component.
QString KavrinMonitorController::setWebManagementState()
{
    const auto details = getActiveUserDetails();
    const QString user = details ? details->value(isKavrinApplication() ? QStringLiteral("KavrinUsername")
                                                                         : QStringLiteral("SolvaneUserName"))
                                       .toString()
                                 : QString();
    const bool known = KVSupportFileManager::isSinglePathComponent(user);
    mMenu->setEnabled(WebManagementItem, known);
    return known ? user : QString();
}

void KavrinMonitorController::refreshWebManagementOwner()
{
    const QString user = setWebManagementState();
    // The same owner as before needs no work. After a logout the name is empty and the previous
    // owner is kept, so the check below still runs for that account. A new owner has to be stored
    // first, because webManagementQuit() reads the member.
    if (!user.isEmpty() && user == mPreviouslyLoggedInUser)
        return;
    if (!user.isEmpty())
        mPreviouslyLoggedInUser = user;
    webManagementQuit(true, false);
}

void KavrinMonitorController::writeWebManagementState(bool on, const QString &user)
{
    if (user.isEmpty())
        return;
    const QString path = webManagementStatePath();
    // The main application rewrites this file too: read, change and write
    // under the shared lock.
    KVFileLock lock(path);
    QVariantMap state = readMap(path);
    // On is stored as "1" under the user's name, and off is the absence of that key. Switching off
    // a user who has no entry returns before the write, so the file is not rewritten for nothing.
    if (on)
        state.insert(user, QStringLiteral("1"));
    else if (!state.contains(user))
        return;
    else
        state.remove(user);
    if (!KVPlist::write(path, state))
        SVLogger::logMonitorTrace(QStringLiteral("The remote-management state could not be written"));
}

// Decides whether remote management may go on, and clears the stored switch when the temporary
// state file speaks against it. Without such a verdict the result is simply launch: (false, true)
// asks "may it be switched on?", while calls with (true, false) are made for the clearing alone
// and ignore the result.
bool KavrinMonitorController::webManagementQuit(bool quit, bool launch)
{
    (void)quit; // the remote-management program is not started or stopped here
    const QString tempPath = webManagementTempStatePath();
    if (QFileInfo::exists(tempPath)) {
        const QString userState =
            readMap(tempPath).value(mPreviouslyLoggedInUser).toMap().value(QStringLiteral("User_State")).toString();
        if (userState == QLatin1String("3") || userState == QLatin1String("4")) {
            writeWebManagementState(false, mPreviouslyLoggedInUser);
            return false;
        }
        // The alert needs a stored "1", and the entry is removed just before it is shown, so
        // repeated checks of the same state do not repeat the message.
        if (userState == QLatin1String("2")
            && readMap(webManagementStatePath()).value(mPreviouslyLoggedInUser).toString() == QLatin1String("1")) {
            writeWebManagementState(false, mPreviouslyLoggedInUser);
            displayWindowWithAlertMsg(setting("Authentication failed. Login to Kavrin with your updated credentials."));
            return false;
        }
    }
    return launch;
}

void KavrinMonitorController::webManagement()
{
    if (mPreviouslyLoggedInUser.isEmpty()) {
        displayWindowWithAlertMsg(setting("Login to the Kavrin application and enable the Remote Manage feature."));
        return;
    }
    // checked is the model's state before this choice, so an unchecked item means switching on. A
    // missing item takes the switching-off branch.
    const KavrinMonitorMenuEntry *item = mMenu->entry(WebManagementItem);
    if (item && !item->checked) {
        // Runs before the confirmation, so the user is not asked about a switch that would be
        // refused anyway.
        if (!webManagementQuit(false, true)) {
            mMenu->setChecked(WebManagementItem, false);
            return;
        }
        if (isMagicFileExists()
            && !confirmed("THIS APPLICATION HAS BEEN CONFIGURED FOR INTERNAL SUPPORT USE.\nWould you like to enable "
                          "Remote Manage in this machine?")) {
            mMenu->setChecked(WebManagementItem, false);
            // A declined confirmation also removes an entry left from earlier, so that
            // checkWebmanagementState() finds none for this user.
            writeWebManagementState(false, mPreviouslyLoggedInUser);
            return;
        }
        mMenu->setChecked(WebManagementItem, true);
        writeWebManagementState(true, mPreviouslyLoggedInUser);
    } else {
        webManagementQuit(true, false);
        mMenu->setChecked(WebManagementItem, false);
        writeWebManagementState(false, mPreviouslyLoggedInUser);
    }
}

// Brings both menu switches in line with the files. For remote management a missing entry unchecks
// the item, "1" checks it unless webManagementQuit() refuses, and any other value leaves it alone.
void KavrinMonitorController::checkWebmanagementState()
{
    const QVariantMap state = readMap(webManagementStatePath());
    if (!state.contains(mPreviouslyLoggedInUser)) {
        webManagementQuit(true, false);
        mMenu->setChecked(WebManagementItem, false);
    } else if (state.value(mPreviouslyLoggedInUser).toString() == QLatin1String("1")) {
        const bool goOn = webManagementQuit(false, true);
        if (!goOn)
            mMenu->setChecked(WebManagementItem, false);
        else if (!isMagicFileExists())
            mMenu->setChecked(WebManagementItem, true);
    }
    const QVariantMap cdp = readMap(cdpPath(mPreviouslyLoggedInUser));
    // The file must name this very user and hold "1" for Enabled. The test for an empty user is
    // needed because a missing Username also reads as an empty string and would match.
    mMenu->setChecked(CDPItem, !mPreviouslyLoggedInUser.isEmpty()
                                   && cdp.value(QStringLiteral("Username")).toString() == mPreviouslyLoggedInUser
                                   && cdp.value(QStringLiteral("Enabled")).toString() == QLatin1String("1"));
}

bool KavrinMonitorController::isMagicFileExists() const
{
    const QString path = KVSupportFileManager::standardizedPath(setting("MagicFile"));
    // Only the file's existence counts. It makes the switches ask for a confirmation before they
    // are turned on.
    return !path.isEmpty() && QFileInfo::exists(path);
}

int KavrinMonitorController::isApplicationRunning(const QString &executablePath) const
{
    if (executablePath.isEmpty())
        return 0;
    // Counts the processes of the current user alone: two running copies give 2, and another
    // user's copy adds nothing.
    return int(KVProcesses::find(executablePath, getuid()).size());
}

// Changes no setting itself. It opens the question that fits the current state, and
// onCDPYesButton() does the switching. The support confirmation applies to switching on only.
void KavrinMonitorController::ContinuousDataProtectionSelected()
{
    const KavrinMonitorMenuEntry *item = mMenu->entry(CDPItem);
    const bool on = item && item->checked;
    if (!on && isMagicFileExists()
        && !confirmed("THIS APPLICATION HAS BEEN CONFIGURED FOR INTERNAL SUPPORT USE.\nWould you like to enable CDP in "
                      "this machine?")) {
        mMenu->setChecked(CDPItem, false);
        return;
    }
    if (mPreviouslyLoggedInUser.isEmpty()) {
        displayWindowWithAlertMsg(setting(isKavrinApplication()
                                              ? "Login to the Kavrin application and enable Continuous backup feature."
                                              : "Login to the Solvane application and enable Continuous backup feature."));
        return;
    }
    showCDPWindow(on);
}

void KavrinMonitorController::showCDPWindow(bool switchOff)
{
    // A reference, so the new window lands in the member that matches the direction. Each window
    // is created and connected once, then reused.
    QPointer<KavrinMonitorQuestionWindow> &window = switchOff ? cdpAlertMsgWindow1 : cdpAlertMsgWindow;
    if (!window) {
        window = new KavrinMonitorQuestionWindow(switchOff ? QStringLiteral("cdpAlertMsgWindow1")
                                                           : QStringLiteral("cdpAlertMsgWindow"));
        // Both windows share these slots; the direction is taken from the menu item when Yes is
        // pressed, not from the window that sent the signal.
        connect(window, &KavrinMonitorQuestionWindow::yesClicked, this, &KavrinMonitorController::onCDPYesButton);
        connect(window, &KavrinMonitorQuestionWindow::noClicked, this, &KavrinMonitorController::onCDPNoButton);
    }
    const bool kavrin = isKavrinApplication();
    const QString title = kavrin ? QStringLiteral("Kavrin Wanderly")
                                 : QStringLiteral("Solvane");
    const QString text =
        switchOff ? setting("On disabling this option, your files and folders will be backed up only at the next "
                            "scheduled time.")
                  : setting("On enabling this option, any changes made to the files and folders will be backed up in "
                            "real time.\n\nNote: To limit resources used for CDP, file sizes 500 MB or less are picked up "
                            "for backup.");
    window->ask(title, kavrin ? QStringLiteral("Kavrin_Wanderly") : QStringLiteral("solvane"), text);
}

void KavrinMonitorController::onCDPYesButton()
{
    const QString path = cdpPath(mPreviouslyLoggedInUser);
    if (!path.isEmpty()) {
        const KavrinMonitorMenuEntry *item = mMenu->entry(CDPItem);
        // The opposite of the item's current state; a missing item counts as off.
        const bool switchOn = !(item && item->checked);
        // The inner block ends the lock before the notification goes out or an alert opens, so
        // programs that react by reading the file do not have to wait for it.
        bool written = false;
        {
            // Other programs read and write this file: under the shared lock.
            KVFileLock lock(path);
            QVariantMap cdp;
            // An existing file keeps its other keys, including its own Frequency; only a new one
            // gets the starting value.
            if (QFileInfo::exists(path))
                cdp = readMap(path);
            else
                cdp.insert(QStringLiteral("Frequency"), QStringLiteral("1"));
            cdp.insert(QStringLiteral("Enabled"), switchOn ? QStringLiteral("1") : QStringLiteral("0"));
            cdp.insert(QStringLiteral("Username"), mPreviouslyLoggedInUser);
            written = KVPlist::write(path, cdp);
        }
        // The menu follows the file: after a failed write it keeps the old state, and no
        // notification is sent.
        if (written) {
            mMenu->setChecked(CDPItem, switchOn);
            KVDistributedNotificationCenter::defaultCenter()->postNotificationName(QStringLiteral("CDPStateModified"));
        } else {
            displayWindowWithAlertMsg(setting("The continuous data protection setting could not be saved."));
        }
    }
    if (cdpAlertMsgWindow)
        cdpAlertMsgWindow->hide();
    if (cdpAlertMsgWindow1)
        cdpAlertMsgWindow1->hide();
    // Called after a failure too, so the pane can show what is really stored.
    if (mWindows.reloadGeneralPane)
        mWindows.reloadGeneralPane();
}

void KavrinMonitorController::onCDPNoButton()
{
    if (cdpAlertMsgWindow)
        cdpAlertMsgWindow->hide();
    if (cdpAlertMsgWindow1)
        cdpAlertMsgWindow1->hide();
}

void KavrinMonitorController::addCdpItem()
{
    // The item belongs to the first branding's menu only.
    if (isKavrinApplication())
        mMenu->setVisible(CDPItem, true);
}

void KavrinMonitorController::removeCdpItem()
{
    // Hides the entry but leaves it in the model, so addCdpItem() can bring it back; the tray menu
    // builds its actions only once.
    mMenu->setVisible(CDPItem, false);
}
