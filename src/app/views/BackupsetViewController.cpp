/*
 * Lists the backup set from two files: the set file says which paths belong to it, the size file
 * gives the size text, and a path gets a row once it has an entry there. UpdateBackupSetSize does
 * this for timer ticks and direct calls alike and ends in setBackupSetArray, which swaps the rows,
 * reloads the model and sets the labels and buttons. Removals run the other way: they are asked of
 * the local tree's controller, and the rows here change only when setBackupSetArray is given a new
 * list.
 */
#include "app/views/BackupsetViewController.h"

#include "app/views/KVGuideImage.h"

#include "foundation/KVDisplayDate.h"
#include "app/views/FileSystemController.h"
#include "foundation/KVMonitorHandOver.h"
#include "foundation/SVUtility.h"
#include "foundation/views/DraggableTableView.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"

#include "foundation/views/KVListTableModel.h"

#include <QDateTime>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// In the order of the model's headers, since the cell's column number is the index. objectValue
// compares against these names and gives the date for one it does not know, so a misspelt name
// shows dates instead of failing.
const char *const kColumns[] = {"Filename", "size", "mod"};
} // namespace

BackupsetViewController::BackupsetViewController(QWidget *parent)
    : QWidget(parent),
      mBackupsetTableView(new DraggableTableView(this)),
      mDefaultLabel(new QLabel(QStringLiteral("Tick files and folders in the tree on the left to add them to your "
                                              "backup set."),
                               this)),
      mProblemLabel(new QLabel(this)),
      mRemoveButton(new QPushButton(QStringLiteral("Remove"), this)),
      mRemoveAllButton(new QPushButton(QStringLiteral("Remove All"), this)),
      mExcludeButton(new QPushButton(QStringLiteral("Exclusions..."), this))
{
    setObjectName("backupsetView");
    mBackupsetTableView->setObjectName("backupsetTableView");
    mBackupsetTableView->setAccessibleName(QStringLiteral("Backup set"));
    mDefaultLabel->setObjectName("backupsetDefaultLabel");
    mProblemLabel->setObjectName("backupSetProblemLabel");
    mRemoveButton->setObjectName("backupsetRemoveButton");
    mRemoveAllButton->setObjectName("backupsetRemoveAllButton");
    mExcludeButton->setObjectName("backupsetExcludeButton");
    // Both functions read mBackupSetArray at the time of the call and keep no copy, so a change of
    // the array must be followed by a reload or the view works with an old row count.
    mModel = new KVListTableModel(
        {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Date Modified")},
        [this] { return int(mBackupSetArray.size()); },
        [this](int row, int column, int role) -> QVariant {
            const FileSystemNode &node = mBackupSetArray[size_t(row)];
            if (role == Qt::DisplayRole)
                return objectValue(QString::fromLatin1(kColumns[column]), row);
            if (role == Qt::DecorationRole && column == 0) {
                // Made on the first icon request and shared from then on, so painting many rows
                // does not build a provider for each cell.
                static QFileIconProvider icons;
                // In this list the file flag marks folders.
                return icons.icon(node.isAFile() ? QFileIconProvider::Folder : QFileIconProvider::File);
            }
            // The cell may show the path shortened in the middle; the tooltip is where the whole
            // of it can be read.
            if (role == Qt::ToolTipRole)
                return node.fullPath();
            return QVariant();
        },
        this);
    mBackupsetTableView->setModel(mModel);
    // Deletions made in the table arrive at deleteIndexes, the same path the Remove button takes
    // through deleteSeletedItems.
    mBackupsetTableView->setDeleteDelegate(this);
    mBackupsetTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mBackupsetTableView->verticalHeader()->hide();
    mBackupsetTableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    mBackupsetTableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    mBackupsetTableView->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    // One line per item, its middle left out when narrow: items of one
    // folder differ at their ends.
    mBackupsetTableView->setWordWrap(false);
    mBackupsetTableView->setTextElideMode(Qt::ElideMiddle);
    mDefaultLabel->setWordWrap(true);
    mDefaultLabel->setAlignment(Qt::AlignCenter);
    QPalette pal = mDefaultLabel->palette();
    pal.setColor(QPalette::WindowText, Qt::darkGray);
    mDefaultLabel->setPalette(pal);
    mProblemLabel->setWordWrap(true);
    mProblemLabel->setAlignment(Qt::AlignCenter);
    // Lets the user copy the file path and the reason out of the message.
    mProblemLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette warning = mProblemLabel->palette();
    warning.setColor(QPalette::WindowText, Qt::darkRed);
    mProblemLabel->setPalette(warning);
    mProblemLabel->hide();

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(mExcludeButton);
    buttons->addStretch(1);
    buttons->addWidget(mRemoveAllButton);
    buttons->addWidget(mRemoveButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("Backup set"), this));
    layout->addWidget(mBackupsetTableView, 1);
    layout->addWidget(mDefaultLabel);
    layout->addWidget(mProblemLabel);
    layout->addLayout(buttons);

    mTimer = new QTimer(this);
    connect(mTimer, &QTimer::timeout, this, [this] { UpdateBackupSetSize(true); });
    connect(mRemoveButton, &QPushButton::clicked, this, &BackupsetViewController::deleteSeletedItems);
    connect(mRemoveAllButton, &QPushButton::clicked, this, &BackupsetViewController::deleteAllItems);
    connect(mExcludeButton, &QPushButton::clicked, this, &BackupsetViewController::ViewExclude);
    // The array is still empty here, so this shows the hint and disables both remove buttons
    // before the first read of the set.
    addRemoveDefaultMessage();
    mImgView1 = new KVGuideImage(QStringLiteral("What you tick in the tree is listed here: your backup set. "
                                                "Click Backup Now to back it up."),
                                 KVGuideImage::Pointer::Left, this);
    mImgView1->setObjectName("mImgView1");
}

