#pragma once

#include <QRectF>
#include <QScrollBar>

class QPainter;

// Fills a triangle in the painter's brush: 0 points up, 1 down, 2 left,
// 3 right; any other direction draws nothing.
void drawFlippedArrow(QPainter &painter, const QRectF &rect, int direction);
// "DoubleBoth" 2, "Single" 0, "DoubleMax" 1, anything else -1.
int variantStringToEnum(const QString &variant);

// The monitor's scroll bar: a light track, a blue-grey rounded knob and two
// small arrow buttons.
class iTunesScroller : public QScrollBar
{
    Q_OBJECT

public:
    // The parts of a scroll bar, as numbered by the drawing code.
    enum Part { NoPart = 0, DecrementPage = 1, Knob = 2, IncrementPage = 3, DecrementLine = 4, IncrementLine = 5,
                KnobSlot = 6 };

    explicit iTunesScroller(Qt::Orientation orientation, QWidget *parent = nullptr);

    // Wider than tall: the bar lies along the bottom of its view.
    bool isVertical() const { return width() > height(); }
    QRect rectForPart(Part part) const;
    // Whether the bar is long enough for a knob and its buttons.
    bool usableParts() const;
    // The part under the pressed pointer, NoPart when nothing is pressed.
    Part hitPart() const { return mHitPart; }
    // The line colour of the arrow buttons for the pressed state.
    QColor arrowLineColor(bool pressed) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void drawPart(QPainter &p, Part part);
    void drawIncremental(QPainter &p, bool pressed);
    void drawDecremental(QPainter &p, bool pressed);

    Part mHitPart = NoPart;
};
