/*
 * Finds backed-up files that are gone from this computer and deletes them from the backup once the
 * user has seen the list. onSync opens the first window, continueSync starts a worker thread that
 * compares the catalogue with the disk, and the outcome comes back through a queued call.
 * listReady then either refuses a list that is too large or shows it for editing, and sync hands
 * the remaining lines to one of two delete controllers. Their callbacks meet in deleted and
 * deleteEnded. mCancelled stops the worker, and mDeleting keeps sync from starting a second
 * delete.
 */
#include "app/views/ArchiveCleanupController.h"

#include "app/shell/KVMainController.h"
#include "app/views/BackupViewController.h"
#include "app/views/FileSystemController.h"
#include "app/views/ProgressViewController.h"
#include "catalogue/KavrinDBManager.h"
#include "catalogue/ODXDeleteController.h"
#include "foundation/KVImages.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/OnlineLogController.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/SVBackupProgressLogger.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/User.h"
#include "platform/KVFileLock.h"
#include "platform/KVMainThread.h"
#include "platform/KVPlist.h"
#include "platform/KVVolumes.h"
#include "rsync/RSyncDeleteController.h"

#include <QDateTime>
#include <QCheckBox>
#include <QColor>
#include <QPalette>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

const QString kAbortText = QStringLiteral(
    "\u2018Cleanup Now\u2019 operation has been aborted because we prevent the cleanup process when the number of "
    "files considered for cleanup is more than a certain percentage of the total number of files in your backup "
    "set. This is to avoid inadvertent data loss in case of an unexpected event on your computer. For \u2018Cleanup "
    "Now\u2019, this percentage is set to 25% by default.");

// Uses lstat, which looks at a symbolic link itself: a link whose target is gone still counts as
// present, so its backup is not listed for deletion.
bool existsHere(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A backup-set path whose volume is not mounted is left alone: its items are
// not gone, only out of reach.
bool isReachable(const QString &maskedPath)
{
    const QString full = KVVolumes::fullPath(maskedPath);
    const QString volumes = KVVolumes::volumesFolder();
    if (!full.startsWith(volumes + '/'))
        return true;
    // Takes the first folder name below the volumes folder. If that folder were /media, the path
    // /media/Disk/a.txt would give "Disk", and the answer depends on whether that drive's path
    // exists.
    const QString drive = full.mid(volumes.size() + 1).section('/', 0, 0);
    return QFileInfo(KVVolumes::pathForDrive(drive)).exists();
}

} // namespace

ArchiveCleanupController::ArchiveCleanupController(BackupViewController *tab) : QObject(tab), mTab(tab)
{
    buildWindows();
}

ArchiveCleanupController::~ArchiveCleanupController()
{
    // Must come first: the worker uses this object, and destroying a std::thread that has not been
    // joined ends the program.
    stopThread();
    delete otlSyncMsgWindow;
    delete otlSyncDeleteListWindow;
}

