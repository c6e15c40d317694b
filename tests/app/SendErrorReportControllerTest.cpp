/*
 * Drives the error report form with no person at the screen: an answer hook takes the text of an
 * alert pane into messages and replies at once, so a test reads that list to learn what would have
 * been shown. The fixture gives a test a fresh home folder and a configuration table, and undoes
 * both the hook and the table afterwards. Input checks and report text are tested on the form
 * alone. The sending test also starts a local service, points the table at it before the form is
 * made, and decodes the logged request to compare it with what was typed.
 */
#include "app/shell/SendErrorReportController.h"

#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"

#include "KWAccountService.h"
#include "KWConfigTable.h"
#include "KWTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QUrlQuery>

namespace {

bool writePlist(const QString &path, const QVariantMap &value)
{
    // A fresh temporary home lacks the parent folders, so they are made before the write.
    QDir().mkpath(QFileInfo(path).path());
    return KVPlist::write(path, value);
}

class SendErrorReportTest : public ::testing::Test
{
protected:
    kwtest::TempHome home;
    // Pane texts in the order shown; a test that compares the whole list clears it first when
    // earlier steps may have added to it.
    QStringList messages;

    void useTable(const QVariantMap &values = {})
    {
        // A failed assertion leaves only this helper, so the failure is recorded while the calling
        // test runs on.
        ASSERT_TRUE(kwtest::useTableWith(home.path(), values));
    }
    void SetUp() override
    {
        useTable();
        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) -> std::optional<int> {
            messages << pane.mMessageString->text();
            // Stands in for the button a user would press, so that no pane waits for input.
            return 1;
        });
    }
    void TearDown() override
    {
        // The hook holds a pointer to this fixture and must be gone before the fixture is
        // destroyed.
        AlertPaneWindowController::setAnswerHook(nullptr);
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
    }
    void writeLogin()
    {
        // The password is stored encrypted, and the sending test looks for its plain text in the
        // request.
        ASSERT_TRUE(writePlist(SVLocalizedString("LastUserLoginDetailsFilePath"),
                                   QVariantMap{{"KavrinUsername", "alice"},
                                               {"Password", KVStringExtensions::encryptedString("s3cret-pw")},
                                               {"serverName", "odx1.example"}}));
    }
};

