/*
 * Puts the alert pane through real mouse clicks and checks which answer comes back, by which
 * route. A modal run holds the caller inside displayMessage, so its click has to be queued
 * beforehand and the answer is the return value. A free run returns at once, and the click reaches
 * the delegate later. Further tests measure layout against an untouched reference pane, and check
 * what a newer pane or an answer hook does to a run. The hook and the string table outlast a
 * single pane, so the fixture resets them between tests.
 */
#include "foundation/AlertPaneWindowController.h"
#include "foundation/AlertPaneWindowControllerDelegateProtocol.h"
#include "foundation/KVImages.h"
#include "foundation/SVLocalizedString.h"

#include "KWTestSupport.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Keeps the values in the order they arrive, so a test sees a missing or doubled call as well as a
// wrong value. The tests declare it before the pane that points to it, so it is destroyed after
// that pane.
class RecordingDelegate : public AlertPaneWindowControllerDelegateProtocol
{
public:
    void didClickButton(int value) override { clicks.append(value); }
    QList<int> clicks;
};

class AlertPaneTest : public ::testing::Test
{
protected:
    void SetUp() override { SVConfigurationTable::setTablePath(QString()); }
    void TearDown() override
    {
        // The hook set in the last test captures a local list by reference. Left in place, it
        // would refer to a dead variable when the next test shows a pane.
        AlertPaneWindowController::setAnswerHook({});
        SVConfigurationTable::setTablePath(QString());
    }
};

// Clicks the button as soon as the pane's modal run shows it.
void clickWhenShown(QPushButton *button)
{
    // A modal displayMessage does not return until it is answered, so the click is queued first
    // and runs from the event loop of that modal run. The button is the timer's context object: if
    // it is destroyed earlier, the lambda is not called.
    QTimer::singleShot(0, button, [button] {
        // A failed ASSERT_TRUE leaves only this lambda. The click is then not sent, and nothing
        // else here ends the modal run.
        ASSERT_TRUE(kwtest::waitUntil([button] { return button->isVisible(); }, 5000));
        QTest::mouseClick(button, Qt::LeftButton);
    });
}

QPushButton *buttonByName(AlertPaneWindowController &pane, const char *name)
{
    if (qstrcmp(name, "mOkButton") == 0)
        return pane.mOkButton;
    if (qstrcmp(name, "mCancelButton") == 0)
        return pane.mCancelButton;
    // Any name but the two above ends here, so a further button in a case table needs its own
    // branch.
    return pane.mOtherButton;
}

} // namespace

