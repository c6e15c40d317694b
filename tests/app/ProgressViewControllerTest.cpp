/*
 * Tests the progress panel and the split view by driving real widgets and reading back what they
 * show. The panel tests feed operation values into the setters, then click the buttons and compare
 * what a recording delegate was told with the panel's own paused state. The split view tests first
 * check the divider limits as plain arithmetic, then push synthetic mouse events through the
 * divider handle to see the same limits hold in a drag. State carries over from step to step
 * within a test, so the order of the steps matters.
 */
#include "app/views/KVSplitView.h"
#include "app/views/ProgressViewController.h"
#include "app/views/ProgressViewDelegateProtocol.h"
#include "foundation/KVImages.h"

#include "KWTestSupport.h"

#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSplitterHandle>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Stands in for the panel's owner. Each callback goes through record(), which appends to both
// lists, so calls[i] and senders[i] describe the same event.
class RecordingDelegate : public ProgressViewDelegateProtocol
{
public:
    void stopProcess(QObject *sender) override { record("stop", sender); }
    void resumeProcess(QObject *sender) override { record("resume", sender); }
    void pauseProcess(QObject *sender) override { record("pause", sender); }
    void toggleProgressViewSetHidden(QObject *sender, bool hidden) override
    {
        // The flag is folded into the recorded word, so the order and the direction can be checked
        // in one list.
        record(hidden ? "hide" : "show", sender);
    }

    QStringList calls;
    QList<QObject *> senders;

private:
    void record(const char *what, QObject *sender)
    {
        calls.append(QString::fromLatin1(what));
        senders.append(sender);
    }
};

// Callers compare this with the unscaled picture, and QImage equality includes the size, so a
// match needs a picture that fits in 16 by 16.
QImage iconImage(QToolButton *button)
{
    return button->icon().pixmap(16, 16).toImage();
}

} // namespace

TEST(ProgressViewTest, TextsAndBarFollowTheOperation)
{
    ProgressViewController panel;
    panel.resize(420, 200);
    panel.show();

    panel.setPercentage("37.5");
    EXPECT_EQ(panel.mPercentageText->text(), "37.5 %");
    // The bar counts hundredths of a percent: 37.5 becomes 3750.
    EXPECT_EQ(panel.mLevelIndicator->value(), 3750);
    panel.setPercentage("0");
    EXPECT_EQ(panel.mPercentageText->text(), "0 %");
    EXPECT_EQ(panel.mLevelIndicator->value(), 0);
    panel.setPercentage("n/a");
    EXPECT_EQ(panel.mLevelIndicator->value(), 0);

    panel.setEstimatedTime("00:02:10");
    panel.setElapsedTime("00:00:05");
    panel.setFilePath("/home/ann/Documents/report.odt");
    panel.setSpeedtext("1.2 MB/s");
    panel.setProgressStatus("Backup Progress");
    // Gives the percentage label a text again, so that all five labels hold something before
    // onOperationStart() has to empty them.
    panel.setPercentage("42");
    EXPECT_EQ(panel.mEstimatedTime->text(), "Estimated Time: 00:02:10");
    EXPECT_EQ(panel.mElapsedTime->text(), "Elapsed Time: 00:00:05");
    EXPECT_EQ(panel.mFilePath->text(), "/home/ann/Documents/report.odt");
    EXPECT_EQ(panel.mSpeedText->text(), "1.2 MB/s");
    EXPECT_EQ(panel.mProceesStatus->text(), "Backup Progress");

    // Applies pending layout changes now, without waiting for the event loop, so the picture shows
    // the new texts in place.
    panel.layout()->activate();
    const QString shot = kwtest::saveScreenshot(&panel, "ProgressView");
    ASSERT_FALSE(shot.isEmpty());
    EXPECT_EQ(QImage(shot).size(), panel.size());

    panel.onOperationStart();
    for (QLabel *emptied : {panel.mSpeedText, panel.mEstimatedTime, panel.mElapsedTime, panel.mFilePath,
                            panel.mPercentageText})
        EXPECT_TRUE(emptied->text().isEmpty()) << emptied->objectName().toStdString();
    EXPECT_EQ(panel.mProceesStatus->text(), "Preparing file list...");
    // isHidden() reports the button's own hidden flag, whatever the state of its parents.
    EXPECT_TRUE(panel.mPauseButton->isHidden());
    EXPECT_TRUE(panel.mStopButton->isHidden());

    panel.setHiddenPauseAndStopButton(false);
    EXPECT_FALSE(panel.mPauseButton->isHidden());
    EXPECT_FALSE(panel.mStopButton->isHidden());
    panel.setHiddenPauseButton(true);
    EXPECT_TRUE(panel.mPauseButton->isHidden());
    EXPECT_FALSE(panel.mStopButton->isHidden());
}

