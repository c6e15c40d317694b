/*
 * Tests the delegates that lay out and paint rows of icon, text and tick box. Positions are first
 * compared as plain numbers through static functions that need no view. Then a list view with the
 * delegate is shown, waited for until it is exposed, and clicked or grabbed, and the test compares
 * pixels, tick states or the rows that were painted. The column test checks how a chooser and a
 * default cell share the rows of one view.
 */
#include "app/views/CustomNSTableColumn.h"
#include "app/views/ImageAndTextAndCheckBox.h"
#include "app/views/ImageAndTextCell.h"

#include "KWTestSupport.h"

#include <QImage>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QIcon squareIcon(Qt::GlobalColor colour)
{
    // One flat colour lets a test recognise the icon from a single pixel.
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// Builds by hand the option a view would pass, so that sizeHint can be called directly. The
// metrics are taken from the option's font and so must follow it.
QStyleOptionViewItem optionFor(QListView &view, const QModelIndex &index)
{
    QStyleOptionViewItem option;
    option.initFrom(view.viewport());
    option.widget = &view;
    option.rect = view.visualRect(index);
    option.font = view.font();
    option.fontMetrics = QFontMetrics(option.font);
    return option;
}

} // namespace

TEST(ImageAndTextCellTest, IconAndTextPlaces)
{
    // The icon sits 3 from the left and is centred in height, with an odd gap rounded up: in the
    // second row 17 - 16 leaves 1, so y is 5 + 1 = 6. The title starts 17 in and stops 2 short of
    // the right edge, so its width is 100 - 19 = 81.
    const struct
    {
        QRect bounds;
        QRect image;
        QRect title;
    } cases[] = {
        {QRect(0, 0, 200, 20), QRect(3, 2, 16, 16), QRect(17, 0, 181, 20)},
        {QRect(10, 5, 100, 17), QRect(13, 6, 16, 16), QRect(27, 5, 81, 17)},
        {QRect(0, 0, 40, 16), QRect(3, 0, 16, 16), QRect(17, 0, 21, 16)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ImageAndTextCell::imageRectForBounds(c.bounds), c.image);
        EXPECT_EQ(ImageAndTextCell::titleRectForBounds(c.bounds), c.title);
    }
}

TEST(ImageAndTextCellTest, SizeIsThreeWiderThanPlainTextAndSixteenMoreWithAnIcon)
{
    QStandardItemModel model;
    model.appendRow(new QStandardItem("Documents"));
    model.appendRow(new QStandardItem(squareIcon(Qt::blue), "Documents"));
    QListView view;
    QFont font = view.font();
    font.setPointSize(11);
    view.setFont(font);
    view.setModel(&model);

    ImageAndTextCell cell;
    // The stock delegate gives the base size, so the expected widths hold for whatever font is
    // installed.
    QStyledItemDelegate plain;
    const QModelIndex textOnly = model.index(0, 0);
    const QModelIndex withIcon = model.index(1, 0);
    const QSize plainSize = plain.sizeHint(optionFor(view, textOnly), textOnly);
    const QSize textSize = cell.sizeHint(optionFor(view, textOnly), textOnly);
    EXPECT_EQ(textSize.width(), plainSize.width() + 3);
    EXPECT_EQ(textSize.height(), plainSize.height());
    const QSize iconSize = cell.sizeHint(optionFor(view, withIcon), withIcon);
    EXPECT_EQ(iconSize.width(), textSize.width() + 16);
    // Only a lower bound, because a tall font may make the row higher than the icon.
    EXPECT_GE(iconSize.height(), 16);
}

TEST(ImageAndTextCellTest, DrawsTheIconInItsPlace)
{
    QStandardItemModel model;
    // The text is too long for a view 160 wide, and the icon must still be drawn over its full
    // place.
    model.appendRow(new QStandardItem(squareIcon(Qt::red), "A long file name that will not fit the row"));
    QListView view;
    view.setModel(&model);
    ImageAndTextCell cell;
    view.setItemDelegate(&cell);
    view.resize(160, 60);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    const QRect row = view.visualRect(model.index(0, 0));
    const QImage shot = view.viewport()->grab().toImage();
    const QRect image = ImageAndTextCell::imageRectForBounds(row);
    EXPECT_EQ(QColor(shot.pixel(image.center())), QColor(Qt::red));
    // The icon starts 3 into the row, so this pixel lies in the gap before it, at 1, and must not
    // be red.
    EXPECT_NE(QColor(shot.pixel(image.left() - 2, image.center().y())), QColor(Qt::red));
    ASSERT_FALSE(kwtest::saveScreenshot(&view, "ImageAndTextCell").isEmpty());
}

