/*
 * Adds key and mouse handling to QTableView around whole-row selection, which the constructor sets
 * up and the other methods rely on. Delete and Backspace pass the sorted row numbers to the
 * delegate; a right press settles the selection itself and is not passed to the base class.
 */
#include "foundation/views/DraggableTableView.h"

#include "foundation/views/DraggableTableViewDelegate.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

DraggableTableView::DraggableTableView(QWidget *parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

QList<int> DraggableTableView::selectedRows() const
{
    QList<int> rows;
    if (!selectionModel())
        return rows;
    for (const QModelIndex &index : selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection model promises no row order; with ascending numbers a delegate can remove from
    // the last to the first without shifting those still to come.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void DraggableTableView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        // Not taken: a window menu with the same shortcut still sees it.
        event->ignore();
        return;
    }
    QTableView::keyPressEvent(event);
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        event->accept();
        if (mDelegate)
            mDelegate->deleteIndexes(selectedRows());
    }
}

void DraggableTableView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        // With rows 2, 3 and 4 selected, a right press on 3 keeps all three, while one on 7
        // selects only 7.
        if (index.isValid() && selectionModel() && !selectionModel()->isRowSelected(index.row(), index.parent())) {
            selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // NoUpdate moves the current index without changing the selection just made.
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
        viewport()->update();
        // The context menu follows from the platform's context-menu event.
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}