void ArchiveCleanupController::buildWindows()
{
    QWidget *parent = mTab ? mTab->window() : nullptr;
    otlSyncMsgWindow = new QDialog(parent);
    otlSyncMsgWindow->setObjectName("otlSyncMsgWindow");
    otlSyncMsgWindow->setWindowTitle(QStringLiteral("Cleanup Now"));
    KVImages::setWindowPattern(otlSyncMsgWindow);
    auto *intro = new QLabel(QStringLiteral("Cleanup removes from your backup the files that are no longer on this "
                                            "computer. You will see the list before anything is deleted."),
                             otlSyncMsgWindow);
    intro->setWordWrap(true);
    automaticSyncButtonForDOZ = new QCheckBox(QStringLiteral("Clean up automatically"), otlSyncMsgWindow);
    automaticSyncButtonForDOZ->setObjectName("automaticSyncButtonForDOZ");
    numberOfDayStepper = new QSpinBox(otlSyncMsgWindow);
    numberOfDayStepper->setObjectName("numberOfDayStepper");
    numberOfDayStepper->setRange(1, 365);
    numberOfDayStepper->setSuffix(QStringLiteral(" days"));
    percentageOfFilesStepper = new QSpinBox(otlSyncMsgWindow);
    percentageOfFilesStepper->setObjectName("percentageOfFilesStepper");
    // In this code the value is only stored with the preferences. The check of a prepared list in
    // listReady uses kLargestShare instead.
    percentageOfFilesStepper->setRange(1, 25);
    percentageOfFilesStepper->setSuffix(QStringLiteral(" %"));
    otlPrepareSyncList = new QLabel(QStringLiteral("Preparing the list of files to clean up..."), otlSyncMsgWindow);
    otlPrepareSyncList->setObjectName("otlPrepareSyncList");
    otlPrepareSyncList->hide();
    mContinueButton = new QPushButton(QStringLiteral("Continue"), otlSyncMsgWindow);
    mContinueButton->setObjectName("continueSyncButton");
    auto *form = new QFormLayout;
    form->addRow(automaticSyncButtonForDOZ);
    form->addRow(QStringLiteral("Every:"), numberOfDayStepper);
    form->addRow(QStringLiteral("At most:"), percentageOfFilesStepper);
    mKnowMoreButton = new QPushButton(otlSyncMsgWindow);
    mKnowMoreButton->setObjectName("mKnowMoreButton");
    setKnowMoreButton();
    connect(mKnowMoreButton, &QPushButton::clicked, this, &ArchiveCleanupController::knowMore);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(mKnowMoreButton);
    buttons->addWidget(otlPrepareSyncList);
    buttons->addStretch(1);
    buttons->addWidget(mContinueButton);
    auto *layout = new QVBoxLayout(otlSyncMsgWindow);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addLayout(buttons);
    otlSyncMsgWindow->resize(440, 220);
    connect(mContinueButton, &QPushButton::clicked, this, &ArchiveCleanupController::continueSync);
    connect(automaticSyncButtonForDOZ, &QCheckBox::toggled, this, &ArchiveCleanupController::automaticSync);
    // Connected only after the ranges are set. setRange moves a new spin box from 0 to 1 and
    // signals the change, which would otherwise write the preferences while the window is still
    // being built.
    connect(numberOfDayStepper, &QSpinBox::valueChanged, this, &ArchiveCleanupController::savePreferences);
    connect(percentageOfFilesStepper, &QSpinBox::valueChanged, this, &ArchiveCleanupController::savePreferences);
    // Closing the first window stops the preparation.
    connect(otlSyncMsgWindow, &QDialog::finished, this, [this] { mCancelled = true; });

    otlSyncDeleteListWindow = new QDialog(parent);
    otlSyncDeleteListWindow->setObjectName("otlSyncDeleteListWindow");
    otlSyncDeleteListWindow->setWindowTitle(QStringLiteral("Cleanup Now"));
    KVImages::setWindowPattern(otlSyncDeleteListWindow);
    auto *heading = new QLabel(QStringLiteral("These items are no longer on this computer and will be deleted from "
                                              "your backup:"),
                               otlSyncDeleteListWindow);
    heading->setWordWrap(true);
    // Left editable on purpose: sync reads the text back, and a line the user has taken out is not
    // deleted.
    otlSyncListforDelete = new QPlainTextEdit(otlSyncDeleteListWindow);
    otlSyncListforDelete->setObjectName("otlSyncListforDelete");
    otlSyncListforDelete->setLineWrapMode(QPlainTextEdit::NoWrap);
    otlSyncDeleting = new QLabel(QStringLiteral("Deleting..."), otlSyncDeleteListWindow);
    otlSyncDeleting->setObjectName("otlSyncDeleting");
    otlSyncDeleting->hide();
    mDeleteButton = new QPushButton(QStringLiteral("Delete"), otlSyncDeleteListWindow);
    mDeleteButton->setObjectName("syncDeleteButton");
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), otlSyncDeleteListWindow);
    cancel->setObjectName("syncCancelButton");
    auto *row = new QHBoxLayout;
    row->addWidget(otlSyncDeleting);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(mDeleteButton);
    auto *list = new QVBoxLayout(otlSyncDeleteListWindow);
    list->addWidget(heading);
    list->addWidget(otlSyncListforDelete, 1);
    list->addLayout(row);
    otlSyncDeleteListWindow->resize(560, 360);
    connect(mDeleteButton, &QPushButton::clicked, this, &ArchiveCleanupController::sync);
    connect(cancel, &QPushButton::clicked, otlSyncDeleteListWindow, &QDialog::reject);
    buildKnowMorePanel();
}

