/*
 * Checks the monitor's custom-drawn widgets by painting them into images and sampling single
 * pixels, and by asking them for the geometry, colours and pictures they would use. The fixture
 * switches the shared drawing style to the monitor's look before each test and puts the main
 * window's look back afterwards. Tests that depend on focus, activation or real clicks show the
 * window and wait for it first; the others work on widgets that are not shown. Sample points are
 * picked well inside the areas in question, so small changes in shading do not matter.
 */
#include "foundation/KVImages.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/views/KVDrawing.h"
#include "foundation/views/KVGroundView.h"
#include "foundation/views/KVTabView.h"
#include "monitor/monitor/AppleScrollBarVariantHelper.h"
#include "monitor/monitor/ArrowView.h"
#include "monitor/monitor/BorderlessWindow.h"
#include "monitor/monitor/DisplayWindow.h"
#include "monitor/monitor/DisplayWindowDelegate.h"
#include "monitor/monitor/KVBezierPathExtensions.h"
#include "monitor/monitor/MonitorImageAndTextCell.h"
#include "monitor/monitor/ProgressView.h"
#include "monitor/monitor/SVGradientSelectionOutlineView.h"
#include "monitor/monitor/SVGradientSelectionTableView.h"
#include "monitor/monitor/iTunesScrollView.h"
#include "monitor/monitor/iTunesScroller.h"

#include "KWTestSupport.h"

#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Only DrawChildren is passed, without the window background, so a pixel that no widget paints
// stays transparent with zero channels. Such a pixel fails both colour tests below instead of
// passing by chance.
QImage render(QWidget &w)
{
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

bool isGreenish(QColor c) { return c.green() > 120 && c.red() < 130 && c.blue() < 130; }
// Neighbouring channels may differ by at most 11 and red must exceed 150, so (200, 205, 195)
// passes, and so does pure white, while dark greys do not.
bool isGreyish(QColor c) { return std::abs(c.red() - c.green()) < 12 && std::abs(c.green() - c.blue()) < 12 && c.red() > 150; }

class MonitorDrawnViewsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SVConfigurationTable::setApplication(SVConfigurationTable::Application::Monitor);
        SVConfigurationTable::reset();
        KVDrawing::setStyle(KVDrawing::Style::Monitor);
    }
    // The drawing style is shared by the whole process; left at Monitor, it would change what
    // later tests draw.
    void TearDown() override
    {
        KVDrawing::setStyle(KVDrawing::Style::MainWindow);
        SVConfigurationTable::reset();
    }
};

// Stands in for the window's owner and counts the upgrade requests, so that one click can be told
// from none or from two.
class UpgradeRecorder : public DisplayWindowDelegate
{
public:
    void upgradeAccount() override { ++upgrades; }
    int upgrades = 0;
};

} // namespace

