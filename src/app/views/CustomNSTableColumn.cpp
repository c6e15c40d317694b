/*
 * Acts as an item delegate that passes painting, sizing and editor events to another delegate
 * chosen per index. All three ask dataCellForRow first, so a cell is measured, drawn and clicked
 * through the same choice as long as the chooser answers alike.
 */
#include "app/views/CustomNSTableColumn.h"

CustomNSTableColumn::CustomNSTableColumn(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

// The chooser goes first and may return null to decline; then the shared cell is used if it still
// exists, else this object itself.
QAbstractItemDelegate *CustomNSTableColumn::dataCellForRow(const QModelIndex &index) const
{
    if (mChooser) {
        if (QAbstractItemDelegate *chosen = mChooser(index))
            return chosen;
    }
    if (mDataCell)
        return mDataCell.data();
    return const_cast<CustomNSTableColumn *>(this);
}

void CustomNSTableColumn::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    QAbstractItemDelegate *cell = dataCellForRow(index);
    // The base class is named explicitly for this object: a virtual call would come back here and
    // recurse without end.
    if (cell == this)
        QStyledItemDelegate::paint(painter, option, index);
    else
        cell->paint(painter, option, index);
}

QSize CustomNSTableColumn::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QAbstractItemDelegate *cell = dataCellForRow(index);
    return cell == this ? QStyledItemDelegate::sizeHint(option, index) : cell->sizeHint(option, index);
}

bool CustomNSTableColumn::editorEvent(QEvent *event, QAbstractItemModel *model,
                                      const QStyleOptionViewItem &option, const QModelIndex &index)
{
    QAbstractItemDelegate *cell = dataCellForRow(index);
    return cell == this ? QStyledItemDelegate::editorEvent(event, model, option, index)
                        : cell->editorEvent(event, model, option, index);
}