BackupsetViewController::~BackupsetViewController() = default;

void BackupsetViewController::displayGuide(bool shown)
{
    // Declared as a plain QLabel, but the constructor stores a KVGuideImage here, which the cast
    // relies on for setOpacity and showIn.
    auto *guide = static_cast<KVGuideImage *>(mImgView1);
    if (!shown) {
        guide->hide();
        return;
    }
    guide->setOpacity(1.0);
    // Right edge with a 20 pixel margin, centred a little below the middle. A 300 x 100 guide in
    // an 800 x 600 view lands at x = 800 - 300 - 20 = 480 and y = 330 - 50 = 280. The height is
    // multiplied before the division because 11 / 20 alone is 0 in integers.
    guide->showIn(this, [](const QSize &view, const QSize &size) {
        return QPoint(view.width() - size.width() - 20, view.height() * 11 / 20 - size.height() / 2);
    });
}

void BackupsetViewController::setFileSystemController(FileSystemController *controller)
{
    mFileSystemController = controller;
}

// Empty when no controller is set or it has been destroyed (the QPointer is then null);
// UpdateBackupSetSize takes an empty path as nothing to do and leaves the list alone.
QString BackupsetViewController::backupSetFilePath() const
{
    return mFileSystemController ? mFileSystemController->backupSetFilePath() : QString();
}

QString BackupsetViewController::sizeFilePath() const
{
    return mFileSystemController ? mFileSystemController->sizeFilePath() : QString();
}

// The array is replaced before the reload, which reads it, and the labels come last because they
// depend on whether rows exist.
void BackupsetViewController::setBackupSetArray(std::vector<FileSystemNode> rows)
{
    mBackupSetArray = std::move(rows);
    mModel->reload();
    addRemoveDefaultMessage();
}

void BackupsetViewController::startBackupSetTimer()
{
    mTimer->stop();
    // The period is the same setting that UpdateBackupSetSize uses as its age limit, so a tick
    // picks up sizes written since about the previous one.
    mTimer->start(KVTiming::milliseconds("BackupSetSizeRefresh", 5.0));
}

void BackupsetViewController::stopTimer()
{
    mTimer->stop();
}

bool BackupsetViewController::isTimerRunning() const
{
    return mTimer->isActive();
}

void BackupsetViewController::readBackupSetFromFile()
{
    UpdateBackupSetSize(false);
}