TEST_F(MonitorDrawnViewsTest, NotificationOffersTheUpgradeOnlyForAnExceededQuota)
{
    // Declared before the window and so destroyed after it, which keeps the delegate pointer valid
    // for the window's whole life.
    UpgradeRecorder recorder;
    DisplayWindow window;
    window.setDisplayController(&recorder);
    window.setTitle("Backup completed");
    window.setMessage("Your backup finished: 1,204 files backed up, 12 in sync, none failed.");
    window.setSubField1Title("Backup set: Documents, Pictures");
    window.setSubField2Title("Daily at 21:00, next on Sunday 20 December");
    window.setSubField3Title("Storage used: 18.4 GB of 50 GB");
    window.setProgressValue(37);
    window.setIcon(KVImages::imageNamed("KV_NotfnLogo.png"));
    window.showMessage();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(window.upgradeButton->isVisible());
    EXPECT_TRUE(window.messageField->alignment() & Qt::AlignLeft);
    EXPECT_DOUBLE_EQ(window.windowOpacity(), 1.0);
    EXPECT_FALSE(kwtest::saveScreenshot(&window, "NotificationWindow").isEmpty());

    // The same window is used again, so the message must switch both the upgrade button and the
    // alignment on a later showMessage(), not just on the first one.
    window.setMessage("You have exceeded your storage quota. Upgrade to keep backing up.");
    window.showMessage();
    EXPECT_TRUE(window.upgradeButton->isVisible());
    EXPECT_TRUE(window.messageField->alignment() & Qt::AlignHCenter);
    QTest::mouseClick(window.upgradeButton, Qt::LeftButton);
    EXPECT_EQ(recorder.upgrades, 1);
    EXPECT_FALSE(kwtest::saveScreenshot(&window, "NotificationWindowExceeded").isEmpty());

    QTest::mouseClick(window.closeButton, Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MonitorDrawnViewsTest, NotificationQuotaBarIsGreyWhenEmptyAndGreenWhenFull)
{
    ProgressView bar;
    // The bar is 115 pixels wide, so x = 10 and x = 105 lie near its two ends and y = 6 at
    // mid-height. Equal colours at both points show that the fill covers none of the bar at 0 and
    // the whole of it at 100.
    bar.resize(115, 12);
    bar.setProgressValue(0);
    QImage image = render(bar);
    EXPECT_TRUE(isGreyish(image.pixelColor(10, 6))) << image.pixelColor(10, 6).name().toStdString();
    EXPECT_TRUE(isGreyish(image.pixelColor(105, 6)));
    EXPECT_EQ(bar.progressText(), "0 %");
    bar.setProgressValue(100);
    image = render(bar);
    EXPECT_TRUE(isGreenish(image.pixelColor(10, 6))) << image.pixelColor(10, 6).name().toStdString();
    EXPECT_TRUE(isGreenish(image.pixelColor(105, 6)));
    EXPECT_EQ(bar.progressText(), "100 %");
}

TEST_F(MonitorDrawnViewsTest, FirstRunHelpHidesOnAClickAndFindsItsPlace)
{
    BorderlessWindow window;
    window.resize(307, 99);
    // The arrow is a child of the window and is deleted with it. It covers the whole window, so a
    // click anywhere inside lands on the arrow.
    auto *arrow = new ArrowView(&window);
    arrow->setGeometry(window.rect());
    EXPECT_FALSE(arrow->arrowImage().isNull());

    // No tray geometry known (the usual case): centred on the screen.
    window.placeNear(QRect());
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // Centres are whole pixels, so an odd and an even size cannot match exactly; the limit of 2
    // allows one pixel of rounding in each direction.
    EXPECT_LE((window.geometry().center() - screen->availableGeometry().center()).manhattanLength(), 2);

    // A tray item at the top right: the window hangs below it, on screen.
    const QRect area = screen->availableGeometry();
    // The item starts 30 pixels left of the screen's right edge, but the window is 307 wide.
    // Starting at the item's left edge it would run 276 pixels past the screen, so the check that
    // the area contains it proves it was moved back.
    const QRect item(area.right() - 30, area.top(), 22, 22);
    window.placeNear(item);
    // QRect::bottom() is the last row inside the rectangle, so adding 2 leaves one free row
    // between the item and the window.
    EXPECT_EQ(window.y(), item.bottom() + 2);
    EXPECT_TRUE(area.contains(window.geometry()));

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(kwtest::saveScreenshot(&window, "FirstRunHelp").isEmpty());
    QTest::mouseClick(arrow, Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    // The owner's later close of the hidden window is harmless.
    window.close();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MonitorDrawnViewsTest, MonitorLookOfTheSharedPanels)
{
    KVGroundView ground;
    ground.resize(180, 300);
    // The marker moves down 42 pixels for each item, from 31 to 157. Items 3 and 4 share the last
    // place, which is why 157 stands twice.
    const int tops[] = {31, 73, 115, 157, 157};
    for (int item = 0; item < 5; ++item) {
        ground.setItemSelected(item);
        EXPECT_EQ(ground.selectionMarkerRect(), QRect(0, tops[item], 5, 38)) << item;
    }
    const QImage image = render(ground);
    // Both samples are taken at x = 90, far from the 5-pixel marker at the left edge. Row 6 must
    // lie in the bluish band at the top and row 30 below it on the light ground.
    const QColor band = image.pixelColor(90, 6);
    EXPECT_GT(band.blue(), band.red() + 40);
    const QColor below = image.pixelColor(90, 30);
    EXPECT_GT(below.red(), 240);

    EXPECT_EQ(KVTabView::bandHeight(), 6);
}

TEST_F(MonitorDrawnViewsTest, ScrollerDrawsNoKnobWhenTooSmallAndColoursPressedArrows)
{
    iTunesScroller tiny(Qt::Vertical);
    tiny.setRange(0, 100);
    tiny.resize(15, 20);
    EXPECT_FALSE(tiny.usableParts());
    iTunesScroller bar(Qt::Vertical);
    bar.setRange(0, 100);
    bar.setPageStep(20);
    bar.resize(15, 300);
    EXPECT_TRUE(bar.usableParts());
    // The answer is the reverse of the Qt orientation: false for the tall bar and true for the
    // wide one. Code that calls isVertical() has to count on that.
    EXPECT_FALSE(bar.isVertical());
    iTunesScroller wide(Qt::Horizontal);
    wide.resize(300, 15);
    EXPECT_TRUE(wide.isVertical());
    // The pictures are not compared; painting just has to run to its end, also for the bar that is
    // too small to have usable parts.
    render(bar);
    render(tiny);
    // In the background only the line colour tells; pressed or not alike.
    EXPECT_EQ(bar.arrowLineColor(true), QColor::fromRgbF(0.6f, 0.6f, 0.6f));
    EXPECT_EQ(bar.arrowLineColor(false), bar.arrowLineColor(true));
    // The pressed colour differs from the normal one only while the bar's window is active, so the
    // test has to wait for activation before it compares them.
    bar.show();
    bar.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&bar));
    EXPECT_NE(bar.arrowLineColor(true), bar.arrowLineColor(false));

    iTunesScrollView view;
    EXPECT_NE(qobject_cast<iTunesScroller *>(view.verticalScrollBar()), nullptr);
    EXPECT_NE(qobject_cast<iTunesScroller *>(view.horizontalScrollBar()), nullptr);

    // An empty or unknown name gives -1, which keeps it apart from "Single", whose value is 0.
    const std::pair<QString, int> variants[] = {{"DoubleBoth", 2}, {"Single", 0}, {"DoubleMax", 1}, {"", -1}, {"x", -1}};
    for (const auto &[text, value] : variants)
        EXPECT_EQ(variantStringToEnum(text), value) << text.toStdString();
}

