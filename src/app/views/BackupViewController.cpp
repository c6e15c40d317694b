/*
 * Runs the backup tab: it builds the tab's widgets, checks that a backup may start, starts one of
 * two engines and turns that engine's callbacks into progress, log lines and one final outcome.
 * Control goes from backupNow() through onStart(), then onProgress() and its queue, to onEnd(),
 * which may be entered again after the queue has drained and after the catalogue has been written.
 * mBackupActive covers the whole span from the start to restoreControls(), and a new engine asked
 * for meanwhile waits behind mInitialisePending. Image files met on the way are queued under
 * mILoock and sent in batches, by count and by timer.
 */
#include "app/views/BackupViewController.h"

#include "app/views/KVGuideImage.h"
#include "app/views/KVMiddleElidedLabel.h"

#include "app/views/ArchiveCleanupController.h"
#include "app/views/BackupsetViewController.h"

#include "app/shell/KVMainController.h"
#include "app/shell/KVTabViewController.h"
#include "app/views/KVSplitView.h"
#include "app/views/ProgressViewController.h"
#include "engine/KVXattrBackupManager.h"
#include "engine/ODXBackupManager.h"
#include "engine/ThumbnailController.h"
#include "engine/VideoCGICallController.h"
#include "catalogue/ODXQuotaController.h"
#include "catalogue/ODXQuotaControllerDelegateProtocol.h"
#include "foundation/KVAccountKeys.h"
#include "foundation/KVBackupStatus.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KavrinDBManagerProtocol.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/OnlineLogController.h"
#include "foundation/SVBackupProgressLogger.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "foundation/SVUtility.h"
#include "foundation/User.h"
#include "platform/KVFileLock.h"
#include "platform/KVMainThread.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"
#include "rsync/KVRBackupManager.h"

#include <QPainter>
#include <QStyle>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTreeView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <thread>