void BackupsetViewController::UpdateBackupSetSize(bool fromTimer)
{
    const QString setFile = backupSetFilePath();
    const QString sizeFile = sizeFilePath();
    if (setFile.isEmpty() || sizeFile.isEmpty())
        return;
    const QFileInfo sizeInfo(sizeFile);
    // A size file changed 3200 ms ago gives 3.2 and a tick goes on; at 7.5 the tick ends here with
    // the default limit of 5. A missing file counts as age 0, so it does not hold a tick back.
    const double age = sizeInfo.exists() ? sizeInfo.lastModified().msecsTo(QDateTime::currentDateTime()) / 1000.0 : 0.0;
    if (fromTimer && age > KVTiming::seconds("BackupSetSizeRefresh", 5.0))
        return;

    // A set file that cannot be read is said so here and left as it is: the
    // user's next tick makes a new one.
    QString why;
    // A missing set file is an empty set, not an error; only a file that exists and does not yield
    // a list reaches the problem message.
    const QVariant read = QFileInfo::exists(setFile) ? KVPlist::read(setFile, &why) : QVariant(QVariantList());
    if (!read.isValid() || read.typeId() != QMetaType::QVariantList) {
        // The reason may begin with the path, which the message already names. The 2 covers the
        // colon and the space after it.
        if (why.startsWith(setFile + QStringLiteral(": ")))
            why = why.mid(setFile.size() + 2);
        // Both values go into one arg() call, which fills the places in a single pass; with
        // chained calls a path containing "%2" would be taken for a placeholder. mProblem must be
        // set before setBackupSetArray, which puts it on the label.
        mProblem = QStringLiteral("The backup set %1 cannot be read (%2). It is kept as it is; tick files and folders "
                                  "in the tree on the left to make a new backup set.")
                       .arg(setFile, why.isEmpty() ? QStringLiteral("it holds no list") : why);
        setBackupSetArray({});
        return;
    }
    mProblem.clear();
    QSet<QString> set;
    for (const QVariant &path : read.toList())
        set.insert(path.toString());
    if (set.isEmpty()) {
        // Sizes of the former items are emptied too, so that the size file does not go on naming
        // paths that left the set.
        KVPlist::write(sizeFile, QVariantMap());
        setBackupSetArray({});
        return;
    }
    // The size file may still hold items that left the set.
    QVariantMap sizes = KVPlist::read(sizeFile).toMap();
    bool dropped = false;
    // erase() already returns the next entry, so the iterator is advanced only when the entry
    // stays.
    for (auto it = sizes.begin(); it != sizes.end();) {
        if (!set.contains(it.key())) {
            it = sizes.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }
    // Written only after a real change: each write renews the file's modification time, and the
    // age test above would then let further ticks through with no new sizes.
    if (dropped)
        KVPlist::write(sizeFile, sizes);

    std::vector<FileSystemNode> rows;
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
        // The text "--" is passed on as it stands; other values are formatted as a size.
        const QString sizeText = it.value().toString() == QLatin1String("--")
                                     ? QStringLiteral("--")
                                     : SVUtility::formatedFileSizeForOutlineView(it.value());
        // Keys lack the boot volume's prefix, so the disk is asked with the full path. An item
        // that is gone keeps its row, with an empty date and sorted as a file.
        const QFileInfo item(KVVolumes::fullPath(it.key()));
        const QString date = item.exists() ? KVDisplayDate::text(item.lastModified()) : QString();
        // The file flag marks folders here, so folders sort first.
        rows.emplace_back(it.key(), QString(), date, item.isDir(), sizeText);
    }
    // Items that compare equal keep the key order of the map, so rows do not change places between
    // two rebuilds.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const FileSystemNode &a, const FileSystemNode &b) { return a.compare(b) < 0; });
    setBackupSetArray(std::move(rows));
}

void BackupsetViewController::reloadBackupsetView()
{
    mModel->reload();
    update();
}

void BackupsetViewController::setControlsStatus(bool enabled)
{
    mBackupsetTableView->setEnabled(enabled);
    mRemoveButton->setEnabled(enabled);
    mRemoveAllButton->setEnabled(enabled);
}

// A problem hides the hint, so an unreadable set is not mistaken for an empty one. The remove
// buttons follow the rows alone.
void BackupsetViewController::addRemoveDefaultMessage()
{
    const bool empty = mBackupSetArray.empty();
    mProblemLabel->setText(mProblem);
    mProblemLabel->setVisible(!mProblem.isEmpty());
    mDefaultLabel->setVisible(empty && mProblem.isEmpty());
    mRemoveButton->setEnabled(!empty);
    mRemoveAllButton->setEnabled(!empty);
}

QString BackupsetViewController::objectValue(const QString &column, int row) const
{
    if (row < 0 || row >= int(mBackupSetArray.size()))
        return QString();
    const FileSystemNode &node = mBackupSetArray[size_t(row)];
    if (column == QLatin1String("Filename"))
        return node.fullPath();
    if (column == QLatin1String("size"))
        return node.fileVersion();
    return node.modificationDate();
}

void BackupsetViewController::deleteIndexes(const QList<int> &rows)
{
    if (!mFileSystemController)
        return;
    QList<int> ordered = rows;
    // Highest first, so that taking out one row cannot shift the rows still to be handled: for 1,
    // 4, 2 the order is 4, 2, 1.
    std::sort(ordered.begin(), ordered.end(), std::greater<int>());
    for (int row : ordered) {
        if (row < 0 || row >= int(mBackupSetArray.size()))
            continue;
        // Held as a copy, since the calls below must not depend on the array keeping this row.
        const QString masked = mBackupSetArray[size_t(row)].fullPath();
        mFileSystemController->handleTimeMachinePath(masked);
        // The tree holds full paths: the boot volume's prefix goes back first.
        mFileSystemController->mController()->removeNodeWithPath(KVVolumes::fullPath(masked));
    }
    reloadBackupsetView();
}

void BackupsetViewController::deleteSeletedItems()
{
    deleteIndexes(mBackupsetTableView->selectedRows());
}

void BackupsetViewController::deleteAllItems()
{
    if (!mFileSystemController)
        return;
    // No tick should rebuild the list while the tree is being cleared. The timer comes back only
    // if it ran before, and then with a full new interval.
    const bool wasRunning = isTimerRunning();
    stopTimer();
    mFileSystemController->mController()->removeAllNode();
    if (wasRunning)
        startBackupSetTimer();
}

void BackupsetViewController::ViewExclude()
{
    KVMonitorHandOver::openPreferences(QStringLiteral("ViewExclude"));
}
