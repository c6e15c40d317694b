/*
 * Supplies the texts, icons, colours and header of the local tree and accepts files dropped on it.
 * What is shown is read from the TreeViewNode on each request, with names and dates converted for
 * display only then. Anything that acts, such as toggling a check box or adding a dropped path, is
 * handed to the FileSystemController, which also answers whether listings are cancelled. That
 * controller is used without a null check throughout.
 */
#include "app/views/LocalTreeModel.h"

#include "foundation/KVDisplayDate.h"
#include "app/views/FileSystemController.h"
#include "app/views/LocalFolderListing.h"
#include "app/views/TreeViewController.h"
#include "platform/KVVolumes.h"

#include <QApplication>
#include <QColor>
#include <QFileIconProvider>
#include <QFont>
#include <QMimeData>
#include <QPalette>
#include <QUrl>

namespace {

const QColor kExcludedColour = QColor::fromRgbF(1.0f, 0.5f, 0.09f, 1.0f);

} // namespace

LocalTreeModel::LocalTreeModel(FileSystemController *owner, QObject *parent)
    : TreeItemModel(owner->mController(), parent), mOwner(owner)
{
    // The icons are fetched once here; iconFor() only picks among them for each row.
    QFileIconProvider icons;
    mFolderIcon = icons.icon(QFileIconProvider::Folder);
    mFileIcon = icons.icon(QFileIconProvider::File);
    mDriveIcon = icons.icon(QFileIconProvider::Drive);
    mComputerIcon = icons.icon(QFileIconProvider::Computer);
    // The file icon stands in when the icon theme has no link emblem.
    mLinkIcon = QIcon::fromTheme(QStringLiteral("emblem-symbolic-link"), mFileIcon);
}

LocalTreeModel::~LocalTreeModel() = default;

int LocalTreeModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

bool LocalTreeModel::listingsCancelled() const
{
    return mOwner->mCancelAllOperation();
}

void LocalTreeModel::toggleNode(TreeViewNode *node)
{
    mOwner->toggleCheckBoxState(node);
}

QIcon LocalTreeModel::iconFor(const TreeViewNode *node) const
{
    // Tested first, so a link gets the link icon whatever else the node is.
    if (node->isLink())
        return mLinkIcon;
    TreeViewNode *root = tree()->mRootItem();
    // Nodes right below the root that are not files are volumes: the boot volume gets the computer
    // icon, the others the drive icon. Without a root the plain icons apply.
    if (root && node->parent() == root && !node->isAFile())
        return node->fullPath() == KVVolumes::bootVolumePath() ? mComputerIcon : mDriveIcon;
    return node->isAFile() ? mFileIcon : mFolderIcon;
}

QVariant LocalTreeModel::nodeData(TreeViewNode *node, int column, int role) const
{
    // A node also counts as excluded when its direct parent is, so the children of an excluded
    // folder take its colour.
    const bool excluded = node->isExcluded() || (node->parent() && node->parent()->isExcluded());
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case FileName:
            // The stored name may hold lone surrogates for undecodable bytes, or line breaks, so
            // it is converted for display only; the node keeps the original.
            return shownName(node->relativePath());
        case Size:
            return node->fileSize();
        case DateModified:
            return KVDisplayDate::fromStored(node->modificationDate());
        }
        return QVariant();
    case Qt::DecorationRole:
        return column == FileName ? QVariant(iconFor(node)) : QVariant();
    case Qt::ForegroundRole:
        // Exclusion comes before unselectable, so a node that is both is drawn in the exclusion
        // colour.
        if (excluded)
            return kExcludedColour;
        if (node->isUnselectable())
            return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        return QVariant();
    case Qt::FontRole:
        if (node->isLink() && column == FileName) {
            QFont font = QApplication::font();
            font.setItalic(true);
            return font;
        }
        return QVariant();
    case Qt::ToolTipRole:
        // An invalid QVariant means no tooltip.
        return node->note().isEmpty() ? QVariant() : QVariant(node->note());
    case Qt::TextAlignmentRole:
        return column == Size ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    }
    return QVariant();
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
    // One local file is enough to accept the drag. If a web link and a local file are dropped
    // together, dropMimeData() adds the file and skips the link.
    return std::any_of(urls.cbegin(), urls.cend(), [](const QUrl &url) { return url.isLocalFile(); });
}

bool LocalTreeModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                  const QModelIndex &parent)
{
    // Row, column and parent serve only this check: the paths are added the same way wherever in
    // the tree they are dropped.
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            mOwner->addPathForBackup(url.toLocalFile());
    }
    return true;
}
