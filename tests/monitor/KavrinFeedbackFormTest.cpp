// The monitor's feedback form against the account service, and the log
// viewer of the scheduler.

#include "KWAccountService.h"
#include "KWSchedulerFixture.h"
#include "KWTestSupport.h"
#include "MonitorTestFiles.h"

#include "foundation/AlertPaneWindowController.h"
#include "monitor/scheduler/KavrinFeedbackForm.h"
#include "monitor/scheduler/KavrinLogViewerWindow.h"
#include "monitor/scheduler/KavrinSchedulerController.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

using kwtest::SchedulerHome;

namespace {

// Answers the one decoded value of a form field. A missing or repeated field gives a text such as
// "<2 values>", so the comparison fails and says why: a stray "&EMAIL=x" that reached the body
// unescaped would show up this way. QUrlQuery leaves a plus sign as it is, so a space sent as "+"
// would fail the comparison too.
QString field(const QString &body, const char *key)
{
    const QStringList values = QUrlQuery(body).allQueryItemValues(QLatin1String(key), QUrl::FullyDecoded);
    return values.size() == 1 ? values[0] : QStringLiteral("<%1 values>").arg(values.size());
}

} // namespace

TEST(FeedbackForm, TheReportCarriesTheLogTailsEncodedAndAFailureIsSaid)
{
    // Started before the home is made, because the home's settings need the service's certificate
    // file and host; with them the form posts to this local service.
    kwtest::AccountService service(QJsonObject{{"accounts", QJsonArray{}}});
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    SchedulerHome home({{"WebAuthorityFile", service.authorityFile()}, {"SupportWebHost", service.httpsHost()}});
    PaneAnswers answers;
    KavrinSchedulerController scheduler;

    // No login yet: no form.
    scheduler.showErrorReport();
    EXPECT_EQ(answers.messages, QStringList{"Please login to Kavrin to send the error report"});
    EXPECT_FALSE(scheduler.sendErrorReportWindow()->isVisible());

    // The login record makes the form available. Its password is there to be looked for later: no
    // part of it may turn up in the report.
    ASSERT_TRUE(SchedulerHome::writePlist(KavrinSchedulerController::pathForApplicationFile(2),
                                          QVariantMap{{"KavrinUsername", "alice"}, {"Username", "alice"},
                                                      {"Password", "s3cret-scrambled"}, {"serverName", "odx1.example"}}));
    // The quota figures are stored scrambled. The negative used space must be reported as 0 MB.
    ASSERT_TRUE(SchedulerHome::writePlist(SVLocalizedString("UserDetailsPath").replace("%@", "alice"),
                                          QVariantMap{{"TOTALQUOTASIZE", KVStringExtensions::encryptedString("2048")},
                                                      {"USEDQUOTASIZE", KVStringExtensions::encryptedString("-5")}}));
    // The interactive log holds characters a form body must escape; the
    // monitor's is longer than the tail the report takes.
    const QString interactive = QString::fromUtf8("alice's backup: a&b=c+d %41 caf\u00e9 done\n");
    ASSERT_TRUE(kwtest::writeFile(SVLocalizedString("InteractiveTraceFilePath"), interactive.toUtf8()));
    // 4 + 29,996 makes 30,000 characters, so the 20,480 taken from the end leave out the first
    // 9,520 and the word HEAD with them.
    const QString monitorLog = "HEAD" + QString(29996, 'm');
    ASSERT_TRUE(kwtest::writeFile(SVLocalizedString("MonitorTraceFilePath"), monitorLog.toUtf8()));
    EXPECT_EQ(KavrinFeedbackForm::getMonitorTraceLog(), monitorLog.right(20480));

    // The wait further down ends as soon as there is a message, so old ones have to be cleared
    // before each step that expects a new one.
    answers.messages.clear();
    scheduler.showErrorReport();
    KavrinFeedbackForm *form = scheduler.sendErrorReportWindow();
    ASSERT_TRUE(form->isVisible());
    EXPECT_EQ(form->sendErrorUserName->text(), "Kavrin username");
    EXPECT_EQ(form->solvaneUserNameField->text(), "alice");
    EXPECT_EQ(form->subjectField->text(), "Kavrin Wanderly user feedback");
    // Has no dot after the @, which the address check refuses before anything is sent.
    QTest::keyClicks(form->userEmailIdField, "alice@nodot");
    QTest::keyClicks(form->userContactNumberField, "+44 20 7946 0000");
    QTest::keyClicks(form->messageTextArea, "Backups stop at 50% & the log says a=b");
    // Opening it again keeps what was typed.
    scheduler.showErrorReport();
    EXPECT_EQ(form->userContactNumberField->text(), "+44 20 7946 0000");

    QTest::mouseClick(form->sendButton, Qt::LeftButton);
    EXPECT_EQ(answers.messages, QStringList{"Provide a valid email address"});
    EXPECT_TRUE(service.requests("/cgi-bin/Notify_unicode").isEmpty());
    form->userEmailIdField->setText("alice@mail.example");
    EXPECT_FALSE(kwtest::saveScreenshot(form, "FeedbackForm").isEmpty());
    // An address the check lets through may not add a field of its own.
    form->userEmailIdField->setText("alice@mail.example&EMAIL=x");
    answers.messages.clear();
    QTest::mouseClick(form->sendButton, Qt::LeftButton);
    EXPECT_FALSE(form->sendButton->isEnabled()); // one report per click while it goes
    // The answer arrives after the click has returned, so the test has to wait for the message
    // before it looks at the form or the request.
    ASSERT_TRUE(kwtest::waitUntil([&] { return !answers.messages.isEmpty(); }));
    EXPECT_EQ(answers.messages, QStringList{"Report sent successfully"});
    EXPECT_FALSE(form->isVisible());

    const QList<QJsonObject> requests = service.requests("/cgi-bin/Notify_unicode");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].value("method").toString(), "POST");
    const QJsonObject headers = requests[0].value("headers").toObject();
    EXPECT_EQ(headers.value("User-Agent").toString(), "Kavrin");
    EXPECT_EQ(headers.value("Content-Type").toString(), "application/x-www-form-urlencoded");
    const QString body = requests[0].value("body").toString();
    // Four fields are joined by three "&" and carry one "=" each. Any more would mean that a
    // character from the log, the message or the address got through unescaped.
    EXPECT_EQ(body.count('&'), 3) << body.left(200).toStdString(); // four fields, none added by a value
    EXPECT_EQ(body.count('='), 4);
    EXPECT_FALSE(body.contains(' '));
    EXPECT_EQ(field(body, "EMAIL"), "support@kavrin.example");
    EXPECT_EQ(field(body, "SUBJECT"), "Kavrin Wanderly user feedback");
    EXPECT_EQ(field(body, "user_email"), "alice@mail.example&EMAIL=x");
    const QString content = field(body, "CONTENT");
    EXPECT_TRUE(content.startsWith("<<< USER FEEDBACK FROM KAVRIN WANDERLY version ")) << content.left(80).toStdString();
    // The used space stored as -5 appears as 0.
    EXPECT_TRUE(content.contains("Kavrin Username: alice \nUser's Quota: 2048 MB\nUser's Used Space: 0 MB\n"));
    EXPECT_TRUE(content.contains("User's Contact Phone Number: (+44 20 7946 0000) \n"));
    EXPECT_TRUE(content.contains("Backups stop at 50% & the log says a=b\n"));
    // The interactive log is shorter than the limit and must arrive whole, with each special
    // character unchanged.
    EXPECT_TRUE(content.contains("-------------- Interactive Trace Log ----------\n\n" + interactive + "\n\n"));
    // The monitor's tail: its last 20,480 characters, not its head.
    const QString monitorHeading = "-------------- Monitor Trace Log ----------\n\n";
    // Checked before it is used: without the heading, indexOf gives -1 and the tail would be cut
    // at a meaningless place.
    const qsizetype monitorAt = content.indexOf(monitorHeading);
    ASSERT_GE(monitorAt, 0);
    const QString monitorTail = content.mid(monitorAt + monitorHeading.size());
    EXPECT_FALSE(monitorTail.contains("HEAD"));
    EXPECT_TRUE(monitorTail.startsWith(QString(100, 'm')));
    EXPECT_FALSE(content.contains("s3cret"));
    EXPECT_TRUE(content.endsWith(QString(96, '*') + "\n"));

    // A failing service: the form says so and keeps what was typed.
    for (const char *kind : {"status", "close"}) {
        SCOPED_TRACE(kind);
        service.setFaults(QJsonArray{QJsonObject{{"path", "/cgi-bin/Notify_unicode"}, {"kind", kind}, {"status", 500}}});
        // The successful report hid the form, so it is shown again; its fields still hold what was
        // typed.
        form->show();
        answers.messages.clear();
        QTest::mouseClick(form->sendButton, Qt::LeftButton);
        ASSERT_TRUE(kwtest::waitUntil([&] { return !answers.messages.isEmpty(); }));
        EXPECT_EQ(answers.messages, QStringList{"Report couldn't be sent successfully.Try again"});
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(form->sendButton->isEnabled());
        EXPECT_FALSE(form->sendErrorProgressIndicator->isVisible());
        EXPECT_EQ(form->messageTextArea->toPlainText(), "Backups stop at 50% & the log says a=b");
    }
}

