/*
 * A splitter with an invisible divider that can be locked. Its own handle class does the dragging:
 * it turns mouse positions into divider positions, has clampedPosition() limit them and passes the
 * result to moveSplitter(). mShouldDrag is the one switch; applyDragState() brings the existing
 * handles in line with it, and createHandle() does so for handles made later.
 */
#include "app/views/KVSplitView.h"

#include <QMouseEvent>
#include <QSplitterHandle>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kGrabWidth = 5;

// A divider that draws nothing and keeps the view's bounds while dragged.
class KVSplitHandle : public QSplitterHandle
{
public:
    KVSplitHandle(Qt::Orientation orientation, KVSplitView *parent)
        : QSplitterHandle(orientation, parent)
        , mView(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override {}

    void mousePressEvent(QMouseEvent *event) override
    {
        if (!isEnabled() || event->button() != Qt::LeftButton)
            return;
        // Where in the handle it was grabbed, so the divider does not jump to the cursor when the
        // drag starts.
        mOffset = along(event->position().toPoint());
        mDragging = true;
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!mDragging || !(event->buttons() & Qt::LeftButton))
            return;
        // Measured in the splitter's coordinates, as the handle itself moves during the drag.
        // Grabbed at 2 with the cursor at 500, the divider is asked to go to 498.
        const int position = along(mapToParent(event->position().toPoint())) - mOffset;
        moveSplitter(mView->clampedPosition(position));
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            mDragging = false;
    }

private:
    int along(const QPoint &p) const { return orientation() == Qt::Horizontal ? p.x() : p.y(); }

    KVSplitView *mView;
    int mOffset = 0;
    bool mDragging = false;
};

} // namespace

KVSplitView::KVSplitView(Qt::Orientation orientation, QWidget *parent)
    : QSplitter(orientation, parent)
{
    setObjectName(QStringLiteral("KVSplitView"));
    setChildrenCollapsible(false);
    applyDragState();
}

void KVSplitView::setShouldDrag(bool shouldDrag)
{
    mShouldDrag = shouldDrag;
    applyDragState();
}

int KVSplitView::constrainMinCoordinate(int proposedMinimum) const
{
    // For a width of 1000 the lowest position is 0 + 400 + 100 = 500, and the highest is 1000 -
    // 450 = 550.
    const double share = orientation() == Qt::Horizontal ? 0.40 * width() : 0.10 * height();
    return proposedMinimum + static_cast<int>(std::lround(share)) + 100;
}

int KVSplitView::constrainMaxCoordinate(int proposedMaximum) const
{
    const double share = orientation() == Qt::Horizontal ? 0.45 * width() : 0.20 * height();
    return proposedMaximum - static_cast<int>(std::lround(share));
}

int KVSplitView::clampedPosition(int position) const
{
    const int extent = orientation() == Qt::Horizontal ? width() : height();
    const int lowest = constrainMinCoordinate(0);
    const int highest = constrainMaxCoordinate(extent);
    // The outer max decides when the bounds cross: at a width of 600 they are 340 and 330, and the
    // result is 340.
    return std::max(lowest, std::min(position, highest));
}

QSplitterHandle *KVSplitView::createHandle()
{
    auto *handle = new KVSplitHandle(orientation(), this);
    // QSplitter calls this when a child is added, so the handle must take up the current state
    // here. An unlocked one keeps the split cursor that QSplitterHandle sets itself.
    handle->setEnabled(mShouldDrag);
    if (!mShouldDrag)
        handle->setCursor(Qt::ArrowCursor);
    return handle;
}

void KVSplitView::applyDragState()
{
    // A width of 0 does not lock the divider alone, since QSplitter then widens the grab area over
    // the neighbouring widgets. The handles are therefore disabled as well.
    setHandleWidth(mShouldDrag ? kGrabWidth : 0);
    for (int i = 0; i < count(); ++i) {
        if (QSplitterHandle *h = handle(i)) {
            h->setEnabled(mShouldDrag);
            if (mShouldDrag)
                h->setCursor(orientation() == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
            else
                h->setCursor(Qt::ArrowCursor);
        }
    }
}
