/*
 * Runs the monitor's status window, its short-lived message window and the list of session logs. A
 * map of named values fills the status window, whose flags and extra text height then decide a
 * layout computed by hand. A message window replaces the one before it and is closed by a
 * single-shot timer. The log list is read from disk into an array, sorted newest first and copied
 * to the table model; opening and deleting use table row numbers as indexes into that array, so
 * the two must stay in step.
 */
#include "monitor/monitor/DisplayController.h"

#include "foundation/KVImages.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/views/KVLevelIndicator.h"
#include "monitor/monitor/DisplayControllerDelegate.h"
#include "monitor/monitor/DisplayWindow.h"
#include "monitor/monitor/MonitorUtility.h"
#include "monitor/scheduler/KavrinLogViewerWindow.h"
#include "platform/KVTiming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kStatusWidth = 380;
constexpr int kMargin = 16;

QLabel *label(QWidget *parent, const char *name, const QString &text = QString())
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

// Tries the form with seconds first, then the one without. The whole text has to match, so a name
// with an extension or other tail gives an invalid time, which the caller replaces with the file's
// own.
QDateTime parseLogTime(const QString &text)
{
    QDateTime t = QDateTime::fromString(text, QStringLiteral("MM-dd-yyyy-HH-mm-ss"));
    if (!t.isValid())
        t = QDateTime::fromString(text, QStringLiteral("MM-dd-yyyy-HH-mm"));
    return t;
}

bool canPlaceWindows()
{
    return MonitorUtility::canPlaceWindows();
}

} // namespace

DisplayController::DisplayController(const QString &logsFolder, QObject *parent)
    : QObject(parent),
      mLogsFolder(logsFolder.isEmpty() ? SVLocalizedString(QStringLiteral("SessionLogsFolderPath")) : logsFolder)
{
    // Trailing slashes are cut, but a lone "/" stays, since an empty path would no longer name the
    // root.
    while (mLogsFolder.size() > 1 && mLogsFolder.endsWith('/'))
        mLogsFolder.chop(1);
    mDisplayWindowTimer = new QTimer(this);
    mDisplayWindowTimer->setSingleShot(true);
    connect(mDisplayWindowTimer, &QTimer::timeout, this, &DisplayController::close);
    buildStatusWindow();
    buildSessionLogWindow();
    logViewerWindow = new KavrinLogViewerWindow;
    logViewer = logViewerWindow->logViewer();
}

// These windows have no parent widget, so nothing else deletes them. The message window is held by
// a unique pointer and needs no line here, and the timer and the table model go with this object
// as their parent.
DisplayController::~DisplayController()
{
    delete desktopNotificationWin;
    delete sessionLogWindow;
    delete logViewerWindow;
}

