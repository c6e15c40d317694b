/*
 * Drives the login validator through its public calls and checks what reaches its delegate. One
 * group of tests replaces the two network entry points, so requests are recorded and replies are
 * handed in by the test. A second group runs the unmodified validator against a local account
 * service and waits on the event loop. Both share a fixture that writes a temporary configuration
 * table, whose values choose the brand and the hosts. A test sets the table first, then the
 * delegate, then calls validateLogin, because account configuration reuses the name and password
 * given there.
 */
#include "app/shell/LoginValidator.h"

#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"

#include "KWAccountService.h"
#include "KWConfigTable.h"
#include "KWTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTimer>
#include <QUrlQuery>

namespace {

// The host in this text, web.example, is also the KavrinWebHost value that SetUp writes, so a
// change to one needs the same change to the other.
const QString kEmptyName = "Enter your Kavrin username/email address. If you do not have an account, visit "
                           "web.example to subscribe.";
// Expected word for word, including the blank before the line break. It names the second brand
// even in the tests whose table sets no ApplicationName, so it does not follow the brand as other
// messages do.
const QString kEmailMessage =
    "Unable to connect to Solvane, make sure that you have an Solvane account with the email address you have "
    "entered. \nAlso, ensure that the same email address that you had used while you had registered/created your "
    "account with Solvane is entered.";
// One text stands for several causes in these tests: an empty reply, a reply without the
// confirmation, a refused server name and a server that does not answer.
const QString kConfigureFailed = "Encryption could not be configured. Try again.";

// Every callback as one line, "kind: argument".
struct RecordingDelegate : LoginValidatorDelegateProtocol
{
    // Kept in order of arrival. Tests compare the whole list, so an extra or repeated callback
    // fails them just as a missing one does.
    QStringList events;
    // Holds the map of the latest success. Clearing events leaves it in place, so a test may still
    // read it for a later step.
    QVariantMap details;
    QStringList accounts;

    void userValidationDidStart() override { events << "start"; }
    void loginValidationSuccessful(const QVariantMap &d) override
    {
        details = d;
        events << "success: " + d.value("Username").toString();
    }
    void loginValidationFailedWithError(const QString &error) override { events << "failed: " + error; }
    void loginFoundAssociatedAccounts(const QStringList &a, const QString &email) override
    {
        accounts = a;
        events << "accounts: " + email;
    }
    void accountConfigurationSuccessful(const QString &user) override { events << "configured: " + user; }
    void accountConfigurationDidFailWithError(const QString &error, const QString &user) override
    {
        events << "configuration failed: " + error + " / " + user;
    }
    // The callbacks other than the start notice.
    QStringList outcomes() const
    {
        // Works on a copy, so events keeps its start notices. With events {"start", "success:
        // anna"} the result is {"success: anna"}, and an empty result means that the login is
        // still undecided.
        QStringList out = events;
        out.removeAll("start");
        return out;
    }
};

// A validator whose requests are recorded instead of sent, and whose e-mail
// look-up answers with a set reply.
class OfflineValidator : public LoginValidator
{
public:
    // Retries come through startConnection as well, so the size of this list is the number of
    // attempts made, not the number of logins.
    QList<KVURLRequest> requests;
    // A null string plays the failed fetch and an empty one the empty reply. It must be set before
    // validateLogin, which uses it during the call.
    QString emailReply;
    QStringList emailsAsked;
    ScriptURLConnection *last = nullptr; // the latest request's connection, never started

protected:
    // Returns a connection without starting it, so nothing happens after this until the test
    // itself delivers a reply or a failure for it.
    ScriptURLConnection *startConnection(const KVURLRequest &request) override
    {
        requests << request;
        last = new ScriptURLConnection(request);
        return last;
    }
    // Answers before returning, so with this class an e-mail login has its outcome by the time
    // validateLogin returns and the test needs no event loop.
    void fetchEmailReply(const QString &email) override
    {
        emailsAsked << email;
        emailReplyReceived(email, emailReply);
    }
};

class LoginValidatorTest : public ::testing::Test
{
protected:
    // As a member it is destroyed after TearDown has run, so the directory holding the table still
    // exists while the table path is being taken back.
    kwtest::TempHome home;

    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper.
    // Called from SetUp, a failure also keeps the test body from running; called from a test, the
    // body goes on with the failure recorded.
    void useTable(const QVariantMap &values)
    {
        ASSERT_TRUE(kwtest::useTableWith(home.path(), values));
    }

