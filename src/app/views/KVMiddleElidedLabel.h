#pragma once

#include <QLabel>
#include <QPainter>
#include <QStyle>

// A text in one line that keeps its whole value (text(), and the tooltip its
// owner sets) but shows what does not fit with an ellipsis in the middle, so
// a long path keeps its start and its name. It asks for no more width than
// an ellipsis: a long text never widens its row or the window.
class KVMiddleElidedLabel : public QLabel
{
public:
    explicit KVMiddleElidedLabel(QWidget *parent = nullptr) : QLabel(parent) {}
    QSize minimumSizeHint() const override { return QSize(1, QLabel::minimumSizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
        style()->drawItemText(&painter, area, int(alignment() | Qt::TextSingleLine), palette(), isEnabled(), shown,
                              foregroundRole());
    }
};
