#include "app/views/LocalTreeModel.h"

#include "app/views/FileSystemController.h"
#include "app/views/LocalFolderListing.h"
#include "app/views/TreeViewController.h"
#include "platform/KVVolumes.h"

#include <QApplication>
#include <QColor>
#include <QFileIconProvider>
#include <QFont>
#include <QMimeData>
#include <QUrl>
#include <QPalette>
#include <QSet>
#include <QStyle>

namespace {

const QColor kExcludedColour = QColor::fromRgbF(1.0f, 0.5f, 0.09f, 1.0f);

Qt::CheckState checkStateOf(int state)
{
    return state == 1 ? Qt::Checked : state == -1 ? Qt::PartiallyChecked : Qt::Unchecked;
}

} // namespace

LocalTreeModel::LocalTreeModel(FileSystemController *owner, QObject *parent)
    : QAbstractItemModel(parent), mOwner(owner)
{
    QFileIconProvider icons;
    mFolderIcon = icons.icon(QFileIconProvider::Folder);
    mFileIcon = icons.icon(QFileIconProvider::File);
    mDriveIcon = icons.icon(QFileIconProvider::Drive);
    mComputerIcon = icons.icon(QFileIconProvider::Computer);
    mLinkIcon = QIcon::fromTheme(QStringLiteral("emblem-symbolic-link"), mFileIcon);
    mRoot = tree()->mRootItem();
    if (mRoot)
        mRootHold = mRoot->shared_from_this();
}

LocalTreeModel::~LocalTreeModel() = default;

TreeViewController *LocalTreeModel::tree() const
{
    return mOwner->mController();
}

LocalTreeModel::Shown *LocalTreeModel::shownRows(TreeViewNode *node, TreeViewNode *displayParent) const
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

TreeViewNode *LocalTreeModel::nodeForIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    const auto it = mShown.constFind(static_cast<TreeViewNode *>(index.internalPointer()));
    if (it == mShown.constEnd() || index.row() < 0 || index.row() >= it->rows.size())
        return nullptr;
    return it->rows.at(index.row()).get();
}

bool LocalTreeModel::isPlaceholder(const QModelIndex &index) const
{
    TreeViewNode *node = nodeForIndex(index);
    return node && node == tree()->mDummyNode();
}

int LocalTreeModel::rowOf(TreeViewNode *node) const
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

QModelIndex LocalTreeModel::indexOfShown(TreeViewNode *node) const
{
    if (!node || node == mRoot)
        return QModelIndex();
    const auto self = mShown.constFind(node);
    if (self == mShown.constEnd())
        return QModelIndex();
    const int row = rowOf(node);
    return row < 0 ? QModelIndex() : createIndex(row, 0, self->displayParent);
}

QModelIndex LocalTreeModel::indexForNode(TreeViewNode *node, int column) const
{
    if (!node || node == mRoot)
        return QModelIndex();
    for (auto it = mShown.constBegin(); it != mShown.constEnd(); ++it) {
        for (int i = 0; i < it->rows.size(); ++i) {
            if (it->rows.at(i).get() == node)
                return createIndex(i, column, it.key());
        }
    }
    return QModelIndex();
}

QModelIndex LocalTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= ColumnCount || row < 0)
        return QModelIndex();
    TreeViewNode *node = parent.isValid() ? nodeForIndex(parent) : mRoot;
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

QModelIndex LocalTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return QModelIndex();
    auto *above = static_cast<TreeViewNode *>(child.internalPointer());
    return indexOfShown(above);
}

int LocalTreeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    TreeViewNode *node = parent.isValid() ? nodeForIndex(parent) : mRoot;
    TreeViewNode *above = parent.isValid() ? static_cast<TreeViewNode *>(parent.internalPointer()) : nullptr;
    const Shown *shown = shownRows(node, above);
    return shown ? int(shown->rows.size()) : 0;
}

int LocalTreeModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

bool LocalTreeModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return mRoot != nullptr;
    if (parent.column() > 0)
        return false;
    TreeViewNode *node = nodeForIndex(parent);
    if (!node || node->isAFile() || node == tree()->mDummyNode() || node->isUnselectable())
        return false;
    if (mOwner->mCancelAllOperation())
        return false;
    const auto it = mShown.constFind(node);
    if (it != mShown.constEnd() && !it->rows.isEmpty())
        return true;
    // A folder that was not listed yet opens to be listed.
    return !node->isExpanded() || node->numberOfChildren() != 0;
}

int LocalTreeModel::displayedState(const TreeViewNode *node)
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

void LocalTreeModel::normalise(TreeViewNode *node) const
{
    if (node == tree()->mDummyNode())
        return;
    const int shown = displayedState(node);
    if (node->checkState() != shown)
        node->setCheckBoxState(shown);
}

