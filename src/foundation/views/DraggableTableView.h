#pragma once

#include <QTableView>

class DraggableTableViewDelegate;

// A table that selects every row on Ctrl+A, hands the selection to its
// delegate on Delete or Backspace, and on a right click selects the row
// under the pointer unless that row is already part of the selection.
class DraggableTableView : public QTableView
{
    Q_OBJECT

public:
    explicit DraggableTableView(QWidget *parent = nullptr);

    // Not owned; must outlive the table or be cleared.
    void setDeleteDelegate(DraggableTableViewDelegate *delegate) { mDelegate = delegate; }

    QList<int> selectedRows() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    DraggableTableViewDelegate *mDelegate = nullptr;
};