void ArchiveCleanupController::buildKnowMorePanel()
{
    // A child of the first window, so it is deleted along with it and needs no delete in the
    // destructor.
    mKnowMorePanel = new QDialog(otlSyncMsgWindow);
    mKnowMorePanel->setObjectName("mKnowMorePanel");
    mKnowMorePanel->setWindowTitle(QStringLiteral("About Cleanup Now"));
    // A note: the colours of the desktop's tooltips.
    mKnowMorePanel->setBackgroundRole(QPalette::ToolTipBase);
    mKnowMorePanel->setForegroundRole(QPalette::ToolTipText);
    mKnowMorePanel->setAutoFillBackground(true);
    auto *heading = new QLabel(QStringLiteral("What Cleanup Now does"), mKnowMorePanel);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    auto *text = new QLabel(
        QStringLiteral(
            "<p>Files and folders you delete from this computer stay in your backup and keep using storage "
            "space. Cleanup Now finds the backed-up items that are no longer on this computer and deletes them "
            "from your backup.</p>"
            "<ul>"
            "<li>You see the list before anything is deleted; lines you remove from it are kept.</li>"
            "<li>Items on a drive that is not attached are left alone: they are not gone, only out of reach.</li>"
            "<li>If more than 25% of the files in your backup set would be deleted, the cleanup stops and deletes "
            "nothing, so that an unplugged drive or a folder moved by mistake costs you no backups.</li>"
            "<li>Items deleted from your backup cannot be restored afterwards.</li>"
            "</ul>"),
        mKnowMorePanel);
    text->setObjectName("knowMoreText");
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    auto *close = new QPushButton(QStringLiteral("Close"), mKnowMorePanel);
    close->setObjectName("knowMoreCloseButton");
    close->setDefault(true);
    connect(close, &QPushButton::clicked, mKnowMorePanel, &QDialog::accept);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(close);
    auto *layout = new QVBoxLayout(mKnowMorePanel);
    layout->addWidget(heading);
    layout->addWidget(text, 1);
    layout->addLayout(row);
    mKnowMorePanel->setMinimumWidth(420);
}

void ArchiveCleanupController::setKnowMoreButton()
{
    mKnowMoreButton->setText(QStringLiteral("[Know more]"));
    mKnowMoreButton->setFlat(true);
    mKnowMoreButton->setCursor(Qt::PointingHandCursor);
    QFont font = mKnowMoreButton->font();
    font.setPointSize(12);
    mKnowMoreButton->setFont(font);
    QPalette palette = mKnowMoreButton->palette();
    // The fractions come to about 0, 113 and 188 out of 255, a link-like blue.
    palette.setColor(QPalette::ButtonText, QColor::fromRgbF(0.0f, 0.443f, 0.7372f));
    mKnowMoreButton->setPalette(palette);
}

void ArchiveCleanupController::knowMore()
{
    // Sizes the panel before its width and height are used for centring. A panel of 420 by 300
    // over a centre at (500, 400) goes to (290, 250). With neither window to centre on, the
    // rectangle is invalid and the panel is not moved.
    mKnowMorePanel->adjustSize();
    // Centred over the window that holds the link.
    const QRect over = otlSyncMsgWindow->isVisible() ? otlSyncMsgWindow->frameGeometry()
                                                     : (mTab ? mTab->window()->frameGeometry() : QRect());
    if (over.isValid())
        mKnowMorePanel->move(over.center() - QPoint(mKnowMorePanel->width() / 2, mKnowMorePanel->height() / 2));
    mKnowMorePanel->show();
    mKnowMorePanel->raise();
    mKnowMorePanel->activateWindow();
}

// Empty when there is no main controller; savePreferences takes that as a reason to write nothing.
QString ArchiveCleanupController::userName() const
{
    KVMainController *main = mTab ? mTab->mainController() : nullptr;
    return main ? main->userObject().UserName() : QString();
}

void ArchiveCleanupController::alert(const QString &text, bool modal)
{
    AlertPaneWindowController pane(QStringLiteral("OK"), QString(), QString(), nullptr, mTab ? mTab->window() : nullptr);
    pane.displayMessage(text, SVLocalizedString(QStringLiteral("ApplicationName")), modal);
}

