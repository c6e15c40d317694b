#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>

// A flat table over rows its owner keeps: the owner answers the row count
// and each cell; the model only announces that everything changed.
class KVListTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    using RowCount = std::function<int()>;
    using Cell = std::function<QVariant(int row, int column, int role)>;

    KVListTableModel(const QStringList &titles, RowCount rows, Cell cell, QObject *parent = nullptr);

    // The rows changed as a whole.
    void reload();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QStringList mTitles;
    RowCount mRows;
    Cell mCell;
};
