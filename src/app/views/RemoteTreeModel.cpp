/*
 * Answers a view's questions about backup tree nodes: nodeData turns a node and a column into
 * text, icon, alignment or tooltip, and headerData does the same for the column titles. Nothing is
 * cached per row, so each query reads the node again and passes its name through shownName. Only
 * the three icons and the two user names are kept here. A check box click leaves through the
 * callback given to the constructor.
 */
#include "app/views/RemoteTreeModel.h"

#include "foundation/KVDisplayDate.h"
#include "app/views/TreeViewController.h"

#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QRegularExpression>

RemoteTreeModel::RemoteTreeModel(TreeViewController *tree, std::function<void(TreeViewNode *)> toggle,
                                 QObject *parent)
    : TreeItemModel(tree, parent), mToggle(std::move(toggle))
{
    // Loaded once, since nodeData hands them out on each icon query; the platform icon stands in
    // where the theme has none.
    QFileIconProvider icons;
    mFolderIcon = QIcon::fromTheme(QStringLiteral("folder"), icons.icon(QFileIconProvider::Folder));
    mFileIcon = QIcon::fromTheme(QStringLiteral("text-x-generic"), icons.icon(QFileIconProvider::File));
    mNetworkIcon = QIcon::fromTheme(QStringLiteral("network-server"), icons.icon(QFileIconProvider::Network));
}

RemoteTreeModel::~RemoteTreeModel() = default;

void RemoteTreeModel::setSnapshotNames(const QString &userName, const QString &loggedUserName)
{
    // shownName reads both names on each call, so the next query uses the new pair. No change
    // signal is sent from here.
    mUserName = userName;
    mLoggedUserName = loggedUserName;
}

int RemoteTreeModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

void RemoteTreeModel::toggleNode(TreeViewNode *node)
{
    // Calling an empty std::function would throw, so a model built without a callback ignores the
    // click.
    if (mToggle)
        mToggle(node);
}

QString RemoteTreeModel::shownName(const QString &stored) const
{
    // A line break would draw the name over the row below: it is written out.
    QString name = stored;
    // Backslashes are doubled first; done last, this would also double the ones written for the
    // line breaks.
    if (name.contains(u'\n') || name.contains(u'\r'))
        name.replace(u'\\', QLatin1String("\\\\")).replace(u'\n', QLatin1String("\\n")).replace(u'\r', QLatin1String("\\r"));
    // With either name empty, or without this marker in the name, there is nothing to swap.
    if (mUserName.isEmpty() || mLoggedUserName.isEmpty() || !name.contains(QLatin1String("BackUp_nightly")))
        return name;
    // The user name as a word of its own: "ann" does not change "annual".
    QString shown = name;
    // An underscore counts as a border here, which \b would not allow: with "ann" and "bob",
    // "BackUp_nightly_ann" becomes "BackUp_nightly_bob". Escaping keeps a dot in the user name
    // from matching any character.
    const QRegularExpression word(QStringLiteral("(?<![A-Za-z0-9])%1(?![A-Za-z0-9])")
                                      .arg(QRegularExpression::escape(mUserName)));
    shown.replace(word, mLoggedUserName);
    return shown;
}

QVariant RemoteTreeModel::nodeData(TreeViewNode *node, int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case FileName:
            return shownName(node->relativePath());
        case Size:
            return node->getFileSize();
        case DateModified:
            return KVDisplayDate::fromStored(node->getModificationDate());
        case Version:
            return node->getFileVersion();
        }
        return QVariant();
    case Qt::DecorationRole: {
        if (column != FileName)
            return QVariant();
        if (!node->isAFile())
            return mFolderIcon;
        static QMimeDatabase types;
        // Judged by the name alone, so no file content is read; a type without a theme icon gets
        // the plain file icon.
        const QMimeType type = types.mimeTypeForFile(node->relativePath(), QMimeDatabase::MatchExtension);
        return QIcon::fromTheme(type.iconName(), mFileIcon);
    }
    case Qt::TextAlignmentRole:
        return column == Size || column == Version ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case Qt::ToolTipRole:
        // The full path is given as stored, without the changes shownName makes.
        return column == FileName ? QVariant(node->fullPath()) : QVariant();
    }
    return QVariant();
}

QVariant RemoteTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::DisplayRole) {
        switch (section) {
        case FileName:
            return QStringLiteral("  My Wanderly");
        case Size:
            return QStringLiteral("Size");
        case DateModified:
            return QStringLiteral("Date Modified");
        case Version:
            return QStringLiteral("Version");
        }
    }
    if (role == Qt::DecorationRole && section == FileName)
        return mNetworkIcon.pixmap(12, 12);
    return QVariant();
}
