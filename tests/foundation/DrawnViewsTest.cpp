/*
 * Checks the hand-drawn widgets by their pixels, their geometry and the calls they make to
 * delegates. Plain drawing is rendered into an image and probed at chosen points, which needs no
 * window. Input, leftover pixels and remembered window frames depend on the window system, so
 * those tests show a window and wait until it is exposed. Some tests change timings, the string
 * table or the application palette, which the whole process shares, and set them back before they
 * end.
 */
#include "foundation/KVImages.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/views/DraggableTableView.h"
#include "foundation/views/DraggableTableViewDelegate.h"
#include "foundation/views/KVAnimatedTextField.h"
#include "foundation/views/KVGroundView.h"
#include "foundation/views/KVLevelIndicator.h"
#include "foundation/views/KVMainWindow.h"
#include "foundation/views/KVMainWindowDelegate.h"
#include "foundation/views/KVProgressIndicator.h"
#include "foundation/views/KVTabView.h"
#include "foundation/views/KVTabViewDelegate.h"
#include "foundation/views/whiteView.h"
#include "foundation/views/winBGView.h"
#include "platform/KVTiming.h"

#include "KWTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QToolBar>
#include <QScreen>
#include <QWindow>

#include <functional>
#include <memory>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QImage render(QWidget &w)
{
    QImage image(w.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. White makes an unpainted spot predictable, and neither
    // colour test below accepts it.
    image.fill(Qt::white);
    w.render(&image);
    return image;
}

// Both tests leave wide margins for shading and smoothing, yet white, grey and black fail them,
// since one channel must stand out from the other two.
bool isReddish(QColor c) { return c.red() > 180 && c.green() < 120 && c.blue() < 120; }
bool isGreenish(QColor c) { return c.green() > 120 && c.red() < 120 && c.blue() < 120; }

} // namespace

TEST(DrawnViewsTest, QuotaBarClampsItsPercentageAndKeepsASliver)
{
    struct Case { int set; int percentage; QString text; };
    // Each case gives the value set, the resulting percentage and the text. 0 and -1 keep a bar of
    // 1 although the text says 0 %, 150 is cut to 100, and -5 gives a full bar.
    const Case cases[] = {{37, 37, "37 %"}, {150, 100, "100 %"}, {-5, 100, "100 %"}, {0, 1, "0 %"}, {-1, 1, "0 %"}};
    KVLevelIndicator bar;
    for (const Case &c : cases) {
        bar.setPercentage(c.set);
        EXPECT_EQ(bar.percentage(), c.percentage) << c.set;
        EXPECT_EQ(bar.percentText(), c.text) << c.set;
    }
    bar.takeIntValueFrom(" 42 ");
    EXPECT_EQ(bar.percentage(), 42);
}

TEST(DrawnViewsTest, QuotaBarTurnsRedAbove98AndIsDrawnFromItsWholeWidth)
{
    KVLevelIndicator bar;
    bar.resize(200, 18);
    // 98 is the last value drawn in green; 99, set below, is the first in red.
    bar.setPercentage(98);
    QImage image = render(bar);
    // Left quarter of the bar, away from the text in the middle.
    EXPECT_TRUE(isGreenish(image.pixelColor(30, 12))) << image.pixelColor(30, 12).name().toStdString();
    bar.setPercentage(99);
    image = render(bar);
    EXPECT_TRUE(isReddish(image.pixelColor(30, 12))) << image.pixelColor(30, 12).name().toStdString();

    // A quarter full: filled at 20 %, trough at 60 % of the width.
    bar.setPercentage(25);
    image = render(bar);
    // On a bar 200 pixels wide a fill of 25 % ends at x 50. The probe at 30 lies inside it and the
    // one at 150 well beyond it.
    EXPECT_TRUE(isGreenish(image.pixelColor(30, 12)));
    EXPECT_FALSE(isGreenish(image.pixelColor(150, 12)));
}

