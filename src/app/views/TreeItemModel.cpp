/*
 * Feeds a tree view from the nodes of a TreeViewController and lays out its columns. Each index
 * carries, as internal pointer, the node whose rows it belongs to, and its row number picks the
 * node from mShown, a cache of the rows the view has been given per node. Entries are filled when
 * the view first asks for rows and keep shared pointers, so the view sees a stable picture while
 * the tree changes underneath. After such changes sync() compares the cache with the tree and
 * announces the differences. Tick states are derived from the parent and written back to nodes as
 * rows are cached or synced.
 */
#include "app/views/TreeItemModel.h"

#include "foundation/KVDisplayDate.h"
#include "app/views/CustomNSTableColumn.h"
#include "app/views/ImageAndTextAndCheckBox.h"
#include "app/views/TreeViewController.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace {

// Node states are 1 for ticked and -1 for partly ticked; 0 and every other value come out as
// unticked.
Qt::CheckState checkStateOf(int state)
{
    return state == 1 ? Qt::Checked : state == -1 ? Qt::PartiallyChecked : Qt::Unchecked;
}

// The Loading cell: a plain row with the placeholder's text in the name
// column, in a small font, without check box or icon.
class LoadingCell : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() != TreeItemModel::FileName)
            option->text.clear();
        // Cleared after the base call, because the base fills in these features from the model's
        // data.
        option->features &= ~(QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration);
        option->font.setPointSize(11);
    }
};

// Keeps the columns wide enough for the rows in sight: the name column as
// wide as its rows need (indentation, check box, icon and name), each other
// column as wide as its title and texts and up to its set width where the
// room allows, the name column taking what is left. Rows that need more
// than the view has scroll sideways rather than lose the middle of their
// names.
class ColumnFitter : public QObject
{
public:
    // The view must have its model already, since the signals are connected to the model it has
    // now. The view is the parent and deletes the fitter.
    ColumnFitter(QTreeView *view, QList<int> setWidths, int dateWidth)
        : QObject(view), mView(view), mMinimumWidths(std::move(setWidths)), mDateWidth(dateWidth)
    {
        // A single shot of zero milliseconds gathers a burst of signals, such as many rows
        // inserted at once, into one fit when control is back in the event loop.
        mPending.setSingleShot(true);
        mPending.setInterval(0);
        connect(&mPending, &QTimer::timeout, this, &ColumnFitter::fit);
        view->viewport()->installEventFilter(this);
        connect(view, &QTreeView::expanded, this, &ColumnFitter::schedule);
        connect(view, &QTreeView::collapsed, this, &ColumnFitter::schedule);
        connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &ColumnFitter::schedule);
        QAbstractItemModel *model = view->model();
        connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnFitter::schedule);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &ColumnFitter::schedule);
        connect(model, &QAbstractItemModel::modelReset, this, &ColumnFitter::schedule);
        connect(model, &QAbstractItemModel::layoutChanged, this, &ColumnFitter::schedule);
        connect(model, &QAbstractItemModel::dataChanged, this, &ColumnFitter::schedule);
    }

    // With a view 600 wide, names needing 300 and two columns needing 60 and 120 with set widths
    // 100 and 140, 120 is spare: the columns grow to 100 and 140 and the name column gets 360. In
    // a view 400 wide nothing is spare, so the columns stay at 60 and 120, the names keep 300, and
    // the total of 480 scrolls sideways.
    void fit()
    {
        QHeaderView *header = mView->header();
        const int name = std::max(contentsWidth(TreeItemModel::FileName), header->sectionSizeHint(TreeItemModel::FileName));
        // Each other column as wide as its title and texts need, and up to
        // its set width while the names keep what they need.
        QList<int> widths;
        int spare = mView->viewport()->width() - name;
        for (int column = 1; column < header->count(); ++column) {
            const int width = header->isSectionHidden(column)
                                  ? 0
                                  : std::max({contentsWidth(column), header->sectionSizeHint(column),
                                              column == 2 ? mDateWidth : 0 /* the dates */});
            widths << width;
            spare -= width;
        }
        for (int column = 1; column < header->count(); ++column) {
            int &width = widths[column - 1];
            if (width == 0)
                continue;
            // The upper bound is kept at zero or more because spare can be negative, and
            // std::clamp needs its bounds in order. A column without a set width reads as 0 here
            // and stays at what it needs. Earlier columns take from the spare room first.
            const int extra = std::clamp(mMinimumWidths.value(column - 1) - width, 0, std::max(spare, 0));
            width += extra;
            spare -= extra;
            if (header->sectionSize(column) != width)
                header->resizeSection(column, width);
        }
        int others = 0;
        for (int width : widths)
            others += width;
        const int wide = std::max(name, mView->viewport()->width() - others);
        if (header->sectionSize(TreeItemModel::FileName) != wide)
            header->resizeSection(TreeItemModel::FileName, wide);
    }

