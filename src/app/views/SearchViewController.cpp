/*
 * Searches the account's backup and lets the user restore, delete or share the rows found, or look
 * at a file's versions. Results flow from a search controller through addResults() into
 * mSearchResult, which the table model reads by reference, so a change to that vector has to be
 * followed by a model notification. Catalogue answers are queued to the main thread and matched by
 * search number, rsync answers by controller pointer. Restores borrow the engine from
 * mRestoreProvider with this page as its delegate, and their callbacks pass through
 * onMainThread(). Success, failure, quota, cancel and version restores all end in
 * restoreEndedWith(), and mRestoreRunning makes callbacks that come after the end do nothing.
 */
#include "app/views/SearchViewController.h"

#include "foundation/KVDisplayDate.h"
#include "app/shell/KVMainController.h"
#include "app/shell/KVTabViewController.h"
#include "app/views/KVRestoreEngineProvider.h"
#include "app/views/ProgressViewController.h"
#include "app/views/RemoteItemOperations.h"
#include "app/views/VersionViewController.h"
#include "catalogue/ODXDeleteController.h"
#include "catalogue/ODXSearchController.h"
#include "catalogue/ODXVersionHistoryController.h"
#include "catalogue/ODXVersionRestoreController.h"
#include "engine/ODXBackupManager.h"
#include "foundation/KVAccountWebPage.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVBackupProgressLogger.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "foundation/KavrinDBManagerProtocol.h"
#include "foundation/OnlineLogController.h"
#include "platform/KVURLRequest.h"
#include "platform/KVVolumes.h"
#include "rsync/KVRBackupManager.h"
#include "rsync/RSyncDeleteController.h"
#include "rsync/RSyncSearchController.h"

#include <QAbstractTableModel>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The property of a catalogue search controller that holds its search's number.
const char *const kSearchNumber = "kvSearchNumber";
// Reads back the number that searchforPath() stored on the controller as a dynamic property. A
// null controller, or one without the property, gives 0, which isLatestSearch() refuses.
quint64 numberOf(const ODXSearchController *controller)
{
    return controller ? controller->property(kSearchNumber).toULongLong() : 0;
}

// The values serve as model columns and as indices into titles[] in headerData(), so both must
// keep the same order. ColumnCount stays last because it is used as the number of columns.
enum Column { NameColumn, SizeColumn, DateColumn, VersionColumn, ColumnCount };

QString localized(const char *text) { return SVLocalizedString(QString::fromUtf8(text)); }

// An id for fileFor(). The restore handlers append "/SessionUpload/Int" to the path it gives and
// hand the result to the online log as its session path.
constexpr int kRootUserFolder = 33;

QString fileFor(int id) { return KVSupportFileManager::kvFileManager()->pathForApplicationFile(id); }

// Takes the singular for counts below 2: countText(1, "found") gives "1 item found" and
// countText(3, "deleted") gives "3 items deleted".
QString countText(int count, const char *what)
{
    return QStringLiteral("%1 %2 %3")
        .arg(count)
        .arg(count < 2 ? QStringLiteral("item") : QStringLiteral("items"), QString::fromUtf8(what));
}

// A result path as the restore engine takes it: no leading separator.
QString enginePath(const QString &path)
{
    QString p = path;
    // Loops instead of removing once, so "//docs/a.txt" also becomes "docs/a.txt"; a path of
    // separators alone becomes empty. deleteFinished() relies on the same form to compare reported
    // paths with rows.
    while (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    return p;
}

} // namespace

// The rows of the result list: "Name" (check box, icon, path), "Size",
// "Modified date", "File Version".
class SearchResultModel : public QAbstractTableModel
{
public:
    // Keeps a reference to the page's vector, not a copy. Whoever changes the vector has to call
    // appendFrom() or reload() afterwards, or the view goes on showing the old rows.
    SearchResultModel(std::vector<FileSystemNode> &rows, QObject *parent)
        : QAbstractTableModel(parent), mRows(rows)
    {
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // The list is flat: a valid parent is a cell, and cells have no children, so it gets 0
        // rows here and 0 columns below, as Qt expects of a table model.
        return parent.isValid() ? 0 : int(mRows.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : ColumnCount;
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // The tick lives in the name cell alone. Without this flag the view would draw the box but
        // not let the user toggle it.
        if (index.column() == NameColumn)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // The page clears or shrinks the vector one step before it calls reload(), so an index
        // made earlier can point past the end. Such an index gets an empty value instead of
        // reading outside the vector.
        if (!index.isValid() || index.row() >= int(mRows.size()))
            return QVariant();
        const FileSystemNode &node = mRows[size_t(index.row())];
        switch (index.column()) {
        case NameColumn:
            if (role == Qt::CheckStateRole)
                return node.checkBoxState() == 1 ? Qt::Checked : Qt::Unchecked;
            if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
                return node.fullPath();
            if (role == Qt::DecorationRole)
                return mIcons.icon(QFileIconProvider::File);
            break;
        case SizeColumn:
            if (role == Qt::DisplayRole)
                return node.fileSize();
            if (role == Qt::TextAlignmentRole)
                return int(Qt::AlignRight | Qt::AlignVCenter);
            break;
        case DateColumn:
            // The row is built with the date text as the search delivered it; it is turned into
            // its display form only here, when the cell is drawn.
            if (role == Qt::DisplayRole)
                return KVDisplayDate::fromStored(node.modificationDate());
            break;
        case VersionColumn:
            if (role == Qt::DisplayRole)
                return node.fileVersion();
            if (role == Qt::TextAlignmentRole)
                return int(Qt::AlignCenter);
            break;
        }
        // Roles without a value of their own reach this line through the breaks above. The invalid
        // QVariant tells the view to use its default.
        return QVariant();
    }
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        // An invalid index is refused as well, because its column is -1 and not NameColumn.
        if (role != Qt::CheckStateRole || index.column() != NameColumn || index.row() >= int(mRows.size()))
            return false;
        // Translates between two scales: Qt::Checked is 2 while the node stores 1 for ticked, so a
        // value of 2 is stored as 1 and other values as 0. checkedRows() tests for exactly 1.
        mRows[size_t(index.row())].setCheckBoxState(value.toInt() == Qt::Checked ? 1 : 0);
        // Ticks are also set by code through setCheckBoxState(); without this signal the view
        // would not redraw the box then.
        emit dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QVariant();
        static const char *const titles[] = {"Name", "Size", "Modified date", "File Version"};
        return section >= 0 && section < ColumnCount ? QString::fromUtf8(titles[section]) : QVariant();
    }
    // Announces rows the caller has already pushed into the vector, from first to its end. With 40
    // rows before and 25 new ones, first is 40 and rows 40 to 64 are reported. If nothing was
    // added, nothing is announced. Unlike reload() this leaves the selection and the scroll
    // position alone.
    void appendFrom(int first)
    {
        if (int(mRows.size()) <= first)
            return;
        beginInsertRows(QModelIndex(), first, int(mRows.size()) - 1);
        endInsertRows();
    }
    // The vector has been changed by the caller already, so nothing happens between the two calls.
    // The reset makes the view drop its selection and read the rows anew, which is right after a
    // clear or an erase but too much for an added batch.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }

private:
    std::vector<FileSystemNode> &mRows;
    QFileIconProvider mIcons;
};