TEST(DrawnViewsTest, PieFillsFromItsMinimumToItsMaximumAndNeverDividesByZero)
{
    KVProgressIndicator pie;
    pie.resize(40, 40);
    pie.setMinValue(0);
    pie.setMaxValue(10);

    pie.setDoubleValue(10);
    EXPECT_TRUE(isReddish(render(pie).pixelColor(20, 20)));
    pie.setDoubleValue(0);
    QImage ring = render(pie);
    EXPECT_FALSE(isReddish(ring.pixelColor(20, 20)));
    // The outline stays red even when nothing is filled. Either of two rows will do, so the check
    // does not hang on how the edge is rounded.
    EXPECT_TRUE(isReddish(ring.pixelColor(20, 1)) || isReddish(ring.pixelColor(20, 2)));

    // A quarter: the upper right is filled, the lower left is not.
    pie.setDoubleValue(2.5);
    // 2.5 of 10 is 90 degrees. From the centre at (20, 20), the point (28, 12) lies 8 right and 8
    // up, inside that quarter, and (12, 28) lies directly opposite.
    QImage quarter = render(pie);
    EXPECT_TRUE(isReddish(quarter.pixelColor(28, 12)));
    EXPECT_FALSE(isReddish(quarter.pixelColor(12, 28)));

    // Equal limits leave a range of 0, which would be the divisor when the filled share is worked
    // out. The pie must then count as empty.
    pie.setMinValue(5);
    pie.setMaxValue(5);
    pie.setDoubleValue(5);
    EXPECT_EQ(pie.filledDegrees(), 0.0);
    EXPECT_FALSE(isReddish(render(pie).pixelColor(20, 20)));
    EXPECT_NEAR(KVProgressIndicator::degreesToRadians(180.0), 3.14159, 1e-4);
}

TEST(DrawnViewsTest, AnimatedTextClearsItselfOnceAndIgnoresTheSameText)
{
    KVTiming::set("AnimatedTextClear", 0.05);
    KVAnimatedTextField field;
    field.setAnimatedText("Saved");
    EXPECT_EQ(field.text(), "Saved");
    EXPECT_TRUE(field.isClearPending());
    // Setting an empty text cancels the waiting clear as well as emptying the field.
    field.setAnimatedText("");
    EXPECT_FALSE(field.isClearPending());
    EXPECT_TRUE(field.text().isEmpty());

    field.setAnimatedText("Again");
    // Runs the event loop until the timer has emptied the field, and gives up after 5000 ms.
    QTRY_COMPARE_WITH_TIMEOUT(field.text(), QString(), 5000);
    EXPECT_FALSE(field.isClearPending());
    KVTiming::clear();
}

TEST(DrawnViewsTest, AnimatedTextSetAgainDoesNotRestartItsClear)
{
    // Long enough that the clear cannot fire during the test, so only the remaining time changes.
    KVTiming::set("AnimatedTextClear", 60.0);
    KVAnimatedTextField field;
    field.setAnimatedText("Busy");
    auto *timer = field.findChild<QTimer *>();
    ASSERT_NE(timer, nullptr);
    const int before = timer->remainingTime();
    // Lets the remaining time drop by a measurable amount. If the same text restarted the timer,
    // it would be back near its full interval and the comparison below would fail.
    QTest::qWait(30);
    field.setAnimatedText("Busy");
    EXPECT_LT(timer->remainingTime(), before);
    KVTiming::clear();
}

namespace {

// Stores each call as its own list, so a call with no rows can be told from no call at all.
class DeleteRecorder : public DraggableTableViewDelegate
{
public:
    void deleteIndexes(const QList<int> &rows) override { calls.append(rows); }
    QList<QList<int>> calls;
};

} // namespace