protected:
    // Only watches the viewport's resizing; the event is passed on, so the view still handles it.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            schedule();
        return QObject::eventFilter(watched, event);
    }

private:
    void schedule() { mPending.start(); }
    // The width the rows in sight need in a column (the tree counts the
    // indentation of the name column's rows).
    int contentsWidth(int column) const
    {
        // QTreeView declares sizeHintForColumn protected while QAbstractItemView has it public,
        // hence the cast. The call is virtual, so the tree's own version still runs.
        return static_cast<const QAbstractItemView *>(mView)->sizeHintForColumn(column);
    }

    QTreeView *mView;
    QList<int> mMinimumWidths;
    int mDateWidth;
    QTimer mPending;
};

} // namespace

// The shared hold keeps the root alive as long as mRoot points to it. It also keeps the address
// from being reused by a new root, which sync() could not tell from the old one by comparing
// pointers.
TreeItemModel::TreeItemModel(TreeViewController *tree, QObject *parent)
    : QAbstractItemModel(parent), mTree(tree)
{
    mRoot = mTree->mRootItem();
    if (mRoot)
        mRootHold = mRoot->shared_from_this();
}

TreeItemModel::~TreeItemModel() = default;

// The model is set first because the header has no sections to size before that, and because the
// ColumnFitter made at the end connects to the view's model. columnWidths starts with column 1;
// the name column has no entry, as it takes the remaining room.
void TreeItemModel::setUpOutlineView(QTreeView *view, TreeItemModel *model, const QList<int> &columnWidths)
{
    view->setModel(model);
    view->setUniformRowHeights(true);
    view->setIconSize(QSize(16, 16));
    view->setExpandsOnDoubleClick(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setAllColumnsShowFocus(true);

    auto *loading = new LoadingCell(view);
    auto *checkBox = new ImageAndTextAndCheckBox(view);
    auto *column = new CustomNSTableColumn(view);
    column->setDataCell(checkBox);
    column->setDataCellChooser([model, loading](const QModelIndex &index) -> QAbstractItemDelegate * {
        return model->isPlaceholder(index) ? loading : nullptr;
    });
    view->setItemDelegateForColumn(FileName, column);

    QHeaderView *header = view->header();
    // A stretched last section would take the free room that the fitter gives to the name column.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(FileName, QHeaderView::Interactive);
    // Each column at least as wide as its title and, for the dates, as the
    // widest date the user's locale writes.
    const QFontMetrics metrics(view->font());
    // The sample has two digits in day, month, hour, minute and second, so shorter values fit as
    // well; 16 is added as margin.
    const int dateWidth =
        metrics.horizontalAdvance(KVDisplayDate::text(QDateTime(QDate(2026, 12, 28), QTime(23, 58, 58)))) + 16;
    QList<int> minimumWidths;
    for (int i = 0; i < columnWidths.size(); ++i) {
        const int column = i + 1;
        const int title = metrics.horizontalAdvance(model->headerData(column, Qt::Horizontal).toString()) + 24;
        // A set width of 80 with a title 70 wide gives 94, since the title counts with its margin
        // of 24.
        int width = std::max(columnWidths.at(i), title);
        if (column == 2)
            width = std::max(width, dateWidth);
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        header->resizeSection(column, width);
        minimumWidths << width;
    }
    new ColumnFitter(view, minimumWidths, dateWidth);
}

// Opens one level, but closes the row together with the open rows below it. A QTreeView remembers
// the expansion of rows inside a collapsed one, so collapsing the row alone would bring the whole
// branch back at the next opening.
void TreeItemModel::toggleExpansion(QTreeView *view, const QModelIndex &index)
{
    if (!view || !index.isValid())
        return;
    const QModelIndex row = index.siblingAtColumn(0);
    if (!view->isExpanded(row)) {
        view->expand(row);
        return;
    }
    QList<QModelIndex> open{row};
    while (!open.isEmpty()) {
        const QModelIndex at = open.takeLast();
        for (int r = 0; r < view->model()->rowCount(at); ++r) {
            // Open children are collected before their parent is collapsed. Closed ones are not
            // entered, so no rows are fetched for folders the user has not opened.
            const QModelIndex child = view->model()->index(r, 0, at);
            if (view->isExpanded(child))
                open.append(child);
        }
        view->collapse(at);
    }
}

// Returns the cached rows of a node, reading them from the tree on the first request only; for a
// node already cached, displayParent is ignored. The result points into mShown and holds only
// until another entry is inserted.
TreeItemModel::Shown *TreeItemModel::shownRows(TreeViewNode *node, TreeViewNode *displayParent) const
{
    if (!node)
        return nullptr;
    auto it = mShown.find(node);
    if (it != mShown.end())
        return &it.value();
    Shown shown;
    shown.displayParent = displayParent;
    if (!node->isAFile()) {
        for (TreeViewNode *child : node->loadedChildren())
            shown.rows.append(child->shared_from_this());
    }
    for (const auto &child : std::as_const(shown.rows))
        normalise(child.get());
    return &mShown.insert(node, shown).value();
}

// The internal pointer serves only as a key and is not dereferenced, so an index whose parent has
// been forgotten, or whose row is past the end, gives null.
TreeViewNode *TreeItemModel::nodeForIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    const auto it = mShown.constFind(static_cast<TreeViewNode *>(index.internalPointer()));
    if (it == mShown.constEnd() || index.row() < 0 || index.row() >= it->rows.size())
        return nullptr;
    return it->rows.at(index.row()).get();
}

