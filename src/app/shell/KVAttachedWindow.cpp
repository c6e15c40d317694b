/*
 * Shows a borrowed widget in a bordered box with an arrow, as a child of the main window, and
 * keeps it below an anchor point. The constructor puts the view into a layout and watches the main
 * window and the anchor widget; when either is resized, moved or shown, place() works out the
 * geometry again from the view's size, the requested height and anchor(). paintEvent() takes the
 * arrow's tip from the same anchor(), so box and arrow agree. closeWindow() and the destructor let
 * go of the view only while this window is still its parent.
 */
#include "app/shell/KVAttachedWindow.h"

#include "foundation/KVImages.h"
#include "foundation/views/KVDrawing.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr int kArrowHeight = 10;
constexpr int kArrowHalfWidth = 10;
constexpr int kMargin = 10;
// How far the window reaches to the right of its anchor.
constexpr int kRightOfAnchor = 36;
constexpr double kCornerRadius = 4.0;
constexpr double kBorderWidth = 0.5;

} // namespace

KVAttachedWindow::KVAttachedWindow(QWidget *view, QWidget *mainWindow, QWidget *anchorWidget, double distance,
                                   bool isDisconnectWindow)
    : QWidget(mainWindow), mView(view), mAnchorWidget(anchorWidget), mDistance(distance),
      mIsDisconnectWindow(isDisconnectWindow)
{
    if (mainWindow)
        mainWindow->installEventFilter(this);
    if (anchorWidget)
        anchorWidget->installEventFilter(this);
    setObjectName(isDisconnectWindow ? QStringLiteral("disconnectWindow") : QStringLiteral("loginWindow"));
    setProperty("kvFloatingWindow", true);
    setAttribute(Qt::WA_StyledBackground, false);
    auto *layout = new QVBoxLayout(this);
    // The arrow's height is added at the top only, so the view starts 20 pixels down, inside the
    // painted box and clear of the arrow.
    layout->setContentsMargins(kMargin, kMargin + kArrowHeight, kMargin, kMargin);
    if (view) {
        view->setParent(this);
        layout->addWidget(view);
        view->show();
    }
    place();
}

KVAttachedWindow::~KVAttachedWindow()
{
    // The view belongs to its controller.
    if (mView && mView->parent() == this) {
        mView->hide();
        mView->setParent(nullptr);
    }
}

void KVAttachedWindow::closeWindow()
{
    if (mView && mView->parent() == this) {
        layout()->removeWidget(mView);
        mView->hide();
        mView->setParent(nullptr);
    }
    hide();
}

QPoint KVAttachedWindow::anchor() const
{
    QWidget *main = parentWidget();
    if (!mAnchorWidget || !main)
        return QPoint(main ? main->width() - 60 : 300, 30);
    // mapTo() needs the main window to be an ancestor of the anchor widget.
    return mAnchorWidget->mapTo(main, QPoint(mAnchorWidget->width() / 2, mAnchorWidget->height()));
}

bool KVAttachedWindow::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
        if (watched == parentWidget() || watched == mAnchorWidget)
            place();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void KVAttachedWindow::setViewHeight(int height)
{
    mViewHeight = height;
    place();
}

void KVAttachedWindow::place()
{
    QSize content = mView ? mView->sizeHint() : QSize(200, 100);
    if (mView)
        content = content.expandedTo(mView->minimumSize());
    content.setHeight(qMax(content.height(), mViewHeight));
    const int width = content.width() + 2 * kMargin;
    const int height = content.height() + 2 * kMargin + kArrowHeight;
    const QPoint at = anchor();
    // With the anchor at x 800 and content 200 wide, the width is 220 and x is 616. In a main
    // window 820 wide the next step lowers that to 598.
    int x = at.x() + kRightOfAnchor - width;
    if (parentWidget())
        x = qMin(x, parentWidget()->width() - width - 2);
    // The left limit comes last, so it wins when the main window is narrower than the pop-up.
    x = qMax(2, x);
    const int y = at.y() + int(mDistance);
    setGeometry(x, y, width, height);
    raise();
    update();
}

void KVAttachedWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(kBorderWidth, kArrowHeight + kBorderWidth, -kBorderWidth,
                                               -kBorderWidth);
    // Subtracting x() turns the anchor into this window's own coordinates, 184 in the example in
    // place(). The bounds keep the arrow's base off the rounded corners.
    const double tip = qBound(box.left() + kCornerRadius + kArrowHalfWidth, double(anchor().x() - x()),
                              box.right() - kCornerRadius - kArrowHalfWidth);
    QPainterPath path;
    path.addRoundedRect(box, kCornerRadius, kCornerRadius);
    QPainterPath arrow;
    // The base lies one pixel inside the box, so the union gives a single outline without a line
    // across the arrow.
    arrow.moveTo(tip - kArrowHalfWidth, box.top() + 1);
    arrow.lineTo(tip, kBorderWidth);
    arrow.lineTo(tip + kArrowHalfWidth, box.top() + 1);
    arrow.closeSubpath();
    path = path.united(arrow);

    // The light pattern would put a dark theme's light text on a light
    // ground: there the window's own colour is the ground.
    const QPixmap pattern = KVDrawing::isDark(palette()) ? QPixmap() : KVImages::imageNamed(QStringLiteral("LoginWinBg.png"));
    if (!pattern.isNull())
        painter.fillPath(path, QBrush(pattern));
    else
        painter.fillPath(path, palette().window());
    QPen border(QColor::fromRgbF(0.4f, 0.51f, 0.58f, 1.0f));
    border.setWidthF(kBorderWidth * 2);
    painter.setPen(border);
    painter.drawPath(path);
}