TEST(ProgressViewTest, ButtonsTellTheDelegate)
{
    ASSERT_FALSE(KVImages::pathForImageNamed("KV_pause.png").isEmpty());
    ASSERT_FALSE(KVImages::pathForImageNamed("KV_resume.png").isEmpty());
    const QImage pauseImage = KVImages::imageNamed("KV_pause.png").toImage();
    const QImage resumeImage = KVImages::imageNamed("KV_resume.png").toImage();
    // If both pictures were equal, the icon checks below could not tell Pause from Resume.
    ASSERT_NE(pauseImage, resumeImage);

    ProgressViewController panel;
    RecordingDelegate delegate;
    panel.setDelegate(&delegate);
    panel.show();
    EXPECT_EQ(panel.mPauseButton->toolTip(), "Pause");
    EXPECT_EQ(panel.mStopButton->toolTip(), "Stop operation");
    EXPECT_EQ(iconImage(panel.mPauseButton), pauseImage);

    QTest::mouseClick(panel.mPauseButton, Qt::LeftButton);
    EXPECT_TRUE(panel.isPaused());
    EXPECT_EQ(panel.mPauseButton->toolTip(), "Resume");
    EXPECT_EQ(iconImage(panel.mPauseButton), resumeImage);

    QTest::mouseClick(panel.mPauseButton, Qt::LeftButton);
    EXPECT_FALSE(panel.isPaused());
    EXPECT_EQ(panel.mPauseButton->toolTip(), "Pause");
    EXPECT_EQ(iconImage(panel.mPauseButton), pauseImage);

    QTest::mouseClick(panel.mStopButton, Qt::LeftButton);
    QTest::mouseClick(panel.mHideButton, Qt::LeftButton);
    // Adds no entry of its own: the list compared next holds just the four clicks.
    panel.autoPause();
    EXPECT_EQ(delegate.calls, QStringList({"pause", "resume", "stop", "hide"}));
    // The delegate is given the panel as sender, not the button that was clicked.
    for (QObject *sender : delegate.senders)
        EXPECT_EQ(sender, &panel);

    // A new operation keeps a paused button as it is.
    QTest::mouseClick(panel.mPauseButton, Qt::LeftButton);
    panel.onOperationStart();
    // The start hid both buttons. Showing them again must not reset the paused state or its icon
    // either.
    panel.setHiddenPauseAndStopButton(false);
    EXPECT_TRUE(panel.isPaused());
    EXPECT_EQ(iconImage(panel.mPauseButton), resumeImage);
}

TEST(ProgressViewTest, WithoutDelegateButtonsOnlyChangeThePanel)
{
    ProgressViewController panel;
    panel.show();
    // With no delegate set, the Stop and Hide clicks only have to return; the pause state lives in
    // the panel and still changes.
    QTest::mouseClick(panel.mStopButton, Qt::LeftButton);
    QTest::mouseClick(panel.mHideButton, Qt::LeftButton);
    QTest::mouseClick(panel.mPauseButton, Qt::LeftButton);
    EXPECT_TRUE(panel.isPaused());
}