// Brings up a window that is already open instead of starting over, the delete list before the
// first window. After that, an empty backup set or a running backup ends the attempt with a
// message.
void ArchiveCleanupController::onSync()
{
    if (otlSyncDeleteListWindow->isVisible()) {
        otlSyncDeleteListWindow->raise();
        return;
    }
    if (otlSyncMsgWindow->isVisible()) {
        otlSyncMsgWindow->raise();
        return;
    }
    if (!mTab)
        return;
    setKnowMoreButton();
    // A backup set that is absent is treated like an empty one.
    if (mTab->backupSet().value_or(QStringList()).isEmpty()) {
        alert(QStringLiteral("Unable to proceed as your backup set is empty"), false);
        return;
    }
    if (mTab->isBackupRunning()) {
        alert(QStringLiteral("Backup is underway. Try later."), false);
        return;
    }
    // This also writes the widgets' values to the preferences, so loadPrefrences must have filled
    // them beforehand, or the stored settings are overwritten.
    automaticSync();
    // An earlier preparation may have left the label showing and the button disabled.
    otlPrepareSyncList->hide();
    mContinueButton->setEnabled(true);
    otlSyncMsgWindow->show();
    otlSyncMsgWindow->raise();
    otlSyncMsgWindow->activateWindow();
}

// Sets the flag before joining, so that the worker leaves its loops early instead of finishing the
// search. The caller is blocked until then. A thread that never started or was already joined is
// not joinable and is skipped.
void ArchiveCleanupController::stopThread()
{
    mCancelled = true;
    if (mThread.joinable())
        mThread.join();
}

void ArchiveCleanupController::continueSync()
{
    // A second click during a preparation is ignored, but one that has been cancelled may be
    // replaced by a new one.
    if (isPreparing() && !mCancelled)
        return;
    // Needed even when the last worker has finished: its thread stays joinable until joined, and
    // assigning a new thread to it at the end of this method would end the program.
    stopThread();
    KVMainController *main = mTab ? mTab->mainController() : nullptr;
    if (!main)
        return;
    // Only after stopThread, which sets this flag to true; in the other order the new worker would
    // stop at once.
    mCancelled = false;
    mThreadDone = false;
    otlPrepareSyncList->show();
    mContinueButton->setEnabled(false);
    // Read here and captured by value, so the worker goes through a fixed copy of the set even if
    // the user changes it meanwhile.
    const QStringList set = mTab->backupSet().value_or(QStringList());
    const QString mpc = main->mpcName();
    mThread = std::thread([this, set, mpc] { checkForFilesToDelete(set, mpc); });
}

// Returns the entries that have no counterpart on the disk, in their given order. The cancel flag
// may be null, and then the loop runs to its end. A cancelled search returns a partial list, which
// the caller must not use.
QStringList ArchiveCleanupController::getFilesToDeleteForSync(const QStringList &entries, const QString &mpcName,
                                                              const std::atomic<bool> *cancelled)
{
    QStringList missing;
    for (const QString &entry : entries) {
        if (cancelled && *cancelled)
            break;
        // With the computer folder "/PC", the entry "/PC/home/a.txt" is looked up as
        // "/home/a.txt". "/PC2/a.txt" stays whole, because the name must be followed by a slash or
        // be the entire entry. As the path looked at begins with a slash, mpcName must do so too.
        QString local = entry.startsWith('/') ? entry : QLatin1Char('/') + entry;
        // Only a leading computer-folder name is taken off.
        if (!mpcName.isEmpty() && (local.compare(mpcName, Qt::CaseInsensitive) == 0
                                   || local.startsWith(mpcName + '/', Qt::CaseInsensitive)))
            local = local.mid(mpcName.size());
        QString check = local;
        // A slash at the end would make lstat follow a symbolic link instead of looking at the
        // link itself. The size test keeps the root "/" from becoming empty.
        if (check.size() > 1 && check.endsWith('/'))
            check.chop(1);
        // The list gets the entry with its computer folder still in front, not the shortened path,
        // because the delete works with the catalogue's form.
        if (check.isEmpty() || !existsHere(KVVolumes::fullPath(check)))
            missing.append(entry.startsWith('/') ? entry : QLatin1Char('/') + entry);
    }
    return missing;
}

