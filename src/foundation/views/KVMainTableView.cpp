/*
 * Replaces the platform's selection look in a list. The view installs SelectionDelegate, which
 * paints a frame and fill for a selected row and then lets the standard delegate draw the row with
 * its selected and focus states removed.
 */
#include "foundation/views/KVMainTableView.h"

#include "foundation/views/KVDrawing.h"

#include <QPainter>
#include <QStyledItemDelegate>

namespace {

// Draws the selected row's frame and pale fill, then the row's text with
// no selection colours.
class SelectionDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem plain(option);
        if (option.state & QStyle::State_Selected) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            // Together the two adjustments reach one pixel past the row at left and right and stay
            // 1.5 inside it at top and bottom: a 100 by 40 row gives 102 by 37.
            const QRectF r = QRectF(option.rect).adjusted(1.0, 1.5, -1.0, -1.5).adjusted(-2.0, 0.0, 2.0, 0.0);
            QLinearGradient g = KVDrawing::angledGradient(r, 90);
            g.setColorAt(0.0, KVDrawing::paleFill(option.palette));
            g.setColorAt(1.0, KVDrawing::paleFill(option.palette));
            painter->fillRect(r, g);
            painter->setPen(QPen(KVDrawing::rgb(0.3922, 0.5569, 0.6157), 2.0));
            painter->drawRect(r);
            painter->restore();
            // Left set, this flag would let the base class paint the platform's highlight over the
            // pale fill.
            plain.state &= ~QStyle::State_Selected;
        }
        plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
    }
};

} // namespace

KVMainTableView::KVMainTableView(QWidget *parent) : QListWidget(parent)
{
    setItemDelegate(new SelectionDelegate(this));
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
}

void KVMainTableView::setEnabled(bool enabled)
{
    QListWidget::setEnabled(enabled);
    viewport()->update();
}
