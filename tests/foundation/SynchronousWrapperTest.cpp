/*
 * Checks SynchronousWrapper, whose calls return the reply itself and hand back an error through a
 * pointer. The fixture runs a local account service that answers the version request with "Y". One
 * test puts a proxy asking for credentials in between, by way of the https_proxy variable; the
 * others cover a server's own challenge, the clearing of old errors, and the passing on of events
 * to a delegate.
 */
#include "foundation/SVLocalizedString.h"
#include "foundation/SynchronousWrapper.h"

#include "KWAccountService.h"
#include "KWTestProxy.h"
#include "KWTestSupport.h"

#include <QJsonArray>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class SynchronousWrapperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service = std::make_unique<kwtest::AccountService>(
            QJsonObject{{"accounts", QJsonArray{QJsonObject{{"user", "alice"}, {"password", "pw"}}}},
                        {"latestVersions", QJsonObject{{"KavrinWanderlyMac", "2.0"}}}});
        ASSERT_TRUE(service->start()) << service->error().toStdString();
        SVConfigurationTable::setTablePath(service->configTable());
    }

    KVURLRequest versionRequest() const
    {
        return KVURLRequest::withString("https://" + service->httpsHost()
                                        + "/cgi-bin/check_version_upgrades_svwin_new.cgi?appln=KavrinWanderlyMac&version=1.0");
    }

    kwtest::TempHome home;
    std::unique_ptr<kwtest::AccountService> service;
};

// Records what the wrapper passes on. Three of the callbacks share the name connection and are
// told apart only by their second parameter: a response, data or an error.
class Forwarded : public SynchronousWrapperDelegate
{
public:
    void connection(KVWebTransfer *, const KVURLResponse &response) override { status = response.statusCode; }
    // Data is appended, since a body may come in several pieces.
    void connection(KVWebTransfer *, const QByteArray &data) override { this->data += data; }
    void connectionDidFinishLoading(KVWebTransfer *) override { finished = true; }
    void connection(KVWebTransfer *, const KVWebError &error) override { this->error = error; }

    int status = 0;
    QByteArray data;
    bool finished = false;
    KVWebError error;
};

} // namespace

