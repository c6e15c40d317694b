/*
 * Checks how values are percent-encoded for a query and how a web transfer ends, against HTTPS
 * services the tests start themselves. The transfer tests go through run(), which starts one
 * transfer, waits until it reports success or failure, and hands back the collected bytes with the
 * error. The tests judge a transfer by that error, which stays null on success, and by the bytes
 * that arrived.
 */
#include "platform/KVWebTransfer.h"

#include "KWAccountService.h"
#include "KWTestSupport.h"

#include <QJsonArray>
#include <QNetworkReply>
#include <gtest/gtest.h>

namespace {

struct Outcome
{
    bool done = false;
    QByteArray data;
    KVWebError error;
};

// If the wait runs out, the caller still gets an outcome with done false and a null error, but the
// failed expectation is already recorded.
Outcome run(const QString &url, const QString &authorityFile)
{
    KVWebTransfer t(KVURLRequest::withString(url), authorityFile);
    Outcome o;
    // A body may arrive in several pieces, so they are appended.
    QObject::connect(&t, &KVWebTransfer::dataReceived, [&](const QByteArray &d) { o.data += d; });
    QObject::connect(&t, &KVWebTransfer::finished, [&] { o.done = true; });
    QObject::connect(&t, &KVWebTransfer::failed, [&](const KVWebError &e) {
        o.error = e;
        o.done = true;
    });
    t.start();
    EXPECT_FALSE(o.done) << "the end must come from the event loop";
    EXPECT_TRUE(kwtest::waitUntil([&] { return o.done; }));
    return o;
}

QJsonObject versionFixtures()
{
    // The request path asks with version 1.0; as 2.0 is the latest here, the expected answer is
    // "Y" and a line end.
    return QJsonObject{{"latestVersions", QJsonObject{{"KavrinWanderlyMac", "2.0"}}}, {"accounts", QJsonArray()}};
}

const char *kVersionPath = "/cgi-bin/check_version_upgrades_svwin_new.cgi?appln=KavrinWanderlyMac&version=1.0";

} // namespace

TEST(KVURLRequest, PercentEncodedLeavesNoValueAbleToChangeTheQuery)
{
    // Slashes and the marks - . _ ~ stay as they are. The rest is encoded byte by byte from UTF-8,
    // so the single letter é gives two groups, %C3%A9.
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {"a b", "a%20b"},
        {"p&w=d+#%?", "p%26w%3Dd%2B%23%25%3F"},
        {"/Docs/x.txt", "/Docs/x.txt"},
        {"a-b.c_d~e", "a-b.c_d~e"},
        {"*;,'", "%2A%3B%2C%27"},
        {QString::fromUtf8("é"), "%C3%A9"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KVURLRequest::percentEncoded(c.in), c.out) << c.in.toStdString();
}

TEST(KVWebTransfer, CertificatesAreCheckedAgainstTheConfiguredAuthority)
{
    kwtest::AccountService trusted(versionFixtures());
    ASSERT_TRUE(trusted.start()) << trusted.error().toStdString();
    kwtest::AccountService foreign(versionFixtures(), kwtest::AccountService::Foreign);
    ASSERT_TRUE(foreign.start()) << foreign.error().toStdString();

    Outcome ok = run("https://" + trusted.httpsHost() + kVersionPath, trusted.authorityFile());
    EXPECT_TRUE(ok.error.isNull()) << ok.error.description.toStdString();
    EXPECT_EQ(ok.data, "Y\n");

    // The same name and address, but signed by an authority not configured.
    Outcome refused = run("https://" + foreign.httpsHost() + kVersionPath, foreign.authorityFile());
    EXPECT_EQ(refused.error.domain, KVWebError::transportDomain());
    EXPECT_EQ(refused.error.code, int(QNetworkReply::SslHandshakeFailedError));
    EXPECT_TRUE(refused.data.isEmpty());

    // Without the authority file only the system's authorities count.
    Outcome unknown = run("https://" + trusted.httpsHost() + kVersionPath, QString());
    EXPECT_EQ(unknown.error.code, int(QNetworkReply::SslHandshakeFailedError));

    // An authority file that cannot be read must end in an error that names it, not in a quiet
    // fall back to the system's authorities.
    Outcome unreadable = run("https://" + trusted.httpsHost() + kVersionPath, trusted.folder() + "/missing.pem");
    EXPECT_FALSE(unreadable.error.isNull());
    EXPECT_TRUE(unreadable.error.description.contains("missing.pem"));
    // Only the trusted request got as far as sending anything.
    EXPECT_EQ(trusted.requests().size(), 1);
}

TEST(KVWebTransfer, AnAddressThatIsNotAWebAddressFails)
{
    // In turn: another scheme, text that is no URL, and an address with an empty host.
    for (const QString &url : {QString("ftp://127.0.0.1/x"), QString("not an address"), QString("https:///cgi-bin/x")}) {
        Outcome o = run(url, QString());
        EXPECT_EQ(o.error.domain, KVWebError::transportDomain()) << url.toStdString();
    }
}
