/*
 * Shows the logs of a folder tree beside the text of the chosen one. A reload or a new period goes
 * through rebuild, which makes a fresh tree of logNode objects from disk; the nested Model
 * presents that tree to the outline and reads deeper folders when asked. Choosing a row leads
 * through selectionChanged to the text pane, which takes at most the first kShownLogBytes bytes of
 * a log. mSortDate is the shared filter: readFolder consults it, so it has to be set before a
 * folder is read. Deletions go to disk first, through removeInsideRoot, and then to the model.
 */
#include "foundation/views/LogViewController.h"

#include "foundation/KVStringExtensions.h"
#include "foundation/KVUserDefaults.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/views/logNode.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each word is both the name of an operation folder and the prefix of the flat logs that
// MoveOldLogsAtPath sorts into it.
const QStringList kOperationWords = {QStringLiteral("Backup"), QStringLiteral("Restore"), QStringLiteral("Delete"),
                                     QStringLiteral("Rename")};

// The date a log is ordered and filtered by. Linux file systems often keep
// no creation time, and where they do nothing can set it; the last change
// of the file stands in for it.
QDateTime logDate(const QFileInfo &info)
{
    return info.lastModified();
}

// Removes path without following a link; a folder with everything in it.
bool removeNoFollow(const QString &path)
{
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    // lstat describes a link itself, so a link to a folder fails the S_ISDIR test below and is
    // unlinked, while its target stays untouched.
    if (lstat(native.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return unlink(native.constData()) == 0;
    QDir dir(path);
    // Hidden and System bring in dot files and broken links; an entry left out here would stay
    // behind and make the rmdir below fail.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries)
        removeNoFollow(entry.filePath());
    // rmdir takes only an empty folder, so an entry that could not be removed inside shows up here
    // as false.
    return rmdir(native.constData()) == 0;
}

} // namespace

// The outline's model: rows are the nodes' children, read lazily.
class LogViewController::Model : public QAbstractItemModel
{
public:
    explicit Model(LogViewController *owner) : QAbstractItemModel(owner), mOwner(owner) {}

    logNode *node(const QModelIndex &index) const
    {
        // The invalid index stands for the root node, which is null until the first rebuild;
        // callers therefore test the result.
        return index.isValid() ? static_cast<logNode *>(index.internalPointer()) : mOwner->mRootItem.get();
    }

    QModelIndex indexForNode(logNode *n) const
    {
        // The root has no row of its own and maps back to the invalid index, the reverse of what
        // node() does.
        if (!n || !n->parentNode())
            return QModelIndex();
        const int row = n->parentNode()->indexOfChild(n);
        return row < 0 ? QModelIndex() : createIndex(row, 0, n);
    }

    QModelIndex index(int row, int column, const QModelIndex &parent) const override
    {
        logNode *p = node(parent);
        if (!p || column != 0)
            return QModelIndex();
        logNode *child = p->childAtIndex(row);
        return child ? createIndex(row, 0, child) : QModelIndex();
    }

    QModelIndex parent(const QModelIndex &child) const override
    {
        if (!child.isValid())
            return QModelIndex();
        return indexForNode(node(child)->parentNode());
    }

    int rowCount(const QModelIndex &parent) const override
    {
        logNode *p = node(parent);
        if (!p || p->isAFile())
            return 0;
        // An unread folder reports no rows, so the view does not ask for children before fetchMore
        // has announced them.
        if (!p->isExpanded())
            return 0;
        return p->numberOfChildren();
    }

    int columnCount(const QModelIndex &) const override { return 1; }

    // An unread folder claims to have children without touching the disk, which gives it an
    // expander although rowCount is still 0. Once it has been read, the answer follows the real
    // count, so an empty folder loses its expander.
    bool hasChildren(const QModelIndex &parent) const override
    {
        logNode *p = node(parent);
        if (!p || p->isAFile())
            return false;
        return !p->isExpanded() || p->numberOfChildren() > 0;
    }

    bool canFetchMore(const QModelIndex &parent) const override
    {
        logNode *p = node(parent);
        return p && !p->isAFile() && !p->isExpanded();
    }

    void fetchMore(const QModelIndex &parent) override
    {
        logNode *p = node(parent);
        if (!p || p->isAFile() || p->isExpanded())
            return;
        // The folder is read before anything is announced, because beginInsertRows needs the final
        // count: three entries are announced as rows 0 to 2. An empty list would give the range 0
        // to -1, so that case returns without announcing rows.
        std::vector<std::unique_ptr<logNode>> list = mOwner->readFolder(p);
        if (list.empty()) {
            p->children();
            return;
        }
        beginInsertRows(parent, 0, int(list.size()) - 1);
        p->children();
        p->setChildren(std::move(list));
        endInsertRows();
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        logNode *n = node(index);
        if (!index.isValid() || !n)
            return QVariant();
        if (role == Qt::DisplayRole)
            return n->relativePath();
        if (role == Qt::DecorationRole) {
            static QFileIconProvider icons;
            return icons.icon(n->isAFile() ? QFileIconProvider::File : QFileIconProvider::Folder);
        }
        if (role == Qt::ToolTipRole)
            return n->fullPath();
        return QVariant();
    }

    // Runs change between the begin and end of a model reset. The view drops its indexes, which
    // carry raw node pointers, so change may replace the whole tree.
    void resetWith(const std::function<void()> &change)
    {
        beginResetModel();
        change();
        endResetModel();
    }

    void removeNode(logNode *n)
    {
        logNode *p = n->parentNode();
        // The row has to be looked up while the node is still in its parent, since beginRemoveRows
        // must come before the removal. Callers should treat n as gone afterwards.
        const int row = p ? p->indexOfChild(n) : -1;
        if (row < 0)
            return;
        beginRemoveRows(indexForNode(p), row, row);
        p->removeChild(n);
        endRemoveRows();
    }

    // Empties a folder but keeps its own row. The count is taken first because the announced
    // range, 0 to count - 1, must describe the rows as they were.
    void removeChildren(logNode *folder)
    {
        const int count = folder->numberOfChildren();
        if (count <= 0)
            return;
        beginRemoveRows(indexForNode(folder), 0, count - 1);
        folder->setChildren({});
        endRemoveRows();
    }

private:
    LogViewController *mOwner;
};

LogViewController::LogViewController(const QString &rootPath, QWidget *parent)
    : QWidget(parent),
      mOutlineView(new QTreeView(this)),
      mSplitView(new QSplitter(Qt::Horizontal, this)),
      mTextView(new QTextBrowser(this)),
      mOpenButton(new QPushButton(QStringLiteral("Open"), this)),
      mDeleteButton(new QPushButton(QStringLiteral("Delete"), this)),
      mPopupButton(new QComboBox(this)),
      mRootPath(rootPath.isEmpty() ? SVLocalizedString(QStringLiteral("SessionLogsFolderPath")) : rootPath)
{
    // Trailing slashes go because removeInsideRoot compares parent paths with the root as plain
    // strings: "/logs//" becomes "/logs". The size test keeps a root of "/" from becoming empty.
    while (mRootPath.size() > 1 && mRootPath.endsWith('/'))
        mRootPath.chop(1);
    mOutlineView->setObjectName("logOutlineView");
    mOutlineView->setAccessibleName(QStringLiteral("Session logs"));
    mSplitView->setObjectName("logSplitView");
    mTextView->setObjectName("logTextView");
    mTextView->setAccessibleName(QStringLiteral("Log text"));
    mOpenButton->setObjectName("logOpenButton");
    mDeleteButton->setObjectName("logDeleteButton");
    mPopupButton->setObjectName("logPeriodPopup");

    mPopupButton->addItem(QStringLiteral("Last week"), LastWeek);
    mPopupButton->addItem(QStringLiteral("Last two weeks"), LastTwoWeeks);
    mPopupButton->addItem(QStringLiteral("Last month"), LastMonth);
    mPopupButton->addItem(QStringLiteral("All logs"), AllLogs);

    mModel = new Model(this);
    // The view creates its selection model in setModel, so the currentChanged connection further
    // down has to come after this line.
    mOutlineView->setModel(mModel);
    mOutlineView->setHeaderHidden(true);
    // Double clicks are handled by expandeNode; with the built-in expansion left on, one double
    // click would toggle the folder twice.
    mOutlineView->setExpandsOnDoubleClick(false);
    mOutlineView->setContextMenuPolicy(Qt::CustomContextMenu);
    mOutlineView->setMinimumWidth(200);
    // Keeps the browser from navigating to a clicked link by itself, so linkClicked alone decides
    // what happens.
    mTextView->setOpenLinks(false);
    mTextView->setReadOnly(true);
    mSplitView->addWidget(mOutlineView);
    mSplitView->addWidget(mTextView);
    mSplitView->setHandleWidth(1);
    mSplitView->setStretchFactor(1, 1);
    mSplitView->setChildrenCollapsible(false);

    auto *bar = new QHBoxLayout;
    auto *periodLabel = new QLabel(QStringLiteral("Show:"), this);
    bar->addWidget(periodLabel);
    bar->addWidget(mPopupButton);
    bar->addStretch(1);
    bar->addWidget(mDeleteButton);
    bar->addWidget(mOpenButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(mSplitView, 1);
    layout->addLayout(bar);

    connect(mOutlineView, &QTreeView::doubleClicked, this, &LogViewController::expandeNode);
    connect(mOutlineView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { selectionChanged(); });
    connect(mOutlineView, &QWidget::customContextMenuRequested, this, &LogViewController::showContextMenu);
    connect(mTextView, &QTextBrowser::anchorClicked, this, &LogViewController::linkClicked);
    connect(mOpenButton, &QPushButton::clicked, this, &LogViewController::OpenLoagInDefaultApp);
    connect(mDeleteButton, &QPushButton::clicked, this, [this] { DeleteLog(mOutlineView->currentIndex()); });
    // activated fires for a choice by the user and not for setCurrentIndex, so showPeriodItem can
    // move the pop-up without storing a tag or reloading.
    connect(mPopupButton, &QComboBox::activated, this,
            [this](int item) { sortLogs(mPopupButton->itemData(item).toInt()); });
}

// Defined here, where logNode is a complete type, as the unique_ptr member needs for deleting the
// tree.
LogViewController::~LogViewController() = default;

logNode *LogViewController::nodeForIndex(const QModelIndex &index) const
{
    return index.isValid() ? mModel->node(index) : nullptr;
}

// Works word by word, and an existing folder marks that word as done. With no "Backup" folder yet,
// "Backup-10" becomes "Backup/10", while "Backups-10" stays because a letter follows the word. The
// listing is taken once, before folders are made. QFile::rename does not overwrite, so a name
// already taken leaves the flat log where it is.
void LogViewController::MoveOldLogsAtPath(const QString &rootPath)
{
    QDir root(rootPath);
    const QFileInfoList listing = root.entryInfoList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &word : kOperationWords) {
        const QString folder = root.filePath(word);
        // exists() follows links and is false for a broken one, hence the separate link test: a
        // link under this name also counts as present.
        if (QFileInfo::exists(folder) || QFileInfo(folder).isSymLink())
            continue;
        // Flat logs of the older layout: the word, one separator, the time.
        QStringList moving;
        for (const QFileInfo &entry : listing) {
            const QString name = entry.fileName();
            // The size test demands at least one character after the separator, so the new name is
            // never empty.
            if (name.size() > word.size() + 1 && name.startsWith(word) && !name.at(word.size()).isLetterOrNumber())
                moving.append(name);
        }
        if (!QDir().mkpath(folder))
            continue;
        for (const QString &name : moving)
            QFile::rename(root.filePath(name), folder + '/' + name.mid(word.size() + 1));
    }
    for (const QString &word : kOperationWords)
        QDir().mkpath(root.filePath(word));
}

// Starts at midnight so that the whole first day belongs to the period: for 15 May 14:30, LastWeek
// gives 8 May 00:00. addMonths settles on the last valid day, so 31 March gives the end of
// February. AllLogs and unknown tags give an invalid date, which the readers take as no limit.
QDateTime LogViewController::periodStart(int tag, const QDateTime &now)
{
    const QDate today = now.date();
    QDate start;
    switch (tag) {
    case LastWeek: start = today.addDays(-7); break;
    case LastTwoWeeks: start = today.addDays(-14); break;
    case LastMonth: start = today.addMonths(-1); break;
    default: return QDateTime();
    }
    return QDateTime(start, QTime(0, 0));
}

int LogViewController::daysBetweenDate(const QDateTime &first, const QDateTime &second)
{
    // The time of day is ignored: from 23:59 to 00:01 on the next day counts as 1.
    return int(first.date().daysTo(second.date()));
}

// Only moves the pop-up; no tree is built here. A stored value that does not convert to a number
// reads as 0, the tag of LastWeek.
void LogViewController::initializers()
{
    showPeriodItem(KVUserDefaults::standardUserDefaults().objectForKey(QStringLiteral("logsFrom")).toInt());
}

void LogViewController::showPeriodItem(int tag)
{
    // Tags without an item of their own mean all logs.
    const int item = mPopupButton->findData(tag);
    mPopupButton->setCurrentIndex(item >= 0 ? item : mPopupButton->findData(AllLogs));
}

// Rebuilds even when the period is unchanged, so new or vanished files are picked up;
// DisplayLogsFrom skips the disk in that case.
void LogViewController::reloadLogViewOnTableViewSelectionChange()
{
    const int tag = KVUserDefaults::standardUserDefaults().objectForKey(QStringLiteral("logsFrom")).toInt();
    showPeriodItem(tag);
    rebuild(periodStart(tag));
}

void LogViewController::sortLogs(int tag)
{
    KVUserDefaults::standardUserDefaults().setObject(tag, QStringLiteral("logsFrom"));
    mTextView->setPlainText(QStringLiteral(" "));
    DisplayLogsFrom(tag);
}

void LogViewController::DisplayLogsFrom(int tag)
{
    showPeriodItem(tag);
    const QDateTime start = periodStart(tag);
    // Starts lie at midnight, so choosing the same period twice on one day compares equal and
    // keeps the tree; on the next day the start has moved and the tree is rebuilt. Two invalid
    // starts both mean no limit and are matched explicitly. The newest log is then shown from the
    // event loop, after the current handler has returned.
    if (mRootItem && ((!start.isValid() && !mSortDate.isValid()) || start == mSortDate)) {
        QTimer::singleShot(0, this, &LogViewController::ReloadTextView);
        return;
    }
    rebuild(start);
}

void LogViewController::rebuild(const QDateTime &start)
{
    // Assigning mRootItem destroys the old nodes while indexes may still point at them, so it
    // happens inside the reset. mSortDate is set before the fetch because readFolder filters by
    // it.
    mModel->resetWith([&] {
        mSortDate = start;
        mNumberOfDays = start.isValid() ? daysBetweenDate(start, QDateTime::currentDateTime()) : 0;
        mRootItem = std::make_unique<logNode>(mRootPath, nullptr, true);
        fetchchildrenForItem(mRootItem.get());
    });
    // Every operation folder open, the first row chosen.
    for (int row = 0; row < mModel->rowCount(QModelIndex()); ++row) {
        // The rows are fetched before expand so that the folder already has its children when it
        // opens.
        const QModelIndex folder = mModel->index(row, 0, QModelIndex());
        if (mModel->canFetchMore(folder))
            mModel->fetchMore(folder);
        mOutlineView->expand(folder);
    }
    // This fires selectionChanged, which already loads a log; the ReloadTextView call after it
    // also empties the pane when there is no folder at all.
    if (mModel->rowCount(QModelIndex()) > 0)
        mOutlineView->setCurrentIndex(mModel->index(0, 0, QModelIndex()));
    ReloadTextView();
}

// Builds the child nodes without attaching them, so the model can announce the count first. At the
// root only real folders are taken, with Backup and Restore in front and no date filter, so an
// operation folder stays visible even if the period leaves it empty. Below the root, entries are
// filtered by date and sorted.
std::vector<std::unique_ptr<logNode>> LogViewController::readFolder(logNode *node) const
{
    std::vector<std::unique_ptr<logNode>> list;
    const bool isRoot = node->parentNode() == nullptr;
    QDir dir(node->fullPath());
    // Links are listed as files: a link never leads the browser, or a delete,
    // out of the session-log root.
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    QList<QFileInfo> ordered;
    if (isRoot) {
        for (const QString &first : {QStringLiteral("Backup"), QStringLiteral("Restore")})
            for (const QFileInfo &e : entries)
                if (e.fileName() == first)
                    ordered.append(e);
        for (const QFileInfo &e : entries)
            if (e.fileName() != QLatin1String("Backup") && e.fileName() != QLatin1String("Restore"))
                ordered.append(e);
    } else {
        ordered = entries;
    }
    for (const QFileInfo &e : ordered) {
        if (e.fileName().startsWith('.'))
            continue;
        // isDir() follows links, so a link to a folder has to be excluded explicitly to be treated
        // as a file.
        const bool isDir = e.isDir() && !e.isSymLink();
        if (isRoot) {
            if (isDir)
                list.push_back(std::make_unique<logNode>(e.filePath(), node, true));
            continue;
        }
        const QDateTime date = logDate(e);
        // A positive count means the entry's day lies before the first day of the period. With a
        // start of 8 May, a log of 7 May gives 1 and is skipped, one of 8 May gives 0 and stays.
        if (mSortDate.isValid() && daysBetweenDate(date, mSortDate) > 0)
            continue;
        list.push_back(std::make_unique<logNode>(e.filePath(), node, isDir, date));
    }
    if (!isRoot)
        std::stable_sort(list.begin(), list.end(),
                         [](const std::unique_ptr<logNode> &a, const std::unique_ptr<logNode> &b) {
                             // The comparison must be strict: accepting 0 would break the ordering
                             // std::stable_sort relies on. Entries that compare equal keep their
                             // listing order.
                             return a->compare(*b) > 0;
                         });
    return list;
}

// Does the work of Model::fetchMore without announcing rows, which is why rebuild calls it inside
// a model reset.
void LogViewController::fetchchildrenForItem(logNode *node)
{
    std::vector<std::unique_ptr<logNode>> list = readFolder(node);
    node->children();
    node->setChildren(std::move(list));
}

// Shows the first log of the first folder, whatever row is selected. The first folder is normally
// Backup, as readFolder puts it in front.
void LogViewController::ReloadTextView()
{
    logNode *first = mRootItem ? mRootItem->childAtIndex(0) : nullptr;
    if (!first) {
        mShownPath.clear();
        mTextView->setPlainText(QString());
        return;
    }
    if (!first->isExpanded())
        fetchchildrenForItem(first);
    logNode *newest = first->childAtIndex(0);
    if (newest)
        loadTextViewWithFilePath(newest->fullPath());
    else {
        mShownPath.clear();
        mTextView->setPlainText(QStringLiteral(" "));
    }
}

// A log shows itself, a folder shows its first entry, and with no current row the pane is left
// alone. DeleteLog also calls this, because emptying a folder does not change the current row.
void LogViewController::selectionChanged()
{
    logNode *n = nodeForIndex(mOutlineView->currentIndex());
    if (!n)
        return;
    if (n->isAFile()) {
        loadTextViewWithFilePath(n->fullPath());
        return;
    }
    if (!n->isExpanded())
        mModel->fetchMore(mOutlineView->currentIndex());
    logNode *child = n->childAtIndex(0);
    if (child)
        loadTextViewWithFilePath(child->fullPath());
    else {
        mShownPath.clear();
        mTextView->setPlainText(QStringLiteral(" "));
    }
}

void LogViewController::loadTextViewWithFilePath(const QString &path)
{
    QFile file(path);
    // Set before the file is opened, so shownLogPath names the chosen log even when it cannot be
    // read.
    mShownPath = path;
    if (!file.open(QIODevice::ReadOnly)) {
        mTextView->setPlainText(QStringLiteral(" "));
        return;
    }
    // The one extra byte tells a log that just fits from a longer one without reading it all:
    // 10240 bytes come back as 10240 and are shown whole, while 10241 or more are clipped.
    QByteArray bytes = file.read(kShownLogBytes + 1);
    if (bytes.size() <= kShownLogBytes) {
        // Invalid bytes show as replacement characters; the text of the
        // log shown before is never left standing.
        mTextView->setPlainText(QString::fromUtf8(bytes));
        return;
    }
    bytes.truncate(kShownLogBytes);
    // Cut on a character boundary: drop a trailing, incomplete sequence.
    qsizetype end = bytes.size();
    qsizetype lead = end - 1;
    // Steps back over UTF-8 continuation bytes (10xxxxxx), at most three, as the longest sequence
    // has four bytes.
    while (lead >= 0 && lead > end - 4 && (uchar(bytes.at(lead)) & 0xC0) == 0x80)
        --lead;
    if (lead >= 0) {
        const uchar c = uchar(bytes.at(lead));
        // The lead byte tells the length of its sequence. If the cut leaves E2 82 at the end, the
        // lead E2 needs 3 bytes and only 2 are there, so both are dropped; a complete sequence
        // gives 3 < 3 and stays.
        const int need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (end - lead < need)
            bytes.truncate(lead);
    }
    // The log is escaped before the markup is added, so angle brackets in it appear as text and
    // the only link in the pane is the one below.
    QString html = QString::fromUtf8(bytes).toHtmlEscaped();
    html.replace('\n', QStringLiteral("<br>"));
    html += QStringLiteral("... <br> [Log clipped]&nbsp;&nbsp;<a style=\"color:blue; text-decoration:underline\" href=\"%1\">View entire log</a>")
                .arg(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    mTextView->setHtml(QStringLiteral("<div style=\"white-space: pre-wrap; font-family: monospace\">%1</div>").arg(html));
}

void LogViewController::linkClicked(const QUrl &url)
{
    if (url.isLocalFile())
        KVWorkspaceExtensions::openFile(url.toLocalFile());
}

void LogViewController::OpenLoagInDefaultApp()
{
    logNode *n = nodeForIndex(mOutlineView->currentIndex());
    if (n)
        KVWorkspaceExtensions::openFile(n->fullPath());
}

void LogViewController::expandeNode(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    if (mOutlineView->isExpanded(index))
        mOutlineView->collapse(index);
    else
        mOutlineView->expand(index);
}

// Checks the path before it is deleted. cleanPath resolves ".." by text alone, while the file
// system would go through links, so a path with "/../" is refused outright. For root /logs and
// entry /logs/Backup/a, the loop checks /logs/Backup and stops at /logs, which is itself not
// checked.
bool LogViewController::removeInsideRoot(const QString &path) const
{
    if (!KVStringExtensions::isChildOfFolder(mRootPath, QDir::cleanPath(path)) || path.contains(QLatin1String("/../")))
        return false;
    // Every folder between the root and the entry must be a real folder.
    QString parent = QFileInfo(path).path();
    while (parent != mRootPath && parent.size() > mRootPath.size()) {
        struct stat st;
        // lstat makes a parent that is a link fail the folder test, so a deletion does not pass
        // through it.
        if (lstat(QFile::encodeName(parent).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        parent = QFileInfo(parent).path();
    }
    return removeNoFollow(path);
}

void LogViewController::DeleteLog(const QModelIndex &index)
{
    logNode *n = nodeForIndex(index);
    if (!n || !n->parentNode())
        return;
    if (n->isAFile()) {
        removeInsideRoot(n->fullPath());
        mModel->removeNode(n);
    } else {
        // An unread folder has no child nodes to walk, so it is read first. The loop covers only
        // the listed entries: logs older than the chosen period stay on disk.
        if (!n->isExpanded())
            mModel->fetchMore(index);
        for (int i = 0; i < n->numberOfChildren(); ++i)
            removeInsideRoot(n->childAtIndex(i)->fullPath());
        // Comes after the loop because the paths to delete are taken from the child nodes.
        mModel->removeChildren(n);
    }
    selectionChanged();
}

void LogViewController::showContextMenu(const QPoint &at)
{
    const QModelIndex index = mOutlineView->indexAt(at);
    logNode *n = nodeForIndex(index);
    QMenu menu(this);
    QAction *remove = menu.addAction(QStringLiteral("Delete"));
    remove->setObjectName("logDeleteAction");
    // A click on empty space gives no node, which disables Delete but leaves the period entries
    // usable.
    remove->setEnabled(n && n->parentNode() && (n->isAFile() || n->numberOfChildren() > 0));
    menu.addSeparator();
    for (int item = 0; item < mPopupButton->count(); ++item) {
        QAction *period = menu.addAction(mPopupButton->itemText(item));
        const int tag = mPopupButton->itemData(item).toInt();
        connect(period, &QAction::triggered, this, [this, item, tag] {
            // setCurrentIndex does not emit activated, so sortLogs has to be called directly.
            mPopupButton->setCurrentIndex(item);
            sortLogs(tag);
        });
    }
    // A chosen period rebuilds the tree while exec is still running and makes index stale; index
    // is used only when exec returns the Delete action, which leaves the tree alone.
    if (menu.exec(mOutlineView->viewport()->mapToGlobal(at)) == remove)
        DeleteLog(index);
}
