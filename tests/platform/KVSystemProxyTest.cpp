#include "platform/KVSystemProxy.h"

#include <gtest/gtest.h>

namespace {

TEST(KVSystemProxyTest, ProxyVariableForms)
{
    const struct { QString value; QString host; int port; bool enabled; } cases[] = {
        {"proxy.example.org:3128", "proxy.example.org", 3128, true},
        {"http://proxy.example.org:8080/", "proxy.example.org", 8080, true},
        {"http://ann:secret@10.0.0.1:8000", "10.0.0.1", 8000, true},
        {"http://proxy.example.org", "proxy.example.org", 80, true},
        {"https://proxy.example.org", "proxy.example.org", 443, true},
        {"  http://p:1  ", "p", 1, true},
        {"", "", 0, false},
        {"http://", "", 0, false},
    };
    for (const auto &c : cases) {
        const KVSystemProxy::Proxy p = KVSystemProxy::parse(c.value);
        EXPECT_EQ(p.host, c.host) << c.value.toStdString();
        EXPECT_EQ(p.port, c.port) << c.value.toStdString();
        EXPECT_EQ(p.enabled, c.enabled) << c.value.toStdString();
    }
}

TEST(KVSystemProxyTest, EnvironmentIsTakenWhenSet)
{
    for (const char *v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
        qunsetenv(v);
    qputenv("HTTP_PROXY", "http://web.example:8080");
    qputenv("https_proxy", "secure.example:3129");
    KVSystemProxy::Settings s = KVSystemProxy::query();
    EXPECT_EQ(s.https.host, "secure.example");
    EXPECT_EQ(s.https.port, 3129);
    EXPECT_EQ(s.http.host, "web.example");
    EXPECT_EQ(s.http.port, 8080);

    // The lower-case form wins; a variable set but empty means no proxy.
    qputenv("http_proxy", "lower.example:1");
    qputenv("https_proxy", "");
    s = KVSystemProxy::query();
    EXPECT_EQ(s.http.host, "lower.example");
    EXPECT_FALSE(s.https.enabled);
    bool anySet = false;
    KVSystemProxy::fromEnvironment(&anySet);
    EXPECT_TRUE(anySet);
}

} // namespace
