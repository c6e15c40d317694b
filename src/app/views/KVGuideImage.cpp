/*
 * Lays a tooltip-like note over another widget and keeps it in place there. showIn() makes that
 * widget the parent, watches its events and stores the placement function. place() then works out
 * size and position, once straight away and again from eventFilter() when the view is resized. The
 * margins set in the constructor keep free the strip in which paintEvent() draws the pointer, so
 * kPointer and kPadding tie the layout to the drawing.
 */
#include "app/views/KVGuideImage.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace {

constexpr int kPointer = 9; // depth of the pointer
constexpr int kPadding = 8;
constexpr qreal kRadius = 6.0;
constexpr int kWidest = 280;

} // namespace

KVGuideImage::KVGuideImage(const QString &text, Pointer pointer, QWidget *parent)
    : QLabel(text, parent), mPointer(pointer)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setMaximumWidth(kWidest);
    setForegroundRole(QPalette::ToolTipText);
    // Room for the pointer on its edge and for the padding all round.
    if (pointer == Pointer::Up)
        setContentsMargins(kPadding, kPadding + kPointer, kPadding, kPadding);
    else
        setContentsMargins(kPadding + kPointer, kPadding, kPadding, kPadding);
    // Clicks go through the note to the view beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void KVGuideImage::setOpacity(qreal opacity)
{
    mOpacity = qBound<qreal>(0.0, opacity, 1.0);
    update();
}

QSize KVGuideImage::sizeHint() const
{
    const QMargins margins = contentsMargins();
    int widest = 0;
    for (const QString &line : text().split(QLatin1Char('\n')))
        widest = qMax(widest, fontMetrics().horizontalAdvance(line));
    // With the pointer at the left and a longest line of 100, the margins are 17 + 8, so the width
    // is 100 + 25 + 2 = 127. Longer lines stop at kWidest and wrap, which heightForWidth() allows
    // for.
    const int width = qMin(kWidest, widest + margins.left() + margins.right() + 2);
    return QSize(width, heightForWidth(width));
}

void KVGuideImage::showIn(QWidget *view, Placement placement)
{
    if (!view)
        return;
    if (parentWidget() != view) {
        // The filter must come off before setParent(), because afterwards parentWidget() is
        // already the new view and the old one would keep reporting its events here.
        if (parentWidget())
            parentWidget()->removeEventFilter(this);
        setParent(view);
    }
    view->installEventFilter(this);
    mPlacement = std::move(placement);
    place();
    // Needed after a change of parent too, as setParent() hides a widget.
    show();
    raise();
}

void KVGuideImage::place()
{
    QWidget *view = parentWidget();
    if (!view || !mPlacement)
        return;
    // Never wider than the view: the text wraps instead.
    const int wide = qMax(40, qMin(sizeHint().width(), view->width() - 4));
    resize(wide, heightForWidth(wide));
    // Asked after the resize, so the placement function gets the guide's final size.
    const QPoint at = mPlacement(view->size(), size());
    // Inside the view as far as it goes.
    move(qBound(0, at.x(), qMax(0, view->width() - width())), qBound(0, at.y(), qMax(0, view->height() - height())));
}

bool KVGuideImage::eventFilter(QObject *watched, QEvent *event)
{
    // isHidden() is true only after an explicit hide, so a guide whose view is not on screen yet
    // is still placed.
    if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden())
        place();
    return QLabel::eventFilter(watched, event);
}

void KVGuideImage::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(mOpacity);
    // Half a point in on each side, so that the outline, 1 wide, is not cut at the widget's edge.
    const QRectF all = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QRectF note = all;
    QPolygonF tip;
    if (mPointer == Pointer::Up) {
        note.setTop(all.top() + kPointer);
        const qreal x = note.left() + 22;
        tip << QPointF(x - kPointer, note.top()) << QPointF(x, all.top()) << QPointF(x + kPointer, note.top());
    } else {
        note.setLeft(all.left() + kPointer);
        const qreal y = note.top() + 18;
        tip << QPointF(note.left(), y - kPointer) << QPointF(all.left(), y) << QPointF(note.left(), y + kPointer);
    }
    QPainterPath shape;
    shape.addRoundedRect(note, kRadius, kRadius);
    QPainterPath pointer;
    pointer.addPolygon(tip);
    pointer.closeSubpath();
    // United into one shape, so no outline runs between the note and its pointer.
    shape = shape.united(pointer);
    const QPalette colours = palette();
    painter.setBrush(colours.color(QPalette::ToolTipBase));
    QColor edge = colours.color(QPalette::ToolTipText);
    edge.setAlphaF(0.45f);
    painter.setPen(QPen(edge, 1.0));
    painter.drawPath(shape);
    // Ended here because a widget can have only one active painter at a time.
    painter.end();
    // The text over the note, at the note's opacity.
    QPainter text(this);
    text.setOpacity(qMax<qreal>(mOpacity, 0.85));
    style()->drawItemText(&text, contentsRect(), int(alignment()) | Qt::TextWordWrap, colours, isEnabled(),
                          this->text(), QPalette::ToolTipText);
    (void)event;
}
