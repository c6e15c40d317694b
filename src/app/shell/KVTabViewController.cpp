/*
 * Builds the frame inside the main window (section list, page stack, header and storage strip) and
 * keeps section, page and search field in step. Changes of section pass through
 * tableViewSelectionChanged(), which sets the page, reloads the log or restore view and updates
 * the small progress boxes. Storage figures come from a drive query, a server request on its own
 * thread or the controller's quota run; successful ones meet in showStorageUsed(), which updates
 * the label, bar and pie and passes them to the main controller. The calculation indicator doubles
 * as the flag that a query is running. Answers carry the user name they were asked for, so that a
 * figure arriving after a change of account is dropped.
 */
#include "app/shell/KVTabViewController.h"

#include "app/shell/KVLoginViewInterface.h"
#include "app/shell/KVMainController.h"
#include "foundation/views/KVGroundView.h"
#include "foundation/views/KVMainTableView.h"
#include "foundation/views/KVProgressIndicator.h"
#include "foundation/views/KVTabView.h"
#include "foundation/views/winBGView.h"
#include "foundation/views/LogViewController.h"
#include "app/views/BackupViewController.h"
#include "app/views/RemoteViewController.h"
#include "app/views/SearchViewController.h"
#include "foundation/views/KVMainWindow.h"
#include "catalogue/ODXFolderSizeController.h"
#include "catalogue/ODXQuotaController.h"
#include "rsync/RsyncFolderSizeController.h"
#include "foundation/SVUtility.h"
#include "foundation/views/KVLevelIndicator.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/KVImages.h"
#include "platform/KVFileLock.h"
#include "foundation/User.h"
#include "platform/KVMainThread.h"
#include "platform/KVTiming.h"

#include <QEvent>
#include <QUrl>
#include <QStandardPaths>
#include <QSaveFile>
#include <QPainter>
#include <QIcon>
#include <QFileInfo>
#include <QFile>
#include <QDir>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kSearchPlaceholder = QStringLiteral("Search your wanderly");
// The placeholder is also the search mode: search() compares the field's placeholder with this
// text to choose between the trash page and the search page.
const QString kTrashPlaceholder = QStringLiteral("Search in Trash");

// Makes one of the small progress boxes in the side panel. The percentage label and the Show
// button are returned through the two pointers, both of which must be valid; the box owns the
// widgets. It starts hidden.
QFrame *miniBox(const QString &heading, QLabel **text, QPushButton **show, QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(new QLabel(heading, box));
    *text = new QLabel(box);
    layout->addWidget(*text, 1);
    *show = new QPushButton(QStringLiteral("Show"), box);
    layout->addWidget(*show);
    box->hide();
    return box;
}

// The fallback is not checked, so the result can still be a null pixmap when neither image is
// found.
QPixmap imageOr(const QString &name, const QString &fallback)
{
    const QPixmap image = KVImages::imageNamed(name);
    return image.isNull() ? KVImages::imageNamed(fallback) : image;
}

// A section's icon: its image, or one drawn here (an arrow up for Backup,
// down for Restore, lines of text for Log).
QPixmap sectionIcon(const QString &name, int row)
{
    const QPixmap image = KVImages::imageNamed(name);
    if (!image.isNull())
        return image;
    QPixmap drawn(32, 32);
    drawn.fill(Qt::transparent);
    QPainter p(&drawn);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor blue(0x3d, 0x7e, 0xb4);
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
    p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // Row 2 gets three text lines at heights 10, 16 and 22, the last one shorter (to x 18 instead
    // of 23) like the end of a paragraph.
    if (row == 2) {
        for (int y : {10, 16, 22})
            p.drawLine(QPointF(9, y), QPointF(y == 22 ? 18 : 23, y));
    } else {
        const bool up = row == 0;
        // The arrow is mirrored by swapping its ends. For row 0 the shaft runs from y 24 up to the
        // tip at 8 with the barbs starting at 14; for any other row it runs from 8 down to 24 with
        // the barbs starting at 18.
        const qreal tip = up ? 8 : 24, base = up ? 24 : 8;
        p.drawLine(QPointF(16, base), QPointF(16, tip));
        p.drawLine(QPointF(10, up ? 14 : 18), QPointF(16, tip));
        p.drawLine(QPointF(22, up ? 14 : 18), QPointF(16, tip));
    }
    return drawn;
}

// "Status : Enabled" or "Status : Disabled", as the scheduler's flag file says.
QString schedulerStatusLine()
{
    const QString path = SVLocalizedString(QStringLiteral("SchedulerStatusFilePath"));
    QFile file(path);
    // Only a readable file whose trimmed content is exactly "0" counts as disabled, so "0" with a
    // line break does too. A missing, unreadable or empty file gives Enabled.
    const bool disabled = file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).trimmed() == QLatin1String("0");
    return disabled ? QStringLiteral("Status : Disabled") : QStringLiteral("Status : Enabled");
}

} // namespace