// Builds the widgets, the two context menus and the layout, and connects the buttons. The progress
// and version panels are created without a parent; mSplitView takes them over when they are added
// to it. The object names are more than labels for the menu actions, since validateMenuItem()
// decides by them.
SearchViewController::SearchViewController(QWidget *parent)
    : QWidget(parent),
      mTableView(new QTableView(this)),
      mOutputLabel(new QLabel(this)),
      mOpLabel(new QLabel(this)),
      mContinuousProgress(new QProgressBar(this)),
      mSplitView(new QSplitter(Qt::Vertical, this)),
      mProgressViewController(new ProgressViewController),
      mVersionViewController(new VersionViewController),
      mrRestoreDestinationButton(new QPushButton(localized("Change..."), this)),
      mRestoreDestinationLabel(new QLabel(this)),
      mRestoreButton(new QPushButton(localized("Restore"), this)),
      mDeleteButton(new QPushButton(localized("Delete"), this)),
      mShareButton(new QPushButton(localized("Share"), this)),
      mBackButton(new QPushButton(localized("Back to Restore"), this)),
      mODXMenu(new QMenu(this)),
      mRsyncMenu(new QMenu(this)),
      mModel(new SearchResultModel(mSearchResult, this))
{
    setObjectName(QStringLiteral("searchPage"));
    mTableView->setObjectName(QStringLiteral("searchResultTable"));
    mTableView->setAccessibleName(QStringLiteral("Search results"));
    mOutputLabel->setObjectName(QStringLiteral("searchOutputLabel"));
    mOpLabel->setObjectName(QStringLiteral("searchOperationLabel"));
    mContinuousProgress->setObjectName(QStringLiteral("searchProgress"));
    mSplitView->setObjectName(QStringLiteral("searchSplitView"));
    mProgressViewController->setObjectName(QStringLiteral("searchProgressPanel"));
    mVersionViewController->setObjectName(QStringLiteral("searchVersionPanel"));
    mrRestoreDestinationButton->setObjectName(QStringLiteral("searchRestoreDestinationButton"));
    mRestoreDestinationLabel->setObjectName(QStringLiteral("searchRestoreDestinationLabel"));
    mRestoreButton->setObjectName(QStringLiteral("searchRestoreButton"));
    mDeleteButton->setObjectName(QStringLiteral("searchDeleteButton"));
    mShareButton->setObjectName(QStringLiteral("searchShareButton"));
    mBackButton->setObjectName(QStringLiteral("searchBackButton"));
    mODXMenu->setObjectName(QStringLiteral("searchODXMenu"));
    mRsyncMenu->setObjectName(QStringLiteral("searchRsyncMenu"));

    mTableView->setModel(mModel);
    mTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    // Turns off cell editors only. The check box still works, because a click on it goes to the
    // model's setData() without opening an editor.
    mTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTableView->verticalHeader()->hide();
    mTableView->verticalHeader()->setDefaultSectionSize(22);
    mTableView->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    mTableView->setColumnWidth(SizeColumn, 90);
    mTableView->setColumnWidth(DateColumn, 190);
    mTableView->setColumnWidth(VersionColumn, 90);
    mTableView->setIconSize(QSize(16, 16));
    // Cutting in the middle keeps both the start of a long path and its file name readable.
    mTableView->setTextElideMode(Qt::ElideMiddle);
    mTableView->setWordWrap(false);
    mTableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mTableView, &QWidget::customContextMenuRequested, this, &SearchViewController::showContextMenu);

    // A range from 0 to 0 makes Qt draw a moving busy bar instead of a percentage, as the length
    // of a search or delete is not known here.
    mContinuousProgress->setRange(0, 0);
    mContinuousProgress->setTextVisible(false);
    mContinuousProgress->setMaximumWidth(80);
    mContinuousProgress->setMaximumHeight(10);
    mContinuousProgress->hide();
    mRestoreDestinationLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mRestoreButton->setToolTip(localized("Restore files"));
    mRestoreButton->setDefault(true);

    // Target is the context object of the connection, so the connection ends with the page. The
    // object name is what showContextMenu() passes to validateMenuItem(); "ShowVersionHistory" has
    // to be spelled the same in both places or its own check is skipped.
    auto addAction = [](QMenu *menu, const QString &text, const QString &name, auto slot,
                        SearchViewController *target) {
        QAction *action = menu->addAction(text);
        action->setObjectName(name);
        QObject::connect(action, &QAction::triggered, target, slot);
        return action;
    };
    // Each menu gets its own three actions for the same slots. "Show Versions" is added only to
    // the catalogue menu below, and validateMenuItem() also refuses it for other accounts.
    for (QMenu *menu : {mODXMenu, mRsyncMenu}) {
        addAction(menu, localized("Restore"), QStringLiteral("DownloadFileMenu"),
                  &SearchViewController::DownloadFileMenu, this);
        addAction(menu, localized("Delete"), QStringLiteral("DeleteFileMenu"), &SearchViewController::DeleteFileMenu,
                  this);
        addAction(menu, localized("Share"), QStringLiteral("ShareFileMenu"), &SearchViewController::ShareFileMenu,
                  this);
    }
    addAction(mODXMenu, localized("Show Versions"), QStringLiteral("ShowVersionHistory"),
              &SearchViewController::ShowVersionHistory, this);

    mProgressViewController->setDelegate(this);
    mVersionViewController->setDelegate(this);
    mProgressViewController->hide();
    mVersionViewController->hide();
    mSplitView->addWidget(mTableView);
    mSplitView->addWidget(mVersionViewController);
    mSplitView->addWidget(mProgressViewController);
    // Keeps the user from dragging the table or a panel down to nothing, where it would look
    // closed although the page still treats it as shown.
    mSplitView->setChildrenCollapsible(false);

    auto *top = new QHBoxLayout;
    top->addWidget(mBackButton);
    top->addSpacing(8);
    top->addWidget(mOpLabel);
    top->addWidget(mContinuousProgress);
    top->addStretch(1);
    top->addWidget(mOutputLabel);
    mHelpButton = new QPushButton(localized("Help"), this);
    mHelpButton->setObjectName(QStringLiteral("searchHelpButton"));
    top->addWidget(mHelpButton);

    auto *destination = new QHBoxLayout;
    mRestoreToLabel = new QLabel(localized("Restore to:"), this);
    mRestoreToLabel->setObjectName(QStringLiteral("searchRestoreToLabel"));
    destination->addWidget(mRestoreToLabel);
    destination->addWidget(mRestoreDestinationLabel, 1);
    destination->addWidget(mrRestoreDestinationButton);

    mBackupPathLable = new QLabel(this);
    mBackupPathLable->setObjectName(QStringLiteral("mBackupPathLable"));
    // The label shows a folder path, and folder names may contain characters that look like tags.
    // Plain text shows them as they are instead of reading them as rich text.
    mBackupPathLable->setTextFormat(Qt::PlainText);
    mBackupPathLable->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(mDeleteButton);
    buttons->addWidget(mShareButton);
    buttons->addSpacing(8);
    buttons->addWidget(mBackupPathLable);
    buttons->addStretch(1);
    buttons->addWidget(mRestoreButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addLayout(top);
    layout->addWidget(mSplitView, 1);
    layout->addLayout(destination);
    layout->addLayout(buttons);

    connect(mRestoreButton, &QPushButton::clicked, this, &SearchViewController::DownloadButton);
    connect(mDeleteButton, &QPushButton::clicked, this, &SearchViewController::deleteButton);
    connect(mShareButton, &QPushButton::clicked, this, &SearchViewController::shareButton);
    connect(mBackButton, &QPushButton::clicked, this, &SearchViewController::DisplayRemoteView);
    connect(mHelpButton, &QPushButton::clicked, this, &SearchViewController::onlineHelp);
    connect(mrRestoreDestinationButton, &QPushButton::clicked, this, &SearchViewController::openPanel);
    // Hidden until the account kind is known; initializersAfterDisconnect() shows the column for
    // catalogue accounts.
    mTableView->setColumnHidden(VersionColumn, true);
}

void SearchViewController::setMainController(KVMainController *controller)
{
    mMainController = controller;
    // The label is the context object, so the connection ends when the label goes. "%@" is the
    // mark for the path in the localized text: with the text as written here, the path "/Backup"
    // gives "[Location: /Backup]".
    if (controller)
        connect(controller, &KVMainController::backupPathChanged, mBackupPathLable, [this](const QString &path) {
            mBackupPathLable->setText(localized("[Location: %@]").replace(QStringLiteral("%@"), path));
            mBackupPathLable->adjustSize();
        });
}

void SearchViewController::onlineHelp()
{
    // The host is looked up in the string table under one of two keys, by which application is
    // running; the page below that host is the same for both.
    const QString host = SVLocalizedString(SVUtility::isKavrinApplication() ? QStringLiteral("KavrinWebHost")
                                                                            : QStringLiteral("SolvaneWebHost"));
    KVWorkspaceExtensions::openURL(QUrl(QStringLiteral("https://%1/help/Mac/search.htm").arg(host)));
}

SearchViewController::~SearchViewController()
{
    // Whatever outlives this body must not keep a delegate pointer to a page that is gone. The
    // version panel is a child widget, so the base class destroys it only after this destructor
    // has run.
    mVersionViewController->setDelegate(nullptr);
    if (mMainController) {
        if (ODXDeleteController *odx = mMainController->odxDeleteController())
            odx->setDelegate(nullptr);
        if (RSyncDeleteController *rsync = mMainController->rsyncDeleteController())
            rsync->setDelegate(nullptr);
    }
    if (mRestoreProvider) {
        if (ODXBackupManager *odx = mRestoreProvider->odxRestoreManager(); odx && odx->isRunning())
            odx->setDelegate(nullptr);
    }
    // The catalogue searches still under way end before their controllers go.
    mODXSearchController.reset();
    mRetiredODX.clear();
}