    // Gives the two brands different hosts, so the host of a recorded request tells which brand
    // was used. Without an ApplicationName entry the first brand applies.
    void SetUp() override { useTable({{"KavrinWebHost", "web.example"}, {"SolvaneAccountHost", "acct.example"}}); }
    // The table is reached through static functions and so outlives the fixture. Without this step
    // the next test could start with a path into a directory that is already gone, or with values
    // of this one.
    void TearDown() override
    {
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
    }
};

TEST_F(LoginValidatorTest, InputIsCheckedInOrderBeforeAnyRequest)
{
    struct Case
    {
        QString name, password, outcome;
    };
    const Case cases[] = {
        {"", "pw", "failed: " + kEmptyName},
        {"  \t ", "pw", "failed: " + kEmptyName},
        {"@", "", "failed: Password cannot be empty"},
        {"@", "pw", "failed: Please enter a valid username"},
        {"a@@b.com", "pw", "failed: Please enter a valid username"},
        {"jo+x@mail.example", "pw", "failed: Please enter a valid email id"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " / " + c.password.toStdString());
        OfflineValidator validator;
        RecordingDelegate delegate;
        validator.setDelegate(&delegate);
        validator.validateLogin(c.name, c.password);
        // Compares outcomes() and not events, so the result does not depend on whether the start
        // notice comes before or after these checks.
        EXPECT_EQ(delegate.outcomes(), QStringList{c.outcome});
        EXPECT_TRUE(validator.requests.isEmpty());
        EXPECT_TRUE(validator.emailsAsked.isEmpty());
    }
}

TEST_F(LoginValidatorTest, DetailsRequestEscapesEveryValueAndFollowsTheBrand)
{
    struct Case
    {
        const char *name;
        QVariantMap table;
        QString host, path;
    };
    const Case cases[] = {
        {"first brand", {}, "web.example", "/cgi-bin/get_kavrin_odx_details_xml_ip.cgi"},
        {"second brand",
         {{"ApplicationName", "Solvane Wanderly"}},
         "acct.example",
         "/cgi-bin/get_svwin_odx_details_xml_ip.cgi"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap table{{"KavrinWebHost", "web.example"}, {"SolvaneAccountHost", "acct.example"}};
        // Adds the row's entries to the two hosts. Both hosts are present for either brand, so the
        // host found in the request was chosen by ApplicationName and not by lack of the other.
        table.insert(c.table);
        useTable(table);
        OfflineValidator validator;
        RecordingDelegate delegate;
        validator.setDelegate(&delegate);
        // Both values hold characters that separate query parts. Unescaped, the name alone would
        // become username=ann followed by a second parameter password=x, placed ahead of the real
        // password.
        validator.validateLogin("ann&password=x", "p w&=");
        ASSERT_EQ(validator.requests.size(), 1);
        // The recorded request is never answered, so the start notice is the one callback there
        // can be.
        EXPECT_EQ(delegate.events, QStringList{"start"});
        const QUrl url = validator.requests.first().url;
        EXPECT_EQ(url.scheme(), "https");
        EXPECT_EQ(url.host(), c.host);
        EXPECT_EQ(url.path(), c.path);
        const QUrlQuery query(url);
        // queryItems keeps order and duplicates, so a split value or a swapped pair shows up here.
        // QUrlQuery does not decode a plus sign as a blank, so the blank in "p w&=" has to be sent
        // as %20 to come back equal.
        EXPECT_EQ(query.queryItems(QUrl::FullyDecoded),
                  (QList<QPair<QString, QString>>{{"username", "ann&password=x"}, {"password", "p w&="}}));
    }
}

// Hands replies straight to parseValidationOutput, so only the judgement is tested here and not
// the connection handling.
TEST_F(LoginValidatorTest, RepliesAreJudgedInOrder)
{
    // Read once, before the loop changes the table. The rows that expect it leave solvane false,
    // so a text taken under the first brand is the right one for them.
    const QString connection = LoginValidator::connectionText();
    struct Case
    {
        const char *name;
        QByteArray reply;
        QString outcome;
        bool solvane = false;
    };
    // Some rows could match two rules and show which one wins. A FAILURE message with accstat "C"
    // reports the wrong password, not the cancellation. A KAVRIN account passes with the
    // one-character mappeduser "x" and fails with "xy". In the last row <a> and <b/> have no
    // attributes, so <c> decides with SVSYNC; had <d> been used, SVWIN would have given the old
    // account error.
    const Case cases[] = {
        {"ODX account",
         R"(<?xml version="1.0"?><root><user acctype="SVSYNC" accstat="A" enctype="DEFAULT" cnfgstat="SET" )"
         R"(plan="Pro" quota="100" odxsrvr="s1" odxwebsrvr="w1"/></root>)",
         "success: anna"},
        {"legacy account, one-character mapped user", R"(<user acctype="KAVRIN" mappeduser="x" server1="r1"/>)",
         "success: anna"},
        {"legacy account, longer mapped user", R"(<user acctype="KAVRIN" mappeduser="xy"/>)",
         "failed: oldAccountErrorMsg"},
        {"second-brand legacy account", R"(<user acctype="SVWIN"/>)", "failed: oldAccountErrorMsg"},
        {"wrong password", R"(<user message="FAILURE" desc="passwords do not match"/>)",
         "failed: Invalid username or password"},
        {"windows account", R"(<user message="FAILURE" desc="windows_user"/>)",
         "failed: Login failed. Error: 'anna' account has been created prior to 11-23-2011. In order to have "
         "inter-operable account between Windows and Linux, sign up for a new Kavrin account."},
        {"other refusal", R"(<user message="FAILURE" desc="no such user"/>)", "failed: " + connection},
        {"refusal wins over cancellation", R"(<user message="FAILURE" desc="passwords do not match" accstat="C"/>)",
         "failed: Invalid username or password"},
        {"cancelled", R"(<user acctype="SVSYNC" accstat="C"/>)",
         "failed: Unable to connect to Kavrin. Reason: account has been canceled"},
        {"expired", R"(<user acctype="SVSYNC" accstat="E"/>)",
         "failed: Unable to connect to Kavrin.\nReason: Account has expired"},
        {"maintenance", R"(<user acctype="SVSYNC" accstat="M"/>)",
         "failed: Unable to connect to Kavrin. Reason: Your account is under maintenance. Try later."},
        {"cancelled, second brand", R"(<user acctype="SVSYNC" accstat="C"/>)",
         "failed: Unable to connect to Solvane. Reason: account has been canceled", true},
        {"expired, second brand", R"(<user acctype="SVSYNC" accstat="E"/>)",
         "failed: Unable to connect to Solvane.\nReason: Account has expired", true},
        {"unknown account kind", R"(<user acctype="OTHER"/>)", "failed: " + connection},
        {"first element with attributes counts", R"(<a><b/><c acctype="SVSYNC"/><d acctype="SVWIN"/></a>)",
         "success: anna"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The table is written anew for each row, because the second brand's name would otherwise
        // stay in force for the rows after it.
        if (c.solvane)
            useTable({{"ApplicationName", "Solvane Wanderly"}});
        else
            useTable({});
        OfflineValidator validator;
        RecordingDelegate delegate;
        validator.setDelegate(&delegate);
        // Has to come before the reply: the replies do not carry the login name, so the "anna" in
        // the outcomes comes from this call.
        validator.validateLogin("anna", "pw");
        validator.parseValidationOutput(c.reply);
        EXPECT_EQ(delegate.outcomes(), QStringList{c.outcome});
        EXPECT_EQ(validator.requests.size(), 1); // no retry of a readable reply
    }
}

// Compares the complete map, so a dropped attribute and an unexpected one both fail. The five
// attributes pass through under their own names, and the typed name and password join them. A
// cnfgstat of "NOT SET" is still a success; it is left to the receiver to act on it.
TEST_F(LoginValidatorTest, SuccessCarriesTheReplyWithNameAndTypedPassword)
{
    OfflineValidator validator;
    RecordingDelegate delegate;
    validator.setDelegate(&delegate);
    validator.validateLogin("anna", "s3cret");
    validator.parseValidationOutput(
        R"(<user acctype="SVSYNC" enctype="PRIVATE" cnfgstat="NOT SET" odxwebsrvr="w1:8443" EmailId="a@b.example"/>)");
    EXPECT_EQ(delegate.details, (QVariantMap{{"acctype", "SVSYNC"},
                                             {"enctype", "PRIVATE"},
                                             {"cnfgstat", "NOT SET"},
                                             {"odxwebsrvr", "w1:8443"},
                                             {"EmailId", "a@b.example"},
                                             {"Username", "anna"},
                                             {"Password", "s3cret"}}));
}

// Feeds one reply per request and expects a retry after each bad one, until the fourth ends the
// login. In the last row three failures use up three requests and the fourth reply still succeeds,
// so the limit counts requests in total and not retries after the first.
TEST_F(LoginValidatorTest, UnreadableRepliesAndFailedConnectionsAreRetriedUpToFourRequests)
{
    struct Case
    {
        const char *name;
        QList<QByteArray> replies; // a null entry is a failed connection
        QString outcome;
    };
    const QByteArray valid = R"(<user acctype="SVSYNC"/>)";
    const Case cases[] = {
        {"four empty replies", {"", "", "", ""}, "failed: " + LoginValidator::connectionText()},
        {"malformed and attribute-free replies", {"<user acctype=", "<a><b/></a>", "not xml", QByteArray()},
         "failed: " + LoginValidator::connectionText()},
        {"three failures then a valid reply", {QByteArray(), "", QByteArray(), valid}, "success: anna"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OfflineValidator validator;
        RecordingDelegate delegate;
        validator.setDelegate(&delegate);
        validator.validateLogin("anna", "pw");
        for (const QByteArray &reply : c.replies) {
            // Checked before every reply: none of the first three bad ones may produce a callback,
            // and nothing may remain to be fed once an outcome is out.
            ASSERT_TRUE(delegate.outcomes().isEmpty());
            // A QByteArray made from "" is empty but not null, so it goes down the data route,
            // while QByteArray() takes the failure route. Testing isEmpty here would send both the
            // same way. The connection is read from last each time, since a retry replaces it.
            if (reply.isNull())
                validator.connectionFailedWithError(KVWebError(), validator.last);
            else
                validator.ConnectionDidReceivedData(reply, validator.last);
        }
        EXPECT_EQ(delegate.outcomes(), QStringList{c.outcome});
        // Four in each row, whether the last reply was good or bad, so giving up does not start a
        // fifth request.
        EXPECT_EQ(validator.requests.size(), 4);
    }
}

TEST_F(LoginValidatorTest, EmailLookupRepliesGiveAccountsOrAFailure)
{
    struct Case
    {
        const char *name;
        QString reply;
        QString outcome;
        QStringList accounts;
    };
    // Names are separated by white space and empty pieces are dropped: "carol carol2 " gives two
    // names, "\ncarol\r\n" gives one. "Not found" has the same shape as a list of two names, so it
    // has to be recognised before the reply is split, or it would be offered as accounts "Not" and
    // "found".
    const Case cases[] = {
        {"two names with trailing blanks", "carol carol2 ", "accounts: carol@mail.example", {"carol", "carol2"}},
        {"line breaks around one name", "\ncarol\r\n", "accounts: carol@mail.example", {"carol"}},
        {"not found", "Not found", "failed: " + kEmailMessage, {}},
        {"unknown error in any case", "An Unknown Error Occured.\n", "failed: " + kEmailMessage, {}},
        {"empty reply", "", "failed: " + LoginValidator::connectionText(), {}},
        {"failed fetch", QString(), "failed: " + LoginValidator::connectionText(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OfflineValidator validator;
        RecordingDelegate delegate;
        validator.setDelegate(&delegate);
        validator.emailReply = c.reply;
        validator.validateLogin("carol@mail.example", "pw");
        EXPECT_EQ(validator.emailsAsked, QStringList{"carol@mail.example"});
        EXPECT_EQ(delegate.outcomes(), QStringList{c.outcome});
        EXPECT_EQ(delegate.accounts, c.accounts);
        // Finding accounts does not log in. The login stops at the list, and a details request
        // needs another validateLogin with one of the names.
        EXPECT_TRUE(validator.requests.isEmpty());
    }
}

TEST_F(LoginValidatorTest, ConfigurationRequestAndItsReplies)
{
    OfflineValidator validator;
    RecordingDelegate delegate;
    validator.setDelegate(&delegate);
    // configureAccountOnServer takes neither name nor password; it uses the ones stored by this
    // call. Both contain an ampersand to show the escaping in the form body.
    validator.validateLogin("bob&x", "p&w");
    validator.requests.clear();

    struct BodyCase
    {
        QString kind, key, body;
    };
    // The kind is sent in lower case. The key goes along only for "Private", where "k=1&2" becomes
    // k%3D1%262; for "Default" the given key is left out of the body.
    const BodyCase bodies[] = {
        {"Default", "ignored", "uid=bob%26x&pwd=p%26w&enctype=default"},
        {"Private", "k=1&2", "uid=bob%26x&pwd=p%26w&enctype=private&pvtkey=k%3D1%262"},
    };
    for (const BodyCase &c : bodies) {
        SCOPED_TRACE(c.kind.toStdString());
        validator.requests.clear();
        validator.configureAccountOnServer("w1.example:8443", c.kind, c.key);
        // Must be fatal, since first() on an empty list is not allowed.
        ASSERT_EQ(validator.requests.size(), 1);
        const KVURLRequest &request = validator.requests.first();
        // The port given with the server name is kept, and the credentials are in the body and not
        // in the address.
        EXPECT_EQ(request.url.toString(), "https://w1.example:8443/odx/configureAccount");
        EXPECT_EQ(request.httpMethod, "POST");
        EXPECT_EQ(request.httpBody, c.body.toUtf8());
        EXPECT_EQ(request.timeoutInterval, 300);
        EXPECT_EQ(request.value("User-Agent"), "Kavrin");
        EXPECT_EQ(request.value("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    }

    struct ReplyCase
    {
        const char *name;
        QByteArray reply;
        QString outcome;
    };
    // The confirmation counts when it stands inside other text, here within html tags. A reply
    // without it is a failure even if it is not empty.
    const ReplyCase replies[] = {
        {"confirmed", "<html>YOUR ACCOUNT IS CONFIGURED SUCCESSFULLY</html>", "configured: bob&x"},
        {"empty", "", "configuration failed: " + kConfigureFailed + " / bob&x"},
        {"without the confirmation", "Internal error", "configuration failed: " + kConfigureFailed + " / bob&x"},
    };
    for (const ReplyCase &c : replies) {
        SCOPED_TRACE(c.name);
        // One delegate serves all rows, so the events of the row before have to go. The full list
        // is compared below, which also shows that configuration sends no start notice.
        delegate.events.clear();
        validator.parseConfigurationOutput(c.reply);
        EXPECT_EQ(delegate.events, QStringList{c.outcome});
    }

    // A server name from a reply that is more than a host and port is refused
    // before the password could be sent to it.
    for (const QString &server : {QString("evil.example/x"), QString("u@evil.example"), QString("")}) {
        SCOPED_TRACE(server.toStdString());
        delegate.events.clear();
        validator.requests.clear();
        validator.configureAccountOnServer(server, "Default", QString());
        EXPECT_TRUE(validator.requests.isEmpty());
        EXPECT_EQ(delegate.events, QStringList{"configuration failed: " + kConfigureFailed + " / bob&x"});
    }
}

} // namespace

namespace {

// The validator against the account service: requests really go out and
// the replies come back through the event loop.
class LoginValidatorServiceTest : public LoginValidatorTest
{
protected:
    static QJsonObject fixtures()
    {
        // The service puts its own address in place of "@HTTPS@"; the login test below compares
        // odxwebsrvr with httpsHost(). The "NOT SET" state is what the configuration test later
        // expects to see changed.
        const QJsonObject odx{{"acctype", "SVSYNC"}, {"accstat", "A"},       {"enctype", "DEFAULT"},
                              {"cnfgstat", "NOT SET"}, {"odxwebsrvr", "@HTTPS@"}, {"plan", "Pro"}};
        // The accounts are picked for the routes they open: alice has a password with an ampersand
        // and a blank, carol and carol2 share one address so that a look-up finds two names, and
        // dave is cancelled. Alice has to stay first, because the configuration test reads entry
        // 0.
        return QJsonObject{{"accounts", QJsonArray{
                                            QJsonObject{{"user", "alice"},
                                                        {"password", "pa&ss word"},
                                                        {"brand", "kavrin"},
                                                        {"email", "alice@mail.example"},
                                                        {"details", odx}},
                                            QJsonObject{{"user", "carol"},
                                                        {"password", "c"},
                                                        {"brand", "kavrin"},
                                                        {"email", "carol@mail.example"},
                                                        {"details", odx}},
                                            QJsonObject{{"user", "carol2"},
                                                        {"password", "c"},
                                                        {"brand", "kavrin"},
                                                        {"email", "carol@mail.example"},
                                                        {"details", odx}},
                                            QJsonObject{{"user", "dave"},
                                                        {"password", "d"},
                                                        {"brand", "kavrin"},
                                                        {"details", QJsonObject{{"acctype", "SVSYNC"},
                                                                                {"accstat", "C"}}}},
                                        }}};
    }
};

TEST_F(LoginValidatorServiceTest, LoginsEndInTheirCallbacks)
{
    kwtest::AccountService service(fixtures());
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    // Comes after start() in each of these tests, as the table needs the authority file and the
    // address of the running service.
    useTable({{"WebAuthorityFile", service.authorityFile()}, {"KavrinWebHost", service.httpsHost()}});

    struct Case
    {
        const char *name;
        QString user, password, outcome;
    };
    const Case cases[] = {
        {"ODX account", "alice", "pa&ss word", "success: alice"},
        {"wrong password", "alice", "pass", "failed: Invalid username or password"},
        {"cancelled account", "dave", "d", "failed: Unable to connect to Kavrin. Reason: account has been canceled"},
        {"e-mail of two accounts", "carol@mail.example", "c", "accounts: carol@mail.example"},
        {"unknown e-mail", "nobody@mail.example", "c", "failed: " + kEmailMessage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoginValidator validator;
        RecordingDelegate delegate;
        validator.setDelegate(&delegate);
        validator.validateLogin(c.user, c.password);
        ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.outcomes().isEmpty(); }, 30000));
        EXPECT_EQ(delegate.outcomes(), QStringList{c.outcome});
        // The name is a const char pointer, so comparing it directly with a literal would compare
        // addresses. Wrapping it in QString compares the text.
        if (QString(c.name) == "ODX account") {
            EXPECT_EQ(delegate.details.value("odxwebsrvr").toString(), service.httpsHost());
            EXPECT_EQ(delegate.details.value("Password").toString(), "pa&ss word");
        }
        if (QString(c.name) == "e-mail of two accounts") {
            EXPECT_EQ(delegate.accounts, (QStringList{"carol", "carol2"}));
        }
    }
}

// Takes the e-mail route to its end: the address yields a name, and a second login with that name
// yields the account.
TEST_F(LoginValidatorServiceTest, SecondBrandAsksItsAccountHostOverHttps)
{
    QJsonObject data = fixtures();
    // insert replaces the value of an existing key, so sam is the only account the service knows
    // in this test.
    data.insert("accounts", QJsonArray{QJsonObject{{"user", "sam"},
                                                   {"password", "s"},
                                                   {"brand", "solvane"},
                                                   {"email", "sam@mail.example"},
                                                   {"details", QJsonObject{{"acctype", "SVSYNC"}}}}});
    kwtest::AccountService service(data);
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    // The first brand's host points to an address other than the service's. A request sent there
    // by mistake would not be counted by the service, and the login would not succeed.
    useTable({{"WebAuthorityFile", service.authorityFile()},
              {"ApplicationName", "Solvane Wanderly"},
              {"KavrinWebHost", "127.0.0.1:1"},
              {"SolvaneAccountHost", service.httpsHost()}});

    LoginValidator validator;
    RecordingDelegate delegate;
    validator.setDelegate(&delegate);
    validator.validateLogin("sam@mail.example", "s");
    ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.outcomes().isEmpty(); }, 30000));
    ASSERT_EQ(delegate.outcomes(), QStringList{"accounts: sam@mail.example"});
    EXPECT_EQ(delegate.accounts, QStringList{"sam"});
    const QList<QJsonObject> lookups = service.requests("/cgi-bin/get_email_user");
    ASSERT_EQ(lookups.size(), 1);
    EXPECT_EQ(lookups.first().value("scheme").toString(), "https");

    // Without clearing, the accounts line would still be there and the wait below would end at
    // once, before the second login had its answer.
    delegate.events.clear();
    validator.validateLogin(delegate.accounts.value(0), "s");
    ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.outcomes().isEmpty(); }, 30000));
    EXPECT_EQ(delegate.outcomes(), QStringList{"success: sam"});
    EXPECT_EQ(service.requests("/cgi-bin/get_svwin_odx_details_xml_ip.cgi").size(), 1);
}

TEST_F(LoginValidatorServiceTest, AnEmailLookupAnswersThroughTheEventLoopAndANewValidationDropsIt)
{
    kwtest::AccountService service(fixtures());
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    useTable({{"WebAuthorityFile", service.authorityFile()}, {"KavrinWebHost", service.httpsHost()}});
    const QString lookup = "/cgi-bin/kavrine_get_email_svsync_user.cgi";
    // Holds back the next two look-ups, which are the one for carol and the later one for alice's
    // address. The login by name uses another path and is not delayed.
    service.setFaults(QJsonArray{QJsonObject{{"path", lookup}, {"kind", "delay"}, {"seconds", 3}, {"times", 2}}});

    LoginValidator validator;
    RecordingDelegate delegate;
    validator.setDelegate(&delegate);
    validator.validateLogin("carol@mail.example", "c");
    // Only the start notice: the reply is still on its way.
    EXPECT_EQ(delegate.events, QStringList{"start"});
    // Becomes true only if the timer fires after the service has received the look-up and before
    // an outcome is reported. A look-up that blocked the event loop would leave it false.
    bool tickedWhileHeld = false;
    QTimer ticker;
    ticker.setInterval(20);
    // The lambda refers to locals by reference and keeps firing until the end of the test. They
    // are declared before the timer, so the timer is destroyed first.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (delegate.outcomes().isEmpty() && service.requests(lookup).size() == 1)
            tickedWhileHeld = true;
    });
    ticker.start();
    ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.outcomes().isEmpty(); }, 30000));
    EXPECT_TRUE(tickedWhileHeld);
    EXPECT_EQ(delegate.outcomes(), QStringList{"accounts: carol@mail.example"});

    // A held look-up, then another login: only the second one is reported,
    // also after the first reply would have come.
    delegate.events.clear();
    validator.validateLogin("alice@mail.example", "pa&ss word");
    // The count includes the first look-up, so 2 means that the second has arrived. Waiting for it
    // makes sure that the next login replaces a look-up really in progress, and not one that was
    // never sent.
    ASSERT_TRUE(kwtest::waitUntil([&] { return service.requests(lookup).size() == 2; }));
    validator.validateLogin("alice", "pa&ss word");
    ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.outcomes().isEmpty(); }, 30000));
    // One more held look-up answers after the dropped one would have.
    service.setFaults(QJsonArray{QJsonObject{{"path", lookup}, {"kind", "delay"}, {"seconds", 3}, {"times", 1}}});
    LoginValidator later;
    RecordingDelegate laterDelegate;
    later.setDelegate(&laterDelegate);
    later.validateLogin("carol@mail.example", "c");
    ASSERT_TRUE(kwtest::waitUntil([&] { return !laterDelegate.outcomes().isEmpty(); }, 30000));
    // By now the answer to the dropped look-up would have come, as the later one began after it
    // and was held for the same time. A list with the one success shows that it was not reported.
    EXPECT_EQ(delegate.outcomes(), QStringList{"success: alice"});

    // A validator gone while its look-up is held reports nothing and leaves
    // nothing behind.
    auto gone = std::make_unique<LoginValidator>();
    RecordingDelegate goneDelegate;
    gone->setDelegate(&goneDelegate);
    gone->validateLogin("carol@mail.example", "c");
    gone.reset();
    EXPECT_EQ(goneDelegate.events, QStringList{"start"});
}

