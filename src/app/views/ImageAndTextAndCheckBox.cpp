/*
 * Draws a cell as check box, icon and text in fixed columns, and turns left clicks on the box's
 * strip, or the Space and Select keys, into a new check state written to the model. Painting, the
 * size hint and hit testing share the same rectangle helpers and constants, so a changed inset
 * moves them together. The delegate keeps no state per row: the tick is read from the model each
 * time.
 */
#include "app/views/ImageAndTextAndCheckBox.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace {

QStyle *styleOf(const QStyleOptionViewItem &option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}

// An empty size means no icon; imageRect() and titleRect() then drop both the icon and its gap.
QSize iconSize(const QStyleOptionViewItem &option)
{
    return option.icon.isNull() ? QSize() : option.decorationSize;
}

} // namespace

ImageAndTextAndCheckBox::ImageAndTextAndCheckBox(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

// Centred vertically, with half pixels rounded up: in a frame 19 high, (19 - 16) / 2 = 1.5 puts
// the box 2 below the top.
QRect ImageAndTextAndCheckBox::checkBoxRect(const QRect &frame)
{
    const int y = frame.y() + static_cast<int>(std::ceil((frame.height() - kBoxWidth) / 2.0));
    return QRect(frame.x() + kBoxInset, y, kBoxWidth, kBoxWidth);
}

QRect ImageAndTextAndCheckBox::imageRect(const QRect &frame, const QSize &image)
{
    if (image.isEmpty())
        return QRect();
    const int y = frame.y() + static_cast<int>(std::ceil((frame.height() - image.height()) / 2.0));
    // QRect::right() is the last column inside the box, hence the + 1. In a frame at x = 0 the box
    // covers 5 to 20 and the icon starts at 26.
    return QRect(QPoint(checkBoxRect(frame).right() + 1 + kImageGap, y), image);
}

// The text takes what is left of the frame. With a 16-wide icon it starts at 26 + 16 + 5 = 47, so
// a frame 100 wide leaves 53; without an icon it starts at 26. A frame too narrow for the text
// gives width 0, not a negative one.
QRect ImageAndTextAndCheckBox::titleRect(const QRect &frame, const QSize &image)
{
    int left = checkBoxRect(frame).right() + 1 + kImageGap;
    if (!image.isEmpty())
        left += image.width() + kImageGap;
    return QRect(left, frame.y(), std::max(0, frame.right() + 1 - left), frame.height());
}

// Tests only the horizontal offset, so the strip is as tall as the row and includes the margin
// left of the box. The limit is inclusive: offset 21 still counts, 22 does not.
bool ImageAndTextAndCheckBox::tracksClickAt(const QRect &frame, int x)
{
    return x - frame.x() <= kBoxInset + kBoxWidth;
}

void ImageAndTextAndCheckBox::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Must follow initStyleOption(), which can set decorationSize from the icon itself; the
    // columns rely on 16 by 16.
    opt.decorationSize = QSize(16, 16);
    QStyle *style = styleOf(opt);

    // The style draws only the row's background and selection from this stripped copy. With text,
    // icon or check mark left in, they would appear twice, once at the style's own positions.
    QStyleOptionViewItem panel = opt;
    panel.text.clear();
    panel.icon = QIcon();
    panel.features &= ~(QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator);
    style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, opt.widget);

    if (opt.features & QStyleOptionViewItem::HasCheckIndicator) {
        QStyleOptionViewItem box = opt;
        box.rect = checkBoxRect(opt.rect);
        // Keeps the style from treating the box as the focused element; the row panel still has
        // the focus flag.
        box.state &= ~QStyle::State_HasFocus;
        box.state |= opt.checkState == Qt::Checked           ? QStyle::State_On
                     : opt.checkState == Qt::PartiallyChecked ? QStyle::State_NoChange
                                                             : QStyle::State_Off;
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, opt.widget);
    }
    const QSize image = iconSize(opt);
    if (!image.isEmpty())
        opt.icon.paint(painter, imageRect(opt.rect, image));

    const QRect title = titleRect(opt.rect, image);
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(QPalette::Normal, (opt.state & QStyle::State_Selected)
                                                            ? QPalette::HighlightedText
                                                            : QPalette::Text));
    painter->drawText(title, Qt::AlignVCenter | Qt::AlignLeft,
                      opt.fontMetrics.elidedText(opt.text, Qt::ElideMiddle, title.width()));
    painter->restore();
}

QSize ImageAndTextAndCheckBox::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.decorationSize = QSize(16, 16);
    const QSize image = iconSize(opt);
    // Only the left edge matters here, so an empty frame will do: 47 with an icon, 26 without, the
    // same offsets paint() uses.
    const int textLeft = titleRect(QRect(0, 0, 0, 0), image).x();
    return QSize(textLeft + opt.fontMetrics.horizontalAdvance(opt.text) + 4,
                 std::max({opt.fontMetrics.height() + 2, kBoxWidth + 2, image.height() + 2}));
}

// Returning false leaves the event to the view. A tick changes on release, so a double click,
// which brings two releases, flips it twice and ends where it began if both are accepted.
bool ImageAndTextAndCheckBox::editorEvent(QEvent *event, QAbstractItemModel *model,
                                          const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const Qt::ItemFlags flags = model->flags(index);
    if (!(flags & Qt::ItemIsUserCheckable) || !(flags & Qt::ItemIsEnabled))
        return false;
    const QVariant value = index.data(Qt::CheckStateRole);
    // A row without a check state has no box to flip, even if its flags allow checking.
    if (!value.isValid())
        return false;

    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !tracksClickAt(option.rect, mouse->position().toPoint().x()))
            return false;
        if (event->type() != QEvent::MouseButtonRelease)
            return true; // the press belongs to the check box, not to the selection
        break;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select)
            return false;
        break;
    }
    default:
        return false;
    }
    const auto state = static_cast<Qt::CheckState>(value.toInt());
    // A partially checked row becomes checked, as an unchecked one does; only a checked row is
    // cleared.
    const Qt::CheckState next = state == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    return model->setData(index, next, Qt::CheckStateRole);
}