// Runs on the worker thread. It collects the catalogue's files below each reachable path of the
// backup set, then has them looked up on the disk, testing mCancelled along the way.
void ArchiveCleanupController::checkForFilesToDelete(QStringList backupSet, QString mpcName)
{
    KVMainController *main = mTab ? mTab->mainController() : nullptr;
    // Holding the shared pointer keeps the catalogue alive for the whole search.
    std::shared_ptr<KavrinDBManagerProtocol> db = main ? main->dbManager() : nullptr;
    // Null when there is no catalogue or it is of another kind. No entries are collected then, and
    // the user is told that there is nothing to delete.
    auto *catalogue = dynamic_cast<KavrinDBManager *>(db.get());
    QStringList entries;
    // Paths of the backup set may overlap: with both /home and /home/docs in it, a file in docs
    // turns up twice. It must count once, since the total is what the share of deletions is
    // measured against.
    QSet<QString> seen;
    for (const QString &path : backupSet) {
        if (mCancelled)
            break;
        if (!catalogue || !isReachable(path))
            continue;
        for (const QString &entry : catalogue->getAllEntriesFromMainDBWithPathLike(mpcName + path)) {
            // Folders of the catalogue are not files to clean up.
            if (entry.endsWith('/') || seen.contains(entry))
                continue;
            seen.insert(entry);
            entries.append(entry);
        }
    }
    const QStringList missing = mCancelled ? QStringList() : getFilesToDeleteForSync(entries, mpcName, &mCancelled);
    // Read after the search, so that a cancel during it also discards the partial list.
    const bool cancelled = mCancelled;
    const int total = int(entries.size());
    // Widgets may be touched only on the interface thread, so the outcome is queued to this
    // object's thread with copies of the values. Qt drops the call if the object is destroyed
    // first.
    QMetaObject::invokeMethod(this, [this, cancelled, total, missing] {
        mThreadDone = true;
        otlPrepareSyncList->hide();
        mContinueButton->setEnabled(true);
        otlSyncMsgWindow->hide();
        if (!cancelled)
            listReady(total, missing);
    }, Qt::QueuedConnection);
}

void ArchiveCleanupController::listReady(int total, const QStringList &missing)
{
    if (missing.isEmpty()) {
        alert(QStringLiteral("There are no items to delete."), true);
        return;
    }
    // Integer division rounds down: with a limit of 25, 259 missing out of 1000 give 25 and pass,
    // while 260 give 26 and are refused. A share equal to the limit is allowed. Testing the total
    // first avoids a division by zero.
    if (total > 0 && missing.size() * 100 / total <= kLargestShare) {
        performArchiveCleanup(missing);
        return;
    }
    // The long text goes in first, so a percent sign followed by a digit inside it would be taken
    // for a place marker by the next arg. Its "25% by default" is not one.
    alert(QStringLiteral("%1\n\nTotal files in your backup set: %2\nTotal files listed for deletion: %3")
              .arg(kAbortText)
              .arg(total)
              .arg(missing.size()),
          false);
}

void ArchiveCleanupController::performArchiveCleanup(const QStringList &list)
{
    // Kept beside the editable text as the reference that sync checks each line against.
    mComputed = list;
    otlSyncListforDelete->setPlainText(list.join('\n'));
    otlSyncDeleting->hide();
    mDeleteButton->setEnabled(true);
    otlSyncDeleteListWindow->show();
    otlSyncDeleteListWindow->raise();
    otlSyncDeleteListWindow->activateWindow();
}

void ArchiveCleanupController::sync()
{
    KVMainController *main = mTab ? mTab->mainController() : nullptr;
    // Also covers a delete that is still running after its window was closed: nothing new starts
    // until deleteEnded clears the flag.
    if (!main || mDeleting)
        return;
    // What stays in the text and was computed: nothing else is ever deleted.
    const QSet<QString> computed(mComputed.begin(), mComputed.end());
    QStringList items;
    // If /PC/a and /PC/b were computed and the user removes the second and types /PC/c, only /PC/a
    // is left. Blank lines match nothing, and a line entered twice is taken once.
    for (const QString &line : otlSyncListforDelete->toPlainText().split('\n')) {
        const QString item = line.trimmed();
        if (computed.contains(item) && !items.contains(item))
            items.append(item);
    }
    // Removing all the lines amounts to cancelling: the window closes and cleanupEnded is not
    // emitted.
    if (items.isEmpty()) {
        otlSyncDeleteListWindow->hide();
        return;
    }
    // Set before startDelete: if the delete ended within that call, setting the flag afterwards
    // would undo the reset in deleteEnded and block later cleanups.
    mDeleting = true;
    mDeleteButton->setEnabled(false);
    if (ODXDeleteController *odx = main->odxDeleteController()) {
        // The delegate and the destination path have to be in place before startDelete, or the
        // first events could be missed.
        odx->setDelegate(this);
        // The drive's folder: the computer folder is part of each item.
        odx->setDestinationPath(KVVolumes::pathForDrive(main->currentDestinationDrive()) + QLatin1Char('/'));
        odx->startDelete(items);
    } else if (RSyncDeleteController *rsync = main->rsyncDeleteController()) {
        rsync->setDelegate(this);
        rsync->startDelete(items);
    } else {
        mDeleting = false;
        deleteEnded(QStringLiteral("No delete is possible for this account."));
    }
}