// Creates the widgets once; later calls just change their texts, visibility and geometry. The
// outer window has no layout object, while the two inner panels arrange their own contents.
void DisplayController::buildStatusWindow()
{
    desktopNotificationWin = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    desktopNotificationWin->setObjectName("statusWindow");
    desktopNotificationWin->setWindowTitle(SVLocalizedString(QStringLiteral("ApplicationName")));
    // The window can appear on its own, so it must not take the keyboard focus from the program in
    // use.
    desktopNotificationWin->setAttribute(Qt::WA_ShowWithoutActivating);
    KVImages::setPatternBackground(desktopNotificationWin, QStringLiteral("LoginWinBg.png"));
    desktopNotificationWin->setWindowOpacity(0.98);
    QWidget *w = desktopNotificationWin;
    usernameLabel = label(w, "usernameLabel");
    QFont bold = usernameLabel->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 1.0);
    usernameLabel->setFont(bold);
    quotaInd = new KVLevelIndicator(w);
    quotaInd->setObjectName("quotaInd");
    mQuotaLabel = label(w, "mQuotaLabel");
    mQuotaPercentLabel = label(w, "mQuotaPercentLabel");
    secondLine = new QFrame(w);
    secondLine->setObjectName("secondLine");
    secondLine->setFrameShape(QFrame::HLine);
    secondLine->setFrameShadow(QFrame::Sunken);
    mNextJobLabel = label(w, "mNextJobLabel");
    mNextJobLabel->setWordWrap(true);
    mNextJobLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    backupStatusView = new QWidget(w);
    backupStatusView->setObjectName("backupStatusView");
    auto *counts = new QGridLayout(backupStatusView);
    counts->setContentsMargins(0, 0, 0, 0);
    counts->setVerticalSpacing(2);
    auto *heading = label(backupStatusView, "lastSessionHeading", QStringLiteral("Last scheduled backup"));
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    counts->addWidget(heading, 0, 0, 1, 2);
    totalFileCountNumberLabel = label(backupStatusView, "totalFileCountNumberLabel");
    SuccessFileCountNumberLabel = label(backupStatusView, "SuccessFileCountNumberLabel");
    SyncFileCountNumberLabel = label(backupStatusView, "SyncFileCountNumberLabel");
    FailureFileCountNumberLabel = label(backupStatusView, "FailureFileCountNumberLabel");
    FailureFileCountLabel = label(backupStatusView, "FailureFileCountLabel", QStringLiteral("Failed:"));
    counts->addWidget(label(backupStatusView, "TotalFileCountLabel", QStringLiteral("Total:")), 1, 0);
    counts->addWidget(totalFileCountNumberLabel, 1, 1);
    counts->addWidget(label(backupStatusView, "SuccessFileCountLabel", QStringLiteral("Backed up:")), 2, 0);
    counts->addWidget(SuccessFileCountNumberLabel, 2, 1);
    counts->addWidget(label(backupStatusView, "SyncFileCountLabel", QStringLiteral("In sync:")), 3, 0);
    counts->addWidget(SyncFileCountNumberLabel, 3, 1);
    counts->addWidget(FailureFileCountLabel, 4, 0);
    counts->addWidget(FailureFileCountNumberLabel, 4, 1);
    counts->setColumnStretch(1, 1);

    upgradeView = new QWidget(w);
    upgradeView->setObjectName("upgradeView");
    auto *upgradeRow = new QHBoxLayout(upgradeView);
    upgradeRow->setContentsMargins(0, 0, 0, 0);
    upgradeRow->addWidget(label(upgradeView, "upgradeText", QStringLiteral("Need more space for your backups?")), 1);
    auto *upgradeButton = new QPushButton(QStringLiteral("Upgrade"), upgradeView);
    upgradeButton->setObjectName("upgradeButton");
    upgradeRow->addWidget(upgradeButton);
    connect(upgradeButton, &QPushButton::clicked, this, &DisplayController::upgradeAccount);

    auto *closeButton = new QPushButton(QStringLiteral("Close"), w);
    // layoutStatusWindow() finds the button by this name and uses the result unchecked, so the two
    // names must stay equal.
    closeButton->setObjectName("closeButton");
    connect(closeButton, &QPushButton::clicked, this, &DisplayController::closeWindow);
    // Comes last because the layout touches every widget made above.
    layoutStatusWindow();
}

// Stacks the widgets from top to bottom with y as the running position, and leaves out the height
// of hidden panels. With no extra text the button row starts at 160 and the window is 200 high;
// the backup counts add 98 and the upgrade row 36, which makes 334 with both. Needs mShowUpgrade,
// mShowBackupStatus and mExtraTextHeight to be set beforehand.
void DisplayController::layoutStatusWindow()
{
    QWidget *w = desktopNotificationWin;
    const int inner = kStatusWidth - 2 * kMargin;
    int y = 12;
    usernameLabel->setGeometry(kMargin, y, inner, 22);
    y += 28;
    quotaInd->setGeometry(kMargin, y, inner, 18);
    y += 24;
    mQuotaLabel->setGeometry(kMargin, y, inner, 18);
    y += 20;
    mQuotaPercentLabel->setGeometry(kMargin, y, inner, 18);
    y += 26;
    secondLine->setGeometry(kMargin, y, inner, 2);
    secondLine->setVisible(mShowUpgrade);
    y += 8;
    const int textHeight = 36 + mExtraTextHeight;
    mNextJobLabel->setGeometry(kMargin, y, inner, textHeight);
    y += textHeight + 6;
    backupStatusView->setVisible(mShowBackupStatus);
    if (mShowBackupStatus) {
        backupStatusView->setGeometry(kMargin, y, inner, 92);
        y += 98;
    }
    upgradeView->setVisible(mShowUpgrade);
    if (mShowUpgrade) {
        upgradeView->setGeometry(kMargin, y, inner, 30);
        y += 36;
    }
    auto *closeButton = w->findChild<QPushButton *>("closeButton");
    closeButton->setGeometry(kStatusWidth - kMargin - 80, y, 80, 28);
    y += 40;
    // A fixed size keeps the user from resizing a window whose contents would not follow.
    w->setFixedSize(kStatusWidth, y);
}