// Creates the controls first with this widget as parent, then the layouts move them into the side
// panel, the header and the pages. Signals are connected only after that, and the first row is
// selected last, so that the selection handler finds each control it touches already built.
KVTabViewController::KVTabViewController(QWidget *parent) : QWidget(parent)
{
    // The order is fixed: rows 0, 1 and 2 are used as numbers throughout, and a row is also the
    // index of its page in the stack.
    mDataArray = {QStringLiteral("Backup"), QStringLiteral("Restore"), QStringLiteral("Log")};

    mSearchField = new QLineEdit(this);
    mSearchField->setPlaceholderText(kSearchPlaceholder);
    mSearchField->setAccessibleName(QStringLiteral("Search the backed up files"));
    mTableView = new KVMainTableView(this);
    mTableView->addItems(mDataArray);
    mTableView->setAccessibleName(QStringLiteral("Sections"));
    mTableView->setFixedWidth(176);
    // Rows 52 apart, beside the ground view's selection marker.
    const QStringList icons{QStringLiteral("KVTab_Backup.png"), QStringLiteral("KVTab_Restore.png"),
                            QStringLiteral("KVTab_Log.png")};
    mTableView->setIconSize(QSize(32, 32));
    for (int row = 0; row < mTableView->count(); ++row) {
        QListWidgetItem *item = mTableView->item(row);
        item->setIcon(QIcon(sectionIcon(icons.value(row), row)));
        item->setSizeHint(QSize(130, 52));
        QFont font = item->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() + 1.0);
        item->setFont(font);
    }
    mTabView = new QStackedWidget(this);
    // Each page starts as an empty placeholder, so that the page numbers are valid before
    // setControllers() puts the real views in.
    for (int page = 0; page < PageCount; ++page)
        mTabView->addWidget(new QWidget(mTabView));

    mQuotaProgressIndicator = new KVLevelIndicator(this);
    mQuotaProgressIndicator->setObjectName(QStringLiteral("quotaBar"));
    mQuotaProgressIndicator->setAccessibleName(QStringLiteral("Storage quota used"));
    mQuotaProgressIndicator->setUnknown(QStringLiteral("Unknown"));
    mQuotaPie = new KVProgressIndicator(this);
    mQuotaPie->setObjectName(QStringLiteral("quotaPie"));
    mQuotaPie->setFixedSize(18, 18);
    mQuotaPie->setMinValue(0);
    mQuotaPie->setMaxValue(0);
    mQuotaPie->setToolTip(QStringLiteral("Share of the storage quota used"));
    mQuotaLable = new QLabel(this);
    mQuotaLable->setObjectName(QStringLiteral("storageUsedLabel"));
    mQuotaLable->setCursor(Qt::PointingHandCursor);
    mQuotaLable->setToolTip(QStringLiteral("Click to compute the storage space used"));
    mQuotaLable->setWordWrap(true);
    // A label has no click signal; eventFilter() catches the mouse release on it instead.
    mQuotaLable->installEventFilter(this);
    QuotaCalculationIndicator = new QProgressBar(this);
    QuotaCalculationIndicator->setObjectName(QStringLiteral("quotaCalculationIndicator"));
    // A range of 0 to 0 makes the bar a busy indicator without a percentage, since the length of a
    // query is not known.
    QuotaCalculationIndicator->setRange(0, 0);
    QuotaCalculationIndicator->setTextVisible(false);
    QuotaCalculationIndicator->setMaximumHeight(8);
    // Must start hidden: isStorageCalculationRunning() reads this state, and a shown bar would
    // block the first storage query.
    QuotaCalculationIndicator->hide();
    mRecalculateQuotaButton = new QToolButton(this);
    mRecalculateQuotaButton->setObjectName(QStringLiteral("recalculateQuotaButton"));
    mRecalculateQuotaButton->setText(QStringLiteral("Refresh"));
    mRecalculateQuotaButton->setToolTip(QStringLiteral("Ask the server for the quota figures again"));
    mUpgradeButton = new QPushButton(QStringLiteral("Upgrade"), this);
    mLoginButton = new QPushButton(QStringLiteral("Login to your account "), this);
    mLoginButton->setObjectName(QStringLiteral("loginButton"));
    mImgView1 = new QLabel(this);
    mImgView1->setObjectName(QStringLiteral("guideImage"));
    mImgView1->hide();
    mLogonButton = new QToolButton(this);
    mLogonButton->setObjectName(QStringLiteral("logoButton"));
    mLogonButton->setAutoRaise(true);
    mLogonButton->setToolTip(QStringLiteral("About %1").arg(SVLocalizedString(QStringLiteral("ApplicationName"))));
    setLogoForMainScreen(true);
    mSchedulerMiniHeadingText = new QLabel(QStringLiteral("Scheduler"), this);
    mSchedulerMiniHeadingText->setObjectName(QStringLiteral("schedulerHeading"));
    QFont headingFont = mSchedulerMiniHeadingText->font();
    headingFont.setBold(true);
    mSchedulerMiniHeadingText->setFont(headingFont);
    mSchedulerMiniText = new QLabel(this);
    mSchedulerMiniText->setObjectName(QStringLiteral("schedulerLine"));
    mSchedulerMiniText->setText(schedulerStatusLine());
    mSchedulerScreenShowButton = new QPushButton(QStringLiteral("Schedules..."), this);
    mSchedulerScreenShowButton->setObjectName(QStringLiteral("schedulerButton"));
    mSchedulerScreenShowButton->setToolTip(QStringLiteral("Show the logs of the scheduled backups"));
    mVersionLabel = new QLabel(bundleVersionNumber(), this);
    mVersionLabel->setObjectName(QStringLiteral("versionLabel"));
    // These two buttons are made for the second branding only, which is why the layout and
    // connection code below tests both pointers before using them.
    if (!SVUtility::isKavrinApplication()) {
        mLogoButton = new QToolButton(this);
        mLogoButton->setObjectName(QStringLiteral("solvaneLogoButton"));
        mLogoButton->setAutoRaise(true);
        mLogoButton->setIcon(QIcon(imageOr(QStringLiteral("wanderly_logo.png"), QStringLiteral("Solvane_Wanderly.png"))));
        mLogoButton->setIconSize(QSize(96, 28));
        mOnlineAppButton = new QToolButton(this);
        mOnlineAppButton->setObjectName(QStringLiteral("onlineAppButton"));
        mOnlineAppButton->setAutoRaise(true);
        const QPixmap online = KVImages::imageNamed(QStringLiteral("sv_p_online_logo.png"));
        if (online.isNull())
            mOnlineAppButton->setText(QStringLiteral("Solvane Online"));
        else
            mOnlineAppButton->setIcon(QIcon(online));
        mOnlineAppButton->setToolTip(QStringLiteral("Open the online application in the browser"));
        mOnlineAppButton->adjustSize();
    }
    // Filled in by miniBox() and needed only until their clicks are connected below; the boxes own
    // the buttons.
    QPushButton *showBackup = nullptr;
    QPushButton *showRestore = nullptr;
    mBackupMiniProgressBox = miniBox(QStringLiteral("Backup"), &mBackupMiniPercentage, &showBackup, this);
    mRestoreMiniProgressBox = miniBox(QStringLiteral("Restore"), &mRestoreMiniPercentage, &showRestore, this);

    // The drawn look: the window's gradient behind everything, the pale
    // ground panel with its band behind the section list, and the tab view's
    // band above the pages.
    KVImages::setWindowPattern(this);
    auto *background = new winBGView(this);
    background->setObjectName(QStringLiteral("windowBackground"));
    auto *ground = new KVGroundView(background);
    ground->setObjectName(QStringLiteral("groundView"));
    mGroundView = ground;
    auto *sectionsTitle = new QLabel(QStringLiteral("My Wanderly"), ground);
    sectionsTitle->setObjectName(QStringLiteral("sectionsTitle"));
    QPalette titlePalette = sectionsTitle->palette();
    // A deep blue that reads on the band's light blue under any palette.
    titlePalette.setColor(QPalette::WindowText, QColor(0x10, 0x2c, 0x44));
    sectionsTitle->setPalette(titlePalette);
    QFont titleFont = sectionsTitle->font();
    titleFont.setBold(true);
    sectionsTitle->setFont(titleFont);
    sectionsTitle->setFixedHeight(30);
    auto *side = new QVBoxLayout(ground);
    side->setContentsMargins(8, 6, 8, 8);
    side->addWidget(sectionsTitle);
    side->addSpacing(8);
    side->addWidget(mTableView, 1);
    side->addWidget(mBackupMiniProgressBox);
    side->addWidget(mRestoreMiniProgressBox);
    auto *quotaRow = new QHBoxLayout;
    quotaRow->addWidget(mQuotaPie);
    quotaRow->addWidget(mQuotaProgressIndicator, 1);
    quotaRow->addWidget(mRecalculateQuotaButton);
    side->addLayout(quotaRow);
    side->addWidget(mQuotaLable);
    side->addWidget(QuotaCalculationIndicator);
    side->addWidget(mUpgradeButton);
    // The list's 176 plus 20 gives 196: the side margins of 8 each take 16, which leaves the list
    // 4 to spare.
    ground->setFixedWidth(mTableView->width() + 20);
    // The header: logo, scheduler line, version.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(4, 0, 4, 0);
    header->addWidget(mLogonButton);
    if (mLogoButton)
        header->addWidget(mLogoButton);
    if (mOnlineAppButton)
        header->addWidget(mOnlineAppButton);
    header->addStretch(1);
    auto *scheduler = new QVBoxLayout;
    scheduler->setSpacing(0);
    scheduler->addWidget(mSchedulerMiniHeadingText);
    scheduler->addWidget(mSchedulerMiniText);
    header->addLayout(scheduler);
    header->addWidget(mSchedulerScreenShowButton);
    header->addSpacing(12);
    header->addWidget(mVersionLabel);
    auto *tabView = new KVTabView(background);
    tabView->setObjectName(QStringLiteral("tabView"));
    auto *pagesHolder = new QWidget(tabView);
    auto *pages = new QVBoxLayout(pagesHolder);
    pages->setContentsMargins(8, 4, 8, 8);
    pages->addWidget(mSearchField);
    pages->addWidget(mTabView, 1);
    // The search field and the page stack share one holder, so the field stays in place above
    // whichever page is shown.
    tabView->pages()->addWidget(pagesHolder);
    auto *columns = new QHBoxLayout;
    columns->addWidget(ground);
    columns->addWidget(tabView, 1);
    auto *inner = new QVBoxLayout(background);
    inner->setContentsMargins(6, 6, 6, 6);
    inner->addLayout(header);
    inner->addLayout(columns, 1);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(background);

    connect(mTableView, &QListWidget::itemSelectionChanged, this, &KVTabViewController::tableViewSelectionChanged);
    connect(mSearchField, &QLineEdit::returnPressed, this, &KVTabViewController::search);
    showBackup->setObjectName(QStringLiteral("showBackupProgressButton"));
    showRestore->setObjectName(QStringLiteral("showRestoreProgressButton"));
    mBackupMiniProgressBox->setObjectName(QStringLiteral("backupMiniProgressBox"));
    mRestoreMiniProgressBox->setObjectName(QStringLiteral("restoreMiniProgressBox"));
    connect(showBackup, &QPushButton::clicked, this, &KVTabViewController::showBackupProgress);
    connect(showRestore, &QPushButton::clicked, this, &KVTabViewController::showRestoreProgress);
    connect(mLoginButton, &QPushButton::clicked, this, &KVTabViewController::ClickOnLoginPopup);
    // The tag tells clickLogo() what was pressed: 1 for a logo, 0 for the online application.
    connect(mLogonButton, &QToolButton::clicked, this, [this] { clickLogo(1); });
    if (mLogoButton)
        connect(mLogoButton, &QToolButton::clicked, this, [this] { clickLogo(1); });
    if (mOnlineAppButton)
        connect(mOnlineAppButton, &QToolButton::clicked, this, [this] { clickLogo(0); });
    connect(mSchedulerScreenShowButton, &QPushButton::clicked, this, &KVTabViewController::showSchedulerScreen);
    connect(mRecalculateQuotaButton, &QToolButton::clicked, this, &KVTabViewController::reCalculateQuota);
    connect(mUpgradeButton, &QPushButton::clicked, this, [this] {
        if (mainController)
            mainController->upgrade();
    });
    selectRow(0);
}