// Also false without a main controller. The answer selects the context menu, the version column
// and the kind of search controller.
bool SearchViewController::isODX() const
{
    return mMainController && mMainController->userObject().isODXUser();
}

// The full set-up: forgets results, session files and a share request under way, makes a new
// logger, and leaves the rest to initializersAfterDisconnect(). Until this has run mLogger is
// null, and the restore and delete handlers then skip their session log.
void SearchViewController::initializers()
{
    mSearchResult.clear();
    mDeleteResult.clear();
    mModel->reload();
    mLogger = std::make_unique<SVBackupProgressLogger>();
    mDeleteSessionFilePath.clear();
    mRestoreSessionFilePath.clear();
    getAccessTokenConnection.reset();
    initializersAfterDisconnect();
}

void SearchViewController::initializersAfterDisconnect()
{
    // Comes before the lists are cleared, so that a result still queued from the old search is
    // refused and cannot fill the emptied list again.
    cancelSearch();
    mSearchResult.clear();
    mDeleteResult.clear();
    mModel->reload();
    mOutputLabel->clear();
    removeVersionView();
    mTableView->setColumnHidden(VersionColumn, !isODX());
    if (mRestoreProvider)
        mRestoreDestinationLabel->setText(mRestoreProvider->restoreDestination());
    mRestoreDestinationLabel->setToolTip(mRestoreDestinationLabel->text());
}

// --- Search ----------------------------------------------------------------------

bool SearchViewController::isSearchRunning() const
{
    return mSearchRunning;
}

// Takes a catalogue controller out of service without making the main thread wait for its query.
// It is cancelled and loses its delegate first. If the query has ended, the controller is
// destroyed on return; otherwise it moves to mRetiredODX, and a check every 50 ms erases it once
// isRunning() turns false.
void SearchViewController::retire(std::unique_ptr<ODXSearchController> controller)
{
    if (!controller)
        return;
    controller->cancelSearch();
    controller->setDelegate(nullptr);
    if (!controller->isRunning())
        return; // nothing more comes from it
    // Its query still runs: it goes once that ends, never on its own thread.
    ODXSearchController *raw = controller.get();
    // Moving the unique_ptr does not move the controller, so raw stays correct. The list keeps the
    // object alive for the timer below, which asks it whether the query still runs.
    mRetiredODX.push_back(std::move(controller));
    auto poll = std::make_shared<QTimer>();
    poll->setInterval(50);
    QPointer<SearchViewController> self(this);
    QObject::connect(poll.get(), &QTimer::timeout, this, [self, raw, poll] {
        if (!self || raw->isRunning())
            return;
        poll->stop();
        auto &list = self->mRetiredODX;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->get() == raw) {
                list.erase(it);
                break;
            }
    });
    poll->start();
}

void SearchViewController::retire(std::unique_ptr<RSyncSearchController> controller)
{
    if (!controller)
        return;
    // The delegate goes before the cancel, so that a callback made by cancelSearch() does not
    // reach this page.
    controller->setDelegate(nullptr);
    controller->cancelSearch();
    // Not from within one of its own callbacks: later.
    mRetiredRsync.push_back(std::move(controller));
    // Runs on the next pass of the event loop, when the callback that may have led here has
    // returned. It clears the whole list, so several controllers retired in a row go together.
    QTimer::singleShot(0, this, [this] { mRetiredRsync.clear(); });
}

// May be called with no search under way: retire() ignores a null pointer. Moving the controllers
// out leaves both members null, so isCurrent() refuses later answers. searchEnded carries the
// number of the search that was cut short and is sent only if one was marked as running.
void SearchViewController::cancelSearch()
{
    retire(std::move(mODXSearchController));
    retire(std::move(mRsyncSearchController));
    if (mSearchRunning) {
        mSearchRunning = false;
        stopAnimation();
        emit searchEnded(mSearchNumber);
    }
}

void SearchViewController::searchforPath(const QString &key, const QString &root)
{
    // An empty key and a missing main controller are both handled before cancelSearch(), so such a
    // call leaves a running search and its rows untouched.
    if (key.isEmpty())
        return;
    if (!mMainController)
        return;
    // A new search replaces the running one.
    cancelSearch();
    // Raised after cancelSearch(), so the replaced search is reported as ended under its own
    // number. Queued catalogue answers of that search still carry the old number and no longer
    // match.
    ++mSearchNumber;
    startAnimation();
    setOperationName(localized("Searching..."));
    mSearchResult.clear();
    mModel->reload();
    mOutputLabel->clear();
    // Read once for each search, so that its batches are filtered alike even if the setting
    // changes while results are still coming in.
    mShowHidden = SVUtility::ShowHiddenFilesKey();
    // A key of blanks stands for every file below the root.
    const QString searchKey = key.trimmed().isEmpty() ? QStringLiteral("") : key;
    const QString pathRoot = root.isEmpty() ? QStringLiteral("/") : root;
    // Has to be true before startSearch(): isLatestSearch() refuses answers while it is false, and
    // a search that ended inside startSearch() would be marked as running again if this came
    // later.
    mSearchRunning = true;
    if (isODX()) {
        mODXSearchController = std::make_unique<ODXSearchController>();
        mODXSearchController->setProperty(kSearchNumber, mSearchNumber);
        mODXSearchController->setDelegate(this);
        // One search may deliver several times, which is why addResults() appends to the list and
        // announces only the new rows.
        mODXSearchController->setDeliversInBatches(true);
        mMainController->setUserAndProxyToObject(*mODXSearchController);
        mODXSearchController->setSearchKey(searchKey);
        mODXSearchController->setPathRoot(pathRoot);
        mODXSearchController->startSearch();
    } else {
        // The controller is stored in the member before it is started, so that isCurrent() already
        // recognises callbacks made during startSearch().
        mRsyncSearchController = std::make_unique<RSyncSearchController>();
        mRsyncSearchController->setUser(mMainController->userObject());
        mRsyncSearchController->setDelegate(this);
        mRsyncSearchController->setExecutorPath(SVLocalizedString(QStringLiteral("ExecuterPath")));
        mRsyncSearchController->setSearchKey(searchKey);
        mRsyncSearchController->setPathRoot(pathRoot);
        mRsyncSearchController->startSearch();
    }
    // Brings the label, and an engine that is idle, up to the folder the restore tab has now.
    if (mRestoreProvider)
        setRestoreDestination(mRestoreProvider->restoreDestination());
}

bool SearchViewController::isCurrent(const RSyncSearchController *controller) const
{
    return controller && controller == mRsyncSearchController.get();
}

// Catalogue searches answer on their query thread: each callback goes to the
// main thread with the number of the search it belongs to, and counts only
// while that search is the latest one. (A controller's address is no tag: a
// new controller may take the place of one that went.)
bool SearchViewController::isLatestSearch(quint64 number) const
{
    return mSearchRunning && number != 0 && number == mSearchNumber;
}

// The number is read here, during the callback, while the controller is certain to exist. The
// queued call takes only the results and the number along, because the controller may have been
// retired by the time it runs. The QPointer covers a page that has gone meanwhile.
void SearchViewController::searchDidReceiveData(const QVariantList &results, ODXSearchController *controller)
{
    QPointer<SearchViewController> self(this);
    const quint64 number = numberOf(controller);
    QMetaObject::invokeMethod(this, [self, results, number] {
        if (self && self->isLatestSearch(number))
            self->addResults(results);
    }, Qt::QueuedConnection);
}

void SearchViewController::searchDidFinishSuccessfully(ODXSearchController *controller)
{
    QPointer<SearchViewController> self(this);
    const quint64 number = numberOf(controller);
    QMetaObject::invokeMethod(this, [self, number] {
        // With no rows the count is not shown, so "Items not found" stays if a batch without
        // usable entries has written it.
        if (self && self->isLatestSearch(number)) {
            if (!self->mSearchResult.empty())
                self->showFoundCount();
            self->endSearch();
        }
    }, Qt::QueuedConnection);
}

// The error text is not shown: a failure just ends the search, and rows found before it stay in
// the list. A cancel takes the same way.
void SearchViewController::searchDidFailWithError(const QString &, ODXSearchController *controller)
{
    QPointer<SearchViewController> self(this);
    const quint64 number = numberOf(controller);
    QMetaObject::invokeMethod(this, [self, number] {
        if (self && self->isLatestSearch(number))
            self->endSearch();
    }, Qt::QueuedConnection);
}

void SearchViewController::searchDidCancel(ODXSearchController *controller)
{
    searchDidFailWithError(QString(), controller);
}