TEST_F(MonitorDrawnViewsTest, FlippedArrowsPointWhereTheyAreTold)
{
    // The filled point lies at the base and so gives the direction: 0 is filled near the bottom at
    // (10, 17) and points up, 1 points down, 2 is filled at the right and points left, 3 points
    // right.
    struct Case { int direction; QPoint filled; QPoint empty; };
    // A 20 x 20 square: each triangle covers its base side, not its tip's corners.
    const Case cases[] = {{0, {10, 17}, {2, 2}}, {1, {10, 3}, {2, 17}}, {2, {17, 10}, {2, 2}}, {3, {3, 10}, {17, 2}}};
    for (const Case &c : cases) {
        QImage image(20, 20, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setBrush(Qt::black);
        drawFlippedArrow(p, QRectF(0, 0, 20, 20), c.direction);
        p.end();
        EXPECT_EQ(image.pixelColor(c.filled), QColor(Qt::black)) << c.direction;
        EXPECT_EQ(image.pixelColor(c.empty), QColor(Qt::white)) << c.direction;
    }
    // An unknown direction must draw nothing. The centre is sampled because a triangle spanning
    // the square would cover it whichever way it pointed.
    QImage untouched(20, 20, QImage::Format_ARGB32);
    untouched.fill(Qt::white);
    QPainter p(&untouched);
    p.setBrush(Qt::black);
    drawFlippedArrow(p, QRectF(0, 0, 20, 20), 7);
    p.end();
    EXPECT_EQ(untouched.pixelColor(10, 10), QColor(Qt::white));
}

TEST_F(MonitorDrawnViewsTest, RoundedPathsHoldTheirRadiusToTheRectangle)
{
    EXPECT_TRUE(KVBezierPathExtensions::bezierPathWithRoundedRect(QRectF(), 4).isEmpty());
    // With radius 0 the corner stays square. Even a radius of 1 would leave (0.2, 0.2) outside,
    // since it lies about 1.13 from the arc's centre at (1, 1).
    const QPainterPath plain = KVBezierPathExtensions::bezierPathWithRoundedRect(QRectF(0, 0, 10, 10), 0);
    EXPECT_TRUE(plain.contains(QPointF(0.2, 0.2)));
    const QPainterPath round = KVBezierPathExtensions::bezierPathWithRoundedRect(QRectF(0, 0, 40, 10), 50);
    // Held to half the height: the ends are half circles of radius 5.
    EXPECT_FALSE(round.contains(QPointF(0.5, 0.5)));
    // This point is as close to the top edge as the one before, but on the straight part between
    // the two round ends. The corner point (0.5, 0.5) is about 6.4 from the centre (5, 5), beyond
    // the radius of 5.
    EXPECT_TRUE(round.contains(QPointF(20, 0.5)));
    EXPECT_TRUE(round.contains(QPointF(5, 5)));
}

TEST_F(MonitorDrawnViewsTest, SelectionPicturesFollowTheFocusAndDragPicturesTheCount)
{
    QStandardItemModel model(3, 1);
    for (int r = 0; r < 3; ++r)
        model.setItem(r, new QStandardItem(QString("Row %1").arg(r)));
    SVGradientSelectionTableView table;
    table.setModel(&model);
    table.resize(200, 120);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    // The selection stays on row 1 while the focus comes and goes, so a difference between the two
    // pictures can only come from the focus.
    table.selectRow(1);
    table.setFocus();
    const QPixmap focused = table.selectionPicture();
    table.clearFocus();
    const QPixmap unfocused = table.selectionPicture();
    ASSERT_FALSE(focused.isNull());
    ASSERT_FALSE(unfocused.isNull());
    EXPECT_NE(focused.toImage(), unfocused.toImage());
    const QImage drawn = render(table);
    // The row position is counted from the viewport, while the image shows the whole table, so the
    // header's height is added. The extra 4 pixels step off the row's top edge.
    const int y = table.rowViewportPosition(1) + table.horizontalHeader()->height() + 4;
    const QColor row = drawn.pixelColor(150, y);
    // Either look of the selection is accepted: grey, or a blue that exceeds red by more than 30.
    EXPECT_TRUE(isGreyish(row) || row.blue() > row.red() + 30) << row.name().toStdString();

    SVGradientSelectionOutlineView outline;
    // The counts have one, three, four and five digits, and each longer number must widen the
    // picture. With a path given, the picture is 32 wide instead.
    const int widths[] = {outline.dragImageForRowsWithIndexes(5).width(), outline.dragImageForRowsWithIndexes(150).width(),
                          outline.dragImageForRowsWithIndexes(1500).width(),
                          outline.dragImageForRowsWithIndexes(15000).width()};
    EXPECT_LT(widths[0], widths[1]);
    EXPECT_LT(widths[1], widths[2]);
    EXPECT_LT(widths[2], widths[3]);
    EXPECT_EQ(outline.dragImageForRowsWithIndexes(1, "/tmp").width(), 32);

    // With an image the title starts 19 pixels further right and loses the same 19 in width: 10
    // becomes 29 and 100 becomes 81, so the right edge stays put. Without one the bounds come back
    // unchanged.
    EXPECT_EQ(kvmonitor::ImageAndTextCell::titleRectForBounds(QRect(10, 5, 100, 20), true), QRect(29, 5, 81, 20));
    EXPECT_EQ(kvmonitor::ImageAndTextCell::titleRectForBounds(QRect(10, 5, 100, 20), false), QRect(10, 5, 100, 20));
}