// Cuts the ties of whatever may still answer. The two controllers lose their delegate first, so
// that neither calls back into a half-destroyed view, and the thread is joined because its
// function uses this object. A result the thread has already queued is discarded by Qt together
// with the object.
KVTabViewController::~KVTabViewController()
{
    if (mFolderSizeController)
        mFolderSizeController->setDelegate(nullptr);
    if (mStorageQuery)
        mStorageQuery->setDelegate(nullptr);
    // The server's size request ends with its own time-out.
    if (mStorageThread.joinable())
        mStorageThread.join();
}

// Replaces the placeholder pages by the real views, in page order up to the search page. A null
// entry keeps what is there, and entries beyond the search page are ignored. A view must not
// already be the page at its index, since the widget found there is deleted.
void KVTabViewController::setControllers(const QList<QWidget *> &views, QWidget *window)
{
    for (int page = 0; page < views.size() && page <= SearchPage; ++page) {
        if (!views.at(page))
            continue;
        QWidget *old = mTabView->widget(page);
        // Inserting pushes the old widget to page + 1, and removing it afterwards moves the later
        // pages back to their own numbers. The stack does not delete a removed widget, hence the
        // deleteLater().
        mTabView->insertWidget(page, views.at(page));
        mTabView->removeWidget(old);
        old->deleteLater();
    }
    // The main window keeps its header row, so this frame goes below it; a plain QMainWindow takes
    // the frame as its central widget. With any other window, or none, the caller has to place the
    // frame.
    if (auto *main = qobject_cast<KVMainWindow *>(window))
        main->setContentView(this);
    else if (auto *plain = qobject_cast<QMainWindow *>(window))
        plain->setCentralWidget(this);
    // Exchanging pages can shift the stack's current index, so the row and the page are both set
    // anew.
    selectRow(0);
    mTabView->setCurrentIndex(BackupPage);
}