TEST(LogViewer, ALogIsShownLenientlyAndAnUnreadableOneSaysSo)
{
    SchedulerHome home;
    KavrinSchedulerController scheduler;
    const QString log = home.home() + "/Backup 01-02-2026-10-11-12";
    QByteArray bytes = "Backup started for alice\n";
    bytes += "Copied caf\xc3\xa9.txt\n";
    // The bytes ff and fe cannot occur in UTF-8. The viewer must show replacement characters for
    // them and still go on to the last line.
    bytes += "Copied \xff\xfe broken name\n"; // not UTF-8
    bytes += "Files backed up: 3\n";
    ASSERT_TRUE(kwtest::writeFile(log, bytes));

    scheduler.openLogViewerForFile(log);
    // One viewer serves all the calls in this test, which is why text left over from the first log
    // could show up under a later title.
    KavrinLogViewerWindow *viewer = scheduler.logViewerWindow();
    ASSERT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->windowTitle(), "Backup 01-02-2026-10-11-12");
    const QString shown = viewer->logViewer()->toPlainText();
    EXPECT_TRUE(shown.startsWith("Backup started for alice\nCopied caf\u00e9.txt\n")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0xfffd)));
    EXPECT_TRUE(shown.endsWith("Files backed up: 3\n")) << shown.toStdString();
    EXPECT_TRUE(viewer->logViewer()->isReadOnly());
    EXPECT_FALSE(kwtest::saveScreenshot(viewer, "LogViewer").isEmpty());

    // A log that cannot be read does not leave the last one's text under its
    // own name.
    for (const QString &path : {home.home() + "/gone.log", home.home()}) {
        SCOPED_TRACE(path.toStdString());
        scheduler.openLogViewerForFile(path);
        EXPECT_EQ(viewer->windowTitle(), QFileInfo(path).fileName());
        EXPECT_EQ(viewer->logViewer()->toPlainText(), QString("The log %1 could not be read.").arg(path));
    }
}