// Unlike the catalogue callbacks this one works directly in the caller's thread. It changes the
// model and widgets, so it has to arrive on the main thread.
void SearchViewController::searchDidReceiveData(const QVariantList &results, RSyncSearchController *controller)
{
    if (isCurrent(controller))
        addResults(results);
}

void SearchViewController::searchDidFinishSuccessfully(RSyncSearchController *controller)
{
    if (!isCurrent(controller))
        return;
    if (!mSearchResult.empty())
        showFoundCount();
    endSearch();
}

void SearchViewController::searchDidFailWithError(const QString &, RSyncSearchController *controller)
{
    if (isCurrent(controller))
        endSearch();
}

void SearchViewController::searchDidCancel(RSyncSearchController *controller)
{
    if (isCurrent(controller))
        endSearch();
}

// Leaves the controller in its member, because an rsync search calls this from inside its own
// callback and destroying it here would pull the object away under that call. The next
// cancelSearch() retires it.
void SearchViewController::endSearch()
{
    mSearchRunning = false;
    stopAnimation();
    emit searchEnded(mSearchNumber);
}

void SearchViewController::addResults(const QVariantList &results)
{
    // Asked for only while the list is empty, so batches that follow the first row do not repeat
    // it.
    if (mSearchResult.empty() && mMainController)
        mMainController->displaySearchView(QString(), QStringLiteral("/"));
    const int first = int(mSearchResult.size());
    for (const QVariant &entry : results) {
        const QVariantMap record = entry.toMap();
        const QString name = record.value(QStringLiteral("FileName")).toString();
        // Folders are not listed.
        if (name.isEmpty() || name.endsWith(QLatin1Char('/')))
            continue;
        // Looks at the last path component only: "/docs/.profile" is left out, while
        // "/.config/app.ini" stays in, although its folder is hidden.
        if (!mShowHidden && name.section(QLatin1Char('/'), -1).startsWith(QLatin1Char('.')))
            continue;
        // The catalogue gives the size as text.
        QVariant size = record.value(QStringLiteral("FileSize"));
        // A size that reads as a number is passed on as a double, so the text "1536" becomes
        // 1536.0. Empty or other text fails the conversion and goes to the formatter unchanged.
        bool isNumber = false;
        const double bytes = size.toString().toDouble(&isNumber);
        if (isNumber)
            size = bytes;
        mSearchResult.emplace_back(name, SVUtility::formatedFileSizeForOutlineView(size),
                                   record.value(QStringLiteral("FileModificationDate")).toString(), true,
                                   record.value(QStringLiteral("VersionInfo")).toString());
    }
    // The batch is announced as one insertion after the loop instead of row by row; first still
    // holds the size the list had before it.
    mModel->appendFrom(first);
    // Tests the whole list, not the batch: a batch whose entries were all left out says "Items not
    // found" only while no earlier one added a row, and a later batch with rows replaces that text
    // by the count.
    if (mSearchResult.empty())
        DisplayMessage(localized("Items not found"));
    else
        showFoundCount();
    // The second value is the number of rows this batch added, not the total: 40 rows before and
    // 65 now give 25. It is 0 when the whole batch was filtered out.
    emit resultsShown(mSearchNumber, int(mSearchResult.size()) - first);
}

void SearchViewController::showFoundCount()
{
    DisplayMessage(countText(int(mSearchResult.size()), "found"));
}