int KVTabViewController::selectedRow() const
{
    const QList<QListWidgetItem *> selected = mTableView->selectedItems();
    // -1 stands for no selection, which also occurs for a moment within each selectRow() that
    // starts from a selected row.
    return selected.isEmpty() ? -1 : mTableView->row(selected.first());
}

int KVTabViewController::currentPage() const
{
    return mTabView->currentIndex();
}

void KVTabViewController::selectRow(int row)
{
    // Clearing first makes the list report a change even when the row is already selected. With
    // row 1 selected, selectRow(1) runs the handler twice, with -1 and then with 1; without the
    // clearing it would not run and the page would not return from search to restore. A row of -1
    // leaves nothing selected.
    mTableView->clearSelection();
    mTableView->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

// Brings the rest of the frame in line with the selected section. It also runs with row -1
// whenever the selection is cleared; the page, the marker and the search field then stay as they
// are.
void KVTabViewController::tableViewSelectionChanged()
{
    const int row = selectedRow();
    if (mGroundView && row >= 0)
        mGroundView->setItemSelected(row);
    if (row >= 0 && row < mDataArray.size())
        mTabView->setCurrentIndex(row);
    // The log tab lists the logs anew at each visit.
    if (row == LogPage) {
        if (auto *logs = qobject_cast<LogViewController *>(mTabView->widget(LogPage)))
            logs->reloadLogViewOnTableViewSelectionChange();
    }
    if (row == 1 && mainController)
        mainController->reloadRemoteView();
    // Rows 1 and -1 must leave the field alone: search() passes through both when it selects the
    // restore row, and reads the typed text only afterwards. Moving to Backup or Log ends a
    // search, or the trash mode, and empties the field.
    if (row != 1 && row != -1) {
        mSearchField->setPlaceholderText(kSearchPlaceholder);
        mSearchField->clear();
    }
    displayMiniProgressOnSelectionChange(row);
    if (row == 1) {
        // Each guide is requested once. The flag is cleared before the signal goes out, so a slot
        // that selects the row again does not start the guide a second time.
        if (mDisplayRefreshGuide) {
            mDisplayRefreshGuide = false;
            emit restoreRefreshGuideRequested();
        }
        if (mRegularGuideDisplay) {
            mRegularGuideDisplay = false;
            emit restoreGuideRequested();
        }
    }
}

// Changes only the page and leaves the selected section as it is. The row is remembered so that
// displayRemoteView() can return to it.
void KVTabViewController::displaySearchViewForMenu()
{
    mLastSelectedIndex = selectedRow();
    mTabView->setCurrentIndex(SearchPage);
}

void KVTabViewController::displayTrashViewForMenu()
{
    // Switches the next search() to the trash page, until the placeholder is set back by a visit
    // to Backup or Log or by displayRemoteView().
    mSearchField->setPlaceholderText(kTrashPlaceholder);
    mLastSelectedIndex = selectedRow();
    mTabView->setCurrentIndex(TrashPage);
}

// Runs when Return is pressed in the search field. The current row is remembered even for an empty
// text, which otherwise does nothing.
void KVTabViewController::search()
{
    mLastSelectedIndex = selectedRow();
    if (mSearchField->text().isEmpty())
        return;
    const bool trash = mSearchField->placeholderText() == kTrashPlaceholder;
    // The row comes before the page: selecting row 1 shows the restore page through the selection
    // handler, and the next line then puts the search or trash page over it. In the opposite order
    // the restore page would win.
    selectRow(1);
    mTabView->setCurrentIndex(trash ? TrashPage : SearchPage);
    if (!trash && mainController)
        mainController->displaySearchView(mSearchField->text(), QStringLiteral("/"));
}

void KVTabViewController::showBackupProgress()
{
    displayBackupView();
    setBackupMiniProgressHidden(true);
    emit showBackupProgressRequested();
}

// Leads back to the page where the running restore was started: the search page and its progress
// panel when mIsSearchProgress is set, otherwise the restore page.
void KVTabViewController::showRestoreProgress()
{
    if (mIsSearchProgress) {
        displaySearchViewDuringRestore();
        if (mainController && mainController->searchViewController())
            mainController->searchViewController()->showProgressView();
    } else {
        displayRestoreView();
        emit showRestoreProgressRequested();
    }
    // Comes last because the change of section above runs displayMiniProgressOnSelectionChange();
    // hiding the box afterwards settles its state.
    setRestoreMiniProgressHidden(true);
}

void KVTabViewController::displaySearchViewDuringRestore()
{
    // Selecting the restore row shows the restore page first, so the search page has to be set
    // after it.
    selectRow(1);
    mTabView->setCurrentIndex(SearchPage);
}

// Called at each change of selection, whichever row it is. It tells the views with a running
// operation to hide their progress panel. Backup is handled on its own; of search and restore only
// one is told, with search first, since a restore begun there can use the restore tab's engine and
// would look like one of that tab.
void KVTabViewController::displayMiniProgressOnSelectionChange(int)
{
    if (!mainController)
        return;
    if (BackupViewController *backup = mainController->backupViewController(); backup && backup->isBackupRunning())
        backup->toggleProgressViewSetHidden(backup, true);
    // A restore of the search tab (on the restore tab's engine, or of a
    // version) falls back from the search tab's panel.
    SearchViewController *search = mainController->searchViewController();
    RemoteViewController *restore = mainController->remoteViewController();
    if (mIsSearchProgress && search)
        search->toggleProgressViewSetHidden(search, true);
    else if (restore && restore->isRestoreRunning())
        restore->toggleProgressViewSetHidden(restore, true);
}

void KVTabViewController::setBackupMiniPercentage(const QString &text)
{
    mBackupMiniPercentage->setText(text);
}

void KVTabViewController::setRestoreMiniPercentage(const QString &text)
{
    mRestoreMiniPercentage->setText(text);
}

void KVTabViewController::setBackupMiniProgressHidden(bool hidden)
{
    mBackupMiniProgressBox->setHidden(hidden);
}

void KVTabViewController::setRestoreMiniProgressHidden(bool hidden)
{
    mRestoreMiniProgressBox->setHidden(hidden);
}

// Enables or disables the frame as a whole, at login and disconnect. The login button is left out,
// so it stays usable while the rest is disabled. Enabling does not bring the small progress boxes
// back.
void KVTabViewController::setControlsStatus(bool enabled)
{
    mTableView->setEnabled(enabled);
    mSearchField->setEnabled(enabled);
    if (!enabled) {
        setBackupMiniProgressHidden(true);
        setRestoreMiniProgressHidden(true);
        // A disconnect: the storage query of the account that goes ends here.
        if (mStorageQuery) {
            // The query may still be at work, so it is cut off from its answer object and deleted
            // later from the event loop instead of here. Only a drive query is ended this way; a
            // server request runs on, and storageQueryEnded() drops its result by the user name.
            mStorageQuery->setDelegate(nullptr);
            mStorageQuery.release()->deleteLater();
            // The empty queued function exists only to own the answer object, which is destroyed
            // once Qt has run it and not while one of its callbacks may still be on the stack.
            QMetaObject::invokeMethod(this, [answer = std::move(mStorageAnswer)] {}, Qt::QueuedConnection);
            QuotaCalculationIndicator->hide();
        }
    }
    mBackupMiniPercentage->setEnabled(enabled);
    mRestoreMiniPercentage->setEnabled(enabled);
    mQuotaProgressIndicator->setEnabled(enabled);
    mSchedulerMiniText->setEnabled(enabled);
    mSchedulerScreenShowButton->setEnabled(enabled);
    mRecalculateQuotaButton->setEnabled(enabled);
    mUpgradeButton->setEnabled(enabled);
}

// --- Login button and guides -------------------------------------------------

void KVTabViewController::ClickOnLoginPopup()
{
    if (mainController && mainController->loginViewController())
        mainController->loginViewController()->showDisconnectWindow();
}

void KVTabViewController::displayRemoteView()
{
    // Leaves the search or trash page. The placeholder goes back to the normal search, and
    // selecting the remembered row makes the selection handler show that section's page again,
    // even if the row was selected all along.
    mSearchField->setPlaceholderText(kSearchPlaceholder);
    mTableView->clearSelection();
    if (mainController && mainController->remoteViewController())
        mainController->remoteViewController()->setRestoreDestinationUI();
    selectRow(mLastSelectedIndex);
}

void KVTabViewController::displayGuide(bool)
{
    // The image is hidden whatever the argument says.
    mImgView1->hide();
}

// --- Header ------------------------------------------------------------------

void KVTabViewController::setLogoForMainScreen(bool productLogo)
{
    const QPixmap logo = productLogo ? imageOr(QStringLiteral("wanderly_logo.png"), QStringLiteral("KVMain_Logo.png"))
                                     : KVImages::imageNamed(QStringLiteral("KVMiniLogo.png"));
    mLogonButton->setIcon(QIcon(logo));
    // The logo is scaled to the largest size that fits 120 by 32 in its own proportions: 240 by 32
    // becomes 120 by 16, and 60 by 16 grows to 120 by 32. Without an image a fixed size keeps the
    // button from collapsing.
    mLogonButton->setIconSize(logo.isNull() ? QSize(24, 24) : logo.size().scaled(QSize(120, 32), Qt::KeepAspectRatio));
    // Records the name of the preferred image, even when imageOr() had to take the fallback.
    mLogonButton->setProperty("imageName", productLogo ? QStringLiteral("wanderly_logo.png") : QStringLiteral("KVMiniLogo.png"));
}

void KVTabViewController::clickLogo(int tag)
{
    const bool kavrin = SVUtility::isKavrinApplication();
    const QString host = SVLocalizedString(kavrin ? QStringLiteral("KavrinWebHost") : QStringLiteral("SolvaneWebHost"));
    if (tag != 1) {
        KVWorkspaceExtensions::openURL(QUrl(QStringLiteral("https://%1/wanderly/").arg(host)));
        return;
    }
    // The maker's desktop program, by its name on the search path; else the
    // maker's home page.
    const QString program =
        QStandardPaths::findExecutable(kavrin ? QStringLiteral("kavrin") : QStringLiteral("solvaneformac"));
    // A program that is found but fails to start also falls through to the home page, so the click
    // still leads somewhere.
    if (!program.isEmpty() && KVWorkspaceExtensions::launchApplication(program))
        return;
    KVWorkspaceExtensions::openURL(QUrl(QStringLiteral("https://%1/").arg(host)));
}

void KVTabViewController::setNextScheduleString(const QString &text)
{
    mSchedulerMiniText->setText(text);
}

void KVTabViewController::setSchedulerMiniHeadingString(const QString &text)
{
    mSchedulerMiniHeadingText->setText(text);
    // The tooltip is set on each call, so a hint from an earlier heading is cleared when the new
    // one does not begin with those words.
    mSchedulerMiniHeadingText->setToolTip(text.startsWith(QLatin1String("Scheduled backup"))
                                              ? QStringLiteral("For details click on Kavrin icon on the tray")
                                              : QString());
}

// Opens the log section and, when the scheduler line reads as disabled, switches the scheduler on
// first. The label's text serves as the state here, so the comparison must match the wording of
// schedulerStatusLine() exactly.
void KVTabViewController::showSchedulerScreen()
{
    if (mSchedulerMiniText->text() == QLatin1String("Status : Disabled")) {
        const QString path = SVLocalizedString(QStringLiteral("SchedulerStatusFilePath"));
        // QSaveFile does not create folders, so the path is made first. The lock is held until the
        // end of this block and so covers the write and the commit.
        QDir().mkpath(QFileInfo(path).absolutePath());
        KVFileLock lock(path);
        QSaveFile file(path);
        // The line changes only when the flag was written and committed in full. If a step fails,
        // the old file stays, the line keeps saying Disabled, and the next click tries again.
        if (file.open(QIODevice::WriteOnly) && file.write("1") == 1 && file.commit())
            mSchedulerMiniText->setText(QStringLiteral("Status : Enabled"));
    }
    if (selectedRow() != LogPage)
        selectRow(LogPage);
    // Needed when the log row was already selected: the menu can put the search or trash page over
    // it without touching the row, and then no selection change brings the log page back.
    mTabView->setCurrentIndex(LogPage);
}

QString KVTabViewController::bundleVersionNumber()
{
    const QString version = QCoreApplication::applicationVersion();
    // Without an application version the label reads "Version 1.0".
    return QStringLiteral("Version %1").arg(version.isEmpty() ? QStringLiteral("1.0") : version);
}

// --- Storage strip -------------------------------------------------------------

bool KVTabViewController::eventFilter(QObject *watched, QEvent *event)
{
    // Acts on the release, like a button, and only while the label is enabled. The event is then
    // passed on as usual and not swallowed.
    if (watched == mQuotaLable && event->type() == QEvent::MouseButtonRelease && mQuotaLable->isEnabled())
        viewWasClicked();
    return QWidget::eventFilter(watched, event);
}

bool KVTabViewController::isStorageCalculationRunning() const
{
    // Asks for the explicit hidden state and not for visibility, so a running query counts even
    // while the window itself is hidden or minimised.
    return !QuotaCalculationIndicator->isHidden();
}

namespace {

// The storage query's answer, taken on the thread it runs on.
class StorageQuotaAnswer : public ODXQuotaControllerDelegateProtocol
{
public:
    explicit StorageQuotaAnswer(std::function<void(bool, const QVariantMap &)> done) : mDone(std::move(done)) {}
    void ODXQuotaCalculationDidFinishSuccessfully(ODXQuotaController *, const QVariantMap &output) override
    {
        mDone(true, output);
    }
    // The empty map would read as 0 bytes; the false flag is what lets storageQueryEnded() show
    // Unknown instead.
    void ODXQuotaCalculationDidFailWithError(const QString &, ODXQuotaController *) override { mDone(false, {}); }

private:
    std::function<void(bool, const QVariantMap &)> mDone;
};

// Collects the result of a server size request on the thread that makes it. ok stays false when no
// result arrives or the size is not a number, so a failure cannot pass for an empty backup.
class StorageSizeAnswer : public RsyncFolderSizeControllerDelegateProtocol
{
public:
    bool ok = false;
    double kilobytes = 0;
    void FolderSizeCalculationDidFinishSuccessfully(RsyncFolderSizeController *, const QVariantMap &output) override
    {
        kilobytes = output.value(QStringLiteral("fileSize")).toDouble(&ok);
    }
};

} // namespace

// Starts a count of the storage used, by one of two ways depending on the kind of account. It does
// nothing before a login or while a count is running. Both ways end in storageQueryEnded() on the
// main thread with the user name noted here.
void KVTabViewController::viewWasClicked()
{
    if (!mainController || mainController->userObject().UserName().isEmpty() || isStorageCalculationRunning())
        return;
    // Shown before the query starts: it blocks a second click from now on, and an answer that
    // arrives during the start still finds it there to hide.
    QuotaCalculationIndicator->show();
    const QString user = mainController->userObject().UserName();
    if (mainController->userObject().isODXUser()) {
        // The storage utility counts what the account holds on the drive.
        mStorageQuery = std::make_unique<ODXQuotaController>();
        mainController->setUserAndProxyToObject(*mStorageQuery);
        // The empty type asks the server; "FromFile" would read the figures from the utility's
        // file.
        mStorageQuery->setCommandType(QString());
        mStorageAnswer = std::make_shared<StorageQuotaAnswer>([this, user](bool ok, const QVariantMap &output) {
            storageQueryEnded(user, ok, output.value(QStringLiteral("usedquota")).toDouble(),
                              output.value(QStringLiteral("totalquota")).toDouble());
        });
        // The query gets a bare pointer, so the member must keep the answer object alive until the
        // delegate has been cleared again.
        mStorageQuery->setDelegate(mStorageAnswer.get());
        mStorageQuery->runCalQuota();
        return;
    }
    // A server account: the size of its whole backup, asked of the server on
    // a thread of its own, against the account's quota.
    auto size = std::make_shared<RsyncFolderSizeController>();
    mainController->setUserAndProxyToObject(*size);
    size->setFilePath(QStringLiteral(""));
    // Read here because the main controller belongs to the main thread; the thread below works
    // with copies only.
    const double total = mainController->accountQuotaBytes();
    // A std::thread that has finished but was not joined still counts as joinable, and assigning
    // over it would end the program. The indicator let this call through, so the earlier request
    // is over or about to return and the wait is short.
    if (mStorageThread.joinable())
        mStorageThread.join();
    mStorageThread = std::thread([this, size, total, user] {
        StorageSizeAnswer answer;
        // The answer lives on this thread's stack, so the delegate is cleared before the function
        // ends and the answer is gone.
        size->setDelegate(&answer);
        size->startFolderSizeCalculation();
        size->setDelegate(nullptr);
        const bool ok = answer.ok;
        // The server's figure is in kilobytes: 2048 becomes 2097152 bytes.
        const double used = answer.kilobytes * 1024;
        // Queued, so that the labels and the controller are touched on the main thread only, and
        // the thread never waits for it. That matters when the destructor is joining this thread:
        // a blocking call would leave both waiting.
        QMetaObject::invokeMethod(this, [this, user, ok, used, total] { storageQueryEnded(user, ok, used, total); },
                                  Qt::QueuedConnection);
    });
}

void KVTabViewController::viewWasClickedLater()
{
    // The conditions are tested when the timer fires and not now, so after a disconnect in between
    // nothing is started. The timer is tied to this object and lapses with it.
    QTimer::singleShot(KVTiming::milliseconds("StorageRefreshDelay", 5.0), this, [this] { viewWasClicked(); });
}

// The common end of both kinds of storage count, on the main thread. It lets the query go, frees
// the indicator for the next count and shows the figures only if they still belong to the account
// that is logged in.
void KVTabViewController::storageQueryEnded(const QString &user, bool ok, double usedBytes, double totalBytes)
{
    // Called from within the drive query's own callback: the query and its
    // answer go once that returned.
    if (mStorageQuery) {
        mStorageQuery->setDelegate(nullptr);
        mStorageQuery.release()->deleteLater();
        QMetaObject::invokeMethod(this, [answer = std::move(mStorageAnswer)] {}, Qt::QueuedConnection);
    }
    QuotaCalculationIndicator->hide();
    // A figure of the account logged in before (a disconnect came between)
    // is no figure of this one.
    if (!mainController)
        return;
    if (mainController->userObject().UserName() != user) {
        // Starts a new count for the present account, whose own request may have been turned away
        // while the old one was running. If A's answer arrives after B has logged in, it is
        // dropped and B is counted; with nobody logged in, viewWasClicked() returns at once.
        QMetaObject::invokeMethod(this, [this] { viewWasClicked(); }, Qt::QueuedConnection);
        return;
    }
    if (!ok) {
        // Nothing known: the text says so rather than a figure of nothing.
        mQuotaLable->setText(QStringLiteral("Storage space used: Unknown"));
        return;
    }
    showStorageUsed(usedBytes, totalBytes);
}

// Shows a storage figure in the label, the bar and the pie, and passes it to the main controller.
// Both sizes are in bytes. A total of 0 means not known, and the last known total is used instead.
// completesLogin is set for the quota run's replies, which may finish a pending login; a plain
// refresh must only store the figures.
void KVTabViewController::showStorageUsed(double usedBytes, double totalBytes, bool completesLogin)
{
    // A negative size would give a meaningless text and share, so it counts as 0.
    const double used = std::max(0.0, usedBytes);
    mQuotaLable->setText(QStringLiteral("Storage space used: %1")
                             .arg(SVUtility::formatedFileSizeAsString(QVariant::fromValue(qlonglong(std::llround(used))))));
    // The total is kept as a whole number of bytes in text form, the same form in which a quota
    // reply delivers it.
    if (totalBytes > 0)
        mTotalQuota = QString::asprintf("%.0f", totalBytes);
    const double total = mTotalQuota.toDouble();
    // The factor is 1/1024, applied twice to get from bytes to megabytes: 5242880 bytes become 5.
    const double usedMB = used * 0.0009765625 * 0.0009765625;
    const double totalMB = total * 0.0009765625 * 0.0009765625;
    showQuota(usedMB, totalMB);
    if (!mainController)
        return;
    // The controller receives the megabytes as text with six decimals, so 5 is passed as
    // "5.000000".
    const QVariantMap figures{{QStringLiteral("USEDQUOTASIZE"), QString::asprintf("%lf", usedMB)},
                              {QStringLiteral("TOTALQUOTASIZE"), QString::asprintf("%lf", totalMB)}};
    // A quota reply may be the one that confirms a just-typed key.
    if (completesLogin)
        mainController->updateQuotaDetails(figures);
    else
        mainController->storeQuotaDetails(figures);
}

// Hides the indicator and gives up the folder size controller. Calling it again is harmless, as
// the pointer is empty by then.
void KVTabViewController::endStorageCalculation()
{
    QuotaCalculationIndicator->hide();
    // The controller may still be on its way out of the callback.
    if (mFolderSizeController)
        mFolderSizeController.release()->deleteLater();
}

void KVTabViewController::reCalculateQuota()
{
    if (!mainController)
        return;
    // A server account's quota comes with its details; its use is asked of
    // the server like the storage used.
    if (!mainController->userObject().isODXUser())
        viewWasClicked();
    else
        mainController->calQuota(QString());
}

void KVTabViewController::ODXQuotaCalculationDidFinishSuccessfully(ODXQuotaController *controller,
                                                                   const QVariantMap &output)
{
    // The type is read while the controller is certain to exist; the function handed on works with
    // copies and does not touch the controller again.
    const QString commandType = controller ? controller->mCommandType() : QString();
    KVMainThread::run([this, commandType, output] {
        const double used = output.value(QStringLiteral("usedquota")).toDouble();
        double total = 0;
        if (commandType == QLatin1String("FromFile")) {
            // A run from the file brings only the used size along; the total stays the one last
            // received.
            total = mTotalQuota.toDouble();
        } else {
            // A reply without a total leaves the text empty. That reads as 0, showStorageUsed()
            // does not replace it, and showQuota() then shows Unknown instead of a share of an old
            // total.
            mTotalQuota = output.value(QStringLiteral("totalquota")).toString();
            total = mTotalQuota.toDouble();
        }
        // The same figure as the storage-used refresh, from the same source.
        showStorageUsed(used, total, true);
    });
}

void KVTabViewController::ODXQuotaCalculationDidFailWithError(const QString &message, ODXQuotaController *)
{
    // Only the main controller is told, as it knows whether a typed key was waiting for this run.
    // The label and bar keep their last figures.
    KVMainThread::run([this, message] {
        if (mainController)
            mainController->quotaCalculationFailed(message);
    });
}

// Draws the used share in the pie and the bar; both sizes must be in the same unit.
void KVTabViewController::showQuota(double usedMB, double totalMB)
{
    // Without a known total (none received yet, or zero) the share is unknown.
    if (!(totalMB > 0)) {
        mQuotaProgressIndicator->setUnknown(QStringLiteral("Unknown"));
        // Maximum equal to minimum: an empty ring, nothing divided.
        mQuotaPie->setMaxValue(0);
        mQuotaPie->setDoubleValue(0);
        return;
    }
    // The maximum is set before the value, and the value is capped at it, so an account over its
    // quota shows a full pie.
    mQuotaPie->setMaxValue(totalMB);
    mQuotaPie->setDoubleValue(std::min(usedMB, totalMB));
    // Rounded up, so that a small use is not shown as nothing: 1 of 1000 MB is 0.1 and gives 1
    // percent. It also means that 992 of 1000 MB, 99.2 percent, already counts as 100 and asks for
    // the quota message.
    const double percent = std::ceil(100.0 * usedMB / totalMB);
    mQuotaProgressIndicator->setPercentage(int(std::min(percent, 100.0)));
    if (percent >= 100 && mainController)
        mainController->displayQuotaExceedMessage();
}

void KVTabViewController::FolderSizeCalculationDidFinishSuccessfully(ODXFolderSizeController *,
                                                                     const QVariantMap &output)
{
    // Queued without a wait: the calculation's thread never waits on the
    // main thread, which may be ending the calculation.
    QMetaObject::invokeMethod(this, [this, output] {
        // Comes first, so the indicator is hidden and the controller released also when the size
        // below turns out to be unusable.
        endStorageCalculation();
        double size = output.value(QStringLiteral("fileSize")).toDouble();
        // These two values are markers and not sizes; the label keeps its previous text.
        if (size == -1 || size == -2)
            return;
        // Without a file count the size is taken as kilobytes, so 3 becomes 3072 bytes; with one
        // it is already in bytes.
        if (!output.contains(QStringLiteral("FileCount")))
            size *= 1024;
        mQuotaLable->setText(QStringLiteral("Storage space used: %1")
                                 .arg(SVUtility::formatedFileSizeAsString(QVariant::fromValue(qlonglong(size)))));
    }, Qt::QueuedConnection);
}

void KVTabViewController::FolderSizeCalculationDidFailWithError(const QString &, ODXFolderSizeController *)
{
    // Queued like the successful end, so the calculation's thread does not wait for the main
    // thread here either.
    QMetaObject::invokeMethod(this, [this] {
        endStorageCalculation();
        mQuotaLable->setText(QStringLiteral("Storage space used: 0 B"));
    }, Qt::QueuedConnection);
}
