#pragma once

#include <QSplitter>

// A split view whose divider is never drawn and can be locked. While
// locked (the start) there is nothing to grab; while dragging is allowed the
// divider stays between two bounds taken from the view's size along its
// orientation (side by side: the width, stacked: the height):
//   lowest  = 40 % of the width (10 % of the height) + 100
//   highest = the full extent - 45 % of the width (20 % of the height)
// When the view is too small for both, the lowest bound wins.
class KVSplitView : public QSplitter
{
    Q_OBJECT

public:
    explicit KVSplitView(Qt::Orientation orientation = Qt::Horizontal, QWidget *parent = nullptr);

    void setShouldDrag(bool shouldDrag);
    bool shouldDrag() const { return mShouldDrag; }

    // The bounds for a proposed lowest and highest position of the divider.
    int constrainMinCoordinate(int proposedMinimum) const;
    int constrainMaxCoordinate(int proposedMaximum) const;
    // A divider position moved inside both bounds.
    int clampedPosition(int position) const;

protected:
    QSplitterHandle *createHandle() override;

private:
    void applyDragState();

    bool mShouldDrag = false;
};