namespace {

void sendMouse(QWidget *target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons)
{
    // The global position is derived from the local one because QSplitterHandle works out a move
    // from global coordinates.
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    // Delivery is synchronous, so the effect can be read on return. A disabled widget still
    // ignores the event, which the locked divider test relies on.
    QCoreApplication::sendEvent(target, &event);
}

// Drags the first divider by dx (side by side) and answers where it is
// afterwards.
int dragDivider(KVSplitView &split, int dx)
{
    // Handle 0 is the hidden one before the first widget; handle 1 divides the first two.
    QSplitterHandle *handle = split.handle(1);
    const QPoint start(handle->width() / 2, handle->height() / 2);
    sendMouse(handle, QEvent::MouseButtonPress, start, Qt::LeftButton);
    sendMouse(handle, QEvent::MouseMove, start + QPoint(dx, 0), Qt::LeftButton);
    sendMouse(handle, QEvent::MouseButtonRelease, start + QPoint(dx, 0), Qt::NoButton);
    return handle->x();
}

} // namespace

TEST(KVSplitViewTest, BoundsFollowTheOrientation)
{
    const struct
    {
        Qt::Orientation orientation;
        int position;
        int expected;
    } cases[] = {
        // 1000 by 500 side by side: lowest 400 + 100, highest 1000 - 450.
        {Qt::Horizontal, 0, 500},
        {Qt::Horizontal, 520, 520},
        {Qt::Horizontal, 900, 550},
        // Stacked: lowest 50 + 100, highest 500 - 100.
        {Qt::Vertical, 10, 150},
        {Qt::Vertical, 300, 300},
        {Qt::Vertical, 480, 400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.position);
        // No widgets are added: the limits come from the size and the orientation alone.
        KVSplitView split(c.orientation);
        split.resize(1000, 500);
        EXPECT_EQ(split.clampedPosition(c.position), c.expected);
    }

    KVSplitView split(Qt::Horizontal);
    split.resize(1000, 500);
    // These two shift the coordinate they are given by the margins: 20 + 500 = 520 and 800 - 450 =
    // 350.
    EXPECT_EQ(split.constrainMinCoordinate(20), 520);
    EXPECT_EQ(split.constrainMaxCoordinate(800), 350);
    // Too small for both bounds: the lowest wins.
    split.resize(200, 100);
    EXPECT_EQ(split.clampedPosition(100), 180);
}

TEST(KVSplitViewTest, LockedDividerCannotBeGrabbedAndAnOpenOneStaysInBounds)
{
    KVSplitView split(Qt::Horizontal);
    split.addWidget(new QWidget);
    split.addWidget(new QWidget);
    split.resize(1000, 300);
    // The sizes add up to the full 1000 because a locked divider takes no width.
    split.setSizes({520, 480});
    split.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&split));
    ASSERT_EQ(split.sizes().at(0), 520);

    EXPECT_FALSE(split.shouldDrag());
    EXPECT_EQ(split.handleWidth(), 0);
    EXPECT_FALSE(split.handle(1)->isEnabled());
    // 520 + 15 = 535 lies within the limits of 500 and 550, so only the lock can keep the divider
    // in place.
    dragDivider(split, 15);
    EXPECT_EQ(split.sizes().at(0), 520);

    split.setShouldDrag(true);
    EXPECT_GT(split.handleWidth(), 0);
    ASSERT_TRUE(split.handle(1)->isEnabled());
    // Read after unlocking, since the handle now takes up width and may have shifted the sizes.
    const int start = split.handle(1)->x();
    EXPECT_EQ(dragDivider(split, 10), start + 10);
    // A move of 400 would go far past the upper limit, so the divider stops at 1000 - 450 = 550;
    // the next one, back by 400, would reach 150 and stops at 500.
    EXPECT_EQ(dragDivider(split, 400), 550);
    EXPECT_EQ(dragDivider(split, -400), 500);

    EXPECT_EQ(split.sizes().at(0), 500);

    split.setShouldDrag(false);
    EXPECT_FALSE(split.handle(1)->isEnabled());
    // Taken after locking, so that only the drag can make a difference. From 500, a move of 30
    // would be within the limits.
    const QList<int> locked = split.sizes();
    dragDivider(split, 30);
    EXPECT_EQ(split.sizes(), locked);
}
