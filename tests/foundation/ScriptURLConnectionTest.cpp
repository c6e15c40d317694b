/*
 * Runs ScriptURLConnection over https against a local account service and checks that a load ends
 * in one callback, with either the whole reply or an error. The fixture starts the service and
 * makes its configuration table the current one; load() then starts a connection and waits until
 * the Receiver has been called. The Receiver deletes the connection inside that callback, so
 * load() leaves it alone afterwards. Faults set on the service before a request produce the empty,
 * failing, broken and late answers.
 */
#include "foundation/SVLocalizedString.h"
#include "foundation/ScriptURLConnection.h"

#include "KWAccountService.h"
#include "KWTestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <gtest/gtest.h>

namespace {

// Records the one callback and deletes the connection inside it, as the
// owners do.
class Receiver : public ScriptURLConnectionDelegate
{
public:
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override
    {
        ++callbacks;
        received = true;
        this->data = data;
        // The connection is gone after this line, so its own code must not touch its members once
        // the callback returns.
        delete connection;
    }
    void connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection) override
    {
        ++callbacks;
        failed = true;
        this->error = error;
        delete connection;
    }
    // True after either outcome; load() waits for this.
    bool done() const { return received || failed; }

    // Counted apart from the two flags, so that a test can show that no callback came at all.
    int callbacks = 0;
    bool received = false;
    bool failed = false;
    QByteArray data;
    KVWebError error;
};

class ScriptURLConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(home.path() + "/tree");
        service = std::make_unique<kwtest::AccountService>(QJsonObject{
            {"accounts", QJsonArray{QJsonObject{{"user", "alice"}, {"password", "pw"}, {"tree", home.path() + "/tree"}}}},
            {"latestVersions", QJsonObject{{"KavrinWanderlyMac", "2.0"}}}});
        ASSERT_TRUE(service->start()) << service->error().toStdString();
        SVConfigurationTable::setTablePath(service->configTable());
    }

    // Asks with version 1.0 while the service was told that 2.0 is the latest, which makes a small
    // request with a known answer.
    KVURLRequest versionRequest() const
    {
        return KVURLRequest::withString("https://" + service->httpsHost()
                                        + "/cgi-bin/check_version_upgrades_svwin_new.cgi?appln=KavrinWanderlyMac&version=1.0");
    }

    // Starts the request and waits for its callback.
    void load(const KVURLRequest &request, Receiver &receiver)
    {
        // Not kept or freed here, because the receiver deletes it in the callback. If no callback
        // comes, the ASSERT leaves only this function, so the tests check the outcome themselves.
        auto *c = new ScriptURLConnection(request);
        c->setDelegate(&receiver);
        c->setOutPutFormat("XMLFORMAT");
        c->startLoading();
        ASSERT_TRUE(kwtest::waitUntil([&] { return receiver.done(); }));
    }

    kwtest::TempHome home;
    std::unique_ptr<kwtest::AccountService> service;
};

} // namespace

TEST_F(ScriptURLConnectionTest, AReplyInManyPiecesIsDeliveredOnceWholeAndInOrder)
{
    QStringList names;
    for (int i = 0; i < 3000; ++i) {
        // The number is padded to five digits, so the order of creation is also the order by name:
        // file-00002 comes before file-00010. The reply is compared with this list entry by entry.
        names << QStringLiteral("file-%1-with-a-long-name-to-make-the-reply-big.txt").arg(i, 5, 10, QChar('0'));
        kwtest::writeFile(home.path() + "/tree/" + names.last(), "x");
    }
    KVURLRequest request = KVURLRequest::withString("https://" + service->httpsHost()
                                                    + "/cgi-bin/list_files_mac_new_long.cgi");
    request.httpMethod = "POST";
    request.setValue("application/x-www-form-urlencoded; charset=utf-8", "Content-Type");
    request.httpBody = "user=alice&passwd=pw&path=/";
    Receiver receiver;
    load(request, receiver);
    ASSERT_TRUE(receiver.received) << receiver.error.description.toStdString();
    QStringList got;
    // Line breaks are taken out first, then the reply is cut at "|". In a record the name follows
    // the first "//"; pieces without one are not files and are skipped.
    for (const QByteArray &record : receiver.data.split('\n').join().split('|'))
        if (record.contains("//"))
            got << QString::fromUtf8(record.mid(record.indexOf("//") + 2));
    EXPECT_EQ(got, names);
    // The 3000 names of 53 characters alone make 159000 bytes; the limit confirms that the reply
    // was really large.
    EXPECT_GT(receiver.data.size(), 200000);
}