TEST_F(LoginValidatorServiceTest, DroppedConnectionsEndInTheConnectionTextAfterFourRequests)
{
    kwtest::AccountService service(fixtures());
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    useTable({{"WebAuthorityFile", service.authorityFile()}, {"KavrinWebHost", service.httpsHost()}});
    const QString path = "/cgi-bin/get_kavrin_odx_details_xml_ip.cgi";

    struct Case
    {
        const char *name;
        QString kind;
        int times;
        QString outcome;
    };
    // A count of -1 keeps the fault in force for every request. A count of 3 spoils three requests
    // and lets the fourth through, which is the last one the validator makes.
    const Case cases[] = {
        {"always dropped", "drop", -1, "failed: " + LoginValidator::connectionText()},
        {"empty three times", "empty", 3, "success: alice"},
    };
    // The service's request list grows over both rows, so each row subtracts what was there
    // before: the second one sees 8 - 4 = 4.
    int before = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The new list takes the place of the previous one; otherwise the endless drop of the
        // first row would keep the second from succeeding.
        service.setFaults(QJsonArray{QJsonObject{{"path", path}, {"kind", c.kind}, {"times", c.times}}});
        LoginValidator validator;
        RecordingDelegate delegate;
        validator.setDelegate(&delegate);
        validator.validateLogin("alice", "pa&ss word");
        ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.outcomes().isEmpty(); }, 60000));
        EXPECT_EQ(delegate.outcomes(), QStringList{c.outcome});
        EXPECT_EQ(service.requests(path).size() - before, 4);
        before = service.requests(path).size();
    }
}