void DisplayController::placeStatusWindow()
{
    if (!canPlaceWindows())
        return;
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The first showing sits in the top right corner, later ones a little
    // further left, as the user last saw it.
    const int x = mFirstTimeDisplay ? area.right() - desktopNotificationWin->width()
                                    : area.right() - (desktopNotificationWin->width() + 20);
    // On a screen 1920 wide starting at 0, the right edge is 1919, so the window of 380 goes to
    // 1539 at first and to 1519 later. The max keeps the left edge visible on a screen narrower
    // than the window.
    desktopNotificationWin->move(std::max(area.left(), x), area.top());
    mFirstTimeDisplay = false;
}

// Fills and shows the status window. A call made for the user ignores ShouldForceHide and leaves
// out the counts of the last backup; a call with an error leaves them out too. Missing keys read
// as empty text or 0.
void DisplayController::displayDesktopNotfn(bool fromUser, bool business, const QVariantMap &data)
{
    if (!fromUser && data.value("ShouldForceHide").toString() == QLatin1String("YES"))
        return;
    desktopNotificationWin->hide();
    // Must be cleared before the error branch below, because resizeWindowFromTextLength() adds to
    // it and the height would grow with every showing.
    mExtraTextHeight = 0;
    mShowBackupStatus = !(fromUser || data.contains("ErrorMessage"));
    // A personal account is offered the upgrade from 100 percent on: 99 hides the row, 100 shows
    // it. A business call never shows it, and any other account type shows it whatever the
    // percentage.
    const bool personalBelowFull = data.value("AccountType").toString() == QLatin1String("Personal")
                                && data.value("PercentageQuota").toInt() <= 99;
    mShowUpgrade = !(business || personalBelowFull);

    mQuotaLabel->setText(QStringLiteral("%1 out of %2").arg(data.value("UsedQuota").toString(),
                                                             data.value("TotalQuota").toString()));
    quotaInd->setPercentage(data.value("PercentageQuota").toInt());
    mQuotaPercentLabel->setText(
        QStringLiteral("Your computer's data is only protected up to %1").arg(data.value("TotalQuota").toString()));
    if (data.contains("ErrorMessage")) {
        const QString error = data.value("ErrorMessage").toString();
        // The label gets its height before the text is set, from the estimated number of lines.
        resizeWindowFromTextLength(calculateTotalLinesFromText(error));
        mNextJobLabel->setText(error);
    } else {
        const QString next = data.value("NextScheduledItem").toString();
        mNextJobLabel->setText(next.isEmpty() ? QStringLiteral("You have no scheduled jobs")
                                              : QStringLiteral("Your next scheduled backup will start on %1").arg(next));
    }
    // A status message takes the place of whichever text was chosen above, the error included.
    if (data.contains("StatusMessage"))
        mNextJobLabel->setText(data.value("StatusMessage").toString());

    const auto files = [&](const char *key) { return QStringLiteral("%1 files").arg(data.value(key).toString()); };
    SuccessFileCountNumberLabel->setText(files("SuccessCount"));
    SyncFileCountNumberLabel->setText(files("SyncFileCount"));
    // A count that is missing or not a number reads as 0, which hides the failure row.
    const bool failures = data.value("FailureCount").toInt() != 0;
    FailureFileCountLabel->setVisible(failures);
    FailureFileCountNumberLabel->setVisible(failures);
    if (failures)
        FailureFileCountNumberLabel->setText(files("FailureCount"));
    totalFileCountNumberLabel->setText(files("TotalCount"));
    // Without a name in the data the label keeps the earlier one, which upgradeAccount() later
    // passes on.
    if (data.contains("Username"))
        usernameLabel->setText(data.value("Username").toString());

    // Applies the flags set above. It is needed even after an error, since a call without one has
    // not laid out anything yet, and it settles the size before the window is placed and shown.
    layoutStatusWindow();
    placeStatusWindow();
    desktopNotificationWin->show();
    desktopNotificationWin->raise();
}

