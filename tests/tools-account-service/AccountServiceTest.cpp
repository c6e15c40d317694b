/*
 * Checks the account web service that other tests talk to, by sending it real requests through
 * KVWebTransfer. SetUp starts a fresh service for each test, so changed accounts, used tokens and
 * fault rules do not reach the next one. call sends one request and waits for its end, while
 * account and service->requests() look at the service from inside, at its present accounts and its
 * log. A test therefore compares what a client was told with what the service kept.
 */
#include "platform/KVWebTransfer.h"

#include "KWAccountService.h"
#include "KWTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The outcome of one transfer. error stays null on success; after a failure, body holds whatever
// had arrived before it.
struct Reply
{
    QByteArray body;
    KVWebError error;
};

class AccountServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The first test expects the service's own httpsHost() in the reply where these details
        // say "@HTTPS@".
        const QJsonObject details{{"acctype", "SVSYNC"}, {"accstat", "A"}, {"enctype", "DEFAULT"},
                                  {"cnfgstat", "NOT SET"}, {"odxwebsrvr", "@HTTPS@"}, {"quota", "10"}};
        // The accounts differ on purpose. The "&" and "=" in alice's password break any form that
        // is not encoded and decoded properly, alice and bob share an e-mail address so that a
        // look-up has two answers, carol belongs to the other brand, old is refused with a reason
        // of its own, and quiet gets its own reply when it is configured.
        service = std::make_unique<kwtest::AccountService>(QJsonObject{
            {"latestVersions", QJsonObject{{"KavrinWanderlyMac", "2.0.1"}}},
            {"accounts",
             QJsonArray{QJsonObject{{"user", "alice"}, {"password", "a&b=c"}, {"brand", "kavrin"},
                                    {"email", "shared@example.test"}, {"details", details},
                                    {"quotaUsed", "5"}, {"quotaTotal", "10"}, {"key", "k1"}},
                        QJsonObject{{"user", "bob"}, {"password", "pw"}, {"brand", "kavrin"},
                                    {"email", "shared@example.test"}, {"details", details}},
                        QJsonObject{{"user", "carol"}, {"password", "pw"}, {"brand", "solvane"},
                                    {"email", "carol@example.test"}, {"details", details}},
                        QJsonObject{{"user", "old"}, {"password", "pw"}, {"refusal", "windows_user"}},
                        QJsonObject{{"user", "quiet"}, {"password", "pw"}, {"configureReply", "PLEASE WAIT"}}}}});
        // A fatal failure in SetUp keeps the test body from running against a service that is not
        // there.
        ASSERT_TRUE(service->start()) << service->error().toStdString();
    }

    // Sends one request and blocks until it has finished or failed. The target is appended to the
    // host as it stands, so it must start with a slash and be percent-encoded already. After a
    // time-out the test is marked as failed, but the call still returns what has arrived.
    Reply call(const QByteArray &method, const QString &target, const QByteArray &body = {}, bool https = true,
               const QByteArray &contentType = "application/x-www-form-urlencoded")
    {
        KVURLRequest request = KVURLRequest::withString((https ? "https://" + service->httpsHost()
                                                               : "http://" + service->httpHost())
                                                        + target);
        request.httpMethod = method;
        request.httpBody = body;
        if (!body.isEmpty())
            request.setValue(contentType, "Content-Type");
        // The service's authority file is handed over so that the transfer can accept the
        // certificate of the HTTPS port.
        KVWebTransfer transfer(request, service->authorityFile());
        Reply reply;
        bool done = false;
        // The data may come in several pieces, so each is appended.
        QObject::connect(&transfer, &KVWebTransfer::dataReceived, [&](const QByteArray &d) { reply.body += d; });
        QObject::connect(&transfer, &KVWebTransfer::finished, [&] { done = true; });
        // A failure ends the wait too; otherwise each expected 404 or 503 would run into the
        // time-out.
        QObject::connect(&transfer, &KVWebTransfer::failed, [&](const KVWebError &e) {
            reply.error = e;
            done = true;
        });
        transfer.start();
        EXPECT_TRUE(kwtest::waitUntil([&] { return done; }));
        return reply;
    }

    // Looks the account up in the service's present fixtures, so changes made by earlier calls
    // show; an unknown user gives an empty object. The result is a copy and has to be fetched
    // again after another call.
    QJsonObject account(const QString &user) const
    {
        for (const QJsonValue &v : service->fixtures().value("accounts").toArray())
            if (v.toObject().value("user").toString() == user)
                return v.toObject();
        return {};
    }

    std::unique_ptr<kwtest::AccountService> service;
};

} // namespace

