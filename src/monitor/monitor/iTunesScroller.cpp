/*
 * Draws a scroll bar by hand while Qt keeps handling its range, value and scrolling. The style
 * supplies the rectangle of each part through rectForPart(), which both painting and hit testing
 * use, so what is drawn and what reacts agree. A press records the part hit, and the next paint
 * colours the arrow button's lines from it. Throughout the drawing code isVertical() is true when
 * the bar is wider than tall, so those branches lay things out from left to right.
 */
#include "monitor/monitor/iTunesScroller.h"

#include "monitor/monitor/KVBezierPathExtensions.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

void drawFlippedArrow(QPainter &painter, const QRectF &r, int direction)
{
    QPolygonF triangle;
    switch (direction) {
    // Two corners of one side form the base and the middle of the opposite side is the tip; here
    // the tip is at the top.
    case 0: triangle << QPointF(r.x(), r.bottom()) << QPointF(r.center().x(), r.y()) << r.bottomRight(); break;
    case 1: triangle << r.topLeft() << QPointF(r.center().x(), r.bottom()) << r.topRight(); break;
    case 2: triangle << r.bottomRight() << QPointF(r.x(), r.center().y()) << r.topRight(); break;
    case 3: triangle << r.bottomLeft() << QPointF(r.right(), r.center().y()) << r.topLeft(); break;
    default: return;
    }
    painter.save();
    // Without a pen just the brush shows, so the caller has to set the brush first.
    painter.setPen(Qt::NoPen);
    painter.drawPolygon(triangle);
    painter.restore();
}

int variantStringToEnum(const QString &variant)
{
    if (variant == QLatin1String("DoubleBoth"))
        return 2;
    if (variant == QLatin1String("Single"))
        return 0;
    if (variant == QLatin1String("DoubleMax"))
        return 1;
    return -1;
}

iTunesScroller::iTunesScroller(Qt::Orientation orientation, QWidget *parent) : QScrollBar(orientation, parent) {}

QRect iTunesScroller::rectForPart(Part part) const
{
    QStyleOptionSlider option;
    // Passes the bar's range, value and orientation to the style, which needs them to place the
    // knob.
    initStyleOption(&option);
    QStyle::SubControl control = QStyle::SC_None;
    switch (part) {
    case Knob: control = QStyle::SC_ScrollBarSlider; break;
    case KnobSlot: control = QStyle::SC_ScrollBarGroove; break;
    case DecrementLine: control = QStyle::SC_ScrollBarSubLine; break;
    case IncrementLine: control = QStyle::SC_ScrollBarAddLine; break;
    case DecrementPage: control = QStyle::SC_ScrollBarSubPage; break;
    case IncrementPage: control = QStyle::SC_ScrollBarAddPage; break;
    // NoPart has no place on the bar and yields a null rectangle, which contains no point and
    // counts as empty.
    default: return QRect();
    }
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, control, this);
}

bool iTunesScroller::usableParts() const
{
    const QRect knob = rectForPart(Knob);
    // With nothing to scroll, maximum equals minimum and no knob is wanted. A knob of 3 by 12 is
    // refused as too thin to draw, one of 4 by 12 is accepted.
    return maximum() > minimum() && knob.isValid() && !knob.isEmpty()
        && knob.width() >= 4 && knob.height() >= 4;
}

QColor iTunesScroller::arrowLineColor(bool pressed) const
{
    // An inactive window is tested first, so its grey applies even to a pressed button.
    if (!isActiveWindow())
        return QColor::fromRgbF(0.6f, 0.6f, 0.6f);
    if (!pressed)
        return QColor::fromRgbF(0.663f, 0.663f, 0.663f);
    return QColor::fromRgbF(0.51f, 0.576f, 0.675f);
}

// Paints everything itself without calling the base class. The order matters: the track goes down
// first, then the buttons, and the knob last so that it lies on top.
void iTunesScroller::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF r(rect());
    p.setPen(QPen(QColor::fromRgbF(0.51f, 0.51f, 0.51f, 0.35f), 1.0));
    // The two faint lines follow the long sides of the bar: top and bottom when it is wide, left
    // and right when it is tall.
    if (isVertical()) {
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.bottomLeft(), r.bottomRight());
    } else {
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.drawLine(r.topRight(), r.bottomRight());
    }
    drawPart(p, KnobSlot);
    drawIncremental(p, mHitPart == IncrementLine);
    drawDecremental(p, mHitPart == DecrementLine);
    drawPart(p, Knob);
}