// Called once for each item reported as deleted, so the catalogue follows the delete item by item
// even if it fails later on. The logs show the path without its leading slash: "/PC/a.txt" becomes
// "Deleted file PC/a.txt".
void ArchiveCleanupController::deleted(const QString &path)
{
    const QString line = QStringLiteral("Deleted file %1").arg(path.mid(1));
    SVBackupProgressLogger::progressLogger().logSyncInteractiveSession(line, false);
    OnlineLogController::SharedOnlineLogController().AppendOperationMessage(line);
    KVMainController *main = mTab ? mTab->mainController() : nullptr;
    if (std::shared_ptr<KavrinDBManagerProtocol> db = main ? main->dbManager() : nullptr)
        db->addFileToDelete(path);
}

// The common end of both kinds of delete, and of an account that has neither. An empty text means
// success, so a caller reporting a failure must pass some text.
void ArchiveCleanupController::deleteEnded(const QString &failure)
{
    mDeleting = false;
    OnlineLogController &operationLog = OnlineLogController::SharedOnlineLogController();
    if (failure.isEmpty()) {
        SVBackupProgressLogger::progressLogger().logInteractiveTrace(QStringLiteral("Deleted successfully"), true);
        operationLog.AppendOperationMessage(QStringLiteral("Deleted successfully"));
    } else {
        const QString line = QStringLiteral("Delete operation failed with error: %1").arg(failure);
        SVBackupProgressLogger::progressLogger().logSyncInteractiveSession(line, true);
        operationLog.AppendOperationMessage(line);
        operationLog.setOperationStatus(QStringLiteral("Failure"));
    }
    // The storage used, once the store has settled.
    if (mTab)
        mTab->scheduleQuotaRefresh();
    otlSyncDeleting->hide();
    otlSyncDeleteListWindow->hide();
    if (KVMainController *main = mTab ? mTab->mainController() : nullptr)
        main->sessionLogsUploadWithOperationsDetails({{QStringLiteral("opType"), QStringLiteral("Delete")}});
    // Comes last, when the flag is cleared and the windows are hidden, so a receiver finds the
    // controller ready for another cleanup.
    emit cleanupEnded(failure.isEmpty() ? QStringLiteral("success") : failure);
}

void ArchiveCleanupController::startOperationLog()
{
    otlSyncDeleting->show();
    OnlineLogController &operationLog = OnlineLogController::SharedOnlineLogController();
    // With AP in the format the hours run from 01 to 12: five past two in the afternoon is written
    // as 02:05:00 PM.
    operationLog.setOperationStartTime(QDateTime::currentDateTime().toString(QStringLiteral("MM/dd/yyyy hh:mm:ss AP")));
    // Success is assumed from the start; deleteEnded changes the status only when there is a
    // failure.
    operationLog.setOperationStatus(QStringLiteral("Success"));
    operationLog.SetOperationSessionFile(QString());
    operationLog.SetSessionPath(KVSupportFileManager::kvFileManager()->pathForApplicationFile(33) +
                                QStringLiteral("/SessionUpload/Int"));
}

void ArchiveCleanupController::deleteDidStart(ODXDeleteController *)
{
    startOperationLog();
}

void ArchiveCleanupController::deleteDidReceiveData(const QString &path)
{
    deleted(path);
}

// A failed delete is not entered in the catalogue as deleted.
void ArchiveCleanupController::deleteDidReceiveErrors(const QString &) {}
void ArchiveCleanupController::deleteDidReceiveErrors(const QString &, const QString &) {}

void ArchiveCleanupController::deleteDidFinishSuccessfully(ODXDeleteController *)
{
    deleteEnded(QString());
}

