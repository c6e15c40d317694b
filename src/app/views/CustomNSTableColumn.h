#pragma once

#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>

// A column whose cell can differ per row: before a row is drawn, measured
// or clicked, the chooser (set by the view's owner) may answer the cell for
// that row, as the tree's "Loading..." row does; without a chooser, or when
// it answers none, the column's own cell serves. Cells are not owned.
class CustomNSTableColumn : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using DataCellChooser = std::function<QAbstractItemDelegate *(const QModelIndex &index)>;

    explicit CustomNSTableColumn(QObject *parent = nullptr);

    // The column's own cell; this column's plain drawing when none is set.
    void setDataCell(QAbstractItemDelegate *cell) { mDataCell = cell; }
    void setDataCellChooser(DataCellChooser chooser) { mChooser = std::move(chooser); }

    QAbstractItemDelegate *dataCellForRow(const QModelIndex &index) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    QPointer<QAbstractItemDelegate> mDataCell;
    DataCellChooser mChooser;
};