void iTunesScroller::drawPart(QPainter &p, Part part)
{
    QRectF r = rectForPart(part);
    switch (part) {
    case Knob: {
        if (!usableParts())
            return;
        // Takes one pixel off each long side, so the knob does not touch the edges of the track.
        r = isVertical() ? r.adjusted(0, 1, 0, -1) : r.adjusted(1, 0, -1, 0);
        // Measured after the trimming: on a wide bar a knob of 40 by 14 becomes 40 by 12 and gets
        // radius 6.5, while 40 by 13 becomes 40 by 11 and gets 4.5.
        const double radius = r.width() >= 12 && r.height() >= 12 ? 6.5 : 4.5;
        const QPainterPath path = KVBezierPathExtensions::bezierPathWithRoundedRect(r, radius);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipPath(path);
        KVBezierPathExtensions::linearGradientFill(p, r, QColor::fromRgbF(0.75f, 0.8f, 0.85f),
                                                   QColor::fromRgbF(0.34902f, 0.411765f, 0.513726f), isVertical());
        // The clip keeps the gradient inside the rounded shape, but would cut away the outer half
        // of the 1.5 wide outline.
        p.setClipping(false);
        p.setPen(QPen(QColor::fromRgbF(0.34902f, 0.411765f, 0.513726f), 1.5));
        p.drawPath(path);
        p.restore();
        return;
    }
    case DecrementLine:
        p.save();
        p.setBrush(Qt::darkGray);
        drawFlippedArrow(p, r.adjusted(4, 4, -4, -4), isVertical() ? 2 : 0);
        p.restore();
        return;
    case KnobSlot: {
        const QRectF slot = r.adjusted(1, 1, -1, -1);
        // The shading runs across the bar, not along it: from the bottom up when wide, from left
        // to right when tall.
        QLinearGradient g = isVertical() ? QLinearGradient(slot.bottomLeft(), slot.topLeft())
                                         : QLinearGradient(slot.topLeft(), slot.topRight());
        const QColor light(Qt::lightGray);
        // Averages light grey with white: a channel of 192 gives (192 + 255) / 2 = 223 in whole
        // numbers.
        g.setColorAt(0.0, QColor((light.red() + 255) / 2, (light.green() + 255) / 2, (light.blue() + 255) / 2));
        g.setColorAt(1.0, Qt::white);
        p.fillRect(slot, g);
        p.setPen(QPen(Qt::lightGray, 1.0));
        p.drawRect(slot);
        return;
    }
    default:
        return;
    }
}

void iTunesScroller::drawIncremental(QPainter &p, bool pressed)
{
    const QRectF r = rectForPart(IncrementLine);
    // A style may provide no such button; its rectangle is then empty and nothing is drawn.
    if (r.isEmpty())
        return;
    p.save();
    p.fillRect(r, QColor::fromRgbF(0.25f, 0.25f, 0.25f, 0.3f));
    p.setPen(QPen(arrowLineColor(pressed), 1.0));
    // Only one edge gets a line: the top one on a wide bar, the left one on a tall bar.
    if (isVertical())
        p.drawLine(QPointF(r.right(), r.y() + 0.5), QPointF(r.x(), r.y() + 0.5));
    else
        p.drawLine(QPointF(r.x() + 0.5, r.bottom()), QPointF(r.x() + 0.5, r.y()));
    const QPointF c = r.center();
    QPolygonF t;
    // The tip points right on a wide bar and down on a tall one. Around a centre of (50, 7) the
    // wide case gives (52.5, 7), (47, 10.5) and (47, 3.5).
    if (isVertical())
        t << QPointF(c.x() + 2.5, c.y()) << QPointF(c.x() - 3, c.y() + 3.5) << QPointF(c.x() - 3, c.y() - 3.5);
    else
        t << QPointF(c.x(), c.y() + 2.5) << QPointF(c.x() + 3.5, c.y() - 3) << QPointF(c.x() - 3.5, c.y() - 3);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::darkGray);
    p.drawPolygon(t);
    p.restore();
}

void iTunesScroller::drawDecremental(QPainter &p, bool pressed)
{
    const QRectF r = rectForPart(DecrementLine);
    if (r.isEmpty())
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The button's outer end is rounded by a half circle.
    if (isVertical()) {
        // For a button 14 high the radius is 7. The path runs along the top to x + 7, turns
        // counter-clockwise from 90 degrees through the left side to the bottom, and returns to
        // the right edge.
        const double radius = r.height() / 2.0;
        shape.moveTo(r.right(), r.y());
        shape.lineTo(r.x() + radius, r.y());
        shape.arcTo(QRectF(r.x(), r.y(), 2 * radius, r.height()), 90, 180);
        shape.lineTo(r.right(), r.bottom());
    } else {
        // The same shape turned upright: up the left side, clockwise over the top from 180
        // degrees, and down the right side.
        const double radius = r.width() / 2.0;
        shape.moveTo(r.x(), r.bottom());
        shape.lineTo(r.x(), r.y() + radius);
        shape.arcTo(QRectF(r.x(), r.y(), r.width(), 2 * radius), 180, -180);
        shape.lineTo(r.right(), r.bottom());
    }
    // Adds the straight inner edge, so that drawPath() outlines the whole button.
    shape.closeSubpath();
    p.fillPath(shape, QColor::fromRgbF(0.25f, 0.25f, 0.25f, 0.3f));
    p.setPen(QPen(arrowLineColor(pressed), 1.0));
    p.drawPath(shape);
    const QPointF c = r.center();
    // Mirrors the arrow of drawIncremental(), with the tip to the left on a wide bar and upwards
    // on a tall one.
    QPolygonF t;
    if (isVertical())
        t << QPointF(c.x() - 2.5, c.y()) << QPointF(c.x() + 3, c.y() + 3.5) << QPointF(c.x() + 3, c.y() - 3.5);
    else
        t << QPointF(c.x(), c.y() - 2.5) << QPointF(c.x() + 3.5, c.y() + 3) << QPointF(c.x() - 3.5, c.y() + 3);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::darkGray);
    p.drawPolygon(t);
    p.restore();
}

void iTunesScroller::mousePressEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    // Tested before the base class handles the press, because that can scroll and move the knob. A
    // press on the track beside the knob matches none of the three and is recorded as NoPart.
    mHitPart = rectForPart(IncrementLine).contains(at) ? IncrementLine
             : rectForPart(DecrementLine).contains(at) ? DecrementLine
             : rectForPart(Knob).contains(at)          ? Knob
                                                       : NoPart;
    QScrollBar::mousePressEvent(event);
    update();
}

void iTunesScroller::mouseReleaseEvent(QMouseEvent *event)
{
    mHitPart = NoPart;
    QScrollBar::mouseReleaseEvent(event);
    // Repaints so that the button released loses its pressed line colour.
    update();
}