void ArchiveCleanupController::deleteDidFailWithError(const QString &message, ODXDeleteController *)
{
    // An empty message would be read by deleteEnded as success, so a general text takes its place.
    deleteEnded(message.isEmpty() ? QStringLiteral("Some items could not be deleted.") : message);
}

void ArchiveCleanupController::deleteDidStart(RSyncDeleteController *)
{
    startOperationLog();
}

void ArchiveCleanupController::deleteDidReceiveData(const QVariantList &items)
{
    // This delete controller reports its items in batches, each a map with the path under
    // FilePath; they are handled one by one like the single paths of the other.
    for (const QVariant &item : items)
        deleted(item.toMap().value(QStringLiteral("FilePath")).toString());
}

void ArchiveCleanupController::deleteDidFinishSuccessfully(RSyncDeleteController *)
{
    deleteEnded(QString());
}

void ArchiveCleanupController::deleteDidFailWithError(const QString &error, RSyncDeleteController *)
{
    deleteEnded(error.isEmpty() ? QStringLiteral("Some items could not be deleted.") : error);
}

void ArchiveCleanupController::loadPrefrences()
{
    const QString path = FileSystemController::monitorPreferencesPath();
    const QVariantMap user = KVPlist::read(path).toMap().value(userName()).toMap();
    // Without the blockers, each widget set below would trigger a save and write a mixture of
    // loaded values and old ones to the file.
    const QSignalBlocker a(automaticSyncButtonForDOZ), b(numberOfDayStepper), c(percentageOfFilesStepper);
    automaticSyncButtonForDOZ->setChecked(user.value(QStringLiteral("AutomaticSync")).toBool());
    const int days = user.value(QStringLiteral("mNumberOfDays")).toInt();
    const int percent = user.value(QStringLiteral("mPercentageOfFiles")).toInt();
    // A missing entry reads as 0, which the steppers cannot produce because their ranges start at
    // 1. So 0 stands for "not set" and becomes 30 days or 5 percent. Values above a range are cut
    // to its end, for example 40 percent to 25.
    numberOfDayStepper->setValue(days == 0 ? 30 : days);
    percentageOfFilesStepper->setValue(percent == 0 ? 5 : percent);
    // Set directly, since the blocked checkbox does not call automaticSync.
    numberOfDayStepper->setEnabled(automaticSyncButtonForDOZ->isChecked());
    percentageOfFilesStepper->setEnabled(automaticSyncButtonForDOZ->isChecked());
    // A direct call, which the blockers do not hold back; it stores the defaults just filled in.
    savePreferences();
}

// Updates this account's entry in an existing file. Without a path, a user name or the file itself
// nothing is written, so it never creates the file.
void ArchiveCleanupController::savePreferences()
{
    const QString path = FileSystemController::monitorPreferencesPath();
    const QString user = userName();
    if (path.isEmpty() || user.isEmpty() || !QFileInfo::exists(path))
        return;
    // Taken before the read and held until the method returns, so that another writer using the
    // same lock cannot change the file between the read and the write.
    KVFileLock lock(path);
    const QVariant read = KVPlist::read(path);
    // An unreadable file, or one without the account, is left as it is.
    if (read.typeId() != QMetaType::QVariantMap)
        return;
    QVariantMap preferences = read.toMap();
    if (preferences.value(user).typeId() != QMetaType::QVariantMap)
        return;
    // Works on copies and puts them back, which keeps the account's other keys and the other
    // accounts as they were.
    QVariantMap entry = preferences.value(user).toMap();
    entry.insert(QStringLiteral("AutomaticSync"), automaticSyncButtonForDOZ->isChecked());
    KVMainController *main = mTab ? mTab->mainController() : nullptr;
    // For other accounts the days and the percentage already in the file are left unchanged.
    if (main && main->userObject().isODXUser()) {
        entry.insert(QStringLiteral("mNumberOfDays"), numberOfDayStepper->value());
        entry.insert(QStringLiteral("mPercentageOfFiles"), percentageOfFilesStepper->value());
    }
    preferences.insert(user, entry);
    KVPlist::write(path, preferences);
}

// Runs when the checkbox is toggled and from onSync: the two steppers can be used only while
// automatic cleanup is on.
void ArchiveCleanupController::automaticSync()
{
    numberOfDayStepper->setEnabled(automaticSyncButtonForDOZ->isChecked());
    percentageOfFilesStepper->setEnabled(automaticSyncButtonForDOZ->isChecked());
    savePreferences();
}
