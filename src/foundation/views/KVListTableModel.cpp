/*
 * Serves a table whose rows stay with the owner: the row count and the cells are fetched through
 * two callbacks on demand, while columns and headers come from the titles. No rows are cached
 * here, so the owner has to call reload after changing them.
 */
#include "foundation/views/KVListTableModel.h"

KVListTableModel::KVListTableModel(const QStringList &titles, RowCount rows, Cell cell, QObject *parent)
    : QAbstractTableModel(parent), mTitles(titles), mRows(std::move(rows)), mCell(std::move(cell))
{
}

void KVListTableModel::reload()
{
    beginResetModel();
    endResetModel();
}

int KVListTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : mRows();
}

int KVListTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(mTitles.size());
}

QVariant KVListTableModel::data(const QModelIndex &index, int role) const
{
    // The owner may have dropped rows since this index was made, so the count is asked again
    // before the cell.
    if (!index.isValid() || index.row() >= mRows())
        return QVariant();
    return mCell(index.row(), index.column(), role);
}

QVariant KVListTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < mTitles.size())
        return mTitles[section];
    return QVariant();
}