namespace {

// The status plist's entry of the application's backup goes when it ends.
void markInteractiveBackup(const QString &user)
{
    // onEnd() passes an empty user here to take the name out. No test of the schedule's entry is
    // passed, in contrast to the claim in backupNow(), because ending a backup does not depend on
    // who else runs one.
    KVBackupStatus::claim(KVBackupStatus::interactiveKey(), user, KVBackupStatus::scheduleKey(), nullptr);
}

// The numbers are handed unchanged to pathForApplicationFile(), so they have to agree with the ids
// it uses and cannot be renumbered here alone.
enum FileId {
    SessionLogsFolderPath = 21,
    UserFolder = 32,
    RootUserFolder = 33,
    DestinationDrivePath = 70,
};

QString fileFor(int id) { return KVSupportFileManager::kvFileManager()->pathForApplicationFile(id); }

QString localized(const char *text) { return SVLocalizedString(QString::fromUtf8(text)); }

// Replaces the "%@" markers of a text in turn.
QString fill(QString text, const QStringList &values)
{
    // The search starts at the front again after each replacement, so values land in the order of
    // the markers. Surplus values are dropped and surplus markers stay in the text. For example
    // "'%@' volume does not exist" with {"Disk"} becomes "'Disk' volume does not exist".
    for (const QString &value : values) {
        const int at = int(text.indexOf(QLatin1String("%@")));
        if (at < 0)
            break;
        text.replace(at, 2, value);
    }
    return text;
}

// The name of the product's folder on the drive. Both the destination path and the check in
// refusalForBackupSet() are built from it, so the two stay in agreement as long as neither spells
// the name out itself.
QString volumeWord()
{
    return SVUtility::isKavrinApplication() ? QStringLiteral("KavrinWanderly") : QStringLiteral("SolvaneWanderly");
}

// The path with every link resolved, or cleaned when it does not exist.
QString realPath(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// Whether folder is path or one of its ancestors, component by component.
bool isAtOrAbove(const QString &folder, const QString &path)
{
    // The root needs a case of its own: with a slash appended it would be "//", which no cleaned
    // path begins with.
    if (folder == QLatin1String("/"))
        return true;
    // The added slash makes the match end at a component: "/data/a" is above "/data/a/b" but not
    // above "/data/ab".
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

const QString kSeparatorLine = QStringLiteral("--------------------------------------------------");

QLabel *makeLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Paths and messages are shown as they are; with Qt's automatic detection a text that looks
    // like markup would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *makePathLabel(QWidget *parent, const char *name)
{
    auto *label = new KVMiddleElidedLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The entries are lower case and have no dot, because isSupportedFileType() compares them with the
// lower-cased suffix. An entry such as "JPG" or ".jpg" would never match.
const QStringList BackupViewController::kImageFileExt = {
    QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("bmp"), QStringLiteral("dib"),
    QStringLiteral("rle"), QStringLiteral("gif"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
    QStringLiteral("jpe"), QStringLiteral("jfif"), QStringLiteral("png"), QStringLiteral("jp2"),
    QStringLiteral("psd"), QStringLiteral("tga")};

// Builds the tab without an account, engine or main controller; those come later through the
// setters and backupInitialise(). Two empty placeholder widgets hold the halves of the split view
// until the real tree and table are handed in, so the divider has something to act on from the
// beginning.
BackupViewController::BackupViewController(QWidget *parent)
    : QWidget(parent)
    , mBackupButton(new QPushButton(this))
    , mSplitView(new KVSplitView(Qt::Horizontal, this))
    , mVolumesLable(makeLabel(this, "mVolumesLable"))
    , mBackupPathLable(makePathLabel(this, "mBackupPathLable"))
    , mOpLabel(makeLabel(this, "mOpLabel"))
    , mOpProgress(new QProgressBar(this))
    , mImgView1(new KVGuideImage(localized("Tick the files and folders you want to back up."),
                                 KVGuideImage::Pointer::Up, this))
    , mRightPane(new QStackedWidget(this))
    , mTreePlaceholder(new QWidget(this))
    , mTablePlaceholder(new QWidget(this))
    , mDestinationRow(new QWidget(this))
    , mThumbnailTimer(new QTimer(this))
    , mVideoController(std::make_unique<VideoCGICallController>())
{
    setObjectName(QStringLiteral("BackupView"));
    mBackupButton->setObjectName(QStringLiteral("mBackupButton"));
    mBackupButton->setText(localized("Backup Now"));
    mBackupButton->setDefault(true);
    mSplitView->setObjectName(QStringLiteral("mSplitView"));
    mRightPane->setObjectName(QStringLiteral("mRightPane"));
    mOpProgress->setObjectName(QStringLiteral("mOpProgress"));
    mOpProgress->setRange(0, 0); // a spinner: no figure
    mOpProgress->setMaximumWidth(80);
    mOpProgress->setTextVisible(false);
    mOpProgress->hide();
    mImgView1->setObjectName(QStringLiteral("mImgView1"));
    mVolumesLable->setText(localized("Backup to:"));
    // A minimum width of one pixel lets the row become narrower than its text; otherwise a long
    // path would set the least width of the whole window.
    mBackupPathLable->setMinimumWidth(1);
    mOpLabel->setMinimumWidth(1);
    // An outcome that says why the backup ended takes the lines it needs.
    mOpLabel->setWordWrap(true);
    // Room for two lines is kept even when the label is empty, so a one- or two-line outcome does
    // not move the split view. With a line spacing of 16 pixels this gives 36.
    mOpLabel->setMinimumHeight(2 * mOpLabel->fontMetrics().lineSpacing() + 4);

    mTreePlaceholder->setObjectName(QStringLiteral("localTreePlaceholder"));
    mTablePlaceholder->setObjectName(QStringLiteral("backupsetPlaceholder"));
    mRightPane->addWidget(mTablePlaceholder);
    mSplitView->addWidget(mTreePlaceholder);
    mSplitView->addWidget(mRightPane);
    mSplitView->setStretchFactor(0, 1);
    mSplitView->setStretchFactor(1, 1);
    mSplitView->setShouldDrag(true);

    auto *destination = new QHBoxLayout(mDestinationRow);
    destination->setContentsMargins(0, 0, 0, 0);
    destination->addWidget(mVolumesLable);
    destination->addStretch(0);

    auto *top = new QHBoxLayout;
    top->addWidget(mDestinationRow);
    top->addWidget(mBackupPathLable, 1);

    mArchiveCleanupButton = new QPushButton(localized("Cleanup Now"), this);
    mArchiveCleanupButton->setObjectName(QStringLiteral("mArchiveCleanupButton"));
    mArchiveCleanup = new ArchiveCleanupController(this);

    // The buttons keep their own width whatever else the row shows or hides.
    mArchiveCleanupButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    mBackupButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(mOpProgress);
    bottom->addWidget(mOpLabel, 1);
    bottom->addWidget(mArchiveCleanupButton);
    bottom->addWidget(mBackupButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(mSplitView, 1);
    layout->addLayout(bottom);

    connect(mBackupButton, &QPushButton::clicked, this, [this] { backupNow(); });
    // QSplitter sends this signal when the handle is moved, not when setSizes() is called, so
    // placeDivider() does not set the flag itself. Once it is set, the tab stops adjusting the
    // divider.
    connect(mSplitView, &QSplitter::splitterMoved, this, [this] { mDividerMoved = true; });
    connect(mArchiveCleanupButton, &QPushButton::clicked, this, [this] { mArchiveCleanup->onSync(); });
    mThumbnailTimer->setObjectName(QStringLiteral("thumbnailTimer"));
    connect(mThumbnailTimer, &QTimer::timeout, this, [this] { checkForImageFiles(); });
}

BackupViewController::~BackupViewController()
{
    // A backup still running is stopped; the engines wait for their threads.
    if (isBackupRunning())
        engineSetCancelProcess();
    // The engines go first, while the members that their last callbacks may touch still exist.
    releaseEngine();
    // The panel may have been given another delegate since it was shown here, and that one has to
    // stay.
    if (mProgressViewController && mProgressViewController->delegate() == this)
        mProgressViewController->setDelegate(nullptr);
    std::vector<std::unique_ptr<ThumbnailController>> batches;
    {
        std::lock_guard<std::mutex> lock(mILoock);
        batches.swap(mThumbCCollection);
    }
    // The delegates are cleared before the batches are destroyed, so a batch that ends now does
    // not report to a tab that is going away. The list was swapped out first, so that waiting for
    // the threads happens without mILoock held.
    for (auto &batch : batches)
        batch->setDelegate(nullptr);
    batches.clear(); // each waits for its threads
}

// --- Set-up ------------------------------------------------------------------

void BackupViewController::setMainController(KVMainController *controller)
{
    // Null is stored as well and ends the set-up here, which leaves the tab without a controller;
    // backupNow() and backupInitialise() then return early.
    mMainController = controller;
    if (!controller)
        return;
    // The folder of the destination drive; a path wider than the row loses
    // its middle, the tooltip keeps it whole.
    connect(controller, &KVMainController::backupPathChanged, mBackupPathLable, [this](const QString &path) {
        mBackupPathLable->setText(localized("Backup Path: %@").replace(QStringLiteral("%@"), path));
        mBackupPathLable->setToolTip(path);
    });
    connect(controller, &KVMainController::backupPathProblem, mBackupPathLable, [this](const QString &text) {
        mBackupPathLable->setText(text);
        mBackupPathLable->setToolTip(text);
    });
}

void BackupViewController::setFileSystemObject(FileSystemController *controller)
{
    // The controller answers setDelegate() with this same call.
    if (controller == mFileSysController)
        return;
    // Stored before setDelegate() is called, because that call comes back into this function. The
    // comparison at the top then ends the second round; with the order reversed the two would go
    // on calling each other.
    mFileSysController = controller;
    if (!controller)
        return;
    controller->setDelegate(this);
    // The pop-up joins the tab's top row unless the local tree's view holds
    // it already; the tab's label then goes.
    QComboBox *popUp = controller->volumesPopUpButton();
    // Index 1 is the place right after the "Backup to:" label and before the stretch. A pop-up
    // that has a parent already is left where it is.
    if (popUp && !popUp->parentWidget())
        static_cast<QHBoxLayout *>(mDestinationRow->layout())->insertWidget(1, popUp);
    // The row holds just the label and the pop-up, so it is shown only when the pop-up really sits
    // in it.
    mDestinationRow->setVisible(popUp && popUp->parentWidget() == mDestinationRow);
}

void BackupViewController::setLocalTreeView(QWidget *outline)
{
    if (!outline || outline == mLocalTreeView)
        return;
    QWidget *old = mSplitView->replaceWidget(0, outline);
    // replaceWidget() leaves the replaced widget without a parent. The placeholder is given back
    // to the tab, which then owns it, and is hidden so that it does not lie over the other
    // widgets.
    if (old == mTreePlaceholder) {
        mTreePlaceholder->setParent(this);
        mTreePlaceholder->hide();
    }
    mLocalTreeView = outline;
    // The tree keeps its own column widths: names take the room the other
    // columns leave and scroll sideways where they need more.
    placeDivider();
}

void BackupViewController::placeDivider()
{
    // The tree gets as much of the split view as the divider's bounds allow
    // (55 %).
    const int total = mSplitView->width();
    // Before the first layout the split view has no width to share out; a later resize brings the
    // call again.
    if (total <= 0)
        return;
    // Whole-number arithmetic: a width of 1000 gives 550 and 450, a width of 333 gives 183 and
    // 150. The right side takes the remainder, so the two add up to the full width.
    const int left = total * 55 / 100;
    mSplitView->setSizes({left, total - left});
}

void BackupViewController::resizeEvent(QResizeEvent *event)
{
    // The divider is placed through the event queue because the split view gets its new width from
    // the layout, which may not have run yet at this point. A direct call could work with the old
    // width.
    QWidget::resizeEvent(event);
    // Until the user moves the divider it follows the tab's size.
    if (!mDividerMoved)
        QMetaObject::invokeMethod(this, [this] { placeDivider(); }, Qt::QueuedConnection);
}

// Serves both to hand in a table and to go back to it: showBackupsetView() passes the table
// already held, which skips the insertion and only brings it to the front. A null table is
// accepted and shows the one held, or the placeholder if there is none.
void BackupViewController::setBackupsetView(QWidget *table)
{
    if (table && table != mBackupsetView) {
        mBackupsetView = table;
        mRightPane->addWidget(table);
    }
    mSplitView->setShouldDrag(true);
    mBackupButton->show();
    mRightPane->setCurrentWidget(mBackupsetView ? mBackupsetView.data() : mTablePlaceholder);
    if (!mDividerMoved)
        placeDivider();
}

// The counterpart of setBackupsetView(): the panel is added to the right-hand stack the first time
// and merely raised later. While it is shown the divider is locked and the backup button hidden,
// both of which setBackupsetView() reverses.
void BackupViewController::setProgressView(ProgressViewController *panel)
{
    if (panel && panel != mProgressViewController) {
        mProgressViewController = panel;
        mRightPane->addWidget(panel);
    }
    if (!mProgressViewController)
        return;
    // Set at each showing rather than once, so that pause, stop and hide requests come to this tab
    // again if the panel had another delegate in between.
    mProgressViewController->setDelegate(this);
    mSplitView->setShouldDrag(false);
    mRightPane->setCurrentWidget(mProgressViewController);
    mBackupButton->hide();
    if (!mDividerMoved)
        placeDivider();
}

// Drops what belongs to the previous account or drive. The engine may be left for later by
// backupInitialise() if a backup runs, whereas the logger, the paths and the thumbnail queues are
// reset at once.
void BackupViewController::initializers()
{
    backupInitialise();
    mSyncUpLogger = std::make_unique<SVBackupProgressLogger>();
    mBackupSessionFilePath.clear();
    // Until the local tree saves the set again, the set of this account.
    mBackupSetFilePath.clear();
    std::lock_guard<std::mutex> lock(mILoock);
    imageFiles.clear();
    mPhotoMetaFiles.clear();
}

bool BackupViewController::isUserODX() const
{
    return mMainController && mMainController->userObject().isODXUser();
}

bool BackupViewController::backupInitialise()
{
    // Both tests are needed. mBackupActive is set before the engine has started and stays set
    // after it has stopped, until restoreControls(), and in both gaps isRunning() may say no
    // although the engine is still in use.
    if (isBackupRunning() || mBackupActive) {
        // Made when the running backup has ended.
        mInitialisePending = true;
        return false;
    }
    mInitialisePending = false;
    if (!mMainController)
        return false;
    const QString folderName = mMainController->getPreferencesSettingForUser(mMainController->userObject().UserName())
                                   .value(QStringLiteral("MultipleMacState"))
                                   .toMap()
                                   .value(QStringLiteral("MultipleMacFolderName"))
                                   .toString();
    // The computer's folder in absolute form, "office" becoming "/office", or an empty string when
    // none is chosen. For the ODX engine this is a first value that backupNow() replaces with the
    // full path on the drive.
    const QString destination = folderName.isEmpty() ? QString() : QStringLiteral("/") + folderName;

    // One generic lambda sets up either engine class, so the two cannot drift apart. The temporary
    // files are deleted before they are created, so the run begins with new ones, and the account
    // details come last.
    auto setUp = [&](auto &engine) {
        engine.setDelegate(this);
        engine.setRelativeOperation(true);
        engine.setApplicationSupportFolder(fileFor(UserFolder));
        engine.setBackupSourceFolder(QStringLiteral("/"));
        engine.setDestinationPath(destination);
        engine.setForOB(true);
        engine.setRestore(false);
        engine.deleteTempFilePaths();
        engine.createTempFilePaths();
        engine.setCancel(false);
        mMainController->setUserAndProxyToObject(engine);
    };
    // The new engine is made before the old one goes.
    if (isUserODX()) {
        auto engine = std::make_unique<ODXBackupManager>();
        setUp(*engine);
        releaseEngine();
        mODXEngine = std::move(engine);
    } else {
        auto engine = std::make_unique<KVRBackupManager>();
        setUp(*engine);
        releaseEngine();
        mRsyncEngine = std::move(engine);
    }
    return true;
}

// Both are reset because the account may have changed its kind. This keeps the rule that at most
// one engine exists at a time, on which the engine...() functions rely when they ask the ODX
// engine first and the rsync engine otherwise.
void BackupViewController::releaseEngine()
{
    mODXEngine.reset();
    mRsyncEngine.reset();
}

// --- Queries -------------------------------------------------------------------

bool BackupViewController::isBackupRunning() const
{
    if (mODXEngine)
        return mODXEngine->isRunning();
    if (mRsyncEngine)
        return mRsyncEngine->isRunning();
    return false;
}

// A callback may arrive from an engine that has been replaced since, and its report must not touch
// the present backup. The address is only compared, never followed, so a pointer to a destroyed
// engine does no harm. Null is ruled out first, as it would equal whichever engine is not held.
bool BackupViewController::isCurrentEngine(const void *engine) const
{
    return engine && (engine == mODXEngine.get() || engine == mRsyncEngine.get());
}

// No value means that there is no set file at all; an empty list means that the file is there but
// names nothing. The path reported by BackupSetSavedAtPath() comes before the file system
// controller's own. Empty entries are left out.
std::optional<QStringList> BackupViewController::backupSet() const
{
    QString path = mBackupSetFilePath;
    if (path.isEmpty() && mFileSysController)
        path = mFileSysController->backupSetFilePath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    QStringList paths;
    for (const QVariant &item : KVPlist::read(path).toList())
        if (!item.toString().isEmpty())
            paths << item.toString();
    return paths;
}

// Unlike backupSet(), this makes no difference between a missing file and an empty one: both give
// an empty list, since the entries are only added to the backup set.
QStringList BackupViewController::timeMachineList() const
{
    QStringList paths;
    if (!mFileSysController)
        return paths;
    const QString path = mFileSysController->timeMachineReferenceFilePath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return paths;
    for (const QVariant &item : KVPlist::read(path).toList())
        if (!item.toString().isEmpty())
            paths << item.toString();
    return paths;
}

// mILoock guards imageFiles, mPhotoMetaFiles and mThumbCCollection. It is not recursive, so a
// function that calls this one must not hold it.
int BackupViewController::queuedThumbnailCount() const
{
    std::lock_guard<std::mutex> lock(mILoock);
    return int(imageFiles.size());
}

int BackupViewController::runningThumbnailBatches() const
{
    std::lock_guard<std::mutex> lock(mILoock);
    return int(mThumbCCollection.size());
}

// The running batches are told to stop but stay in mThumbCCollection; each leaves it through
// didThumbnailOperationFinished(). That function only posts to the event queue and takes no lock
// on the caller's thread, so a batch may report its end from inside cancel() while the lock is
// held here.
void BackupViewController::stopThumbnails()
{
    mThumbnailTimer->stop();
    std::lock_guard<std::mutex> lock(mILoock);
    imageFiles.clear();
    mPhotoMetaFiles.clear();
    for (auto &batch : mThumbCCollection)
        batch->cancel();
}

// --- Views of the tab ------------------------------------------------------------

void BackupViewController::showBackupsetView()
{
    setBackupsetView(mBackupsetView);
}

// Gives the tab over to the progress panel. What is hidden here is brought back by
// toggleProgressViewSetHidden(), so a widget added to one of the two belongs in the other as well.
// The small progress display goes too, as the panel now shows the same figures.
void BackupViewController::showProgressView()
{
    setProgressView(mProgressViewController);
    mOpLabel->hide();
    mDestinationRow->setVisible(false);
    mBackupPathLable->hide();
    setDestinationPopUpShown(false);
    if (mMainController && mMainController->tabViewController())
        mMainController->tabViewController()->setBackupMiniProgressHidden(true);
    update();
}

// Acts only on hiding; a call with false changes nothing. It is reached from the panel while a
// backup runs as well as from onEnd(), which is why it turns the small progress display on and
// leaves restoreControls() to turn it off at the end.
void BackupViewController::toggleProgressViewSetHidden(QObject *, bool hidden)
{
    if (!hidden)
        return;
    showBackupsetView();
    mOpLabel->show();
    QComboBox *popUp = mFileSysController ? mFileSysController->volumesPopUpButton() : nullptr;
    mDestinationRow->setVisible(popUp && popUp->parentWidget() == mDestinationRow);
    mBackupPathLable->show();
    setDestinationPopUpShown(true);
    if (mMainController && mMainController->tabViewController())
        mMainController->tabViewController()->setBackupMiniProgressHidden(false);
}

// The pop-up may sit in this tab's row or in the local tree's view, so its label is looked up by
// the buddy link among the direct children of whatever holds it, and other labels there are left
// alone.
void BackupViewController::setDestinationPopUpShown(bool shown)
{
    QComboBox *popUp = mFileSysController ? mFileSysController->volumesPopUpButton() : nullptr;
    if (!popUp)
        return;
    popUp->setVisible(shown);
    // The label that names the pop-up goes with it.
    if (QWidget *holder = popUp->parentWidget())
        for (QLabel *label : holder->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
            if (label->buddy() == popUp)
                label->setVisible(shown);
}

void BackupViewController::setControlsStatus(bool enabled)
{
    mBackupButton->setEnabled(enabled);
    if (mFileSysController && mFileSysController->volumesPopUpButton())
        mFileSysController->volumesPopUpButton()->setEnabled(enabled);
    if (mLocalTreeView)
        mLocalTreeView->setEnabled(enabled);
    if (mBackupsetView)
        mBackupsetView->setEnabled(enabled);
}

void BackupViewController::displayGuide(bool shown)
{
    if (shown && mLocalTreeView) {
        // The cast holds because the constructor made mImgView1 as a KVGuideImage. The lambda
        // places the picture from the bottom up: in a view 600 high a picture 100 high gets its
        // top at 600 - 315 = 285.
        static_cast<KVGuideImage *>(mImgView1)->showIn(mLocalTreeView, [](const QSize &view, const QSize &size) {
            return QPoint(75, int(view.height() - 3.15 * size.height()));
        });
    } else {
        mImgView1->hide();
    }
    // The table is held as a plain widget; for one of another class the cast gives null and there
    // is no guide to show.
    if (auto *list = qobject_cast<BackupsetViewController *>(mBackupsetView.data()))
        list->displayGuide(shown);
}

// For a final text: it also hides the spinner, which setOpLabel() leaves as it is.
void BackupViewController::DisplayMessage(const QString &text)
{
    stopAnimation();
    mOpLabel->setText(text);
}

void BackupViewController::setOpLabel(const QString &text)
{
    mOpLabel->setText(text);
}

void BackupViewController::startAnimation()
{
    mOpProgress->show();
}

void BackupViewController::stopAnimation()
{
    mOpProgress->hide();
}

// From here on backupSet() reads this file, until initializers() clears the path for another
// account. The table is told to read the set again so that it shows what was just saved.
void BackupViewController::BackupSetSavedAtPath(const QString &path)
{
    mBackupSetFilePath = path;
    if (auto *list = qobject_cast<BackupsetViewController *>(mBackupsetView.data()))
        list->readBackupSetFromFile();
}

// --- Backup now ------------------------------------------------------------------

int BackupViewController::alert(const QString &message, const QString &title, const QString &defaultButton,
                                const QString &alternateButton)
{
    // The callers compare the result with 1, which stands for the default button. The pane runs an
    // event loop, so engines and settings can change before this returns, and the caller has to
    // look at them again.
    AlertPaneWindowController pane(defaultButton, alternateButton, QString(), nullptr, window());
    return pane.displayMessage(message, title, true);
}

// An empty result means that the root folder is not known; backupNow() then creates no folder.
QString BackupViewController::sessionLogFolder() const
{
    QString root = fileFor(SessionLogsFolderPath);
    if (root.isEmpty())
        return QString();
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root + QStringLiteral("Backup");
}

QString BackupViewController::refusalForBackupSet(const QStringList &set, const QString &drive,
                                                  const QString &volumePath) const
{
    // The backup must not take in its own output: no item may be the
    // product's folder on the drive or lie above it.
    const QString productFolder = realPath(volumePath) + QLatin1Char('/') + volumeWord();
    // Only the volume is resolved, with the folder name put on afterwards, because the product
    // folder may not exist yet and could not be resolved. With the volume at "/media/disk", the
    // items "/media/disk", "/media" and "/" are refused, while "/media/disk/photos" passes.
    for (const QString &item : set) {
        // An item without a leading slash is taken as counted from the root. Resolving it catches
        // a link whose target holds the product folder although its own path does not show it.
        const QString real = realPath(item.startsWith(QLatin1Char('/')) ? item : QStringLiteral("/") + item);
        if (isAtOrAbove(real, productFolder))
            return fill(localized("You cannot select '%@' volume as your wanderly backup location.Reason: The "
                                  "selected volume is part of your backup set."),
                        {drive});
    }
    return QString();
}

// Goes through three stages: checks and questions that leave everything as it was, the claim that
// keeps a scheduled backup out, and the start itself. A new check belongs before the claim, since
// a return after it would leave this backup's name in the status entry.
void BackupViewController::backupNow()
{
    if (!mMainController || mBackupActive || isBackupRunning())
        return;
    // There is no engine before the first set-up, or when the main controller was not there at
    // that time, so one more attempt is made here.
    if (!mODXEngine && !mRsyncEngine && !backupInitialise())
        return;
    const QString title = localized("ApplicationName");
    if (const QString problem = mMainController->destinationProblem(); !problem.isEmpty()) {
        alert(problem, title, localized("OK"));
        return;
    }
    const QString drive = mMainController->currentDestinationDrive();
    const QString volumePath = KVVolumes::pathForDrive(drive);
    if (drive.isEmpty() || volumePath.isEmpty() || !QFileInfo(volumePath).isDir()) {
        alert(fill(localized("'%@' volume does not exist"), {drive}), title, localized("OK"));
        return;
    }
    const int proceed = alert(fill(localized("You have selected '%@' volume for backup. Would you like to proceed?"),
                                   {drive}),
                              title, localized("Yes"), localized("No"));
    if (proceed != 1)
        return;
    // The existence of this file is the sign that a destination was chosen and saved; the name
    // held in memory is not enough.
    if (!QFileInfo::exists(fileFor(DestinationDrivePath))) {
        alert(localized("Please select destination Volume"), title, localized("OK"));
        return;
    }
    // The engine may have been replaced by the questions' event loops.
    if (isBackupRunning() || (!mODXEngine && !mRsyncEngine))
        return;

    User &user = mMainController->userObject();
    if (mODXEngine) {
        // The computer's folder in the account must be a usable name.
        const QString mpc = mMainController->mpcName();
        // The leading slash is taken off for the test only, as "/office" is not a single component
        // but "office" is. The path built further down uses mpcName() unchanged.
        const QString folder = mpc.startsWith(QLatin1Char('/')) ? mpc.mid(1) : mpc;
        if (!KVSupportFileManager::isSinglePathComponent(folder)
            || !KVSupportFileManager::isSinglePathComponent(user.UserName())) {
            alert(localized("This computer has no folder name for its backups in your account. Choose one in the "
                            "monitor's settings (General), then back up again."),
                  title, localized("OK"));
            return;
        }
    }

    // Asked before the set is read: a set that cannot be read would look like an empty one, and
    // the user would be offered the default folders in place of their own choice.
    if (mFileSysController && !mFileSysController->backupSetProblem().isEmpty()) {
        alert(QStringLiteral("The backup set cannot be read: %1. Tick the files and folders to back up in the tree, "
                             "then back up again.")
                  .arg(mFileSysController->backupSetProblem()),
              title, localized("OK"));
        return;
    }
    const QStringList set = backupSet().value_or(QStringList());
    const QString refusal = refusalForBackupSet(set, drive, volumePath);
    if (!refusal.isEmpty()) {
        alert(refusal, title, localized("OK"));
        return;
    }

    // Joins the backup set and the Time Machine entries, dropping repeats and keeping the order of
    // first appearance: {a, b} and {b, c} give a, b, c. The set is only for the lookup, since it
    // has no order of its own.
    QStringList fileSet;
    QSet<QString> seen;
    for (const QString &path : set + timeMachineList())
        if (!seen.contains(path)) {
            seen.insert(path);
            fileSet << path;
        }
    if (fileSet.isEmpty()) {
        const QString question =
            fill(localized("There are no files / folders selected for backup. Would you like %@ to automatically "
                           "select the files / folders for backup?"),
                 {title});
        // "Yes" ticks the standard folders in the tree (and so in the backup
        // set); the user starts the backup.
        if (alert(question, localized("No items!"), localized("Yes"), localized("No")) == 1 && mFileSysController)
            mFileSysController->addDefaultBackupset();
        return;
    }

    // One backup of an account at a time: while the scheduling daemon backs
    // the account up, this one does not start. The look and the entry that
    // names this backup are one step, so a scheduled backup due meanwhile
    // waits for this one.
    const QString account = KVSupportFileManager::kvFileManager()->loginDetailForKey(QStringLiteral("KavrinUsername"));
    // The name from the saved login details comes first, and the one in memory is used only if
    // that is empty. The name has to equal the one in the schedule's entry, with which it is
    // compared below.
    const QString statusUser = account.isEmpty() ? user.UserName() : account;
    // The test stops the claim only if the schedule's entry names this same account and its backup
    // really runs. An entry of another account, or one left behind by a run that has ended, does
    // not hold this backup back. The result names the holder when the claim was refused and is
    // empty when it was made.
    const QString scheduled = KVBackupStatus::claim(
        KVBackupStatus::interactiveKey(), statusUser, KVBackupStatus::scheduleKey(),
        [&](const QString &holder) { return holder == statusUser && KVBackupStatus::scheduledBackupRuns(holder); });
    if (!scheduled.isEmpty()) {
        SVLogger::logInteractiveTrace(
            QStringLiteral("Backup now refused: the scheduled backup of %1 is running").arg(scheduled));
        alert(localized("Backup is in progress. Wait till it is complete to begin the backup on this machine."), title,
              localized("OK"));
        return;
    }

    // From here the backup starts: the controls go at once, before the
    // engine's own start report.
    mBackupActive = true;
    setOpLabel(QString());
    mBackupButton->setEnabled(false);
    if (mFileSysController && mFileSysController->volumesPopUpButton())
        mFileSysController->volumesPopUpButton()->setEnabled(false);

    if (mProgressViewController)
        mProgressViewController->setHiddenPauseButton(false);
    if (mODXEngine) {
        // The account details are given again although backupInitialise() set them, because they
        // may have changed since the engine was made.
        mMainController->setUserAndProxyToObject(*mODXEngine);
        // For example "/media/disk/KavrinWanderly/user/office". The computer's name may begin with
        // a slash, and cleanPath() then reduces the double one. The rsync engine keeps the
        // destination from its set-up.
        const QString destination = QDir::cleanPath(
            QStringLiteral("%1/%2/%3/%4").arg(volumePath, volumeWord(), user.UserName(), mMainController->mpcName()));
        mODXEngine->setDestinationPath(destination);
    } else {
        mMainController->setUserAndProxyToObject(*mRsyncEngine);
    }

    const QString logFolder = sessionLogFolder();
    if (!logFolder.isEmpty())
        QDir().mkpath(logFolder);
    // A new file name for each session, taken from the time. All log lines of this backup go to
    // this path, including those onEnd() writes after the engine has stopped.
    mBackupSessionFilePath = logFolder + QLatin1Char('/') + SVUtility::getLogTime();
    if (!mSyncUpLogger)
        mSyncUpLogger = std::make_unique<SVBackupProgressLogger>();

    QVariantList items;
    for (const QString &path : fileSet)
        items << path;
    // Counts from the previous backup must not show up in this one's summary, even if no file
    // record arrives at all.
    mTotalFileCount = 0;
    if (mODXEngine) {
        mODXEngine->setFileFolderSetForOperation(items);
        mODXEngine->startBackup();
    } else {
        mRsyncEngine->setFileFolderSetForOperation(items);
        // The account's quota as the login gave it: the engine leaves out
        // what does not fit in the part still free.
        mRsyncEngine->setAccountQuotaFromLoginDetails(
            KVPlist::read(KVSupportFileManager::kvFileManager()->pathForApplicationFile(31)).toMap());
        mRsyncEngine->startBackup();
    }
    if (KVTabViewController *tabs = mMainController->tabViewController()) {
        // This line runs at each start, on the same tab controller. The unique connection keeps a
        // single link, so one request does not open the panel several times.
        connect(tabs, &KVTabViewController::showBackupProgressRequested, this,
                &BackupViewController::showProgressView, Qt::UniqueConnection);
        tabs->setBackupMiniProgressHidden(false);
    }
    if (mProgressViewController)
        mProgressViewController->setPercentage(QStringLiteral("0"));
    mThumbnailTimer->start(KVTiming::milliseconds("BackupThumbnailTick", 2.0));
}

// --- Engine callbacks ------------------------------------------------------------

void BackupViewController::operationDidStart(ODXBackupManager *engine)
{
    // Sent from the session thread.
    QMetaObject::invokeMethod(
        this, [this, engine] {
            // Tested when the posted call runs and not when it is sent, because the engine can be
            // replaced in between.
            if (isCurrentEngine(engine))
                onStart();
        },
        Qt::QueuedConnection);
}

void BackupViewController::operationDidStart(KVRBackupManager *engine)
{
    QMetaObject::invokeMethod(
        this, [this, engine] {
            if (isCurrentEngine(engine))
                onStart();
        },
        Qt::QueuedConnection);
}

// For this and the following callbacks the engine is compared on the spot and the work is passed
// to one function shared by both engine kinds. What they do therefore belongs in the on...()
// functions and not here.
void BackupViewController::operationDidReceiveData(QVariantMap progress, ODXBackupManager *engine)
{
    if (isCurrentEngine(engine))
        onProgress(progress);
}

void BackupViewController::operationDidReceiveData(QVariantMap progress, KVRBackupManager *engine)
{
    if (isCurrentEngine(engine))
        onProgress(progress);
}

void BackupViewController::operationElapsedTimeString(const QString &elapsed)
{
    if (mProgressViewController)
        mProgressViewController->setElapsedTime(elapsed);
}

void BackupViewController::operationStartedRetrying(ODXBackupManager *engine)
{
    if (isCurrentEngine(engine))
        onRetrying();
}

void BackupViewController::operationStartedRetrying(KVRBackupManager *engine)
{
    if (isCurrentEngine(engine))
        onRetrying();
}

void BackupViewController::operationDidReceiveErrors(const QString &message, const QString &, ODXBackupManager *engine)
{
    if (isCurrentEngine(engine))
        onFileError(message);
}

void BackupViewController::operationDidReceiveErrors(const QString &message, const QString &, KVRBackupManager *engine)
{
    if (isCurrentEngine(engine))
        onFileError(message);
}

void BackupViewController::operationDidFailWithError(const QString &message, ODXBackupManager *engine)
{
    if (isCurrentEngine(engine))
        onEnd(Outcome::Failure, message);
}

void BackupViewController::operationDidFailWithError(const QString &message, KVRBackupManager *engine)
{
    if (isCurrentEngine(engine))
        onEnd(Outcome::Failure, message);
}

void BackupViewController::operationDidCancel(ODXBackupManager *engine)
{
    if (isCurrentEngine(engine))
        onEnd(Outcome::Cancel, QString());
}

void BackupViewController::operationDidCancel(KVRBackupManager *engine)
{
    if (isCurrentEngine(engine))
        onEnd(Outcome::Cancel, QString());
}

void BackupViewController::operationDidFinishSuccessfully(ODXBackupManager *engine)
{
    if (isCurrentEngine(engine))
        onEnd(Outcome::Success, QString());
}

void BackupViewController::operationDidFinishSuccessfully(KVRBackupManager *engine)
{
    if (isCurrentEngine(engine))
        onEnd(Outcome::Success, QString());
}

// This report carries no engine to compare, so mBackupActive decides. A message that comes after
// the backup has ended is dropped and does not open the upgrade question again.
void BackupViewController::operationDidFailWithOverQuota(const QString &message)
{
    if (mBackupActive)
        onEnd(Outcome::Quota, message);
}

void BackupViewController::onStart()
{
    if (mMainController && mMainController->tabViewController())
        mMainController->tabViewController()->setBackupMiniPercentage(QStringLiteral("0 %"));
    if (mProgressViewController)
        mProgressViewController->onOperationStart();
    // Reset for each session: the flag lets onEnd() ask the catalogue once per backup, and the
    // count and note would otherwise carry an earlier session's trouble into this outcome.
    // beginSession() below is matched by finishSession() in onEnd().
    mCatalogueAsked = false;
    mNotRecorded = 0;
    mCatalogueNote.clear();
    if (mMainController)
        if (const auto catalogue = mMainController->dbManager())
            catalogue->beginSession();
    mBackupButton->setEnabled(false);
    if (mFileSysController && mFileSysController->volumesPopUpButton())
        mFileSysController->volumesPopUpButton()->setEnabled(false);
    OnlineLogController &operationLog = OnlineLogController::SharedOnlineLogController();
    operationLog.SetSessionPath(fileFor(RootUserFolder) + QStringLiteral("/SessionUpload/Int"));
    operationLog.setOperationStartTime(
        QDateTime::currentDateTime().toString(QStringLiteral("MM/dd/yyyy hh:mm:ss AP")));
    operationLog.SetOperationSessionFile(QString());
}

void BackupViewController::onProgress(const QVariantMap &progress)
{
    // A run reports its files in bursts (a whole poll of lines at once): the
    // records are taken in chunks, each from the event loop of its own, so
    // that the window goes on answering in between.
    mPendingProgress.append(progress);
    scheduleProgressDrain();
}

// The flag keeps a single zero-length timer waiting however many records arrive. Further records
// only lengthen the list, and the pass already planned takes them.
void BackupViewController::scheduleProgressDrain()
{
    if (mProgressDrainScheduled)
        return;
    mProgressDrainScheduled = true;
    QTimer::singleShot(0, this, [this] { drainProgress(); });
}

void BackupViewController::drainProgress()
{
    // Cleared before anything else: a further pass can then be planned below, and onEnd(), when
    // called from here, does not take this pass for one still to come and put the end off again.
    mProgressDrainScheduled = false;
    // Takes at most kProgressChunk records from the front, so their order is kept. With two and a
    // half chunks waiting, three passes run. The chunk is cut out of the list before it is
    // handled, so records that arrive meanwhile go behind the rest.
    const qsizetype count = qMin<qsizetype>(kProgressChunk, mPendingProgress.size());
    const QList<QVariantMap> chunk = mPendingProgress.mid(0, count);
    mPendingProgress.remove(0, count);
    for (const QVariantMap &progress : chunk)
        handleProgress(progress);
    if (!mPendingProgress.isEmpty()) {
        scheduleProgressDrain();
        return;
    }
    // The end of the backup comes after its last file.
    if (mPendingEnd) {
        // Copied and cleared before the call, so that onEnd() finds no end waiting and is free to
        // store one again.
        const PendingEnd end = *mPendingEnd;
        mPendingEnd.reset();
        onEnd(end.outcome, end.message);
    }
}

void BackupViewController::handleProgress(const QVariantMap &progress)
{
    ProgressViewController *panel = mProgressViewController;
    if (panel) {
        // Done before the test for an empty record, so a record without content is enough to bring
        // the pause and stop buttons up.
        panel->setHiddenPauseAndStopButton(false);
    }
    if (progress.isEmpty())
        return;
    // Called without a panel too, since the values it reads from the record are needed for the
    // small display, the counts and the catalogue.
    const ProgressViewController::OperationProgress read =
        ProgressViewController::showOperationProgress(panel, progress, localized("Backup Progress"));
    KVTabViewController *tabs = mMainController ? mMainController->tabViewController() : nullptr;
    if (tabs && read.hasPercentage)
        tabs->setBackupMiniPercentage(read.miniPercentage());
    // The total is taken from any record that names a file, done or not, and the latest one
    // stands. onEnd() reports it as the number of files considered.
    if (read.hasFile)
        mTotalFileCount = read.totalFileCount;

    // A file counts as backed up only once its transfer is done.
    if (!read.fileDone)
        return;
    const QString fileName = read.fileName;
    const QString transferMode = read.transferMode;
    if (mMainController)
        if (const auto catalogue = mMainController->dbManager())
            catalogue->addBackedUpFile(fileName, read.backedUp);
    ProgressViewController::logDoneFile(read, mSyncUpLogger.get(), mBackupSessionFilePath);
    // Files reported as "[Sync File]" are left out here, so they cause neither a thumbnail nor a
    // video entry. They have been given to the catalogue and the log above all the same.
    if (transferMode != QLatin1String("[Sync File]")) {
        addToCraeteThumbnail(fileName);
        const QString destination = engineDestinationPath();
        // File names may begin with a slash, so the joined path can have two in a row; cleanPath()
        // leaves one.
        mVideoController->addFiles(QDir::cleanPath(destination + QLatin1Char('/') + fileName));
    }
}

void BackupViewController::onRetrying()
{
    if (mProgressViewController)
        mProgressViewController->setFilePath(localized("Retrying..."));
}

// An error of a single file: it is written to the session log and the operation log, and the
// backup goes on. The failures are counted by the engine and looked at in onEnd().
void BackupViewController::onFileError(const QString &message)
{
    if (mSyncUpLogger)
        mSyncUpLogger->writeSessionLog(message, mBackupSessionFilePath, true);
    OnlineLogController::SharedOnlineLogController().AppendOperationMessage(message);
}

// Runs on the main thread between the two passes of onEnd(): it adds what the catalogue reported
// and hands the possibly changed outcome back. Since mCatalogueAsked is set by then, the second
// pass goes straight to the ending.
void BackupViewController::onCatalogueOutcome(Outcome outcome, const QString &message, qsizetype notRecorded,
                                              const QString &error, const QString &damagedAside)
{
    if (mSyncUpLogger)
        mSyncUpLogger->beginSessionSummary(mBackupSessionFilePath);
    QString text = message;
    // A damaged catalogue that was replaced does not by itself change the outcome. The note is
    // logged and kept, and the success message in onEnd() adds it for the user to see.
    if (!damagedAside.isEmpty()) {
        const QString damaged = localized("The catalogue on the destination drive was damaged. It is kept as %1, and a "
                                          "new one was made from the files on the drive.")
                                    .arg(damagedAside);
        if (mSyncUpLogger)
            mSyncUpLogger->writeSessionLog(damaged, mBackupSessionFilePath, false);
        SVBackupProgressLogger::progressLogger().logSyncInteractiveSession(damaged, false);
        mCatalogueNote = damaged;
    }
    // Either sign is enough: files left out without an error text are reported as "unknown error",
    // and an error with a count of 0 is reported too.
    if (notRecorded > 0 || !error.isEmpty()) {
        const QString failed =
            localized("The catalogue on the destination drive could not be written (%1): %2 file(s) backed up are "
                      "not recorded in it and cannot be restored until they are. Free some space on the drive, "
                      "then run the backup again.")
                .arg(error.isEmpty() ? localized("unknown error") : error)
                .arg(notRecorded);
        if (outcome == Outcome::Failure) {
            // The session failed for a reason of its own, which stays its
            // reason; the catalogue's part is said beside it.
            if (mSyncUpLogger)
                mSyncUpLogger->writeSessionLog(failed, mBackupSessionFilePath, false);
            SVBackupProgressLogger::progressLogger().logSyncInteractiveSession(failed, false);
        } else {
            // Here a successful run becomes a failed one: with 3 files not recorded, Success turns
            // into Failure with this text as its reason, and writeCountLines() adds a line with
            // the 3. In the branch above mNotRecorded stays 0, as the text already logged names
            // the number.
            mNotRecorded = notRecorded;
            text = failed;
            outcome = Outcome::Failure;
        }
    }
    onEnd(outcome, text);
}

// Writes the closing counts to the session log. The last argument of writeSessionLog() is true
// only for the final line of the block: the last count line normally, or the extra line about the
// catalogue when there is one.
void BackupViewController::writeCountLines(int inSync, int backedUp)
{
    if (!mSyncUpLogger)
        return;
    const QStringList lines = ProgressViewController::countLines(QStringLiteral("backup"), mTotalFileCount, inSync, backedUp);
    for (qsizetype i = 0; i < lines.size(); ++i)
        mSyncUpLogger->writeSessionLog(lines[i], mBackupSessionFilePath, i + 1 == lines.size() && mNotRecorded == 0);
    if (mNotRecorded > 0)
        mSyncUpLogger->writeSessionLog(
            QStringLiteral("Number of files not recorded in the catalogue :%1").arg(mNotRecorded),
            mBackupSessionFilePath, true);
}

// Brings the tab back to rest for all four outcomes. Clearing mBackupActive is what allows another
// backupNow() and a postponed backupInitialise(), so it must not be left out on any way through
// onEnd().
void BackupViewController::restoreControls()
{
    if (KVTabViewController *tabs = mMainController ? mMainController->tabViewController() : nullptr)
        tabs->setBackupMiniProgressHidden(true);
    // The engine may be reporting its end from within its own run and still count as running;
    // without this the postponed set-up below would be put off once more.
    engineSetRunning(false);
    mBackupActive = false;
    mBackupPathLable->show();
    if (mFileSysController && mFileSysController->volumesPopUpButton())
        mFileSysController->volumesPopUpButton()->setEnabled(true);
    mBackupButton->setEnabled(true);
    if (mInitialisePending) {
        // A login or a drive change came while the backup ran; the engine
        // goes once its last callback has returned.
        QMetaObject::invokeMethod(
            this, [this] {
                // Looked at again because a direct call of backupInitialise() may have done the
                // work before this posted one runs. A second engine would then be made for
                // nothing.
                if (mInitialisePending)
                    backupInitialise();
            },
            Qt::QueuedConnection);
    }
}

// Can be passed several times for one backup. The first call may store the end until the waiting
// records are handled, the next may hand over to the catalogue and return, and the last writes the
// logs, restores the tab and sends backupEnded(). The early returns therefore must not leave
// anything half ended.
void BackupViewController::onEnd(Outcome outcome, const QString &message)
{
    if (!mBackupActive && !isBackupRunning())
        return; // one end per backup
    if (!mPendingProgress.isEmpty() || mProgressDrainScheduled) {
        // The first end reported is the one that counts. A later one, such as a failure that
        // follows an over-quota report, does not replace it.
        if (!mPendingEnd)
            mPendingEnd = PendingEnd{outcome, message};
        return;
    }
    // Files backed up but missing from the catalogue cannot be restored:
    // the catalogue takes what it was given before the end is told.
    if ((outcome == Outcome::Success || outcome == Outcome::Failure) && !mCatalogueAsked) {
        if (const auto catalogue = mMainController ? mMainController->dbManager() : nullptr) {
            // Set before the request, so that the pass started by onCatalogueOutcome() does not
            // ask a second time. A cancelled or over-quota backup does not wait for the catalogue
            // here.
            mCatalogueAsked = true;
            QPointer<BackupViewController> self(this);
            // The answer may come on another thread and after the tab is gone. It is posted to the
            // main thread, and the guarded pointer is tested only there, where the tab is also
            // destroyed, so the tab cannot vanish between the test and the call.
            catalogue->finishSession([self, outcome, message](const KVCatalogueOutcome &c) {
                KVMainThread::post([self, outcome, message, c] {
                    if (self)
                        self->onCatalogueOutcome(outcome, message, c.notRecorded, c.error, c.damagedAside);
                });
            });
            return;
        }
    }
    // The entry goes only now, after the early returns: a scheduled backup of this account stays
    // out while records or the catalogue are still being dealt with.
    markInteractiveBackup(QString());
    // What follows in the session log is the session's summary, which goes
    // before its per-file lines once written.
    if (mSyncUpLogger)
        mSyncUpLogger->beginSessionSummary(mBackupSessionFilePath);
    OnlineLogController &operationLog = OnlineLogController::SharedOnlineLogController();
    SVBackupProgressLogger &shared = SVBackupProgressLogger::progressLogger();
    // The markers take the separator line, the files considered, those in sync and those backed
    // up, in this order. With 10 files, 7 in sync and 3 sent, the last three lines end in 10, 7
    // and 3.
    const QString summary = QStringLiteral(",\n%1\nNumber of files considered for backup :%2\nNumber of files "
                                           "found to be in sync :%3\nNumber of files backed up now :%4");
    QString outcomeWord;

    switch (outcome) {
    case Outcome::Success: {
        if (mProgressViewController)
            mProgressViewController->setProgressStatus(localized("Backup completed successfully"));
        toggleProgressViewSetHidden(this, true);
        const int inSync = engineInSyncCount();
        const int backedUp = engineSuccessCount();
        // Only the ODX engine can report left-out items, so a server backup takes this branch each
        // time.
        if (!engineExcludedItems()) {
            mSyncUpLogger->writeSessionLog(QStringLiteral("Backed up successfully"), mBackupSessionFilePath, false);
            operationLog.AppendOperationMessage(QStringLiteral("Backed up  successfully") +
                                                summary.arg(kSeparatorLine).arg(mTotalFileCount).arg(inSync).arg(backedUp));
        } else {
            const QString excluded = QStringLiteral(
                "Some of the files/folders selected for backup may have been excluded from the operation.");
            mSyncUpLogger->writeSessionLog(
                excluded + QStringLiteral(" To view the excluded files/folders, click on 'Preferences'."),
                mBackupSessionFilePath, false);
            operationLog.AppendOperationMessage(excluded +
                                                summary.arg(kSeparatorLine).arg(mTotalFileCount).arg(inSync).arg(backedUp));
        }
        mSyncUpLogger->writeSessionLog(kSeparatorLine + QLatin1Char('\n'), mBackupSessionFilePath, true);
        shared.logSyncInteractiveSession(QStringLiteral("Backed up successfully"), true);
        writeCountLines(inSync, backedUp);
        // A postponed engine change is queued by this call and not carried out, so the steps below
        // that ask the engine still find the one that did this backup. This holds only while they
        // do not go through an event loop first.
        restoreControls();
        // The restore tab lists the new files once the user refreshes it.
        if (backedUp != 0)
            if (KVTabViewController *tabs = mMainController->tabViewController())
                tabs->setDisplayRefreshGuide(true);
        backupXattributes();
        mMainController->notifyDaemonWithOpCode(QStringLiteral("bckp"));
        operationLog.setOperationStatus(QStringLiteral("Success"));
        mMainController->sessionLogsUploadWithOperationsDetails({{QStringLiteral("opType"), QStringLiteral("Backup")}});
        scheduleQuotaRefresh();
        // The temporary files go near the end, once the counts have been read and the attribute
        // lists sent.
        engineRemoveTempFiles();
        DisplayMessage(mCatalogueNote.isEmpty()
                           ? localized("Backup completed successfully")
                           : localized("Backup completed successfully.") + QLatin1Char(' ') + mCatalogueNote);
        outcomeWord = QStringLiteral("success");
        break;
    }
    case Outcome::Failure: {
        const int inSync = engineInSyncCount();
        const int backedUp = engineSuccessCount();
        // The reason of a session that failed as a whole comes first.
        if (!message.trimmed().isEmpty()) {
            const QString reason = QStringLiteral("Backup failed. Reason : %1").arg(message.trimmed());
            mSyncUpLogger->writeSessionLog(reason, mBackupSessionFilePath, true);
            shared.logSyncInteractiveSession(reason, true);
        }
        // Files that failed one by one are reported apart from the reason above; a session may
        // have either, both or neither. The counts are written once in each case, here or under
        // the opposite test below.
        if (engineFailureCount() != 0) {
            const QString text = localized(
                "Some of the files are not transferred. For details check the 'Error:' in the log messages.");
            mSyncUpLogger->writeSessionLog(text, mBackupSessionFilePath, true);
            shared.logSyncInteractiveSession(text, true);
            writeCountLines(inSync, backedUp);
            operationLog.AppendOperationMessage(QStringLiteral("Some of the files are not transferred.Reason : ") + text +
                                                summary.arg(kSeparatorLine).arg(mTotalFileCount).arg(inSync).arg(backedUp));
        }
        if (engineFailureCount() == 0)
            writeCountLines(inSync, backedUp);
        toggleProgressViewSetHidden(this, true);
        restoreControls();
        scheduleQuotaRefresh();
        backupXattributes();
        mMainController->notifyDaemonWithOpCode(QStringLiteral("bckp"));
        operationLog.setOperationStatus(QStringLiteral("Failure"));
        mMainController->sessionLogsUploadWithOperationsDetails({{QStringLiteral("opType"), QStringLiteral("Backup")}});
        engineRemoveTempFiles();
        // The reason of a session that ended as a whole (a drive that went
        // away, say) is what the user needs to see first.
        if (!message.trimmed().isEmpty())
            DisplayMessage(QStringLiteral("%1 %2").arg(localized("Backup failed."), message.trimmed()));
        else if (engineFailureCount() != 0)
            DisplayMessage(localized(
                "Some of the files are not transferred. For details check the 'Error:' in the log messages."));
        else
            DisplayMessage(localized("Backup failed"));
        outcomeWord = QStringLiteral("failure");
        break;
    }
    // This case sends its signal and returns on its own instead of using the common ending,
    // because the question at its end waits for the user. Anything added to the common ending has
    // to be repeated here.
    case Outcome::Quota: {
        const QString text =
            localized("You have utilized the allocated storage space. For further backups, upgrade your account.");
        toggleProgressViewSetHidden(this, true);
        if (KVTabViewController *tabs = mMainController->tabViewController())
            tabs->setBackupMiniProgressHidden(true);
        mSyncUpLogger->writeSessionLog(text, mBackupSessionFilePath, true);
        restoreControls();
        // Sends the images still queued at once. After the other outcomes they wait for the next
        // tick of the timer, when checkForImageFiles() finds that nothing runs any more.
        createAndUploadThumbnails();
        backupXattributes();
        scheduleQuotaRefresh();
        operationLog.AppendOperationMessage(QStringLiteral("Backup operation failed with over quota"));
        DisplayMessage(text);
        outcomeWord = QStringLiteral("quota");
        mSyncUpLogger->putSessionSummaryFirst(mBackupSessionFilePath);
        emit backupEnded(outcomeWord);
        // The question comes last, when the tab is back to rest.
        if (alert(text, localized("Quota Exceeded"), localized("Upgrade"), localized("Continue")) == 1)
            mMainController->upgrade();
        return;
    }
    // A cancelled backup gets no count lines, no quota refresh and no attribute lists; the
    // operation log and the tab just state the cancel.
    case Outcome::Cancel:
        toggleProgressViewSetHidden(this, true);
        restoreControls();
        operationLog.AppendOperationMessage(QStringLiteral("Backup operation cancelled"));
        DisplayMessage(localized("Backup operation cancelled"));
        outcomeWord = QStringLiteral("cancel");
        break;
    }
    if (mSyncUpLogger)
        mSyncUpLogger->putSessionSummaryFirst(mBackupSessionFilePath);
    emit backupEnded(outcomeWord);
}

void BackupViewController::scheduleQuotaRefresh()
{
    // The storage used, asked again once the store has settled (drive and
    // server accounts alike).
    QTimer::singleShot(KVTiming::milliseconds("BackupQuotaRefreshDelay", 5.0), this, [this] { CalQouta(); });
}

void BackupViewController::CalQouta()
{
    if (KVTabViewController *tabs = mMainController ? mMainController->tabViewController() : nullptr)
        tabs->viewWasClicked();
}

// --- Stop, pause, resume ------------------------------------------------------

void BackupViewController::stopProcess(QObject *)
{
    // This only asks the engine to stop. The controls come back when the engine reports its end
    // and onEnd() runs, so nothing is restored here. mBackupActive is tested too, for a stop that
    // comes before the engine counts as running.
    if (!isBackupRunning() && !mBackupActive)
        return;
    if (mProgressViewController) {
        mProgressViewController->setProgressStatus(localized("Stopping backup operation..."));
        mProgressViewController->refreshView();
    }
    engineSetCancelProcess();
}

void BackupViewController::pauseProcess(QObject *)
{
    enginePause(true);
}

void BackupViewController::resumeProcess(QObject *)
{
    enginePause(false);
}

// --- The engine of either kind ------------------------------------------------

void BackupViewController::engineSetCancelProcess()
{
    if (mODXEngine)
        mODXEngine->CancelBackupProcess();
    else if (mRsyncEngine)
        mRsyncEngine->CancelBackupProcess();
}

void BackupViewController::enginePause(bool pause)
{
    if (mODXEngine)
        mODXEngine->pause(pause);
    else if (mRsyncEngine)
        mRsyncEngine->pause(pause);
}

int BackupViewController::engineSuccessCount()
{
    if (mODXEngine)
        return mODXEngine->succesFileCount();
    return mRsyncEngine ? mRsyncEngine->succesFileCount() : 0;
}

// The two engines keep this number under different names, and without an engine it is 0, as with
// the other counts. onEnd() uses it for the "in sync" line.
int BackupViewController::engineInSyncCount() const
{
    if (mODXEngine)
        return mODXEngine->incSuccessFileCount();
    // The rsync engine counts the files it found in sync on the fly.
    return mRsyncEngine ? mRsyncEngine->syncFileCount() : 0;
}

int BackupViewController::engineFailureCount() const
{
    if (mODXEngine)
        return mODXEngine->failureFileCount();
    return mRsyncEngine ? mRsyncEngine->failureFileCount() : 0;
}

// False for the rsync engine, which is not asked, and when there is no engine.
bool BackupViewController::engineExcludedItems() const
{
    return mODXEngine && mODXEngine->isExcludedFromBackupSet();
}

QString BackupViewController::engineDestinationPath() const
{
    if (mODXEngine)
        return mODXEngine->DestinationPath();
    return mRsyncEngine ? mRsyncEngine->destinationPath() : QString();
}

void BackupViewController::engineRemoveTempFiles()
{
    if (mODXEngine)
        mODXEngine->removeTempFilePaths();
    else if (mRsyncEngine)
        mRsyncEngine->removeTempFilePaths();
}

void BackupViewController::engineSetRunning(bool running)
{
    if (mODXEngine)
        mODXEngine->setRunningState(running);
    else if (mRsyncEngine)
        mRsyncEngine->setRunningState(running);
}

// --- Attribute lists of Time Machine folders -------------------------------------

void BackupViewController::backupXattributes()
{
    // The lists travel through the storage utility: drive accounts only.
    if (!mODXEngine || !mMainController)
        return;
    // An unknown user folder ends the step here. The work folder below is removed with all its
    // contents, and with an empty prefix that would be "/TimeMachine/" at the root.
    const QString userFolder = fileFor(UserFolder);
    if (userFolder.isEmpty())
        return;
    const QString workFolder = userFolder + QStringLiteral("/TimeMachine/");
    // Made new each time, so that lists from an earlier backup, perhaps with a higher number, do
    // not stay behind.
    QDir(workFolder).removeRecursively();
    QDir().mkpath(workFolder);

    const QStringList set = backupSet().value_or(QStringList());
    KVXattrBackupManager *manager = KVXattrBackupManager::SharedKVXattrBackupManager();
    User &user = mODXEngine->userInfo();
    manager->SetUserName(user.UserName());
    manager->SetPassword(user.mEncodedPassword());
    manager->SetServerIP(user.ODXServerIP());
    manager->SetPortStr(user.Port());
    manager->SetODXUser(user.isODXUser());
    manager->SetDefaultKeyFlag(false);
    manager->SetPrivateKeyPath(user.mEncodedKey());
    manager->SetExecutorPath(localized("ExecuterPathODX"));
    manager->setMMainController(mMainController);

    int n = 0;
    const QString word = QStringLiteral("Backups.backupdb");
    // Each item is a copy, as it may be extended. "/Volumes/Old" gets the word appended if that
    // folder exists, and a deeper item such as "/Volumes/Old/Backups.backupdb/Mac" is cut back
    // after the word, so both lead to "/Volumes/Old/Backups.backupdb".
    for (QString item : set) {
        if (item.startsWith(QLatin1String("/Volumes")) && QFileInfo::exists(item + QLatin1Char('/') + word))
            item += QLatin1Char('/') + word;
        if (!item.contains(word))
            continue;
        const QStringList parts = item.split(QLatin1Char('/'));
        // The text test above also lets "Backups.backupdb.old" through. Here a whole component has
        // to match, so such an item gives -1 and is skipped.
        const int at = int(parts.indexOf(word));
        if (at < 0)
            continue;
        const QString folder = parts.mid(0, at + 1).join(QLatin1Char('/'));
        ++n;
        // The local folders are numbered 1, 2, 3 because the source folders may end in the same
        // name. The original path is kept in the remote path instead.
        const QString local = workFolder + QString::number(n);
        QDir().mkpath(local);
        // The folder begins with a slash of its own, so none stands between the two markers. Both
        // values are filled in by one arg() call, so a percent sign with a digit in the first path
        // is not taken for a marker.
        const QString remote = QStringLiteral("/%1%2").arg(mODXEngine->DestinationPath(), folder);
        manager->storeXattributesForTimeMachine(folder, local);
        manager->backupFile(local, remote);
    }
}

// --- Thumbnails --------------------------------------------------------------------

bool BackupViewController::isSupportedFileType(const QString &path)
{
    // Looks at the last suffix only and not at the content: "a.b.JPG" counts as "jpg", and a name
    // without a dot is not supported.
    return kImageFileExt.contains(QFileInfo(path).suffix().toLower());
}

void BackupViewController::addToCraeteThumbnail(const QString &path)
{
    if (!isSupportedFileType(path))
        return;
    // The decision is taken under the lock and acted on after it, because
    // createAndUploadThumbnails() takes mILoock itself and the thread would otherwise wait for
    // itself.
    bool batchNow = false;
    {
        std::lock_guard<std::mutex> lock(mILoock);
        imageFiles.insert(path);
        mPhotoMetaFiles << path;
        // Equality is enough: an insert adds one path at most, a repeated path adds none, and a
        // batch empties the set, so the size does not step over the limit unnoticed.
        batchNow = imageFiles.size() == kImmediateBatch;
    }
    if (batchNow)
        createAndUploadThumbnails();
}

// The timer's part of the batching. While a backup runs, only a queue longer than kTimerBatch is
// sent; the first tick after the end sends whatever is left and stops the timer. The timer must
// therefore outlast the backup, or a short rest would stay in the queue.
void BackupViewController::checkForImageFiles()
{
    const bool running = isBackupRunning() || mBackupActive;
    if (queuedThumbnailCount() > kTimerBatch || !running)
        createAndUploadThumbnails();
    if (!running)
        mThumbnailTimer->stop();
}

// Needs the ODX engine, which createAndUploadThumbnails() has checked before it calls. The keys of
// the map are the names under which ThumbnailController is given the account, so a change here has
// to be made there too.
QVariantMap BackupViewController::thumbnailUserDetails()
{
    User &user = mODXEngine->userInfo();
    return {{QStringLiteral("username"), user.UserName()},
            {QStringLiteral("EncodedPassword"), user.mEncodedPassword()},
            {QStringLiteral("server"), user.ODXServerIP()},
            {QStringLiteral("port"), user.Port()},
            {QStringLiteral("isODXUser"), true},
            {QStringLiteral("isDefaultKey"), user.isDefaultKey()},
            {QStringLiteral("EncodedKey"), user.mEncodedKey()},
            {QStringLiteral("ExePath"), localized("ExecuterPathODX")},
            {QStringLiteral("destination"), mODXEngine->DestinationPath()},
            {QStringLiteral("SyncFolderPath"), QStringLiteral("/")}};
}

void BackupViewController::writeKeyFileForThumbnails()
{
    // The uploader's copy of the account's key: in the keyring, or without
    // one scrambled in the user's own folder, owner only.
    User &user = mODXEngine->userInfo();
    // The name becomes a folder name below. One that contains a slash, for instance, would lead to
    // a different folder, so no key is written for it.
    if (!KVSupportFileManager::isSinglePathComponent(user.UserName()))
        return;
    const QString root = KVSupportFileManager::standardizedPath(localized("ApplicationRootFolderPath"));
    const QString folder = root + QLatin1Char('/') + user.UserName();
    QDir().mkpath(folder);
    // The folder is closed to other users before the key is stored, so that there is no moment at
    // which a key file lies in an open folder.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    KVAccountKeys::storeUploaderKey(user.UserName(), KVStringExtensions::encryptedString(user.PrivateKey()),
                                    folder + QStringLiteral("/SVKey.txt"));
}

void BackupViewController::createAndUploadThumbnails()
{
    if (!mODXEngine) {
        // The rsync engine sends the thumbnails of a server backup itself,
        // through its own runs, when its blocks are done.
        std::lock_guard<std::mutex> lock(mILoock);
        imageFiles.clear();
        return;
    }
    if (queuedThumbnailCount() == 0)
        return;
    // The engine's copy of the account is brought up to date first, because the details and the
    // key for the batch are read from it next.
    mMainController->setUserAndProxyToObject(*mODXEngine);
    const QVariantMap details = thumbnailUserDetails();
    if (!mODXEngine->userInfo().isDefaultKey())
        writeKeyFileForThumbnails();
    auto batch = std::make_unique<ThumbnailController>(
        fileFor(RootUserFolder) + QStringLiteral("/Thumbs_") + SVUtility::getLogTime(), details);
    // Set before the start, as a short batch could end at once and its report would otherwise be
    // lost, leaving it in mThumbCCollection.
    batch->setDelegate(this);
    QStringList paths;
    ThumbnailController *started = batch.get();
    {
        std::lock_guard<std::mutex> lock(mILoock);
        // Queue and list change under one lock: the paths move into this batch and the queue is
        // emptied, so a path added afterwards goes to the next batch and none is sent twice from
        // here. The batch is in the list before it starts, so its end can find it.
        paths = QStringList(imageFiles.cbegin(), imageFiles.cend());
        imageFiles.clear();
        mThumbCCollection.push_back(std::move(batch));
    }
    // Called without the lock, through the plain pointer taken before the move. The pointer stays
    // good because batches are removed on the main thread only, by a posted call or in the
    // destructor.
    started->startThumbnailGenerationAndUploadForFiles(paths, QStringLiteral("/"));
}

void BackupViewController::didThumbnailOperationFinished(ThumbnailController *controller)
{
    // From the batch's upload thread: the batch goes on the main thread.
    QMetaObject::invokeMethod(
        this, [this, controller] {
            // Declared outside the locked block so that the batch is destroyed after the lock is
            // released; its destructor waits for its threads. For the same reason this runs on the
            // main thread, as a batch destroyed on its own upload thread would wait for itself.
            std::unique_ptr<ThumbnailController> finished;
            {
                std::lock_guard<std::mutex> lock(mILoock);
                // The pointer is only compared with the entries. If the batch has left the list
                // already, nothing matches and nothing happens.
                for (auto it = mThumbCCollection.begin(); it != mThumbCCollection.end(); ++it)
                    if (it->get() == controller) {
                        finished = std::move(*it);
                        mThumbCCollection.erase(it);
                        break;
                    }
            }
        },
        Qt::QueuedConnection);
}