// Goes through the model so that the view redraws the box. A state of 1 ticks the row, other
// states clear it, and a row outside the list is ignored.
void SearchViewController::setCheckBoxState(int row, int state)
{
    if (row < 0 || row >= int(mSearchResult.size()))
        return;
    mModel->setData(mModel->index(row, NameColumn), state == 1 ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

// Gives the row numbers in ascending order. They are positions in mSearchResult and hold only
// until that list changes.
QList<int> SearchViewController::checkedRows() const
{
    QList<int> rows;
    for (size_t i = 0; i < mSearchResult.size(); ++i)
        if (mSearchResult[i].checkBoxState() == 1)
            rows << int(i);
    return rows;
}

// --- Small operations -----------------------------------------------------------

void SearchViewController::startAnimation()
{
    mContinuousProgress->show();
}

// Clears the operation name too, so a text such as "Searching..." lasts as long as the busy bar. A
// caller starting new work has to set the name after any stop, as searchforPath() does.
void SearchViewController::stopAnimation()
{
    mContinuousProgress->hide();
    mOpLabel->clear();
}

void SearchViewController::setOperationName(const QString &name)
{
    mOpLabel->setText(name);
}

void SearchViewController::DisplayMessage(const QString &text)
{
    mOutputLabel->setText(text);
}

// Callers compare the answer with 1, which stands for the default button: "Yes" in
// confirmAndDelete() and "View" in onRestoreSuccess().
int SearchViewController::alert(const QString &message, const QString &title, const QString &defaultButton,
                                const QString &alternateButton)
{
    AlertPaneWindowController pane(defaultButton, alternateButton, QString(), nullptr, window());
    return pane.displayMessage(message, title, true);
}

// Builds the path of one session log from the base folder, the kind and a name made from the time:
// base "/logs" and kind "Restore" give a file in "/logs/Restore/". The folder is made here, the
// file is not. Without a base folder the result is empty, which the handlers take as a sign to
// write no session log.
QString SearchViewController::newSessionFile(const QString &kind)
{
    QString root = fileFor(21);
    if (root.isEmpty())
        return QString();
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    const QString folder = root + kind;
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + SVUtility::getLogTime();
}

void SearchViewController::showContextMenu(const QPoint &at)
{
    const QModelIndex index = mTableView->indexAt(at);
    // Set before the actions are checked, since validateMenuItem() reads it. A click below the
    // last row gives -1, which disables every action. popup() returns at once, so the slots use
    // this value later and test its range again in case the list has changed meanwhile.
    mClickedRow = index.isValid() ? index.row() : -1;
    QMenu *menu = isODX() ? mODXMenu : mRsyncMenu;
    for (QAction *action : menu->actions())
        action->setEnabled(validateMenuItem(action->objectName()));
    menu->popup(mTableView->viewport()->mapToGlobal(at));
}

bool SearchViewController::validateMenuItem(const QString &action) const
{
    if (mClickedRow < 0 || mClickedRow >= int(mSearchResult.size()))
        return false;
    if (action == QLatin1String("ShowVersionHistory")) {
        // The catalogue does not know versions: a row without one may have
        // several, and the version query tells.
        const QString version = mSearchResult[size_t(mClickedRow)].fileVersion();
        // No version or "2" and above enables the entry, "1" does not. Text that is not a number
        // reads as 0 and disables it.
        return isODX() && (version.isEmpty() || version.toInt() >= 2);
    }
    return true;
}

void SearchViewController::setRestoreDestination(const QString &path)
{
    mRestoreDestinationLabel->setText(path);
    mRestoreDestinationLabel->setToolTip(path);
    if (!mRestoreProvider)
        return;
    // Only an idle engine takes the new folder, so a running restore keeps the one it was started
    // with. In a restore setBackupSourceFolder() receives the local folder the files are restored
    // to.
    if (ODXBackupManager *odx = mRestoreProvider->odxRestoreManager(); odx && !odx->isRunning())
        odx->setBackupSourceFolder(path);
    if (KVRBackupManager *rsync = mRestoreProvider->rsyncRestoreManager(); rsync && !rsync->isRunning())
        rsync->setBackupSourceFolder(path);
}

void SearchViewController::openPanel()
{
    const QString chosen = QFileDialog::getExistingDirectory(window(), localized("Choose the restore folder"),
                                                             mRestoreDestinationLabel->text());
    if (chosen.isEmpty())
        return;
    // The restore tab has to be told too: restoreDestination() asks the provider first, so a
    // folder known only to this page's label would be replaced by the old one at the next restore.
    if (mRestoreProvider)
        mRestoreProvider->setRestoreDestination(chosen);
    setRestoreDestination(chosen);
}

void SearchViewController::DisplayRemoteView()
{
    // Ends the search before the list is emptied; otherwise a late batch could put rows back after
    // the user has left the results.
    cancelSearch();
    if (mMainController)
        mMainController->stopAnimation();
    mSearchResult.clear();
    mModel->reload();
    mOutputLabel->clear();
    if (mMainController) {
        mMainController->displayRemoteView();
        if (KVTabViewController *tabs = mMainController->tabViewController())
            tabs->mSearchField->clear();
    }
}

// --- Panels ----------------------------------------------------------------------

void SearchViewController::showProgressView()
{
    // The progress panel takes the place of the version list, and the destination row is hidden
    // with it, so the folder cannot be changed from this page while the panel shows.
    mVersionViewController->hide();
    mProgressViewController->show();
    mRestoreToLabel->hide();
    mrRestoreDestinationButton->hide();
    mRestoreDestinationLabel->hide();
    mOutputLabel->clear();
}

void SearchViewController::removeProgressView()
{
    mProgressViewController->hide();
    mRestoreToLabel->show();
    mrRestoreDestinationButton->show();
    mRestoreDestinationLabel->show();
}

void SearchViewController::showVersionView()
{
    // Brings back the destination row that showProgressView() hides, since a version is restored
    // to that folder as well.
    removeProgressView();
    mVersionViewController->show();
}

void SearchViewController::removeVersionView()
{
    mVersionViewController->hide();
}

bool SearchViewController::isVersionViewShown() const
{
    // Asks isHidden() and not isVisible(), so the panel still counts as shown while the page
    // itself is not on screen. The restore commands use the answer to choose between a version and
    // the files of the list.
    return !mVersionViewController->isHidden();
}

void SearchViewController::toggleProgressViewSetHidden(QObject *, bool hidden)
{
    if (hidden) {
        removeProgressView();
        // The mini progress stands in for the closed panel: with a restore running the argument is
        // false and it appears, otherwise it is hidden.
        if (mMainController && mMainController->tabViewController())
            mMainController->tabViewController()->setRestoreMiniProgressHidden(!mRestoreRunning);
    } else {
        showProgressView();
    }
}

// --- Restore ---------------------------------------------------------------------

QString SearchViewController::restoreDestination()
{
    // The restore tab's folder at this moment.
    if (mRestoreProvider)
        return mRestoreProvider->restoreDestination();
    // Without a provider the label is the only place that holds the folder.
    return mRestoreDestinationLabel->text();
}

ODXVersionRestoreController *SearchViewController::versionRestoreController()
{
    return mMainController ? mMainController->VersionRestoreController() : nullptr;
}

void SearchViewController::DownloadButton()
{
    if (!mRestoreProvider || (!mRestoreProvider->odxRestoreManager() && !mRestoreProvider->rsyncRestoreManager()))
        return;
    // mRestoreRunning is tested as well because it also covers a version restore of this page,
    // which runs through its own controller and not through the borrowed engine.
    if (mRestoreProvider->isRestoreRunning() || mRestoreRunning) {
        alert(localized("Unable to proceed as another instance of the restore operation is underway."),
              localized("Restore in progress"), localized("OK"));
        return;
    }
    mProgressViewController->setHiddenPauseButton(true);
    const QString destination = mRestoreProvider->restoreDestination();
    // The folder may have been changed in the restore tab since the last search, so the label and
    // the idle engine get the present one just before it is used.
    setRestoreDestination(destination);
    QDir().mkpath(destination);
    // While the version list is open the button restores the version chosen there, and ticks in
    // the result list do not count. That restore announces itself through
    // willStartVersionRestoreforPath(), not through startRestoreOf().
    if (isVersionViewShown()) {
        mVersionViewController->performVersionRestore();
        return;
    }
    // addResults() leaves folders out, so the type can be fixed as "File". The path loses its
    // leading separator: "/docs/a.txt" is handed over as "docs/a.txt".
    QVariantList items;
    for (int row : checkedRows())
        items << QVariantMap{{QStringLiteral("FileName"), enginePath(mSearchResult[size_t(row)].fullPath())},
                             {QStringLiteral("FileType"), QStringLiteral("File")}};
    if (items.isEmpty()) {
        alert(localized("Please select a file that you wish to restore."),
              localized("No files/folders selected for restore"), localized("OK"));
        return;
    }
    startRestoreOf(items);
}

void SearchViewController::DownloadFileMenu()
{
    // The list may have changed while the menu was open, so the row is tested again before it is
    // used as an index at the end.
    if (mClickedRow < 0 || mClickedRow >= int(mSearchResult.size())) {
        update();
        return;
    }
    if (!mRestoreProvider || (!mRestoreProvider->odxRestoreManager() && !mRestoreProvider->rsyncRestoreManager()))
        return;
    // The same check as the button: one restore at a time.
    if (mRestoreProvider->isRestoreRunning() || mRestoreRunning) {
        alert(localized("Unable to proceed as another instance of the restore operation is underway."),
              localized("Restore in progress"), localized("OK"));
        return;
    }
    mProgressViewController->setHiddenPauseButton(true);
    const QString destination = mRestoreProvider->restoreDestination();
    setRestoreDestination(destination);
    QDir().mkpath(destination);
    if (isVersionViewShown()) {
        mVersionViewController->performVersionRestore();
        return;
    }
    // Restores the clicked row alone, whatever is ticked in the list.
    startRestoreOf({QVariantMap{{QStringLiteral("FileName"), enginePath(mSearchResult[size_t(mClickedRow)].fullPath())},
                                {QStringLiteral("FileType"), QStringLiteral("File")}}});
}

// Callers must have made sure that mRestoreProvider is set, that it has an engine, and that no
// restore runs. mRestoreRunning is set before the engine starts, because the handlers drop
// callbacks while it is false.
void SearchViewController::startRestoreOf(const QVariantList &items)
{
    mRestoreSessionFilePath = newSessionFile(QStringLiteral("Restore"));
    mRestoreRunning = true;
    // Makes onRestoreProgress() write 00:00:00 until this run reports an elapsed time of its own,
    // so the time of the previous restore does not stay on the panel.
    mElapsedShown = false;
    mRestoreButton->setEnabled(false);
    mRestoreButton->setToolTip(localized("Restore in progress"));
    mProgressViewController->setPercentage(QStringLiteral("0"));
    if (KVTabViewController *tabs = tabViewController()) {
        tabs->setSearchInProgress(true);
        tabs->setTrashSearchInProgress(false);
        tabs->setRestoreMiniProgressHidden(false);
    }
    // This tab hears the restore it starts.
    if (ODXBackupManager *odx = mRestoreProvider->odxRestoreManager()) {
        // The engine is shared and may still report to another delegate. Delegate and items are
        // therefore set before the start, so that the first callback comes here and the engine
        // knows its files.
        odx->setDelegate(this);
        odx->setFileFolderSetForOperation(items);
        odx->startRestore();
    } else if (KVRBackupManager *rsync = mRestoreProvider->rsyncRestoreManager()) {
        rsync->setDelegate(this);
        rsync->setFileFolderSetForOperation(items);
        rsync->startRestore();
    }
}

KVTabViewController *SearchViewController::tabViewController() const
{
    return mMainController ? mMainController->tabViewController() : nullptr;
}

// Runs fn at once when called on the page's own thread and queues it otherwise. Qt keeps calls
// queued from one thread in order, so progress does not overtake the start. Calls still queued
// when the page is destroyed are discarded.
void SearchViewController::onMainThread(std::function<void()> fn)
{
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// The common end of engine and version restores. mRestoreRunning goes false first, so a callback
// arriving later finds no restore. Closing lines for the session log have to be written before
// this is called, because the log is put in its final order here and the upload is requested right
// after.
void SearchViewController::restoreEndedWith(const QString &outcome, const QString &message)
{
    mRestoreRunning = false;
    mRestoreButton->setEnabled(true);
    mRestoreButton->setToolTip(localized("Restore files"));
    if (KVTabViewController *tabs = tabViewController()) {
        tabs->setSearchInProgress(false);
        tabs->setRestoreMiniProgressHidden(true);
    }
    removeProgressView();
    // An empty message leaves the text already on the page.
    if (!message.isEmpty())
        DisplayMessage(message);
    // The summary just written goes before the per-file lines.
    if (mLogger && !mRestoreSessionFilePath.isEmpty())
        mLogger->putSessionSummaryFirst(mRestoreSessionFilePath);
    if (mMainController)
        mMainController->sessionLogsUploadWithOperationsDetails({{QStringLiteral("opType"), QStringLiteral("Restore")}});
    // Sent last, so a listener finds the page idle and able to start another restore.
    emit restoreEnded(outcome);
}

void SearchViewController::onRestoreStart()
{
    if (!mRestoreRunning)
        return;
    // Progress records with a file fill this again, and onRestoreSuccess() uses the last value for
    // its summary.
    mTotalFileCount = 0;
    if (KVTabViewController *tabs = tabViewController())
        tabs->setRestoreMiniPercentage(QStringLiteral("0 %"));
    mProgressViewController->onOperationStart();
    OnlineLogController::SharedOnlineLogController().SetSessionPath(fileFor(kRootUserFolder) +
                                                                   QStringLiteral("/SessionUpload/Int"));
    showProgressView();
}

void SearchViewController::onRestoreProgress(const QVariantMap &progress)
{
    if (!mRestoreRunning)
        return;
    // Serves engine and version restores alike. The first call shows both buttons and the second
    // hides pause again, so in this order only stop remains.
    mProgressViewController->setHiddenPauseAndStopButton(false);
    mProgressViewController->setHiddenPauseButton(true);
    // An empty record still brings up the stop button but has no figures to show.
    if (progress.isEmpty())
        return;
    // Until the engine's first elapsed time the panel reads zero.
    if (!mElapsedShown)
        mProgressViewController->setElapsedTime(QStringLiteral("00:00:00"));
    // A record need not hold everything. The flags in the returned value tell which parts came, so
    // a record without a percentage or a file leaves the mini progress or the total count as it
    // was.
    const ProgressViewController::OperationProgress read =
        mProgressViewController->showOperationProgress(progress, localized("Restore Progress"));
    if (KVTabViewController *tabs = tabViewController(); tabs && read.hasPercentage)
        tabs->setRestoreMiniPercentage(read.miniPercentage());
    if (read.hasFile)
        mTotalFileCount = read.totalFileCount;
    ProgressViewController::logDoneFile(read, mLogger.get(), mRestoreSessionFilePath);
}

// An error on one file does not end the restore. mRestoreRunning stays true, so although the
// button is enabled again, pressing it only brings the message that a restore is in progress.
void SearchViewController::onRestoreFileError(const QString &message)
{
    if (!mRestoreRunning)
        return;
    mRestoreButton->setEnabled(true);
    mRestoreButton->setToolTip(localized("Restore files"));
    if (mLogger && !mRestoreSessionFilePath.isEmpty())
        mLogger->writeSessionLog(message, mRestoreSessionFilePath, true);
    OnlineLogController::SharedOnlineLogController().AppendOperationMessage(message);
}

void SearchViewController::onRestoreFailure(const QString &message)
{
    if (!mRestoreRunning)
        return;
    // Has to come before the closing lines are written; restoreEndedWith() calls
    // putSessionSummaryFirst() after them, and together the two put the closing lines ahead of the
    // per-file ones.
    if (mLogger && !mRestoreSessionFilePath.isEmpty())
        mLogger->beginSessionSummary(mRestoreSessionFilePath);
    if (mLogger && !mRestoreSessionFilePath.isEmpty() && !message.isEmpty())
        mLogger->writeSessionLog(message, mRestoreSessionFilePath, false);
    const QString text =
        localized("Some of the files are not transferred. For details check the 'Error:' in the log messages.");
    OnlineLogController::SharedOnlineLogController().AppendOperationMessage(text);
    // Text from the engine is preferred: " disk full " is shown as "Restore failed. disk full". If
    // there is nothing but blanks, the general text is shown. The online log gets the general text
    // in both cases.
    restoreEndedWith(QStringLiteral("failure"),
                     message.trimmed().isEmpty() ? text : QStringLiteral("Restore failed. %1").arg(message.trimmed()));
}

void SearchViewController::onRestoreSuccess(int restored, int inSync)
{
    if (!mRestoreRunning)
        return;
    if (mLogger && !mRestoreSessionFilePath.isEmpty())
        mLogger->beginSessionSummary(mRestoreSessionFilePath);
    mProgressViewController->setProgressStatus(localized("Restore completed successfully"));
    // Done is all of it, whatever the last record said.
    mProgressViewController->setPercentage(QStringLiteral("100"));
    if (KVTabViewController *tabs = tabViewController())
        tabs->setRestoreMiniPercentage(QStringLiteral("100 %"));
    // The total comes from the last progress record that named a file, the other two counts from
    // the engine, as read when it reported its end.
    const QStringList counts =
        ProgressViewController::countLines(QStringLiteral("restore"), mTotalFileCount, inSync, restored);
    // A title, a rule of 50 dashes and the count lines, each on a line of its own. The same text
    // goes to the online log and the session log.
    const QString summary =
        (QStringList{QStringLiteral("Restored successfully,"), QString(50, QLatin1Char('-'))} + counts).join(QLatin1Char('\n'));
    OnlineLogController::SharedOnlineLogController().AppendOperationMessage(summary);
    if (mLogger && !mRestoreSessionFilePath.isEmpty())
        mLogger->writeSessionLog(summary, mRestoreSessionFilePath, true);
    // The restore is closed before the question is asked, so the controls are already back and
    // callbacks that arrive while the alert is open are dropped.
    restoreEndedWith(QStringLiteral("success"), localized("Restore completed successfully"));
    const int answer = alert(localized("Restore operation has been completed successfully. Click the 'View' button "
                                       "to view the restored item(s)."),
                             localized("ApplicationName"), localized("View"), localized("OK"));
    // 1 is the default button, here "View"; another answer leaves the folder closed.
    if (answer == 1)
        KVWorkspaceExtensions::openFile(restoreDestination());
}

void SearchViewController::onRestoreCancel()
{
    if (!mRestoreRunning)
        return;
    if (mLogger && !mRestoreSessionFilePath.isEmpty())
        mLogger->beginSessionSummary(mRestoreSessionFilePath);
    OnlineLogController::SharedOnlineLogController().AppendOperationMessage(QStringLiteral("Restore operation cancelled"));
    if (mLogger && !mRestoreSessionFilePath.isEmpty())
        mLogger->writeSessionLog(QStringLiteral("Restore operation cancelled"), mRestoreSessionFilePath, true);
    restoreEndedWith(QStringLiteral("cancel"), localized("Restore operation cancelled"));
}

// This and the engine callbacks below pass their arguments by value to onMainThread(), so the part
// that runs later does not need the engine or the caller's strings to exist still.
void SearchViewController::operationDidStart(ODXBackupManager *)
{
    onMainThread([this] { onRestoreStart(); });
}

void SearchViewController::operationDidReceiveData(QVariantMap progress, ODXBackupManager *)
{
    onMainThread([this, progress] { onRestoreProgress(progress); });
}

void SearchViewController::operationElapsedTimeString(const QString &elapsed)
{
    onMainThread([this, elapsed] {
        if (!mRestoreRunning)
            return;
        // From now on onRestoreProgress() leaves the time alone; without the flag each progress
        // record would set it back to zero.
        mElapsedShown = true;
        mProgressViewController->setElapsedTime(elapsed);
    });
}

void SearchViewController::operationStartedRetrying(ODXBackupManager *)
{
    onMainThread([this] {
        if (mRestoreRunning)
            mProgressViewController->setFilePath(localized("Retrying..."));
    });
}

void SearchViewController::operationDidReceiveErrors(const QString &message, const QString &, ODXBackupManager *)
{
    onMainThread([this, message] { onRestoreFileError(message); });
}

// The message is shown just as it came, while onRestoreFailure() puts "Restore failed." before it.
void SearchViewController::operationDidFailWithOverQuota(const QString &message)
{
    onMainThread([this, message] {
        if (mRestoreRunning)
            restoreEndedWith(QStringLiteral("quota"), message);
    });
}

void SearchViewController::operationDidFailWithError(const QString &message, ODXBackupManager *)
{
    onMainThread([this, message] { onRestoreFailure(message); });
}

void SearchViewController::operationDidCancel(ODXBackupManager *)
{
    onMainThread([this] { onRestoreCancel(); });
}

// The counts are taken before the hand-over, so the later part does not touch an engine that may
// have been replaced or started anew by then. A null engine counts as 0 for both.
void SearchViewController::operationDidFinishSuccessfully(ODXBackupManager *engine)
{
    // The counts are read once, on the engine's own thread of the callback.
    const int restored = engine ? engine->succesFileCount() : 0;
    const int inSync = engine ? engine->incSuccessFileCount() : 0;
    onMainThread([this, restored, inSync] { onRestoreSuccess(restored, inSync); });
}

void SearchViewController::operationDidStart(KVRBackupManager *)
{
    onMainThread([this] { onRestoreStart(); });
}

void SearchViewController::operationDidReceiveData(QVariantMap progress, KVRBackupManager *)
{
    onMainThread([this, progress] { onRestoreProgress(progress); });
}

void SearchViewController::operationStartedRetrying(KVRBackupManager *)
{
    // The typed null selects the other overload; a plain nullptr would fit both engine types and
    // not compile. That overload does not use its argument.
    operationStartedRetrying(static_cast<ODXBackupManager *>(nullptr));
}

void SearchViewController::operationDidReceiveErrors(const QString &message, const QString &, KVRBackupManager *)
{
    onMainThread([this, message] { onRestoreFileError(message); });
}

void SearchViewController::operationDidFailWithError(const QString &message, KVRBackupManager *)
{
    onMainThread([this, message] { onRestoreFailure(message); });
}

void SearchViewController::operationDidCancel(KVRBackupManager *)
{
    onMainThread([this] { onRestoreCancel(); });
}

void SearchViewController::operationDidFinishSuccessfully(KVRBackupManager *engine)
{
    const int restored = engine ? engine->succesFileCount() : 0;
    const int inSync = engine ? engine->incSuccessFileCount() : 0;
    onMainThread([this, restored, inSync] { onRestoreSuccess(restored, inSync); });
}

// Only asks for the stop. mRestoreRunning stays true until the cancel is reported back through
// onRestoreCancel() or versionRestoreDidCancel(), so no second restore can start in between. A
// version restore is looked at first, and then the engines are left alone.
void SearchViewController::stopProcess(QObject *)
{
    mRestoreButton->setEnabled(true);
    mRestoreButton->setToolTip(localized("Restore files"));
    // A version restore of this tab stops like any restore.
    if (ODXVersionRestoreController *versions = versionRestoreController();
        mVersionRestoreRunning && versions && versions->isRestoring()) {
        mProgressViewController->setProgressStatus(localized("Stopping restore operation..."));
        versions->cancelRestore();
        return;
    }
    if (!mRestoreProvider)
        return;
    if (ODXBackupManager *odx = mRestoreProvider->odxRestoreManager(); odx && odx->isRunning())
        odx->CancelBackupProcess();
    if (KVRBackupManager *rsync = mRestoreProvider->rsyncRestoreManager(); rsync && rsync->isRunning())
        rsync->CancelBackupProcess();
}

// --- Versions --------------------------------------------------------------------

void SearchViewController::ShowVersionHistory()
{
    // The check done when the menu opened is repeated, as the list may have changed since. Passing
    // it also proves that mClickedRow is a valid index for the next step.
    if (!validateMenuItem(QStringLiteral("ShowVersionHistory")) || !mMainController)
        return;
    QString path = mSearchResult[size_t(mClickedRow)].fullPath();
    // The opposite of enginePath(): the version query and the panel get a leading separator, so
    // "docs/a.txt" becomes "/docs/a.txt".
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    // Assigning the new controller destroys the one of an earlier query, so only the file asked
    // for last can fill the panel.
    mVersionHistoryController = std::make_unique<ODXVersionHistoryController>();
    mVersionHistoryController->setFilePath(path);
    mVersionHistoryController->setDelegate(this);
    mMainController->setUserAndProxyToObject(*mVersionHistoryController);
    removeVersionView();
    showVersionView();
    mVersionViewController->removeAllVersionsArray();
    mVersionViewController->setFileLabel(path);
    mVersionViewController->setVersionFilepath(path);
    mVersionViewController->setHiddenVersionHistoryProgress(false);
    // Started only after the panel has been emptied and set up; an answer given at once would
    // otherwise be wiped out by the steps above.
    mVersionHistoryController->StartVersionHistory();
}

void SearchViewController::ODXVersionHistoryDidFinishSuccessfully(ODXVersionHistoryController *controller,
                                                                  const QList<FileSystemNode> &versions)
{
    if (controller != mVersionHistoryController.get())
        return;
    mVersionViewController->setVersionsArray(std::vector<FileSystemNode>(versions.begin(), versions.end()));
    mVersionViewController->setHiddenVersionHistoryProgress(true);
    // The controller is still inside its callback, so it is let go on the next pass of the event
    // loop. By then a new query may have taken its place, hence the second comparison; the
    // captured pointer is only compared, not used to reach the object.
    QTimer::singleShot(0, this, [this, controller] {
        if (mVersionHistoryController.get() == controller)
            mVersionHistoryController.reset();
    });
}

void SearchViewController::ODXVersionHistoryDidFailWithError(const QString &, ODXVersionHistoryController *controller)
{
    if (controller != mVersionHistoryController.get())
        return;
    // The error itself is not shown; the fixed text takes the place of the file path in the panel.
    mVersionViewController->setFileLabel(localized("Unable to fetch versions. Try again."));
    mVersionViewController->removeAllVersionsArray();
    mVersionViewController->setHiddenVersionHistoryProgress(true);
    QTimer::singleShot(0, this, [this, controller] {
        if (mVersionHistoryController.get() == controller)
            mVersionHistoryController.reset();
    });
}

// A version restore does not pass through startRestoreOf(), so the running state is set up here.
// mRestoreRunning blocks a second restore and lets progress through, while mVersionRestoreRunning
// tells the version callbacks and stopProcess() that this run belongs to the version controller.
void SearchViewController::willStartVersionRestoreforPath(const QString &path, qint64 version, const QString &)
{
    onMainThread([this, path, version] {
        mRestoreRunning = true;
        mVersionRestoreRunning = true;
        mElapsedShown = false;
        mTotalFileCount = 0;
        mRestoreButton->setEnabled(false);
        mRestoreButton->setToolTip(localized("Restore in progress"));
        OnlineLogController &log = OnlineLogController::SharedOnlineLogController();
        log.SetSessionPath(fileFor(kRootUserFolder) + QStringLiteral("/SessionUpload/Int"));
        log.AppendOperationMessage(QStringLiteral("File selected for Restore: %1 (version: %2)").arg(path).arg(version));
        if (KVTabViewController *tabs = tabViewController()) {
            tabs->setSearchInProgress(true);
            tabs->setRestoreMiniPercentage(QStringLiteral("0 %"));
            tabs->setRestoreMiniProgressHidden(false);
        }
    });
}

void SearchViewController::operationDidStart(ODXVersionRestoreController *)
{
    onMainThread([this] {
        if (!mVersionRestoreRunning)
            return;
        mProgressViewController->onOperationStart();
        mProgressViewController->setPercentage(QStringLiteral("0"));
        showProgressView();
    });
}

void SearchViewController::operationDidReceiveData(QVariantMap progress, ODXVersionRestoreController *)
{
    onMainThread([this, progress] {
        if (mVersionRestoreRunning)
            onRestoreProgress(progress);
    });
}

void SearchViewController::versionRestoreEndedWith(const QString &outcome, const QString &message)
{
    // The first end clears the flag, so a second report for the same run, such as a failure after
    // a cancel, changes nothing.
    if (!mVersionRestoreRunning)
        return;
    mVersionRestoreRunning = false;
    restoreEndedWith(outcome, message);
}

void SearchViewController::didFinishVersionRestoreforPath(const QString &, qint64, const QString &)
{
    onMainThread([this] {
        // versionRestoreEndedWith() has this check too, but the percentages are set before it is
        // called and must not jump to 100 for a run that has already ended.
        if (!mVersionRestoreRunning)
            return;
        mProgressViewController->setPercentage(QStringLiteral("100"));
        if (KVTabViewController *tabs = tabViewController())
            tabs->setRestoreMiniPercentage(QStringLiteral("100 %"));
        versionRestoreEndedWith(QStringLiteral("success"), localized("Version restored successfully"));
    });
}

void SearchViewController::operationDidFailWithError(const QString &message, ODXVersionRestoreController *)
{
    onMainThread([this, message] {
        // The outer trimmed() serves an empty message: it removes the space left after the full
        // stop, giving "Version restore failed."
        versionRestoreEndedWith(QStringLiteral("failure"),
                                QStringLiteral("Version restore failed. %1").arg(message.trimmed()).trimmed());
    });
}

// Getting the latest version counts as a finished version restore and ends in the same way.
void SearchViewController::didDownloadLatestVersionForFile(const QString &path, qint64 version)
{
    didFinishVersionRestoreforPath(path, version, QString());
}

void SearchViewController::versionRestoreDidCancel(ODXVersionRestoreController *)
{
    onMainThread([this] {
        // Tested here as well, because the log line is written before versionRestoreEndedWith()
        // can refuse a run that has ended.
        if (mVersionRestoreRunning)
            OnlineLogController::SharedOnlineLogController().AppendOperationMessage(
                QStringLiteral("Version restore cancelled"));
        versionRestoreEndedWith(QStringLiteral("cancel"), localized("Version restore cancelled"));
    });
}

// --- Delete ----------------------------------------------------------------------

void SearchViewController::deleteButton()
{
    // The paths are copied out of the rows, so the delete no longer depends on the list, which may
    // change while it runs.
    QStringList paths;
    for (int row : checkedRows())
        paths << mSearchResult[size_t(row)].fullPath();
    if (paths.isEmpty()) {
        DisplayMessage(localized("Select file(s) to delete"));
        return;
    }
    confirmAndDelete(paths);
}

void SearchViewController::DeleteFileMenu()
{
    if (mClickedRow < 0 || mClickedRow >= int(mSearchResult.size()))
        return;
    mOutputLabel->clear();
    confirmAndDelete({mSearchResult[size_t(mClickedRow)].fullPath()});
}

void SearchViewController::confirmAndDelete(const QStringList &paths)
{
    if (!mMainController)
        return;
    // Only 1, the "Yes" button, goes on. Until then no session file is made and no controller is
    // touched, so a refusal leaves the page as it was.
    if (alert(RemoteItemOperations::deleteQuestion(localized("Would you like to delete the selected item(s)?"), paths), localized("ApplicationName"),
              localized("Yes"), localized("No"))
        != 1)
        return;
    mDeleteSessionFilePath = newSessionFile(QStringLiteral("Delete"));
    startAnimation();
    setOperationName(localized("Deleting..."));
    // The controller that exists decides the way; the catalogue one is asked for first. It also
    // needs the root of the destination drive, given with a separator at the end: "/Volumes/Disk"
    // becomes "/Volumes/Disk/".
    if (ODXDeleteController *odx = mMainController->odxDeleteController()) {
        odx->setDelegate(this);
        odx->setDestinationPath(KVVolumes::pathForDrive(mMainController->currentDestinationDrive())
                                + QLatin1Char('/'));
        odx->startDelete(paths);
    } else if (RSyncDeleteController *rsync = mMainController->rsyncDeleteController()) {
        rsync->setDelegate(this);
        rsync->startDelete(paths);
    } else {
        // With neither controller no delete callback will come to end the animation, so it has to
        // be stopped here.
        stopAnimation();
    }
}

void SearchViewController::deleteDidStart(ODXDeleteController *)
{
    mDeleteResult.clear();
}

// Both account kinds report deleted paths through here. The path is kept as reported for
// deleteFinished() to match with the rows, is logged without its first separator, and is passed
// unchanged to the catalogue if there is one.
void SearchViewController::deletedPath(const QString &path)
{
    mDeleteResult << path;
    QString shown = path;
    if (shown.startsWith(QLatin1Char('/')))
        shown.remove(0, 1);
    if (mLogger && !mDeleteSessionFilePath.isEmpty())
        mLogger->writeSessionLog(QStringLiteral("Deleted file %1").arg(shown), mDeleteSessionFilePath, false);
    if (mMainController)
        if (auto catalogue = mMainController->dbManager())
            catalogue->addFileToDelete(path);
}

void SearchViewController::deleteDidReceiveData(const QString &path)
{
    deletedPath(path);
}

// Only logged: the delete is not ended by it. deleteFinished() removes rows by the paths in
// mDeleteResult, so a file that is reported only here keeps its row.
void SearchViewController::deleteDidReceiveErrors(const QString &error, const QString &file)
{
    if (mLogger && !mDeleteSessionFilePath.isEmpty())
        mLogger->writeSessionLog(QStringLiteral("Delete failed for :%1 Error: %2").arg(file, error),
                                 mDeleteSessionFilePath, false);
}

void SearchViewController::deleteFinished(bool success, const QString &message)
{
    stopAnimation();
    if (success) {
        // Rows go by what the reply named, with or without its separators.
        QSet<QString> gone;
        for (const QString &path : std::as_const(mDeleteResult))
            gone.insert(enginePath(path));
        // The message counts the rows that left the list, not the paths reported: with 3 paths of
        // which 2 match a row it says "2 items deleted".
        const size_t before = mSearchResult.size();
        std::erase_if(mSearchResult,
                      [&](const FileSystemNode &node) { return gone.contains(enginePath(node.fullPath())); });
        if (!mDeleteResult.isEmpty())
            DisplayMessage(countText(int(before - mSearchResult.size()), "deleted"));
        mModel->reload();
        if (mLogger && !mDeleteSessionFilePath.isEmpty())
            mLogger->writeSessionLog(localized("Deleted successfully") + QLatin1Char('\n') + QString(50, QLatin1Char('-')),
                                     mDeleteSessionFilePath, true);
    } else {
        if (!message.isEmpty() && mLogger && !mDeleteSessionFilePath.isEmpty())
            mLogger->writeSessionLog(message, mDeleteSessionFilePath, true);
        DisplayMessage(message.isEmpty() ? localized("Unable to delete. Try later.") : message);
    }
    // Emptied on success and on failure alike, so the paths of this delete cannot take rows away
    // at the end of the next one.
    mDeleteResult.clear();
    if (mMainController)
        mMainController->sessionLogsUploadWithOperationsDetails({{QStringLiteral("opType"), QStringLiteral("Delete")}});
    // CalQouta, once the store has settled.
    if (KVTabViewController *tabs = tabViewController())
        tabs->viewWasClickedLater();
    emit deleteEnded(success ? QStringLiteral("success") : QStringLiteral("failure"));
}

void SearchViewController::deleteDidFinishSuccessfully(ODXDeleteController *)
{
    deleteFinished(true, QString());
}

void SearchViewController::deleteDidFailWithError(const QString &message, ODXDeleteController *)
{
    deleteFinished(false, message);
}

void SearchViewController::deleteDidStart(RSyncDeleteController *)
{
    mDeleteResult.clear();
}

void SearchViewController::deleteDidReceiveData(const QVariantList &items)
{
    // One rsync reply may name several files; each takes the same way as a path from the catalogue
    // controller.
    for (const QVariant &item : items)
        deletedPath(item.toMap().value(QStringLiteral("FilePath")).toString());
}

void SearchViewController::deleteDidFinishSuccessfully(RSyncDeleteController *)
{
    deleteFinished(true, QString());
}

void SearchViewController::deleteDidFailWithError(const QString &message, RSyncDeleteController *)
{
    deleteFinished(false, message);
}

// --- Share -----------------------------------------------------------------------

void SearchViewController::shareButton()
{
    // These point into mSearchResult and are valid only while that vector stays unchanged. share()
    // copies the paths out of them before it sends anything.
    QList<const FileSystemNode *> nodes;
    for (int row : checkedRows())
        nodes << &mSearchResult[size_t(row)];
    share(nodes, false);
}

void SearchViewController::ShareFileMenu()
{
    QList<const FileSystemNode *> nodes;
    if (mClickedRow >= 0 && mClickedRow < int(mSearchResult.size()))
        nodes << &mSearchResult[size_t(mClickedRow)];
    share(nodes, true);
}

void SearchViewController::share(const QList<const FileSystemNode *> &nodes, bool)
{
    if (!mMainController)
        return;
    const User &user = mMainController->userObject();
    const QString title = localized("ApplicationName");
    // Tested before the selection, so an account with its own encryption key gets this message
    // even when nothing is selected.
    if (!user.isDefaultKey()) {
        alert(localized("Your account has been configured with a private encryption key. File/folder sharing is "
                        "allowed only for a default key account."),
              title, localized("OK"));
        return;
    }
    QList<std::pair<bool, QString>> items;
    for (const FileSystemNode *node : nodes)
        items.append({node->isAFile(), node->fullPath()});
    if (items.isEmpty()) {
        alert(localized("Select file(s)/folder(s) to share"), title, localized("OK"));
        return;
    }
    // The reply is answered in ConnectionDidReceivedData() or connectionFailedWithError(). Storing
    // the new connection destroys an earlier one still held, so only the latest request counts.
    const QString body = KVAccountWebPage::shareRequestBody(user.UserName(), user.Password(), items);
    // The password travels in the body: over HTTPS only.
    getAccessTokenConnection.reset(ScriptURLConnection::startFormPost(
        KVAccountWebPage::tokenRequestURL(SVLocalizedString(QStringLiteral("KavrinWebHost"))), body, this));
}

void SearchViewController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    if (!connection || connection != getAccessTokenConnection.get())
        return;
    const QUrl page = KVAccountWebPage::signedInPage(data, SVLocalizedString(QStringLiteral("KavrinWebHost")));
    // An empty address means that the reply gave no page to show; the browser is then not opened.
    if (!page.isEmpty())
        KVWorkspaceExtensions::openURL(page);
    // This runs inside a callback of the connection, so it must not be deleted on the spot.
    // release() empties the member at once, leaving it free for the next request, and
    // deleteLater() deletes the object from the event loop.
    getAccessTokenConnection.release()->deleteLater();
}

// A failed request only lets go of the connection; no page is opened and no message is shown. A
// connection that is no longer the current one is ignored.
void SearchViewController::connectionFailedWithError(const KVWebError &, ScriptURLConnection *connection)
{
    if (!connection || connection != getAccessTokenConnection.get())
        return;
    getAccessTokenConnection.release()->deleteLater();
}