void DisplayController::closeWindow()
{
    desktopNotificationWin->hide();
}

// Estimates the wrapped height at 70 characters a line, without measuring the font. A paragraph of
// 150 characters counts as 3 lines and an empty one as 1, so the result is at least 1 even for
// empty text.
int DisplayController::calculateTotalLinesFromText(const QString &text)
{
    int lines = 0;
    for (const QString &line : text.split('\n'))
        lines += line.isEmpty() ? 1 : int(std::ceil(line.size() / 70.0));
    return lines;
}

void DisplayController::resizeWindowFromTextLength(int lines)
{
    if (lines < 1)
        return;
    // Each line adds 18 pixels to the label's basic 36, so 3 lines make it 90 high.
    mExtraTextHeight += lines * 18;
    layoutStatusWindow();
}

void DisplayController::upgradeAccount()
{
    // The account is identified by the text on display, so usernameLabel must hold the plain user
    // name with nothing added. Without a delegate the click does nothing.
    if (mDelegate)
        mDelegate->upgradeAccount(usernameLabel->text());
}

// Builds the log table with its buttons and context menu. Button and menu handlers ask
// selectedRows() at the moment of the click, so they act on the current selection and not on one
// remembered from before.
void DisplayController::buildSessionLogWindow()
{
    sessionLogWindow = new QWidget(nullptr, Qt::Window);
    sessionLogWindow->setObjectName("sessionLogWindow");
    sessionLogWindow->setWindowTitle(QStringLiteral("Session Logs"));
    sessionLogWindow->resize(560, 340);
    mSessionLogModel = new QStandardItemModel(0, 2, this);
    mSessionLogModel->setHorizontalHeaderLabels({QStringLiteral("Operation"), QStringLiteral("Started")});
    sessionLogTableView = new QTableView(sessionLogWindow);
    sessionLogTableView->setObjectName("sessionLogTableView");
    sessionLogTableView->setAccessibleName(QStringLiteral("Session logs"));
    sessionLogTableView->setModel(mSessionLogModel);
    sessionLogTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    sessionLogTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sessionLogTableView->horizontalHeader()->setStretchLastSection(true);
    sessionLogTableView->verticalHeader()->hide();
    sessionLogTableView->setColumnWidth(0, 200);
    sessionLogTableView->setContextMenuPolicy(Qt::CustomContextMenu);
    auto *open = new QPushButton(QStringLiteral("Open"), sessionLogWindow);
    open->setObjectName("openSessionLogButton");
    auto *remove = new QPushButton(QStringLiteral("Delete"), sessionLogWindow);
    remove->setObjectName("deleteSessionLogButton");
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(remove);
    buttons->addWidget(open);
    auto *layout = new QVBoxLayout(sessionLogWindow);
    layout->addWidget(sessionLogTableView, 1);
    layout->addLayout(buttons);
    connect(open, &QPushButton::clicked, this, [this] { openSelectedSessionLogs(selectedRows()); });
    connect(remove, &QPushButton::clicked, this, [this] { deleteSelectedSessionLogs(selectedRows()); });
    connect(sessionLogTableView, &QTableView::doubleClicked, this,
            [this](const QModelIndex &index) { openSelectedSessionLogs({index.row()}); });
    connect(sessionLogTableView, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu menu;
        QAction *openAction = menu.addAction(QStringLiteral("Open"));
        QAction *deleteAction = menu.addAction(QStringLiteral("Delete"));
        // Enabled only while a row is selected.
        const bool any = !selectedRows().isEmpty();
        openAction->setEnabled(any);
        deleteAction->setEnabled(any);
        // Blocks until the menu closes. Dismissing it returns null, which matches neither action,
        // so nothing happens.
        QAction *chosen = menu.exec(sessionLogTableView->viewport()->mapToGlobal(at));
        if (chosen == openAction)
            openSelectedSessionLogs(selectedRows());
        else if (chosen == deleteAction)
            deleteSelectedSessionLogs(selectedRows());
    });
}