TEST_F(SendErrorReportTest, LogTailsKeepTheLast20480Characters)
{
    struct Case
    {
        int size;
        bool exists;
        int kept;
    };
    // The sizes stand on both sides of the limit: 20480 characters are kept whole and 20481 lose
    // one. The last row has no file and must give an empty string.
    const Case cases[] = {{100, true, 100}, {20480, true, 20480}, {20481, true, 20480}, {0, false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const QString path = home.path() + "/log-" + QString::number(c.size);
        // The filler takes two bytes in UTF-8, so 20481 characters make 1 + 2 * 20480 = 40961
        // bytes. A tail measured in bytes would keep about half the expected characters.
        QString text = "X" + QString(c.size - 1, QChar(0x00e9)); // first character marks the head
        if (c.exists) {
            ASSERT_TRUE(kwtest::writeFile(path, text.toUtf8()));
        }
        const QString tail = SendErrorReportController::getUTT8StringFromFile(path);
        EXPECT_EQ(tail.size(), c.kept);
        if (c.exists) {
            // At 20481 the one character dropped is the X itself; at or below the limit it must
            // survive.
            EXPECT_EQ(tail.startsWith('X'), c.size <= 20480);
        }
    }
}

TEST_F(SendErrorReportTest, InputIsCheckedBeforeAnythingIsSent)
{
    struct Case
    {
        QString email, message, shown;
    };
    // One field is wrong in each row, so exactly one message is expected. An address without a dot
    // after the @ is refused, and a message of blanks and line breaks counts as empty.
    const Case cases[] = {
        {"", "help", "Enter an email address "},
        {"a@nodot", "help", "Provide a valid email address"},
        {"a@mail.example", " \n\t\n", "Enter your feedback/query."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        messages.clear();
        SendErrorReportController form;
        form.userEmailIdField->setText(c.email);
        form.messageTextArea->setPlainText(c.message);
        EXPECT_FALSE(form.sendErrorReport());
        EXPECT_EQ(messages, QStringList{c.shown});
    }
}

TEST_F(SendErrorReportTest, ReportLinesFollowTheStoredDetails)
{
    SendErrorReportController form;
    form.solvaneUserNameField->setText("alice");
    // With no proxy or quota details stored yet, the report falls back to a direct connection and
    // leaves the quota lines out.
    EXPECT_TRUE(form.buildReport().contains("Does the user connect through a proxy server? Direct (No Proxy Server)\n"));
    EXPECT_FALSE(form.buildReport().contains("User's Quota"));

    ASSERT_TRUE(writePlist(SVLocalizedString("ProxySetting"), QVariantMap{{"ProxyEnable", qlonglong(2)}}));
    // The stored path has a %@ that takes the user name, which must match the name typed in the
    // form. The amounts come out as whole numbers not below zero: 2048.4 gives 2048 and -3 gives
    // 0.
    ASSERT_TRUE(writePlist(SVLocalizedString("UserDetailsPath").replace("%@", "alice"),
                               QVariantMap{{"TOTALQUOTASIZE", KVStringExtensions::encryptedString("2048.4")},
                                           {"USEDQUOTASIZE", KVStringExtensions::encryptedString("-3")}}));
    const QString report = form.buildReport();
    EXPECT_TRUE(report.contains("proxy server? Connected via Proxy server\n"));
    EXPECT_TRUE(report.contains("Kavrin  Username: alice \nUser's Quota: 2048 MB\nUser's Used Space: 0 MB\n"));
    EXPECT_TRUE(report.endsWith(QString(96, '*') + "\n"));
}

TEST_F(SendErrorReportTest, FormFillsFromTheLastLoginAndSendsTheReport)
{
    kwtest::AccountService service(QJsonObject{{"accounts", QJsonArray{}}});
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    // Replaces the table from SetUp. The service is started first because its authority file and
    // host go into the table.
    useTable({{"WebAuthorityFile", service.authorityFile()}, {"SupportWebHost", service.httpsHost()}});
    writeLogin();
    // These characters have a meaning in a form body: sent unescaped, the & would end the field
    // and %41 would be read back as A.
    ASSERT_TRUE(kwtest::writeFile(SVLocalizedString("InteractiveTraceFilePath"), "trace a&b=c+d %41"));

    SendErrorReportController form;
    form.showErrorReportWindow();
    EXPECT_EQ(form.solvaneUserNameField->text(), "alice");
    EXPECT_EQ(form.subjectField->text(), "Kavrin Wanderly user feedback");
    // Without escaping, this subject would add a second EMAIL value, which the comparison with a
    // one-item list below would catch.
    form.subjectField->setText("Hi&EMAIL=x@evil.example");
    form.userEmailIdField->setText("alice@mail.example");
    form.messageTextArea->setPlainText("It broke & then = happened");
    messages.clear();
    EXPECT_TRUE(form.sendErrorReport());
    EXPECT_EQ(messages, QStringList{"Report sent successfully"});
    EXPECT_FALSE(form.isVisible());

    const QList<QJsonObject> log = service.requests("/cgi-bin/Notify_unicode");
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].value("headers").toObject().value("User-Agent").toString(), "Kavrin");
    const QString body = log[0].value("body").toString();
    EXPECT_FALSE(body.contains("s3cret-pw"));
    const QUrlQuery query(body);
    // Returns all values of a key, so comparing with a one-item list also proves that the field
    // was sent just once.
    const auto field = [&](const char *k) { return query.allQueryItemValues(k, QUrl::FullyDecoded); };
    EXPECT_EQ(field("EMAIL"), QStringList{"support@kavrin.example"});
    EXPECT_EQ(field("SUBJECT"), QStringList{"Hi&EMAIL=x@evil.example"});
    EXPECT_EQ(field("user_email"), QStringList{"alice@mail.example"});
    ASSERT_EQ(field("CONTENT").size(), 1);
    const QString content = field("CONTENT")[0];
    EXPECT_TRUE(content.contains("It broke & then = happened\n"));
    EXPECT_TRUE(content.contains("trace a&b=c+d %41\n"));

    // A refusing server is a failure, and the form stays for another try.
    service.setFaults(QJsonArray{QJsonObject{{"path", "/cgi-bin/Notify_unicode"}, {"kind", "status"}, {"status", 500}}});
    // The successful send hid the form, so it is shown again to make the last visibility check
    // mean something.
    form.show();
    messages.clear();
    EXPECT_FALSE(form.sendErrorReport());
    EXPECT_EQ(messages, QStringList{"Report couldn't be sent successfully.Try again"});
    EXPECT_TRUE(form.isVisible());
}

TEST_F(SendErrorReportTest, NoLoginNoForm)
{
    // No login details are written here, so the form must refuse to open and say why.
    SendErrorReportController form;
    form.showErrorReportWindow();
    EXPECT_EQ(messages, QStringList{"Please login to Kavrin Wanderly to send the error report"});
    EXPECT_FALSE(form.isVisible());
}

} // namespace
