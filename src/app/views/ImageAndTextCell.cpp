/*
 * Draws a cell with a small icon in a fixed area at the left and elided text beside it, and places
 * the inline editor over the text area only. Rows without an icon go to the standard delegate for
 * painting and editor placement. Both paths pass through initStyleOption(), which sets the font,
 * icon size and eliding, so measured and painted text agree.
 */
#include "app/views/ImageAndTextCell.h"

#include <QApplication>
#include <QPainter>
#include <cmath>

namespace {

constexpr int kImageInset = 3;
constexpr int kTitleInset = 17;
constexpr int kImageArea = 19;
constexpr int kExtraWidth = 3;

// The feature flag alone is not enough: a row may offer a decoration whose icon is null, and that
// row is laid out as plain text.
bool hasImage(const QStyleOptionViewItem &option)
{
    return (option.features & QStyleOptionViewItem::HasDecoration) && !option.icon.isNull();
}

} // namespace

ImageAndTextCell::ImageAndTextCell(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

QRect ImageAndTextCell::imageRectForBounds(const QRect &bounds)
{
    const int y = bounds.y() + static_cast<int>(std::ceil((bounds.height() - imageSize().height()) / 2.0));
    return QRect(QPoint(bounds.x() + kImageInset, y), imageSize());
}

// The width gives up 19 while the start moves by 17, so 2 pixels stay free at the right: bounds
// 100 wide at x = 0 give a title from 17 up to 98.
QRect ImageAndTextCell::titleRectForBounds(const QRect &bounds)
{
    return QRect(bounds.x() + kTitleInset, bounds.y(), bounds.width() - kImageArea, bounds.height());
}

void ImageAndTextCell::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideRight;
    option->decorationSize = imageSize();
    option->font.setPointSize(11);
    // The option holds its metrics apart from its font; without this line eliding and size hints
    // would still measure the former font.
    option->fontMetrics = QFontMetrics(option->font);
}

void ImageAndTextCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (!hasImage(opt)) {
        QStyledItemDelegate::paint(painter, opt, index);
        return;
    }
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();

    // Background and selection over the whole row, then the icon in its
    // area and the text in the rest.
    QStyleOptionViewItem panel = opt;
    panel.text.clear();
    panel.icon = QIcon();
    panel.features &= ~QStyleOptionViewItem::HasDecoration;
    style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, widget);

    // Disabled is tested first, so a selected row that is disabled still shows the dimmed icon.
    const QIcon::Mode mode = !(opt.state & QStyle::State_Enabled) ? QIcon::Disabled
                             : (opt.state & QStyle::State_Selected) ? QIcon::Selected
                                                                    : QIcon::Normal;
    opt.icon.paint(painter, imageRectForBounds(opt.rect), Qt::AlignCenter, mode);

    const QRect title = titleRectForBounds(opt.rect);
    // Text starts kExtraWidth inside the title area, so the same amount comes off the room for
    // eliding: a title 81 wide leaves 78.
    const QString text = opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, title.width() - kExtraWidth);
    painter->save();
    painter->setFont(opt.font);
    const QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    painter->setPen(opt.palette.color(group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                  : QPalette::Text));
    painter->drawText(title.adjusted(kExtraWidth, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    painter->restore();
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Taken before the icon is cleared below. The style then measures the text alone, and the
    // icon's width is added by hand, since paint() places the icon itself.
    const bool image = hasImage(opt);
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    opt.icon = QIcon();
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
    size.rwidth() += kExtraWidth + (image ? imageSize().width() : 0);
    if (image)
        size.setHeight(std::max(size.height(), imageSize().height()));
    return size;
}

void ImageAndTextCell::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (!hasImage(opt)) {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        return;
    }
    // Starts after the icon inset, leaving the icon's area at the left outside the editor.
    editor->setGeometry(titleRectForBounds(opt.rect));
}