TEST_F(LoginValidatorServiceTest, AServerWhoseCertificateCannotBeVerifiedIsSaidSoAndTraced)
{
    // The service shows a certificate of an authority the program does not
    // trust: no request reaches it, and the login does not blame the password.
    kwtest::AccountService foreign(fixtures(), kwtest::AccountService::Foreign);
    ASSERT_TRUE(foreign.start()) << foreign.error().toStdString();
    useTable({{"WebAuthorityFile", foreign.authorityFile()}, {"KavrinWebHost", foreign.httpsHost()}});
    const QString trace = KVSupportFileManager::standardizedPath(SVLocalizedString("InteractiveTraceFilePath"));
    // The two inputs take different routes, a name to the details request and an address to the
    // e-mail look-up. Both have to report the certificate, with the same text.
    for (const QString &user : {QString("alice"), QString("alice@mail.example")}) {
        SCOPED_TRACE(user.toStdString());
        LoginValidator validator;
        RecordingDelegate delegate;
        validator.setDelegate(&delegate);
        validator.validateLogin(user, "pa&ss word");
        ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.outcomes().isEmpty(); }, 30000));
        EXPECT_EQ(delegate.outcomes(), QStringList{"failed: " + LoginValidator::certificateText(foreign.httpsHost())});
        EXPECT_TRUE(LoginValidator::certificateText(foreign.httpsHost()).contains("certificate could not be verified"));
        EXPECT_TRUE(foreign.requests().isEmpty());
        // Read after the outcome has arrived, so the trace line has to be written by the time the
        // delegate is told.
        const QString traced = QString::fromUtf8(kwtest::readFile(trace));
        EXPECT_TRUE(traced.contains("the certificate of " + foreign.httpsHost() + " could not be verified"))
            << traced.right(2000).toStdString();
    }
}

