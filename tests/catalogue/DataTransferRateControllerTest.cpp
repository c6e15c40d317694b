/*
 * Exercises the bandwidth test from the utility's reported rate to the window's texts. The
 * BandwidthTexts tests call the static conversion functions alone, while the fixture drives the
 * one shared controller, whose window and command runner carry over from test to test. A scripted
 * run goes from faults(), which steers the utility through an environment variable, to
 * getDownloadRate() or getUploadRate(), and then to a wait for the result panel or for the window
 * to close. Alerts are answered and recorded by a hook, so a failing run ends without a user.
 */
#include "catalogue/BandWidthTestView.h"
#include "catalogue/DataTransferRateController.h"
#include "engine/KVCommandExcecuter.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/User.h"
#include "platform/KVPlist.h"

#include "KWConfigTable.h"
#include "KWTestSupport.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <gtest/gtest.h>

namespace {

// Reduces rich text to its characters, so the wording can be compared without depending on the
// markup.
QString plain(const QString &richText)
{
    return QTextDocumentFragment::fromHtml(richText).toPlainText();
}

// The point size and colour of the text's character at position.
QTextCharFormat formatAt(const QString &richText, int position)
{
    QTextDocument doc;
    doc.setHtml(richText);
    QTextCursor cursor(&doc);
    // QTextCursor::charFormat() describes the character before the cursor, hence the step past the
    // wanted one: position 0 is read with the cursor at 1.
    cursor.setPosition(position + 1);
    return cursor.charFormat();
}

// Ties process-wide state to the life of one test: the configuration table path and the answer
// hook are set in SetUp() and reset in TearDown(). The controller itself is shared and outlives
// the fixture.
class BandwidthWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SVConfigurationTable::setTablePath(QString());
        // The hook captures this and appends to the fixture's lists, so it must not outlive the
        // fixture; TearDown() replaces it with an empty one.
        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) -> std::optional<int> {
            alerts << pane.mMessageString->text();
            alertTitles << pane.mTitleString->text();
            alertButtons << pane.mOkButton->text();
            return 1;
        });
        User user;
        user.setUserName("Anna");
        user.setPassword("s3cret pass");
        user.setPrivateKey("pvtkey");
        user.setODXServerIP("127.0.0.1");
        user.setODXUser(true);
        // The controller is shared, so the account is handed over anew for each test instead of
        // relying on an earlier one.
        controller()->setUserInfo(user);
    }
    void TearDown() override
    {
        AlertPaneWindowController::setAnswerHook({});
        SVConfigurationTable::setTablePath(QString());
    }

    static DataTransferRateController *controller() { return DataTransferRateController::sharedController(); }

    // The storage utility acts out this fault script in the runs that follow.
    void faults(const QByteArray &script)
    {
        const QString path = home.path() + "/faults.txt";
        // ASSERT_TRUE returns from this helper only; a failed write is recorded, but the calling
        // test goes on.
        ASSERT_TRUE(kwtest::writeFile(path, script));
        qputenv("KVODX_FAULTS", QFile::encodeName(path));
    }

    // Runs one test to its end (the result panel, or the window closed).
    void runTest(bool download)
    {
        DataTransferRateController *c = controller();
        if (download)
            c->getDownloadRate();
        else
            c->getUploadRate();
        // The end of the process and the window's reaction to it are separate events, so they are
        // waited for one after the other. The second wait accepts either outcome: a result on
        // show, or a window closed after an alert.
        ASSERT_TRUE(kwtest::waitUntil([c] { return !c->commandRunner()->isRunning(); }, 30000));
        ASSERT_TRUE(kwtest::waitUntil(
            [c] { return c->resultView->isVisible() || !c->window()->isVisible(); }, 30000));
    }

    kwtest::TempHome home;
    QStringList alerts, alertTitles, alertButtons;
};

} // namespace