TEST(DrawnViewsTest, DraggableTableSelectsAllDeletesAndSelectsOnRightClick)
{
    QStandardItemModel model(5, 1);
    for (int r = 0; r < 5; ++r)
        model.setItem(r, new QStandardItem(QString("row %1").arg(r)));
    DraggableTableView table;
    DeleteRecorder recorder;
    table.setDeleteDelegate(&recorder);
    table.setModel(&model);
    table.resize(300, 300);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));

    // With nothing selected the delegate is still called, and gets an empty list.
    QTest::keyClick(&table, Qt::Key_Delete);
    ASSERT_EQ(recorder.calls.size(), 1);
    EXPECT_TRUE(recorder.calls[0].isEmpty());

    QTest::keyClick(&table, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(table.selectedRows(), QList<int>({0, 1, 2, 3, 4}));

    // Right click inside the selection keeps it.
    const QPoint row3 = table.visualRect(model.index(3, 0)).center();
    // visualRect gives viewport coordinates, so the press goes to the viewport and not to the
    // table itself.
    QTest::mousePress(table.viewport(), Qt::RightButton, {}, row3);
    EXPECT_EQ(table.selectedRows().size(), 5);

    table.clearSelection();
    table.selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Row 3 is outside the selection of rows 0 and 1, so the press replaces that selection instead
    // of adding to it.
    QTest::mousePress(table.viewport(), Qt::RightButton, {}, row3);
    EXPECT_EQ(table.selectedRows(), QList<int>({3}));

    QTest::keyClick(&table, Qt::Key_Backspace);
    ASSERT_EQ(recorder.calls.size(), 2);
    EXPECT_EQ(recorder.calls[1], QList<int>({3}));
}

namespace {

// One object stands in for both delegates. It only counts, so a test can demand an exact number of
// presses but merely a minimum of redraws.
class WindowRecorder : public KVMainWindowDelegate, public KVTabViewDelegate
{
public:
    void hideDisconnectView() override { ++presses; }
    void didRefreshTab() override { ++refreshes; }
    int presses = 0;
    int refreshes = 0;
};

} // namespace

TEST(DrawnViewsTest, MainWindowReportsPressesInAnyWidgetAndTabViewItsDrawing)
{
    WindowRecorder recorder;
    KVMainWindow window;
    window.setWindowDelegate(&recorder);
    auto *tabs = new KVTabView;
    tabs->setControllerDelegate(&recorder);
    auto *button = new QPushButton("Press", tabs->pages());
    tabs->pages()->addWidget(button);
    window.setCentralWidget(tabs);
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::RightButton);
    QTest::mouseClick(button, Qt::MiddleButton);
    // Three clicks but two presses: one of the mouse buttons must go unreported.
    EXPECT_EQ(recorder.presses, 2);

    // Showing the window has already drawn the tab view, so the count starts afresh here. How
    // often one render paints is left open, hence at least 1.
    recorder.refreshes = 0;
    render(*tabs);
    EXPECT_GE(recorder.refreshes, 1);

    // Presses in another window are not this window's.
    QPushButton other("Other");
    other.show();
    QTest::mouseClick(&other, Qt::LeftButton);
    EXPECT_EQ(recorder.presses, 2);
}

TEST(DrawnViewsTest, GroundViewMarksTheSelectedRowBesideTheSideTable)
{
    KVGroundView ground;
    ground.resize(180, 400);
    // Rows are 52 pixels apart, starting at 52, so item 2 lies at 52 + 2 * 52 = 156. Item 4 shares
    // the place of item 3.
    const int tops[] = {52, 104, 156, 208, 208};
    for (int item = 0; item < 5; ++item) {
        ground.setItemSelected(item);
        EXPECT_EQ(ground.selectionMarkerRect(), QRect(0, tops[item], 5, 48)) << item;
    }
    // A 16 pixel square in the lower right corner: 180 - 16 = 164 and 400 - 16 = 384.
    EXPECT_EQ(ground.resizeRect(), QRect(164, 384, 16, 16));
    const QImage image = render(ground);
    // The band is blue at the top, the panel pale below it.
    const QColor band = image.pixelColor(90, 20);
    EXPECT_GT(band.blue(), band.red() + 40);
    const QColor panel = image.pixelColor(90, 200);
    EXPECT_GT(panel.red(), 240);
}

