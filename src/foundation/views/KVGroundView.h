#pragma once

#include <QWidget>

// The pale rounded panel behind the side table and the tab view: a blue
// header band, and a marker beside the selected side-table row. A press on
// the background drags the window; a press in the bottom-right corner
// resizes it.
class KVGroundView : public QWidget
{
    Q_OBJECT

public:
    explicit KVGroundView(QWidget *parent = nullptr);

    void setItemSelected(int item);
    int selectedItem() const { return mSelectedItem; }
    // The corner where a press resizes the window instead of moving it.
    QRect resizeRect() const;
    // The marker's rectangle for the selected item (rows are 52 apart).
    QRect selectionMarkerRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    int mSelectedItem = 0;
};