QIcon LocalTreeModel::iconFor(const TreeViewNode *node) const
{
    if (node->isLink())
        return mLinkIcon;
    if (node->parent() == mRoot && mRoot && !node->isAFile()) {
        return node->fullPath() == KVVolumes::bootVolumePath() ? mComputerIcon : mDriveIcon;
    }
    return node->isAFile() ? mFileIcon : mFolderIcon;
}

QVariant LocalTreeModel::data(const QModelIndex &index, int role) const
{
    TreeViewNode *node = nodeForIndex(index);
    if (!node)
        return QVariant();
    if (node == tree()->mDummyNode()) {
        if (index.column() == FileName && role == Qt::DisplayRole)
            return node->relativePath();
        if (role == Qt::FontRole) {
            QFont font = QApplication::font();
            font.setPointSize(11);
            return font;
        }
        return QVariant();
    }
    const bool excluded = node->isExcluded() || (node->parent() && node->parent()->isExcluded());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case FileName:
            return shownName(node->relativePath());
        case Size:
            return node->fileSize();
        case DateModified:
            return node->modificationDate();
        }
        return QVariant();
    case Qt::DecorationRole:
        return index.column() == FileName ? QVariant(iconFor(node)) : QVariant();
    case Qt::CheckStateRole:
        if (index.column() != FileName || node->isUnselectable())
            return QVariant();
        return checkStateOf(displayedState(node));
    case Qt::ForegroundRole:
        if (excluded)
            return kExcludedColour;
        if (node->isUnselectable())
            return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        return QVariant();
    case Qt::FontRole:
        if (node->isLink() && index.column() == FileName) {
            QFont font = QApplication::font();
            font.setItalic(true);
            return font;
        }
        return QVariant();
    case Qt::ToolTipRole:
        return node->note().isEmpty() ? QVariant() : QVariant(node->note());
    case Qt::TextAlignmentRole:
        return index.column() == Size ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    }
    return QVariant();
}

bool LocalTreeModel::setData(const QModelIndex &index, const QVariant &, int role)
{
    TreeViewNode *node = nodeForIndex(index);
    if (role != Qt::CheckStateRole || index.column() != FileName || !node || node == tree()->mDummyNode()
        || node->isUnselectable())
        return false;
    mOwner->toggleCheckBoxState(node);
    return true;
}

Qt::ItemFlags LocalTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    TreeViewNode *node = nodeForIndex(index);
    if (!node)
        return Qt::NoItemFlags;
    if (node == tree()->mDummyNode())
        return Qt::ItemIsEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    if (index.column() == FileName && !node->isUnselectable())
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant LocalTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::DisplayRole) {
        switch (section) {
        case FileName:
            return QStringLiteral("  My Local");
        case Size:
            return QStringLiteral("Size");
        case DateModified:
            return QStringLiteral("Date Modified");
        }
    }
    if (role == Qt::DecorationRole && section == FileName)
        return mComputerIcon.pixmap(10, 10);
    return QVariant();
}

QStringList LocalTreeModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

bool LocalTreeModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &) const
{
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.cbegin(), urls.cend(), [](const QUrl &url) { return url.isLocalFile(); });
}

bool LocalTreeModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                  const QModelIndex &parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            mOwner->addPathForBackup(url.toLocalFile());
    }
    return true;
}

void LocalTreeModel::forget(TreeViewNode *node)
{
    const auto it = mShown.find(node);
    if (it == mShown.end())
        return;
    const QList<std::shared_ptr<TreeViewNode>> rows = it->rows;
    mShown.erase(it);
    for (const auto &child : rows)
        forget(child.get());
}

void LocalTreeModel::sync()
{
    TreeViewNode *root = tree()->mRootItem();
    if (root != mRoot) {
        beginResetModel();
        mShown.clear();
        mRoot = root;
        mRootHold = root ? root->shared_from_this() : nullptr;
        endResetModel();
        return;
    }
    if (mRoot && mShown.contains(mRoot))
        syncNode(mRoot, QModelIndex());
}

void LocalTreeModel::syncNode(TreeViewNode *node, const QModelIndex &index)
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
    for (int i = 0; i < now.size();) {
        if (j < rows().size() && rows().at(j).get() == now.at(i)) {
            ++i;
            ++j;
            continue;
        }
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
        rows().insert(j, incoming.size(), nullptr);
        std::copy(incoming.cbegin(), incoming.cend(), rows().begin() + j);
        endInsertRows();
        j += int(incoming.size());
        i = end;
    }

    const QList<std::shared_ptr<TreeViewNode>> snapshot = rows();
    if (snapshot.isEmpty())
        return;
    for (const auto &r : snapshot)
        normalise(r.get());
    emit dataChanged(createIndex(0, 0, node), createIndex(int(snapshot.size()) - 1, ColumnCount - 1, node));
    for (int r = 0; r < snapshot.size(); ++r) {
        TreeViewNode *child = snapshot.at(r).get();
        const auto it = mShown.find(child);
        if (it == mShown.end())
            continue;
        it->displayParent = node;
        it->rowHint = r;
        syncNode(child, createIndex(r, 0, node));
    }
}
