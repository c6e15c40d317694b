/*
 * Turns Delete and Backspace into a signal and leaves the other keys to the base table.
 */
#include "monitor/monitor/KeyDownInTableView.h"

#include <QKeyEvent>

void KeyDownInTableView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        emit deleteItemFromTableView();
        event->accept();
        return;
    }
    SVGradientSelectionTableView::keyPressEvent(event);
}