bool TreeItemModel::isPlaceholder(const QModelIndex &index) const
{
    TreeViewNode *node = nodeForIndex(index);
    return node && node == mTree->mDummyNode();
}

// The row where the node was last seen is tried first and used only if the node is still there;
// otherwise the rows are scanned and the hint renewed. An outdated hint therefore costs time, not
// correctness.
int TreeItemModel::rowOf(TreeViewNode *node) const
{
    const auto self = mShown.constFind(node);
    if (self == mShown.constEnd())
        return -1;
    const auto up = mShown.constFind(self->displayParent);
    if (up == mShown.constEnd())
        return -1;
    const int hint = self->rowHint;
    if (hint >= 0 && hint < up->rows.size() && up->rows.at(hint).get() == node)
        return hint;
    for (int i = 0; i < up->rows.size(); ++i) {
        if (up->rows.at(i).get() == node) {
            self->rowHint = i;
            return i;
        }
    }
    return -1;
}

// Needs no search through all rows, unlike indexForNode(): parent() asks for nodes that have
// handed out rows and so have an entry of their own.
QModelIndex TreeItemModel::indexOfShown(TreeViewNode *node) const
{
    if (!node || node == mRoot)
        return QModelIndex();
    const auto self = mShown.constFind(node);
    if (self == mShown.constEnd())
        return QModelIndex();
    const int row = rowOf(node);
    return row < 0 ? QModelIndex() : createIndex(row, 0, self->displayParent);
}