namespace {

// What the window shows on the screen: the window's own backing store, as
// the compositor takes it, with every pixel an earlier paint left there.
QImage onScreen(QWidget &window)
{
    // repaint draws into the existing backing store at once. Rendering into a new image would
    // start from a clean ground and could not reveal pixels left by an earlier paint.
    window.repaint();
    QCoreApplication::processEvents();
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

int differingPixels(const QImage &a, const QImage &b)
{
    // Images of different size cannot be compared pixel by pixel. The result -1 fails a check for
    // 0 and also one for more than 0, so it is not mistaken for a match.
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// A main window holding a tab view whose page shows one label.
struct TabWindow
{
    KVMainWindow window;
    // Points to a label that belongs to the widget tree under the window, so it is valid only as
    // long as the window and must not be deleted here.
    QLabel *label = nullptr;
    explicit TabWindow(const QString &text)
    {
        auto *tabs = new KVTabView;
        label = new QLabel(text, tabs->pages());
        QFont font = label->font();
        font.setPointSize(28);
        font.setBold(true);
        label->setFont(font);
        label->setAlignment(Qt::AlignCenter);
        tabs->pages()->addWidget(label);
        window.setCentralWidget(tabs);
        window.resize(420, 220);
        window.show();
    }
};

} // namespace

TEST(DrawnViewsTest, ATabViewsNewTextLeavesNoPixelOfTheOldText)
{
    TabWindow changed("●●●●●●●●");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&changed.window));
    const QImage before = onScreen(changed.window);
    changed.label->setText("Welcome");
    const QImage after = onScreen(changed.window);

    // This window has never shown the old text, so its picture is what the changed window ought to
    // look like.
    TabWindow fresh("Welcome");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh.window));
    const QImage expected = onScreen(fresh.window);
    // If both texts looked the same on screen, for instance with nothing drawn, the next check
    // would pass without proving anything.
    ASSERT_GT(differingPixels(before, expected), 0); // the two texts do differ
    EXPECT_EQ(differingPixels(after, expected), 0) << "pixels of the old text are still on the screen";

    // And after a resize: the grown window is drawn whole.
    changed.window.resize(460, 240);
    fresh.window.resize(460, 240);
    EXPECT_EQ(differingPixels(onScreen(changed.window), onScreen(fresh.window)), 0);
}

// A view that tells the window system it paints every pixel must do so: what
// it draws over one background is what it draws over any other.
TEST(DrawnViewsTest, AViewThatClaimsToBeOpaquePaintsEveryPixel)
{
    struct Case
    {
        const char *name;
        std::function<QWidget *()> make;
    };
    const Case cases[] = {
        {"KVTabView", [] { return new KVTabView; }},
        {"KVGroundView", [] { return new KVGroundView; }},
        {"KVLevelIndicator", [] { return new KVLevelIndicator; }},
        {"KVProgressIndicator", [] { return new KVProgressIndicator; }},
        {"whiteView", [] { return new whiteView; }},
        {"winBGView", [] { return new winBGView; }},
    };
    for (const Case &c : cases) {
        std::unique_ptr<QWidget> view(c.make());
        view->resize(200, 120);
        // Only views that set this attribute promise full coverage. Qt does not clear the ground
        // for them, so a gap would show old pixels; the others are skipped.
        if (!view->testAttribute(Qt::WA_OpaquePaintEvent))
            continue;
        QImage overRed(view->size(), QImage::Format_RGB32);
        overRed.fill(Qt::red);
        QImage overGreen(view->size(), QImage::Format_RGB32);
        overGreen.fill(Qt::green);
        // Leaving out DrawWindowBackground stops Qt from filling the ground first, which would
        // hide a gap. A pixel the view misses stays red in one image and green in the other, and a
        // half-transparent one differs too.
        view->render(&overRed, {}, {}, QWidget::DrawChildren);
        view->render(&overGreen, {}, {}, QWidget::DrawChildren);
        EXPECT_EQ(differingPixels(overRed, overGreen), 0) << c.name << " lets what lies below show through";
    }
}