TEST_F(SynchronousWrapperTest, AProxyChallengeIsAnsweredWithTheCredentialsAtMostThreeTimes)
{
    // The first challenge comes before any credentials are sent, and each refused answer brings
    // another. With two refusals the third answer passes, after 3 challenges. With three refusals,
    // or a wrong password, the three answers are used up and the fourth challenge ends the
    // request. Without a user name the first challenge already ends it.
    const struct
    {
        QString user;
        QString password;
        int refuseFirst;   // right credentials the proxy still refuses
        bool passes;
        int challenges;
    } cases[] = {
        {"proxyuser", "proxy pw:1", 0, true, 1},
        {"proxyuser", "proxy pw:1", 2, true, 3},
        {"proxyuser", "proxy pw:1", 3, false, 4}, // the fourth challenge is refused
        {"proxyuser", "wrong", 0, false, 4},
        {"", "", 0, false, 1},
    };
    for (const auto &c : cases) {
        kwtest::TestProxy proxy("proxyuser", "proxy pw:1");
        ASSERT_TRUE(proxy.start());
        proxy.setRefuseFirst(c.refuseFirst);
        // Set anew in each round, because each proxy has its own port.
        qputenv("https_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(proxy.port()));

        // The service lives through the whole loop and its requests add up, so a refused case is
        // checked against the count before it: nothing may have reached the service.
        const qsizetype before = service->requests().size();
        SynchronousWrapper wrapper;
        wrapper.SetUserName(c.user, c.password);
        KVWebError error;
        const QByteArray reply = wrapper.sendSynchronousRequest(versionRequest(), &error);
        const std::string what = (c.user + "/" + c.password).toStdString() + " refusing " + std::to_string(c.refuseFirst);
        EXPECT_EQ(proxy.challenges(), c.challenges) << what;
        EXPECT_FALSE(wrapper.isSynchrounousRequestIsInProgress());
        if (c.passes) {
            EXPECT_TRUE(error.isNull()) << what << ": " << error.description.toStdString();
            EXPECT_EQ(reply, "Y\n") << what;
            EXPECT_EQ(proxy.passed(), 1) << what;
        } else {
            EXPECT_EQ(error.domain, "Auth error") << what;
            EXPECT_EQ(error.code, 1001) << what;
            EXPECT_TRUE(reply.isEmpty()) << what;
            EXPECT_EQ(proxy.passed(), 0) << what;
            EXPECT_EQ(service->requests().size(), before) << what;
        }
        // The password contains a space and a colon on purpose. In Basic credentials the first
        // colon ends the user name, so a later one belongs to the password and must arrive
        // unchanged.
        for (const QByteArray &seen : proxy.credentialsSeen())
            EXPECT_EQ(seen, (c.user + ":" + c.password).toUtf8()) << what;
    }
}

TEST_F(SynchronousWrapperTest, AServerChallengeIsNeverAnswered)
{
    // Status 401 is the server's own challenge; a proxy asks with 407. The credentials given to
    // the wrapper are for the proxy only and must not go to a server.
    service->setFaults(QJsonArray{QJsonObject{{"kind", "status"}, {"status", 401}}});
    SynchronousWrapper wrapper;
    wrapper.SetUserName("proxyuser", "secret");
    KVWebError error;
    wrapper.sendSynchronousRequest(versionRequest(), &error);
    EXPECT_EQ(error.domain, "Auth error");
    EXPECT_EQ(error.code, 1001);
    const QList<QJsonObject> requests = service->requests();
    // One request means there was no second try. ASSERT is needed because the next line reads the
    // first entry.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_FALSE(requests[0].value("headers").toObject().contains("Authorization"));
}

TEST_F(SynchronousWrapperTest, EachRequestStartsWithAClearedError)
{
    // The fault holds for one request, so the second call with the same wrapper and the same error
    // variable succeeds and must clear what the first one left in both.
    service->setFaults(QJsonArray{QJsonObject{{"kind", "status"}, {"status", 500}, {"times", 1}}});
    SynchronousWrapper wrapper;
    KVWebError error;
    EXPECT_TRUE(wrapper.sendSynchronousRequest(versionRequest(), &error).isEmpty());
    EXPECT_EQ(error.code, 500);
    EXPECT_EQ(wrapper.sendSynchronousRequest(versionRequest(), &error), "Y\n");
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(wrapper.lastError().isNull());
}

TEST_F(SynchronousWrapperTest, ConnectRequestHandsTheEventsToTheDelegateAndServesOtherEventsMeanwhile)
{
    Forwarded delegate;
    SynchronousWrapper wrapper(&delegate);
    bool timerRan = false;
    // A timer of 0 fires only when an event loop runs. Nothing else in this test runs one before
    // timerRan is checked, so the flag shows that ConnectRequest serves other events while it
    // waits.
    QTimer::singleShot(0, [&] { timerRan = true; });
    KVWebError error;
    const QByteArray reply = wrapper.ConnectRequest(versionRequest(), &error);
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(reply, "Y\n");
    EXPECT_EQ(delegate.status, 200);
    EXPECT_EQ(delegate.data, "Y\n");
    EXPECT_TRUE(delegate.finished);
    EXPECT_TRUE(timerRan);

    // The connection is now closed without an answer. The caller and the delegate must get the
    // same error code, and the finishing callback must not come.
    service->setFaults(QJsonArray{QJsonObject{{"kind", "close"}}});
    Forwarded failing;
    SynchronousWrapper second(&failing);
    second.ConnectRequest(versionRequest(), &error);
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(failing.error.code, error.code);
    EXPECT_FALSE(failing.finished);
}