QList<int> DisplayController::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : sessionLogTableView->selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection model lists rows in the order of its ranges, not of the table; sorting makes
    // files open from top to bottom.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void DisplayController::didClickViewLogs()
{
    // Reloading comes before selecting, because refilling the model drops the selection. Row 0 is
    // then the newest log.
    reloadSessionLogs();
    if (!mSessionLogArray.isEmpty())
        sessionLogTableView->selectRow(0);
    sessionLogWindow->show();
    sessionLogWindow->raise();
    sessionLogWindow->activateWindow();
}

// Collects logs from two arrangements: files inside a folder named after the operation, and files
// directly in the log folder whose names hold the operation, a blank and the time. Reads one level
// of subfolders and returns the rows unsorted. A folder that is absent or empty gives an empty
// list.
QList<DisplayController::SessionLogRow> DisplayController::sessionLogRows(const QString &folder)
{
    QList<SessionLogRow> rows;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    const auto add = [&rows](const QFileInfo &file, const QString &description, const QString &time) {
        if (file.fileName().startsWith('.'))
            return;
        QDateTime start = parseLogTime(time);
        // A name that tells no time is listed by its file's time.
        if (!start.isValid())
            start = file.lastModified();
        rows.append({file.filePath(), description, start});
    };
    for (const QFileInfo &entry : entries) {
        if (entry.fileName().startsWith('.'))
            continue;
        // A link to a folder is not entered; it is listed below as an entry of its own.
        if (entry.isDir() && !entry.isSymLink()) {
            // A folder per kind of operation holds logs named by their time.
            const QFileInfoList logs = QDir(entry.filePath()).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
            for (const QFileInfo &log : logs)
                add(log, entry.fileName(), log.fileName());
            continue;
        }
        const QString name = entry.fileName();
        const int blank = name.indexOf(' ');
        // Splits at the first blank: "Backup X" gives the description "Backup" and the time text
        // "X". Without a blank the whole name is the description, and the empty time text makes
        // add() fall back to the file's time.
        add(entry, blank < 0 ? name : name.left(blank), blank < 0 ? QString() : name.mid(blank + 1));
    }
    return rows;
}

void DisplayController::reloadSessionLogs()
{
    mSessionLogArray = sessionLogRows(mLogsFolder);
    // The operands are swapped to put the newest first. A stable sort leaves logs with the same
    // start in the order they were read.
    std::stable_sort(mSessionLogArray.begin(), mSessionLogArray.end(),
                     [](const SessionLogRow &a, const SessionLogRow &b) { return b.startTime < a.startTime; });
    fillSessionLogModel();
}

// Rebuilds the table so that row i shows mSessionLogArray[i]. Call it after every change to the
// array, or the row numbers taken from the table will point to the wrong logs.
void DisplayController::fillSessionLogModel()
{
    // Removing the rows keeps the column headings, which clearing the model would drop.
    mSessionLogModel->removeRows(0, mSessionLogModel->rowCount());
    for (const SessionLogRow &row : mSessionLogArray) {
        auto *description = new QStandardItem(row.description);
        description->setToolTip(row.filePath);
        mSessionLogModel->appendRow({description, new QStandardItem(QLocale().toString(row.startTime, QLocale::ShortFormat))});
    }
}