// Sends one request after another to a single service, covering right and wrong passwords, both
// brands, unknown scripts and a wrong method. carol shows the split by brand: the kavrin script
// calls her an invalid user, the svwin script knows her.
TEST_F(AccountServiceTest, AnswersTheWebCallsFromTheFixtures)
{
    const QString self = service->httpsHost();
    const struct
    {
        QByteArray method;
        QString target;
        QByteArray body;
        QString contains; // in the reply; "!status N" for a failure with that status
    } cases[] = {
        {"GET", "/cgi-bin/get_kavrin_odx_details_xml_ip.cgi?username=alice&password=a%26b%3Dc", {},
         "acctype=\"SVSYNC\""},
        {"GET", "/cgi-bin/get_kavrin_odx_details_xml_ip.cgi?username=alice&password=a%26b%3Dc", {},
         "odxwebsrvr=\"" + self + "\""},
        {"GET", "/cgi-bin/get_kavrin_odx_details_xml_ip.cgi?username=alice&password=a%26b%3Dc", {},
         "EmailId=\"shared@example.test\""},
        {"GET", "/cgi-bin/get_kavrin_odx_details_xml_ip.cgi?username=alice&password=wrong", {},
         "message=\"FAILURE\" desc=\"passwords do not match\""},
        {"GET", "/cgi-bin/get_kavrin_odx_details_xml_ip.cgi?username=old&password=pw", {}, "desc=\"windows_user\""},
        {"GET", "/cgi-bin/get_kavrin_odx_details_xml_ip.cgi?username=carol&password=pw", {}, "desc=\"invalid user\""},
        {"GET", "/cgi-bin/get_svwin_odx_details_xml_ip.cgi?username=carol&password=pw", {}, "acctype=\"SVSYNC\""},
        {"GET", "/cgi-bin/kavrine_get_email_svsync_user.cgi?email=shared@example.test", {}, "alice bob \n"},
        {"GET", "/cgi-bin/kavrine_get_email_svsync_user.cgi?email=nobody@example.test", {}, "Not found"},
        {"POST", "/qmanager/desktop/getToken", "uid=alice&pwd=a%26b%3Dc&op_type=upgrade", "SUCCESS:"},
        {"POST", "/qmanager/desktop/getToken", "uid=alice&pwd=wrong&op_type=upgrade", "FAILURE:"},
        {"POST", "/cgi-bin/Notify_unicode", "EMAIL=s&SUBJECT=t&CONTENT=a%26b&user_email=u", "Report received"},
        {"GET", "/cgi-bin/check_version_upgrades_svwin_new.cgi?appln=KavrinWanderlyMac&version=1.9", {}, "Y"},
        {"GET", "/cgi-bin/check_version_upgrades_svwin_new.cgi?appln=KavrinWanderlyMac&version=2.0.1", {}, "N"},
        {"POST", "/odx/getAccountQuota", "uid=alice&pwd=a%26b%3Dc", "total_quota=\"10\" used_quota=\"5\""},
        {"POST", "/odx/validatePvtKey", "uid=alice&pwd=a%26b%3Dc&pvtkey=k1", "message=\"SUCCESS\""},
        {"POST", "/odx/validatePvtKey", "uid=alice&pwd=a%26b%3Dc&pvtkey=k2", "encryption verification failed"},
        {"POST", "/odx/getServerAddress", "uid=alice&pwd=a%26b%3Dc", "odxsrvr=\"" + self + "\""},
        {"POST", "/odx/configureAccount", "uid=quiet&pwd=pw&enctype=default", "PLEASE WAIT"},
        {"POST", "/login/appLogin", "username=alice&password=a%26b%3Dc", "\"status\":\"success\""},
        {"POST", "/login/appLogin", "username=alice&password=x", "\"status\":\"failure\""},
        {"POST", "/share/getPublicLink", "username=alice&password=a%26b%3Dc&path=/a&type=file",
         "\"link\":\"https://" + self + "/share/"},
        {"GET", "/odx/getAccountQuota", {}, "!status 405"},
        {"GET", "/no/such/script", {}, "!status 404"},
    };
    // The rows run in order against the same accounts, so a row that changed one would be felt by
    // the rows after it.
    for (const auto &c : cases) {
        const Reply r = call(c.method, c.target, c.body);
        const std::string what = (c.method + " " + c.target.toUtf8() + " " + c.body).toStdString();
        if (c.contains.startsWith("!status ")) {
            EXPECT_EQ(r.error.domain, KVWebError::statusDomain()) << what;
            // "!status " is eight characters long, so mid(8) of "!status 405" leaves "405".
            EXPECT_EQ(r.error.code, c.contains.mid(8).toInt()) << what;
        } else {
            // The error is checked as well, since a failed transfer may still have delivered a
            // body.
            EXPECT_TRUE(r.error.isNull()) << what << ": " << r.error.description.toStdString();
            EXPECT_TRUE(QString::fromUtf8(r.body).contains(c.contains)) << what << " -> " << r.body.toStdString();
        }
    }
    // The second brand's e-mail look-up answers on the plain port.
    EXPECT_EQ(call("GET", "/cgi-bin/get_email_user?email=carol@example.test", {}, false).body, "carol \n");

    // The request log keeps the body as it was sent.
    const QList<QJsonObject> reports = service->requests("/cgi-bin/Notify_unicode");
    // The table holds a single Notify_unicode row. The count is fatal because the next lines index
    // the list.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].value("body").toString(), "EMAIL=s&SUBJECT=t&CONTENT=a%26b&user_email=u");
    EXPECT_EQ(reports[0].value("method").toString(), "POST");
}