TEST(BandwidthTexts, SpeedOfAReportedRate)
{
    // The speed is the number before KB/s times 8, with two decimals: 12.5 gives 100.00. A rate
    // that is zero, negative or without a number counts as 1 KB/s, which is why those cases end at
    // 8.00.
    const struct
    {
        const char *rate;
        const char *speed;
    } cases[] = {
        {"100KB/s", "800.00 Kb/sec"},
        {"100.00KB/s", "800.00 Kb/sec"},
        {"12.5KB/s", "100.00 Kb/sec"},
        {"0KB/s", "8.00 Kb/sec"},
        {"-3KB/s", "8.00 Kb/sec"},
        {"KB/s", "8.00 Kb/sec"},
        {"", "8.00 Kb/sec"},
        {" 1048576KB/s", "8388608.00 Kb/sec"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        const QString text = DataTransferRateController::calculateDataRate(c.rate);
        EXPECT_EQ(plain(text), c.speed);
        // The number in 24 points, the unit in 16, both black.
        const int unitAt = plain(text).indexOf(" Kb/sec");
        EXPECT_EQ(formatAt(text, 0).fontPointSize(), 24);
        // unitAt is the blank before the unit, so the character after it is the K of Kb/sec.
        EXPECT_EQ(formatAt(text, unitAt + 1).fontPointSize(), 16);
        EXPECT_EQ(formatAt(text, 0).foreground().color(), QColor(Qt::black));
        EXPECT_EQ(formatAt(text, unitAt + 1).foreground().color(), QColor(Qt::black));
    }
}

TEST(BandwidthTexts, TimeForOneGigabyte)
{
    // One gigabyte is taken as 1,048,576 KB and divided by the rate, with the fraction dropped: at
    // 100 KB/s that is 10,485 seconds. Rates of zero or less fall back to 1 KB/s, hence 1,048,576
    // seconds or 291 hours 16 mins, but 0.0001 is kept as a rate and runs into the 32-bit limit
    // instead.
    const struct
    {
        const char *rate;
        const char *time;
    } cases[] = {
        {"100KB/s", "2 hours 54 mins"},     // 10,485 seconds
        {"1048576KB/s", "1 sec"},
        {"0KB/s", "291 hours 16 mins"},
        {"-1KB/s", "291 hours 16 mins"},
        {"KB", "291 hours 16 mins"},
        {"8738.13KB/s", "2 mins"},          // 120 seconds
        {"17772.47KB/s", "59 sec"},         // 59 seconds
        {"0.0001KB/s", "1193046 hours 28 mins"}, // beyond the limit: 4,294,967,295 seconds
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        const QString text = DataTransferRateController::calulateTimePerGBForSpeed(c.rate);
        EXPECT_EQ(plain(text), c.time);
        EXPECT_EQ(formatAt(text, 0).foreground().color(), QColor(Qt::blue));
    }

    // At most two units are shown, and a unit of zero is left out. Once there are hours the
    // seconds are dropped, so 3,659 seconds read "1 hours": the minutes are zero and the 59
    // seconds do not take their place.
    const struct
    {
        quint32 seconds;
        const char *time;
    } seconds[] = {
        {7200, "2 hours"}, {3661, "1 hours 1 mins"}, {59, "59 sec"}, {120, "2 mins"},
        {61, "1 mins 1 sec"}, {3600 + 59, "1 hours"}, {0, "0 sec"},
    };
    for (const auto &c : seconds)
        EXPECT_EQ(DataTransferRateController::timeTextForSeconds(c.seconds), c.time) << c.seconds;
}

TEST_F(BandwidthWindowTest, ResultsOfRatesTheUtilityReports)
{
    // The three runs share one controller and window, so a later run also shows that the panels,
    // buttons and titles left by the one before it are set anew.
    DataTransferRateController *c = controller();
    const struct
    {
        bool download;
        const char *rate;
        const char *speed, *time, *heading, *title;
    } cases[] = {
        {true, "100KB/s", "800.00 Kb/sec", "It will take 2 hours 54 mins to download 1GB of data",
         "Your current download speed is:", "Download Speed"},
        {false, "1048576KB/s", "8388608.00 Kb/sec", "It will take 1 sec to upload 1GB of data",
         "Your current upload speed is:", "Upload Speed"},
        {true, "0KB/s", "8.00 Kb/sec", "It will take 291 hours 16 mins to download 1GB of data",
         "Your current download speed is:", "Download Speed"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.rate);
        faults(QByteArray("rate ") + t.rate + "\n");
        if (t.download)
            c->getDownloadRate();
        else
            c->getUploadRate();
        // Testing: the "in progress" panel, both buttons off.
        EXPECT_TRUE(c->window()->isVisible());
        // These checks follow the call with no wait in between, so the call itself has to switch
        // the panels and lock the buttons.
        EXPECT_TRUE(c->processingView->isVisible());
        EXPECT_FALSE(c->resultView->isVisible());
        EXPECT_EQ(c->otlProocessingMsg->text(), t.download ? "Download bandwidth test is in progress..."
                                                           : "Upload bandwidth test is in progress...");
        EXPECT_EQ(c->window()->windowTitle(), t.download ? " " : "");
        EXPECT_FALSE(c->otlDownTest->isEnabled());
        EXPECT_FALSE(c->otlUpTest->isEnabled());
        // While a test runs, its own button is the unchecked one and the other button is checked.
        EXPECT_EQ(c->otlDownTest->isChecked(), !t.download);
        EXPECT_EQ(c->otlUpTest->isChecked(), t.download);
        // A QProgressBar whose minimum and maximum are both 0 shows a busy animation; the check
        // after the run wants a maximum other than 0, which ends it.
        EXPECT_EQ(c->otlProgressIndicator->maximum(), 0);
        if (t.download) {
            ASSERT_FALSE(kwtest::saveScreenshot(c->window(), "BandwidthTestInProgress").isEmpty());
        }

        ASSERT_TRUE(kwtest::waitUntil([c] { return c->resultView->isVisible(); }, 30000)) << alerts.join("|").toStdString();
        EXPECT_FALSE(c->processingView->isVisible());
        EXPECT_EQ(plain(c->resultText->text()), t.speed);
        EXPECT_EQ(plain(c->otlRatePerHour->text()), t.time);
        EXPECT_EQ(c->otlMsg->text(), t.heading);
        EXPECT_EQ(c->window()->windowTitle(), t.title);
        EXPECT_TRUE(c->otlDownTest->isEnabled());
        EXPECT_TRUE(c->otlUpTest->isEnabled());
        EXPECT_NE(c->otlProgressIndicator->maximum(), 0);
        if (t.download && QByteArray(t.rate) == "100KB/s") {
            const QString shot = kwtest::saveScreenshot(c->window(), "BandwidthTest");
            ASSERT_FALSE(shot.isEmpty());
            EXPECT_EQ(QImage(shot).size(), c->window()->size());
        }
    }
    // The hook answers alerts silently, so an unexpected one would pass unnoticed without this
    // check.
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join("|").toStdString();
}

TEST_F(BandwidthWindowTest, UtilityErrorsShowOneAlertAndCloseTheWindow)
{
    // The wording of the error line picks the message, and an error the window has no special text
    // for gets the general one.
    const struct
    {
        const char *script;
        const char *message;
    } cases[] = {
        {"emit kvodx: account is under maintenance\n", "Your account is under maintenance. Try later."},
        {"emit encryption verification failed\n", "Enter a valid encryption Key"},
        {"emit @ERROR: protocol version mismatch 31 30\n",
         "You are currently using an older version of the application. Download and install the latest "
         "version from https://www.kavrin.example"},
        {"emit kvodx error: connection refused\n", "Unable to retrieve the information. Try later."},
        // Nothing at all from the utility: no rate to show.
        {"silent 0\n", "Unable to retrieve the information. Try later."},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.script);
        alerts.clear();
        // A usable rate is scripted as well, so the alert must come from the error line and not
        // from a missing rate.
        faults(QByteArray("rate 100KB/s\n") + t.script);
        runTest(true);
        // Comparing whole lists also catches a second alert for the same failure. The lists are
        // emptied in each pass so that the next one starts from nothing.
        EXPECT_EQ(alerts, QStringList{t.message});
        EXPECT_EQ(alertTitles, QStringList{"Kavrin Wanderly"});
        EXPECT_EQ(alertButtons, QStringList{"OK"});
        alertTitles.clear();
        alertButtons.clear();
        EXPECT_FALSE(controller()->window()->isVisible());
        EXPECT_TRUE(controller()->otlDownTest->isEnabled());
        EXPECT_TRUE(controller()->otlUpTest->isEnabled());
    }
}

