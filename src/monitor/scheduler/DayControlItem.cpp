#include "monitor/scheduler/DayControlItem.h"

#include "foundation/KVImages.h"
#include "monitor/scheduler/DayControl.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

namespace {
// Room kept between a day's name and its button's edges.
constexpr qreal kNameMargin = 6.0;
} // namespace

DayControlItem::DayControlItem(QWidget *parent) : QWidget(parent) {}

void DayControlItem::setDay(int day)
{
    mDay = day;
    update();
}

void DayControlItem::setDayState(bool on)
{
    mState = on;
    update();
}

QString DayControlItem::dayName(int day)
{
    static const char *const names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    if (day < 0 || day > 6)
        return QString();
    return QString::fromLatin1(names[day]);
}

void DayControlItem::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    mState = !mState;
    update();
    if (auto *control = qobject_cast<DayControl *>(parentWidget())) {
        control->update();
        control->stateDidChange();
    }
}

void DayControlItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPixmap image = KVImages::imageNamed(mState ? QStringLiteral("DaySelected") : QStringLiteral("DayDeselected"));
    if (!image.isNull())
        painter.drawPixmap(rect(), image);
    // Dark gray on a day that is off; on the strong colour of a day that is
    // on, white reads better.
    drawString(painter, dayName(mDay), mState && !image.isNull() ? QColor(Qt::white) : QColor(Qt::darkGray), QRectF(rect()));
}

void DayControlItem::drawString(QPainter &painter, const QString &text, const QColor &color, const QRectF &rect)
{
    QFont labelFont = font();
    labelFont.setPointSizeF(10.0);
    // A long name gets a smaller size rather than touch the button's edges.
    const qreal room = rect.width() - 2 * kNameMargin;
    const qreal fullAscent = QFontMetricsF(labelFont).ascent();
    while (labelFont.pointSizeF() > 6.0 && QFontMetricsF(labelFont).horizontalAdvance(text) > room)
        labelFont.setPointSizeF(labelFont.pointSizeF() - 0.5);
    // On the same base line as the other names.
    const qreal drop = fullAscent - QFontMetricsF(labelFont).ascent();
    painter.setFont(labelFont);
    painter.setPen(color);
    painter.drawText(rect.translated(0.0, 5.0 + drop), Qt::AlignHCenter | Qt::AlignTop, text);
}