TEST(DrawnViewsTest, TheMainWindowComesBackWhereAndAsLargeAsItWasLeft)
{
    // Declared first, so it is destroyed after the windows that are made below it.
    kwtest::TempHome home;
    SVConfigurationTable::setTablePath(kwtest::shareDir() + "/main/Localizable.plist");
    SVConfigurationTable::reset();
    {
        // The inner block closes and destroys this window before the next one asks for the frame
        // under the same name.
        KVMainWindow window;
        window.resize(400, 300);
        window.setFrameAutosaveName("MainWindow"); // nothing kept yet: as made
        EXPECT_EQ(window.size(), QSize(400, 300));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.resize(610, 430);
        window.move(30, 40);
        window.close();
    }
    KVMainWindow again;
    again.resize(400, 300);
    // The stored frame must win over the 400 by 300 set just before, and it is applied here,
    // without the window being shown.
    again.setFrameAutosaveName("MainWindow");
    EXPECT_EQ(again.size(), QSize(610, 430));
    EXPECT_EQ(again.pos(), QPoint(30, 40));
    // Another window keeps its own.
    KVMainWindow other;
    other.resize(400, 300);
    other.setFrameAutosaveName("OtherWindow");
    EXPECT_EQ(other.size(), QSize(400, 300));
    SVConfigurationTable::setTablePath(QString());
    SVConfigurationTable::reset();
}

TEST(DrawnViewsTest, TheWindowPatternIsDrawnFromThePaletteAndFollowsItsChanges)
{
    auto lightness = [](const QImage &image) {
        // The start values are the wrong way round on purpose: the first pixel replaces both. A
        // plain image ends with two equal values, so a difference proves a pattern.
        int darkest = 255, lightest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int l = image.pixelColor(x, y).lightness();
                darkest = std::min(darkest, l);
                lightest = std::max(lightest, l);
            }
        return std::pair{darkest, lightest};
    };
    QPalette light;
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    light.setColor(QPalette::WindowText, Qt::black);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 42, 46));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    // A light tile on a light palette, a dark one on a dark palette; both
    // show a pattern (two shades), close enough that text on them reads.
    const auto [lightLow, lightHigh] = lightness(KVImages::windowPatternTile(light).toImage());
    const auto [darkLow, darkHigh] = lightness(KVImages::windowPatternTile(dark).toImage());
    EXPECT_GT(lightLow, 200);
    EXPECT_LT(darkHigh, 80);
    EXPECT_GT(lightHigh, lightLow);
    EXPECT_GT(darkHigh, darkLow);

    // The palette belongs to the whole application, so it is saved here and set back before the
    // results are checked.
    const QPalette before = QApplication::palette();
    QWidget window;
    window.resize(40, 40);
    KVImages::setWindowPattern(&window);
    KVImages::setWindowPattern(&window); // twice: one follower
    EXPECT_TRUE(window.autoFillBackground());
    EXPECT_GT(lightness(render(window)).first, 150);
    // Changed while the window is away, and while it is on the screen.
    QApplication::setPalette(dark);
    window.show();
    // The palette changed while the window was hidden, so no event loop is run first: showing and
    // drawing it must be enough to pick up the dark tile.
    const auto [shownLow, shownHigh] = lightness(render(window));
    QApplication::setPalette(light);
    QCoreApplication::processEvents(); // the change reaches a shown window as an event
    const auto [backLow, backHigh] = lightness(render(window));
    QApplication::setPalette(before);
    EXPECT_LT(shownHigh, 80) << "the pattern did not follow the dark palette";
    EXPECT_GT(shownHigh, shownLow);
    EXPECT_GT(backLow, 200) << "the pattern did not follow the light palette";

    // A style that fills with the window's colour (a tool bar) takes the
    // ground, not the black of a bare texture brush.
    QMainWindow framed;
    QToolBar *bar = framed.addToolBar(QStringLiteral("bar"));
    bar->addAction(QStringLiteral("Edit"));
    framed.resize(200, 120);
    KVImages::setWindowPattern(&framed);
    // The palette must still name the plain window colour beside the pattern, because a style may
    // fill with that colour alone.
    EXPECT_EQ(framed.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
    const QImage barImage = bar->grab().toImage();
    int darkPixels = 0;
    for (int y = 0; y < barImage.height(); ++y)
        for (int x = 0; x < barImage.width(); ++x)
            darkPixels += barImage.pixelColor(x, y).lightness() < 60;
    // The action's text may be dark, so up to a fifth of the bar is allowed. A bar of 200 by 30
    // pixels passes with fewer than 1200 dark ones, while a black ground would exceed that by far.
    EXPECT_LT(darkPixels, barImage.width() * barImage.height() / 5) << "the tool bar is drawn dark";
}