TEST_F(LoginValidatorServiceTest, ConfigurationOnTheAccountsWebServer)
{
    kwtest::AccountService service(fixtures());
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    useTable({{"WebAuthorityFile", service.authorityFile()}, {"KavrinWebHost", service.httpsHost()}});

    LoginValidator validator;
    RecordingDelegate delegate;
    validator.setDelegate(&delegate);
    validator.validateLogin("alice", "pa&ss word");
    ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.outcomes().isEmpty(); }, 30000));
    ASSERT_EQ(delegate.outcomes(), QStringList{"success: alice"});

    delegate.events.clear();
    // The server name comes from the login's own reply, and the stored name and password of that
    // login go with it.
    validator.configureAccountOnServer(delegate.details.value("odxwebsrvr").toString(), "Private", "k&1");
    // Waits on events directly, since configuration sends no start notice and the first event is
    // already the result.
    ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.events.isEmpty(); }, 30000));
    EXPECT_EQ(delegate.events, QStringList{"configured: alice"});
    // Reads the service's data after the request: the key has arrived unescaped as "k&1", and
    // cnfgstat has gone from "NOT SET" to "SET".
    const QJsonObject account = service.fixtures().value("accounts").toArray().at(0).toObject();
    EXPECT_EQ(account.value("key").toString(), "k&1");
    EXPECT_EQ(account.value("details").toObject().value("cnfgstat").toString(), "SET");

    // A server that does not answer at all.
    delegate.events.clear();
    // The name has the form of host and port, so it is accepted and a connection is tried. Its
    // failure has to come back as a failed configuration with the user's name, not as a failed
    // login.
    validator.configureAccountOnServer("127.0.0.1:1", "Default", QString());
    ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.events.isEmpty(); }, 30000));
    EXPECT_EQ(delegate.events, QStringList{"configuration failed: " + kConfigureFailed + " / alice"});
}

} // namespace