QModelIndex TreeItemModel::indexForNode(TreeViewNode *node, int column) const
{
    if (!node || node == mRoot)
        return QModelIndex();
    const auto self = mShown.constFind(node);
    if (self != mShown.constEnd()) {
        const int row = rowOf(node);
        if (row >= 0)
            return createIndex(row, column, self->displayParent);
    }
    // A node that was never asked for its own rows has no entry, though it may well be shown as a
    // row of another. Finding it means going through all cached rows.
    for (auto it = mShown.constBegin(); it != mShown.constEnd(); ++it) {
        for (int i = 0; i < it->rows.size(); ++i) {
            if (it->rows.at(i).get() == node)
                return createIndex(i, column, it.key());
        }
    }
    return QModelIndex();
}

QModelIndex TreeItemModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= columnCount(parent) || row < 0)
        return QModelIndex();
    TreeViewNode *node = parent.isValid() ? nodeForIndex(parent) : mRoot;
    // The parent index's internal pointer is the node one level further up; it is stored as
    // displayParent so that parent() can climb back later.
    TreeViewNode *above = parent.isValid() ? static_cast<TreeViewNode *>(parent.internalPointer()) : nullptr;
    const Shown *shown = shownRows(node, above);
    if (!shown || row >= shown->rows.size())
        return QModelIndex();
    if (parent.isValid()) {
        // Remember where the parent sits, for parent().
        const auto self = mShown.constFind(node);
        if (self != mShown.constEnd())
            self->rowHint = parent.row();
    }
    return createIndex(row, column, node);
}

QModelIndex TreeItemModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return QModelIndex();
    auto *above = static_cast<TreeViewNode *>(child.internalPointer());
    return indexOfShown(above);
}

int TreeItemModel::rowCount(const QModelIndex &parent) const
{
    // Following Qt's convention, only column 0 has children.
    if (parent.column() > 0)
        return 0;
    TreeViewNode *node = parent.isValid() ? nodeForIndex(parent) : mRoot;
    TreeViewNode *above = parent.isValid() ? static_cast<TreeViewNode *>(parent.internalPointer()) : nullptr;
    const Shown *shown = shownRows(node, above);
    return shown ? int(shown->rows.size()) : 0;
}

// Decides whether a row can be opened without reading its rows, so drawing the arrows does not
// fill the cache for closed folders. The root counts as having children even when it is empty.
bool TreeItemModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return mRoot != nullptr;
    if (parent.column() > 0)
        return false;
    TreeViewNode *node = nodeForIndex(parent);
    if (!node || node->isAFile() || node == mTree->mDummyNode() || node->isUnselectable())
        return false;
    // Comes before the look into the cache, so folders with rows already cached are not expandable
    // either while this holds.
    if (listingsCancelled())
        return false;
    const auto it = mShown.constFind(node);
    if (it != mShown.constEnd() && !it->rows.isEmpty())
        return true;
    // A folder that was not listed yet opens to be listed.
    return !node->isExpanded() || node->numberOfChildren() != 0;
}

// A ticked parent makes its children ticked and an unticked one makes them unticked; only under a
// partly ticked parent does the node's own state count. A child at 1 thus shows 0 under a parent
// at 0, and 1 under a parent at -1. Nodes without a parent and unselectable ones give 0.
int TreeItemModel::displayedState(const TreeViewNode *node)
{
    if (!node || node->isUnselectable())
        return 0;
    const TreeViewNode *parent = node->parent();
    if (!parent || parent->checkState() == 0)
        return 0;
    if (parent->checkState() == 1)
        return 1;
    return node->checkState();
}