TEST_F(BandwidthWindowTest, TooOldVersionNamesTheSecondBrandsSite)
{
    // The table supplies both the site named in the message and the alert's title. TearDown() puts
    // the path back.
    SVConfigurationTable::setTablePath(kwtest::shareDir() + "/main-solvane/Localizable.plist");
    // Unlike the case above, the line carries no version numbers, so the match cannot depend on
    // them. The upload path is used here, which has to report errors just as the download does.
    faults("emit @ERROR: protocol version mismatch\n");
    runTest(false);
    EXPECT_EQ(alerts, QStringList{"You are currently using an older version of the application. Download and "
                                  "install the latest version from https://www.solvane.example"});
    EXPECT_EQ(alertTitles, QStringList{"Solvane Wanderly"});
}

TEST_F(BandwidthWindowTest, ClosingDuringATestStopsItWithoutAlert)
{
    // A utility that has reported an error and then hangs.
    const QString program = home.path() + "/hanging-utility";
    // With exec the sleep takes over the shell's process, so stopping the utility ends the sleep
    // itself instead of leaving it behind as a child.
    ASSERT_TRUE(kwtest::writeFile(program, "#!/bin/sh\necho 'kvodx error: connection lost' >&2\nexec sleep 60\n"));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(kwtest::useTableWith(home.path(), {{"ExecuterPathODX", program}}));

    DataTransferRateController *c = controller();
    c->getUploadRate();
    // The window is closed only after the error text has arrived. Closed earlier, the test could
    // pass merely because there was nothing to report.
    ASSERT_TRUE(kwtest::waitUntil([c] { return c->commandRunner()->errorStr().contains("connection lost"); }, 30000));
    ASSERT_TRUE(c->commandRunner()->isRunning());
    c->window()->close();
    EXPECT_FALSE(c->window()->isVisible());
    EXPECT_TRUE(c->isClosed());
    EXPECT_TRUE(c->otlDownTest->isEnabled());
    EXPECT_TRUE(c->otlUpTest->isEnabled());

    // The stopped run's end is reported, and shows nothing.
    ASSERT_TRUE(kwtest::waitUntil([c] { return !c->isClosed(); }, 30000));
    EXPECT_FALSE(c->commandRunner()->isRunning());
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join("|").toStdString();
    EXPECT_FALSE(c->window()->isVisible());

    // The next test shows its failure as usual.
    c->getDownloadRate();
    ASSERT_TRUE(kwtest::waitUntil([c] { return c->commandRunner()->errorStr().contains("connection lost"); }, 30000));
    // Here the process is stopped without closing the window, so isClosed() stays false and the
    // collected error leads to an alert.
    c->commandRunner()->stopProcess();
    ASSERT_TRUE(kwtest::waitUntil([&] { return !alerts.isEmpty(); }, 30000));
    EXPECT_EQ(alerts, QStringList{"Unable to retrieve the information. Try later."});
}

TEST(BandwidthPanel, PaintsItsImageUnderItsChildren)
{
    BandWidthTestView view;
    view.resize(120, 60);
    auto *label = new QLabel("Text", &view);
    // The label covers x from 0 to 59, while the pixel compared below is (119, 59), the panel's
    // bottom-right corner. The view must stretch the image over its whole area for the two colours
    // to agree.
    label->setGeometry(0, 0, 60, 60);
    const QImage drawn = view.grab().toImage();
    // The panel image's top-left pixel shows where no child covers it.
    const QImage image = QImage(kwtest::shareDir() + "/images/bandwidthtest.png");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(drawn.pixelColor(119, 59).rgb(), image.scaled(120, 60).pixelColor(119, 59).rgb());
}