TEST_F(AlertPaneTest, ModalPaneAnswersTheClickedButton)
{
    const struct
    {
        const char *button;
        int answer;
    } cases[] = {{"mOkButton", 1}, {"mCancelButton", 0}, {"mOtherButton", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        AlertPaneWindowController pane("Replace", "Keep Both", "Stop", nullptr);
        // Must come before displayMessage, which blocks until the queued click has been handled.
        clickWhenShown(buttonByName(pane, c.button));
        EXPECT_EQ(pane.displayMessage("The item already exists.", SVLocalizedString("ApplicationName"), true),
                  c.answer);
        EXPECT_FALSE(pane.isVisible());
        // The pane is hidden after its answer but keeps its modal setting.
        EXPECT_TRUE(pane.isModal());
    }
}

TEST_F(AlertPaneTest, FreePaneAnswersAtOnceAndTellsItsDelegateOfTheClick)
{
    const struct
    {
        const char *button;
        int value;
    } cases[] = {{"mOkButton", 1}, {"mCancelButton", 0}, {"mOtherButton", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        RecordingDelegate delegate;
        AlertPaneWindowController pane("OK", "Cancel", "Later", &delegate);
        // This -1 only means that no answer exists yet. The third button has the value -1 as well,
        // so the click has to be read from the delegate and not from this result.
        EXPECT_EQ(pane.displayMessage("Backup finished.", "Kavrin Wanderly", false), -1);
        EXPECT_TRUE(pane.isVisible());
        EXPECT_TRUE(delegate.clicks.isEmpty());
        QTest::mouseClick(buttonByName(pane, c.button), Qt::LeftButton);
        EXPECT_EQ(delegate.clicks, QList<int>{c.value});
        EXPECT_FALSE(pane.isVisible());
    }
}

TEST_F(AlertPaneTest, TextsIconAndScreenshot)
{
    AlertPaneWindowController pane("Retry", "Cancel", QString(), nullptr);
    pane.displayMessage("The destination drive is not connected.\nConnect it and try again.",
                        SVLocalizedString("ApplicationName"), false);
    EXPECT_EQ(pane.mTitleString->text(), "Kavrin Wanderly");
    EXPECT_EQ(pane.windowTitle(), "Kavrin Wanderly");
    EXPECT_EQ(pane.mMessageString->text(),
              "The destination drive is not connected.\nConnect it and try again.");
    // Without this check a missing icon could pass unnoticed, because two empty images compare
    // equal.
    ASSERT_FALSE(KVImages::pathForImageNamed("Kavrin_Wanderly.icns").isEmpty());
    EXPECT_EQ(pane.mImageView->pixmap().toImage(), KVImages::imageNamed("Kavrin_Wanderly.icns").toImage());

    const QString shot = kwtest::saveScreenshot(&pane, "AlertPane");
    ASSERT_FALSE(shot.isEmpty());
    EXPECT_EQ(QImage(shot).size(), pane.size());
}

TEST_F(AlertPaneTest, SecondBrandShowsItsOwnIcon)
{
    // The table is switched before the pane is built and the title looked up, so both work with
    // the second brand's strings. TearDown sets the path back.
    SVConfigurationTable::setTablePath(kwtest::shareDir() + "/main-solvane/Localizable.plist");
    AlertPaneWindowController pane(QString(), QString(), QString(), nullptr);
    pane.displayMessage("Hello", SVLocalizedString("ApplicationName"), false);
    EXPECT_EQ(pane.mTitleString->text(), "Solvane Wanderly");
    EXPECT_EQ(pane.mImageView->pixmap().toImage(), KVImages::imageNamed("Solvane_Wanderly.icns").toImage());
}

TEST_F(AlertPaneTest, ButtonsShownAndSizedByTheirTitles)
{
    // A title of up to 5 characters keeps the drawn size; longer ones fit
    // their title with the right edge in place, and each button stays left of
    // the one before it.
    const struct
    {
        QString ok, cancel, other;
    } cases[] = {
        {"", "", ""},
        {"OK", "", ""},
        {"Yes", "No", ""},
        {"Continue anyway", "Cancel", ""},
        {"Restore everything", "Choose items to restore", "Later"},
        {"OK", "", "Open the logs folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.ok + "|" + c.cancel + "|" + c.other).toStdString());
        // The baseline for position and size: its titles are empty or one character long, so its
        // buttons stay as drawn.
        AlertPaneWindowController reference(QString(), "x", "x", nullptr);
        AlertPaneWindowController pane(c.ok, c.cancel, c.other, nullptr);
        pane.displayMessage("Message", "Title", false);

        // Qt counts a child as visible only while its window is shown, so these checks have to
        // follow displayMessage.
        EXPECT_TRUE(pane.mOkButton->isVisible());
        EXPECT_EQ(pane.mOkButton->text(), c.ok.isEmpty() ? QString("OK") : c.ok);
        EXPECT_EQ(pane.mCancelButton->isVisible(), !c.cancel.isEmpty());
        EXPECT_EQ(pane.mOtherButton->isVisible(), !c.other.isEmpty());

        EXPECT_EQ(pane.mOkButton->geometry().right(), reference.mOkButton->geometry().right());
        if (c.ok.size() <= 5)
            EXPECT_EQ(pane.mOkButton->size(), reference.mOkButton->size());
        else
            EXPECT_EQ(pane.mOkButton->width(), pane.mOkButton->sizeHint().width());

        // A wider first button grows to the left, which makes the shift negative. If it is 30
        // pixels wider, its x is 30 less, okShift is -30 and the second button's right edge must
        // also lie 30 further left.
        const int okShift = pane.mOkButton->x() - reference.mOkButton->x();
        if (!c.cancel.isEmpty()) {
            EXPECT_EQ(pane.mCancelButton->geometry().right(),
                      reference.mCancelButton->geometry().right() + okShift);
            EXPECT_LT(pane.mCancelButton->geometry().right(), pane.mOkButton->x());
        }
        if (!c.other.isEmpty()) {
            // This button is held to its size hint at any length: "Later" has just 5 characters
            // and is checked the same way.
            EXPECT_EQ(pane.mOtherButton->width(), pane.mOtherButton->sizeHint().width());
            // With no second title that button is hidden, so the nearest neighbour on the right is
            // the first button.
            const QPushButton *next = c.cancel.isEmpty() ? pane.mOkButton : pane.mCancelButton;
            EXPECT_LT(pane.mOtherButton->geometry().right(), next->x());
        }
    }
}

TEST_F(AlertPaneTest, LongMessagesGrowThePane)
{
    const QString line70(70, 'a');
    const struct
    {
        QString message;
        // The expected counts imply 70 characters to a line: 141 characters make 70 + 70 + 1, so 3
        // lines, while exactly 70 make one. An empty line counts as one, and so does an empty
        // message.
        int lines;
    } cases[] = {
        {"One\nTwo\nThree", 3},
        {"One\nTwo\nThree\nFour", 4},
        {QString(141, 'x'), 3},
        {line70 + "\n\n" + line70, 3},
        {"One\n\n\nFour\nFive", 5},
        {QString(), 1},
    };
    AlertPaneWindowController reference(QString(), QString(), QString(), nullptr);
    const int baseHeight = reference.height();
    const int baseMessage = reference.mMessageString->height();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message.left(20).toStdString());
        EXPECT_EQ(AlertPaneWindowController::calculateTotalLinesFromText(c.message), c.lines);
        AlertPaneWindowController pane(QString(), QString(), QString(), nullptr);
        // Taken before the message is set, to prove later that the button row keeps its distance
        // from the bottom edge while the pane grows.
        const int buttonsFromBottom = pane.height() - pane.mButtonView->y();
        pane.displayMessage(c.message, "Title", false);
        // Three lines fit the drawn size and each further one adds 18 pixels: 4 lines give 18, 5
        // give 36, and 1 to 3 give none.
        const int extra = 18 * qMax(0, c.lines - 3);
        EXPECT_EQ(pane.height(), baseHeight + extra);
        EXPECT_EQ(pane.mMessageString->height(), baseMessage + extra);
        EXPECT_EQ(pane.mMessageString->y(), reference.mMessageString->y());
        EXPECT_EQ(pane.height() - pane.mButtonView->y(), buttonsFromBottom);
    }
}

TEST_F(AlertPaneTest, NewPaneHidesThePreviousOne)
{
    RecordingDelegate delegate;
    AlertPaneWindowController first("OK", QString(), QString(), &delegate);
    first.displayMessage("First", "Title", false);
    ASSERT_TRUE(first.isVisible());
    // Building the second pane is enough to hide the first; it is not shown here. The first pane's
    // delegate must not take this for a click.
    AlertPaneWindowController second("OK", QString(), QString(), nullptr);
    EXPECT_FALSE(first.isVisible());
    EXPECT_EQ(AlertPaneWindowController::mostRecentPane(), &second);
    EXPECT_TRUE(delegate.clicks.isEmpty());
}

TEST_F(AlertPaneTest, ModalPaneHiddenByANewerPaneAnswersNoButton)
{
    AlertPaneWindowController first("Delete", "Keep", QString(), nullptr);
    // Declared outside the lambda so that the newer pane lives on after the lambda returns, until
    // the modal run has ended and been checked.
    std::unique_ptr<AlertPaneWindowController> second;
    QTimer::singleShot(0, &first, [&] {
        ASSERT_TRUE(kwtest::waitUntil([&] { return first.isVisible(); }, 5000));
        second = std::make_unique<AlertPaneWindowController>("OK", QString(), QString(), nullptr);
    });
    EXPECT_EQ(first.displayMessage("Delete the item?", "Title", true), AlertPaneWindowController::NoAnswer);
    EXPECT_FALSE(first.isVisible());
}

TEST_F(AlertPaneTest, EscapeDoesNotAnswerAModalPane)
{
    AlertPaneWindowController pane("Delete", "Keep", QString(), nullptr);
    QTimer::singleShot(0, &pane, [&] {
        ASSERT_TRUE(kwtest::waitUntil([&] { return pane.isVisible(); }, 5000));
        QTest::keyClick(&pane, Qt::Key_Escape);
        EXPECT_TRUE(pane.isVisible());
        // Escape must leave the run open, so a real click is needed to end it. The 0 returned
        // below belongs to this button.
        QTest::mouseClick(pane.mCancelButton, Qt::LeftButton);
    });
    EXPECT_EQ(pane.displayMessage("Delete the item?", "Title", true), 0);
}

TEST_F(AlertPaneTest, AnswerHookAnswersWithoutShowing)
{
    QStringList asked;
    // The return type is spelled out because the two returns, nullopt and 0, have different types
    // and could not be deduced.
    AlertPaneWindowController::setAnswerHook([&](AlertPaneWindowController &pane) -> std::optional<int> {
        asked << pane.mMessageString->text();
        // No value means the hook declines, and the pane is shown and waits for a click as usual.
        if (pane.mMessageString->text() == "Ask a person")
            return std::nullopt;
        return 0;
    });

    AlertPaneWindowController modal("Yes", "No", QString(), nullptr);
    EXPECT_EQ(modal.displayMessage("Stop the backup?", "Title", true), 0);
    EXPECT_FALSE(modal.isVisible());

    RecordingDelegate delegate;
    AlertPaneWindowController free("Yes", "No", QString(), &delegate);
    EXPECT_EQ(free.displayMessage("Quit now?", "Title", false), -1);
    EXPECT_FALSE(free.isVisible());
    // The free run has already returned -1, so the hook's answer is awaited with events running
    // until it reaches the delegate.
    EXPECT_TRUE(kwtest::waitUntil([&] { return !delegate.clicks.isEmpty(); }, 5000));
    EXPECT_EQ(delegate.clicks, QList<int>{0});

    AlertPaneWindowController shown("OK", QString(), QString(), nullptr);
    clickWhenShown(shown.mOkButton);
    EXPECT_EQ(shown.displayMessage("Ask a person", "Title", true), 1);

    // The hook is asked once for each pane, in order, including the one it declined, and the
    // message is already in place when it is called.
    EXPECT_EQ(asked, (QStringList{"Stop the backup?", "Quit now?", "Ask a person"}));
}