// Writes the derived state back into the node. Since displayedState() looks just one level up,
// parents have to be normalised before their children, which syncNode() does by working from the
// top down.
void TreeItemModel::normalise(TreeViewNode *node) const
{
    if (node == mTree->mDummyNode())
        return;
    const int shown = displayedState(node);
    if (node->checkState() != shown)
        node->setCheckBoxState(shown);
}

QVariant TreeItemModel::data(const QModelIndex &index, int role) const
{
    TreeViewNode *node = nodeForIndex(index);
    if (!node)
        return QVariant();
    // The placeholder is answered for here in full, so it never reaches the check box roles or
    // nodeData().
    if (node == mTree->mDummyNode()) {
        if (index.column() == FileName && role == Qt::DisplayRole)
            return node->relativePath();
        if (role == Qt::FontRole) {
            QFont font = QApplication::font();
            font.setPointSize(11);
            return font;
        }
        return QVariant();
    }
    if (role == Qt::CheckStateRole) {
        if (index.column() != FileName || node->isUnselectable())
            return QVariant();
        return checkStateOf(displayedState(node));
    }
    // What a screen reader says of the tick, the partly ticked state too.
    if (role == Qt::AccessibleDescriptionRole && index.column() == FileName && !node->isUnselectable()) {
        const Qt::CheckState state = checkStateOf(displayedState(node));
        return state == Qt::Checked            ? QStringLiteral("ticked")
               : state == Qt::PartiallyChecked ? QStringLiteral("partly ticked")
                                               : QStringLiteral("not ticked");
    }
    return nodeData(node, index.column(), role);
}

// The value handed in is ignored; the new state is left to toggleNode(). False is returned for
// anything that has no check box.
bool TreeItemModel::setData(const QModelIndex &index, const QVariant &, int role)
{
    TreeViewNode *node = nodeForIndex(index);
    if (role != Qt::CheckStateRole || index.column() != FileName || !node || node == mTree->mDummyNode()
        || node->isUnselectable())
        return false;
    toggleNode(node);
    return true;
}