// Sends the password and the key in a query, in a form body and in a multipart body, then reads
// the log both as raw text and as parsed entries. The raw search catches a secret anywhere in the
// file; the parsed entries show that the rest of each request survived the masking.
TEST_F(AccountServiceTest, TheRequestLogIsTheOwnersAloneAndMasksCredentials)
{
    // Multipart values are not percent-encoded, so the password stands here as "a&b=c"; that is
    // why the log is searched for both spellings.
    const QByteArray multipart = "--AaB03x\r\nContent-Disposition: form-data; name=\"uid\"\r\n\r\nalice\r\n"
                                 "--AaB03x\r\nContent-Disposition: form-data; name=\"pwd\"\r\n\r\na&b=c\r\n"
                                 "--AaB03x\r\nContent-Disposition: form-data; name=\"pvtkey\"\r\n\r\nk1\r\n"
                                 "--AaB03x--\r\n";
    EXPECT_TRUE(call("GET", "/cgi-bin/get_kavrin_odx_details_xml_ip.cgi?username=alice&password=a%26b%3Dc")
                    .body.contains("SVSYNC"));
    EXPECT_TRUE(call("POST", "/odx/validatePvtKey", "uid=alice&pwd=a%26b%3Dc&pvtkey=k1").body.contains("SUCCESS"));
    // The reply does not matter here; the call is made for its log entry.
    call("POST", "/odx/uploadFile", multipart, true, "multipart/form-data; boundary=AaB03x");

    const QString log = service->folder() + "/requests.jsonl";
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(log).constData(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QByteArray text = kwtest::readFile(log);
    EXPECT_FALSE(text.contains("a%26b%3Dc")) << text.toStdString();
    EXPECT_FALSE(text.contains("a&b=c")) << text.toStdString();
    // This searches the whole file, so a "k1" in any other logged field would fail the test too.
    EXPECT_FALSE(text.contains("k1")) << text.toStdString();

    // What is not a credential stays as it was sent.
    const QList<QJsonObject> all = service->requests();
    // Entries stand in the order of the calls, which the indexes below rely on.
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].value("target").toString(), "/cgi-bin/get_kavrin_odx_details_xml_ip.cgi?username=alice&password=***");
    EXPECT_EQ(all[1].value("body").toString(), "uid=alice&pwd=***&pvtkey=***");
    const QString body = all[2].value("body").toString();
    EXPECT_TRUE(body.contains("name=\"uid\"\r\n\r\nalice\r\n")) << body.toStdString();
    EXPECT_TRUE(body.contains("name=\"pwd\"\r\n\r\n***\r\n")) << body.toStdString();
    EXPECT_TRUE(body.contains("name=\"pvtkey\"\r\n\r\n***\r\n")) << body.toStdString();
    // The closing boundary is still there, so masking the last field did not eat what follows it.
    EXPECT_TRUE(body.endsWith("--AaB03x--\r\n")) << body.toStdString();
}