// Deletes one log and returns true only when the file is really gone from its folder. Paths
// outside the log folder, folders and failed deletions give false.
bool DisplayController::removeSessionLog(const QString &logsFolder, const QString &path)
{
    QString folder = QDir::cleanPath(logsFolder);
    // Cleaning resolves ".." in the text first, so that "/logs/../x" is tested as "/x" and not as
    // something below "/logs".
    const QString clean = QDir::cleanPath(path);
    if (folder.isEmpty() || !KVStringExtensions::isChildOfFolder(folder, clean))
        return false;
    // Each folder between the log folder and the file must be a real folder.
    for (QString parent = QFileInfo(clean).path(); parent.size() > folder.size(); parent = QFileInfo(parent).path()) {
        struct stat st;
        // lstat does not follow links, so a link to a folder fails this test, as does a parent
        // that does not exist. For "/logs/Backup/a" the loop tests "/logs/Backup" and stops at
        // "/logs", which is no longer than the log folder's own path.
        if (lstat(QFile::encodeName(parent).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    struct stat st;
    const QByteArray native = QFile::encodeName(clean);
    // A link in the place of the log passes; unlink then removes the link and leaves its target
    // alone.
    if (lstat(native.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return unlink(native.constData()) == 0;
}

// Deletes the files first, while the row numbers still fit the array, and then drops the entries.
// A log that could not be deleted stays in the list.
void DisplayController::deleteSelectedSessionLogs(const QList<int> &rows)
{
    QList<int> removed;
    for (int row : rows) {
        if (row < 0 || row >= mSessionLogArray.size())
            continue;
        if (removeSessionLog(mLogsFolder, mSessionLogArray[row].filePath))
            removed.append(row);
    }
    // Removes from the highest row down, since each removal shifts the later ones: for rows 1 and
    // 3, taking 1 first would move the entry at 3 to 2.
    std::sort(removed.begin(), removed.end(), std::greater<int>());
    for (int row : removed)
        mSessionLogArray.removeAt(row);
    fillSessionLogModel();
}

void DisplayController::openSelectedSessionLogs(const QList<int> &rows)
{
    for (int row : rows) {
        if (row < 0 || row >= mSessionLogArray.size())
            continue;
        const QString path = mSessionLogArray[row].filePath;
        // The desktop's own program for the file is tried first; the built-in viewer serves when
        // that fails.
        if (!KVWorkspaceExtensions::openFile(path))
            openLogViewerForFile(path);
    }
}

void DisplayController::openLogViewerForFile(const QString &path)
{
    logViewerWindow->openLogViewerForFile(path);
}

// Shows a message in a new window and starts the timer that closes it.
void DisplayController::displayMessage(const QVariantMap &data)
{
    // Stops the timer of an earlier message as well as removing its window, so the old timeout
    // cannot close the new one early.
    close();
    mDisplayWindow = std::make_unique<DisplayWindow>();
    if (canPlaceWindows()) {
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            mDisplayWindow->move(area.right() - DisplayWindow::kWidth - 20, area.top() + 40);
        }
    }
    mDisplayWindow->setTitle(data.value("Title").toString());
    mDisplayWindow->setIcon(KVImages::imageNamed(QStringLiteral("KV_NotfnLogo.png")));
    mDisplayWindow->setMessage(data.value("Message").toString());
    mDisplayWindow->setSubField1Title(data.value("Subtitle1").toString());
    mDisplayWindow->setSubField2Title(data.value("Subtitle2").toString());
    if (data.contains("Subtitle3"))
        mDisplayWindow->setSubField3Title(data.value("Subtitle3").toString());
    mDisplayWindow->setProgressValue(data.value("UsedQuota").toInt());
    mDisplayWindow->setDisplayController(this);
    mDisplayWindow->showMessage();
    mDisplayWindowTimer->start(KVTiming::milliseconds("NotificationWindowClose", 120.0));
}

// Reached from the timer and from displayMessage(), also when no message is open, hence the null
// check. The window is destroyed and not just hidden, so pointers to it must not be kept.
void DisplayController::close()
{
    mDisplayWindowTimer->stop();
    if (mDisplayWindow)
        mDisplayWindow->hide();
    mDisplayWindow.reset();
}