Qt::ItemFlags TreeItemModel::flags(const QModelIndex &index) const
{
    // The invalid index stands for the empty area of the view, which can have extra flags too.
    if (!index.isValid())
        return extraFlags(index);
    TreeViewNode *node = nodeForIndex(index);
    if (!node)
        return Qt::NoItemFlags;
    // Enabled only, so the placeholder can be neither selected nor ticked.
    if (node == mTree->mDummyNode())
        return Qt::ItemIsEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | extraFlags(index);
    if (index.column() == FileName && !node->isUnselectable())
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

// Drops the cached rows of a node and of everything cached below it. A node that comes back later
// is read from the tree anew.
void TreeItemModel::forget(TreeViewNode *node)
{
    const auto it = mShown.find(node);
    if (it == mShown.end())
        return;
    // The copy keeps the children alive, and the list usable, after the entry is erased.
    const QList<std::shared_ptr<TreeViewNode>> rows = it->rows;
    mShown.erase(it);
    for (const auto &child : rows)
        forget(child.get());
}

// To be called after the tree has changed. A new root resets the whole model; with the same root
// only differences are announced, so the view can keep its expansion and selection.
void TreeItemModel::sync()
{
    TreeViewNode *root = mTree->mRootItem();
    if (root != mRoot) {
        beginResetModel();
        mShown.clear();
        mRoot = root;
        mRootHold = root ? root->shared_from_this() : nullptr;
        endResetModel();
        return;
    }
    // If the root's rows were never asked for, the view holds nothing outdated and will read the
    // current tree when it asks.
    if (mRoot && mShown.contains(mRoot))
        syncNode(mRoot, QModelIndex());
}

// Brings one node's cached rows in line with the tree in four steps: remove what left, insert or
// move what is new, refresh what stayed, then descend into the children. The cache changes only
// between the begin and end calls, as Qt requires of a model.
void TreeItemModel::syncNode(TreeViewNode *node, const QModelIndex &index)
{
    // mShown may move its entries whenever the view asks for rows: every use
    // looks the rows up afresh.
    const auto rows = [this, node]() -> QList<std::shared_ptr<TreeViewNode>> & { return mShown[node].rows; };
    const QList<TreeViewNode *> now = node->isAFile() ? QList<TreeViewNode *>() : node->loadedChildren();
    const QSet<TreeViewNode *> nowSet(now.cbegin(), now.cend());

    // Rows that left the tree go, in runs.
    for (int i = int(rows().size()) - 1; i >= 0;) {
        if (nowSet.contains(rows().at(i).get())) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !nowSet.contains(rows().at(first - 1).get()))
            --first;
        // These pointers keep the removed nodes alive until they are forgotten. Forgetting waits
        // for endRemoveRows() because the view may still ask for the parents of indexes below them
        // during the removal.
        const QList<std::shared_ptr<TreeViewNode>> gone = rows().mid(first, i - first + 1);
        beginRemoveRows(index, first, i);
        rows().remove(first, i - first + 1);
        endRemoveRows();
        for (const auto &g : gone)
            forget(g.get());
        i = first - 1;
    }

    // Rows that came in are inserted in runs; a row out of place is taken out
    // and put in again where the tree has it.
    QSet<TreeViewNode *> old;
    for (const auto &r : std::as_const(rows()))
        old.insert(r.get());
    int j = 0;
    // Here i walks the tree's order and j the cached rows, and everything before j already
    // matches. From A, B, C to C, A, B: A and B are taken out in turn because C is wanted first, C
    // matches, then A and B go in together as new rows at 1.
    for (int i = 0; i < now.size();) {
        if (j < rows().size() && rows().at(j).get() == now.at(i)) {
            ++i;
            ++j;
            continue;
        }
        // The wanted node is still cached further down, so the row in its way is removed. Taking
        // that row out of old makes it count as new when the walk reaches it; its cached
        // descendants are dropped as well.
        if (old.contains(now.at(i))) {
            const std::shared_ptr<TreeViewNode> moved = rows().at(j);
            beginRemoveRows(index, j, j);
            rows().removeAt(j);
            endRemoveRows();
            forget(moved.get());
            old.remove(moved.get());
            continue;
        }
        int end = i;
        while (end < now.size() && !old.contains(now.at(end)))
            ++end;
        QList<std::shared_ptr<TreeViewNode>> incoming;
        incoming.reserve(end - i);
        for (int k = i; k < end; ++k) {
            normalise(now.at(k));
            incoming.append(now.at(k)->shared_from_this());
        }
        beginInsertRows(index, j, j + int(incoming.size()) - 1);
        // Empty slots are made in one step and then filled, so the rows behind them move only once
        // for the whole run.
        rows().insert(j, incoming.size(), nullptr);
        std::copy(incoming.cbegin(), incoming.cend(), rows().begin() + j);
        endInsertRows();
        j += int(incoming.size());
        i = end;
    }

    // A copy, because handling dataChanged and the recursion below can both alter mShown.
    const QList<std::shared_ptr<TreeViewNode>> snapshot = rows();
    if (snapshot.isEmpty())
        return;
    for (const auto &r : snapshot)
        normalise(r.get());
    // Sent for all rows and columns without checking what changed, so that new names, details and
    // ticks are all redrawn.
    emit dataChanged(createIndex(0, 0, node),
                     createIndex(int(snapshot.size()) - 1, columnCount(QModelIndex()) - 1, node));
    for (int r = 0; r < snapshot.size(); ++r) {
        TreeViewNode *child = snapshot.at(r).get();
        const auto it = mShown.find(child);
        // A child whose rows were never requested has nothing to compare and is left to be read on
        // demand.
        if (it == mShown.end())
            continue;
        // Set before descending, since the view may ask for the parent of the child's rows as soon
        // as changes below it are announced.
        it->displayParent = node;
        it->rowHint = r;
        syncNode(child, createIndex(r, 0, node));
    }
}