// Checks that the service keeps state between calls: a configured account shows its new values in
// later replies, and a sign-in token is good for one use.
TEST_F(AccountServiceTest, EncryptionSetUpAndTokensChangeWhatLaterCallsSee)
{
    EXPECT_TRUE(call("POST", "/odx/configureAccount", "uid=alice&pwd=a%26b%3Dc&enctype=private&pvtkey=s%20ecret")
                    .body.contains("YOUR ACCOUNT IS CONFIGURED SUCCESSFULLY"));
    // Fetched after the call, so it shows the changes: cnfgstat went from "NOT SET" to "SET",
    // "private" is kept in capitals, and "s%20ecret" was decoded before it was stored.
    const QJsonObject alice = account("alice");
    EXPECT_EQ(alice.value("details").toObject().value("cnfgstat").toString(), "SET");
    EXPECT_EQ(alice.value("details").toObject().value("enctype").toString(), "PRIVATE");
    EXPECT_EQ(alice.value("key").toString(), "s ecret");
    EXPECT_TRUE(call("GET", "/cgi-bin/get_kavrin_odx_details_xml_ip.cgi?username=alice&password=a%26b%3Dc")
                    .body.contains("cnfgstat=\"SET\""));

    // The reply has the form "SUCCESS:token" with white space after it. trimmed drops that space,
    // and section takes all that follows the first colon, even if the token held a colon itself.
    const QString token = QString::fromUtf8(
        call("POST", "/qmanager/desktop/getToken", "uid=bob&pwd=pw&op_type=home").body).trimmed().section(':', 1);
    ASSERT_FALSE(token.isEmpty());
    EXPECT_TRUE(call("GET", "/qmanager/desktop/Auto?token=" + token).body.contains("Signed in as bob"));
    EXPECT_EQ(call("GET", "/qmanager/desktop/Auto?token=" + token).error.code, 403); // used once
}

// Checks that a fault rule hits only requests that match its path and, where given, its user, and
// that it stops after the set number of hits.
TEST_F(AccountServiceTest, FaultSwitchesMatchPathUserAndCount)
{
    const QString path = "/cgi-bin/get_kavrin_odx_details_xml_ip.cgi";
    // The first rule spoils bob's next two look-ups and no more. The second names no user, so it
    // applies to alice's request as well.
    service->setFaults(QJsonArray{QJsonObject{{"path", path}, {"user", "bob"}, {"kind", "empty"}, {"times", 2}},
                                  QJsonObject{{"path", "/odx/getUsedQuota"}, {"kind", "status"}, {"status", 503}}});
    // Same path but another user: the request is answered normally and must not use up one of
    // bob's two faults.
    EXPECT_TRUE(call("GET", path + "?username=alice&password=a%26b%3Dc").body.contains("SVSYNC"));
    EXPECT_EQ(call("GET", path + "?username=bob&password=pw").body, "");
    EXPECT_EQ(call("GET", path + "?username=bob&password=pw").body, "");
    // The third request of bob finds the rule spent.
    EXPECT_TRUE(call("GET", path + "?username=bob&password=pw").body.contains("SVSYNC"));
    EXPECT_EQ(call("POST", "/odx/getUsedQuota", "uid=alice&pwd=a%26b%3Dc").error.code, 503);

    QStringList faults;
    // Each log entry names the fault that was applied, or gives an empty text for a normal answer,
    // so the list retraces the five calls above.
    for (const QJsonObject &r : service->requests())
        faults << r.value("fault").toString();
    EXPECT_EQ(faults, QStringList({"", "empty", "empty", "", "status"}));
}