TEST_F(ScriptURLConnectionTest, AnEmptyBodyIsAnEmptyReply)
{
    service->setFaults(QJsonArray{QJsonObject{{"kind", "empty"}}});
    Receiver receiver;
    load(versionRequest(), receiver);
    ASSERT_TRUE(receiver.received);
    // An empty body counts as success: the data is empty but not null.
    EXPECT_TRUE(receiver.data.isEmpty());
    EXPECT_FALSE(receiver.data.isNull());
}

TEST_F(ScriptURLConnectionTest, ErrorStatusesAndBrokenConnectionsEndInTheFailureCallback)
{
    // An HTTP status is reported under the status domain with its own number, and a redirect such
    // as 302 is an error too, not followed. A broken connection is reported under the transport
    // domain with Qt's error number.
    const struct
    {
        QJsonObject fault;
        QString domain;
        int code;
    } cases[] = {
        {{{"kind", "status"}, {"status", 500}}, KVWebError::statusDomain(), 500},
        {{{"kind", "status"}, {"status", 404}}, KVWebError::statusDomain(), 404},
        {{{"kind", "status"}, {"status", 302}}, KVWebError::statusDomain(), 302},
        {{{"kind", "close"}}, KVWebError::transportDomain(), int(QNetworkReply::RemoteHostClosedError)},
        {{{"kind", "drop"}}, KVWebError::transportDomain(), int(QNetworkReply::RemoteHostClosedError)},
        {{{"kind", "delay"}, {"seconds", 30}}, KVWebError::transportDomain(), int(QNetworkReply::OperationCanceledError)},
    };
    for (const auto &c : cases) {
        service->setFaults(QJsonArray{c.fault});
        KVURLRequest request = versionRequest();
        // Far below the 30 seconds of the delay case, which therefore ends as a cancelled
        // operation after half a second.
        request.timeoutInterval = 0.5;
        Receiver receiver;
        load(request, receiver);
        const std::string what = QJsonDocument(c.fault).toJson(QJsonDocument::Compact).toStdString();
        EXPECT_TRUE(receiver.failed) << what;
        EXPECT_EQ(receiver.error.domain, c.domain) << what;
        EXPECT_EQ(receiver.error.code, c.code) << what << " " << receiver.error.description.toStdString();
        EXPECT_FALSE(receiver.error.description.isEmpty());
    }
}

TEST_F(ScriptURLConnectionTest, StoppedBeforeTheEndGivesNoCallback)
{
    // The stopped request would be answered first; the second one's answer
    // shows that the first one's time has passed.
    service->setFaults(QJsonArray{QJsonObject{{"kind", "delay"}, {"seconds", 0.3}, {"times", 1}},
                                  QJsonObject{{"kind", "delay"}, {"seconds", 0.8}, {"times", 1}}});
    Receiver stopped;
    auto *first = new ScriptURLConnection(versionRequest());
    first->setDelegate(&stopped);
    first->startLoading();
    // The request must have reached the service before it is stopped. This tests stopping a
    // request under way, and it also makes sure that the first request takes the first fault, the
    // delay of 0.3 seconds.
    ASSERT_TRUE(kwtest::waitUntil([&] { return service->requests().size() == 1; }));
    first->stopLoading();

    Receiver later;
    load(versionRequest(), later);
    EXPECT_TRUE(later.received);
    EXPECT_EQ(stopped.callbacks, 0);
    // No callback came, so no receiver has deleted this connection and the test must do it.
    delete first;
}