TEST(ImageAndTextAndCheckBoxTest, OnlyClicksOnTheBoxStripFlipTheTick)
{
    // Positions are counted from the left edge of the row. The box itself covers 5 to 20, but the
    // strip that takes clicks is wider: 2 and 21 flip the tick, and 22 is the first tested
    // position that does not.
    const struct
    {
        int x;
        bool flips;
    } cases[] = {{2, true}, {12, true}, {21, true}, {22, false}, {30, false}, {120, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x);
        // A new model and view for each position keep an earlier tick or selection from deciding
        // the result.
        QStandardItemModel model;
        auto *item = new QStandardItem(squareIcon(Qt::darkGreen), "/home/ann/Pictures/holiday.jpg");
        item->setCheckable(true);
        item->setCheckState(Qt::Unchecked);
        model.appendRow(item);
        QListView view;
        view.setModel(&model);
        ImageAndTextAndCheckBox cell;
        view.setItemDelegate(&cell);
        view.resize(300, 80);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

        const QRect row = view.visualRect(model.index(0, 0));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(row.x() + c.x, row.center().y()));
        EXPECT_EQ(item->checkState(), c.flips ? Qt::Checked : Qt::Unchecked);
        // A click past the strip must still select the row as usual.
        if (!c.flips) {
            EXPECT_TRUE(view.selectionModel()->isSelected(model.index(0, 0)));
        }
        if (c.x == 12) {
            ASSERT_FALSE(kwtest::saveScreenshot(&view, "ImageAndTextAndCheckBox").isEmpty());
        }
    }
}

TEST(ImageAndTextAndCheckBoxTest, BoxIconAndTextSitSideBySide)
{
    const QRect frame(0, 0, 300, 20);
    const QRect box = ImageAndTextAndCheckBox::checkBoxRect(frame);
    // The box is centred in height: (20 - 16) / 2 = 2. Its right() is 5 + 16 - 1 = 20, since QRect
    // counts the last column inside.
    EXPECT_EQ(box, QRect(5, 2, 16, 16));
    const QRect image = ImageAndTextAndCheckBox::imageRect(frame, QSize(16, 16));
    EXPECT_GT(image.left(), box.right());
    EXPECT_GT(ImageAndTextAndCheckBox::titleRect(frame, QSize(16, 16)).left(), image.right());
    // An empty size means a row without an icon: the title moves up to 20 + 6 = 26 and the icon
    // gets a null rectangle.
    EXPECT_EQ(ImageAndTextAndCheckBox::titleRect(frame, QSize()).left(), box.right() + 6);
    EXPECT_TRUE(ImageAndTextAndCheckBox::imageRect(frame, QSize()).isNull());
}

namespace {

// Reports one fixed size and draws nothing, but notes the rows it is asked to paint, which shows
// the delegate that a row was given to.
class FixedSizeCell : public QStyledItemDelegate
{
public:
    explicit FixedSizeCell(QSize size)
        : mSize(size)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return mSize; }
    void paint(QPainter *, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        painted.append(index.row());
    }
    // Mutable because paint is const; a row appears once for each time it is painted.
    mutable QList<int> painted;

private:
    QSize mSize;
};

} // namespace

TEST(CustomNSTableColumnTest, TheChooserPicksTheCellOfARow)
{
    QStandardItemModel model;
    for (const char *text : {"Documents", "Loading...", "Music"})
        model.appendRow(new QStandardItem(text));
    // The heights differ so that a row's size hint tells which of the two cells was asked.
    FixedSizeCell own(QSize(80, 20));
    FixedSizeCell loading(QSize(80, 33));

    CustomNSTableColumn column;
    // With neither a cell nor a chooser set, the column serves as the delegate itself.
    EXPECT_EQ(column.dataCellForRow(model.index(1, 0)), &column);
    column.setDataCell(&own);
    // A null answer means no special cell, and the row falls back to the data cell, as rows 0 and
    // 2 do.
    column.setDataCellChooser([&](const QModelIndex &index) -> QAbstractItemDelegate * {
        return index.data().toString() == "Loading..." ? &loading : nullptr;
    });
    const struct
    {
        int row;
        QAbstractItemDelegate *cell;
    } cases[] = {{0, &own}, {1, &loading}, {2, &own}};
    for (const auto &c : cases)
        EXPECT_EQ(column.dataCellForRow(model.index(c.row, 0)), c.cell) << c.row;

    QListView view;
    view.setModel(&model);
    view.setItemDelegate(&column);
    view.resize(200, 120);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.sizeHintForRow(1), 33);
    EXPECT_EQ(view.sizeHintForRow(0), 20);
    // Grabbing forces a paint, which must happen before the painted lists are read.
    view.viewport()->grab();
    EXPECT_TRUE(loading.painted.contains(1));
    EXPECT_FALSE(loading.painted.contains(0));
    EXPECT_FALSE(own.painted.contains(1));
}
