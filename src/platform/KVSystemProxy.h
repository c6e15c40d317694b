#pragma once

#include <QString>

// The proxies the system is set to use for web traffic. The environment
// (https_proxy, HTTPS_PROXY, http_proxy, HTTP_PROXY) is the process's own
// setting and is taken when any of them is set; otherwise the desktop's
// settings as Qt's system proxy query finds them.
class KVSystemProxy
{
public:
    struct Proxy
    {
        QString host;
        int port = 0;
        bool enabled = false; // a proxy is set for this kind of traffic
    };
    struct Settings
    {
        Proxy https;
        Proxy http;
    };

    static Settings query();

    // The environment's settings alone (what query() takes when any of the
    // variables is set). *anySet tells whether one was.
    static Settings fromEnvironment(bool *anySet = nullptr);

    // One proxy variable's value: "host:port", "http://[user[:pw]@]host[:port][/]";
    // a missing port is 80 (https://... 443). Not enabled when it has no host.
    static Proxy parse(const QString &value);
};
