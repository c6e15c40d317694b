#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>

namespace kwtest {

// A small HTTP proxy on 127.0.0.1 that asks for Basic authentication
// (407) and then tunnels CONNECT requests or forwards plain requests, to
// loopback targets only.
class TestProxy : public QTcpServer
{
public:
    TestProxy(const QByteArray &user, const QByteArray &password);
    bool start(); // on a free port
    quint16 port() const { return serverPort(); }

    // Refuses the first n requests even when their credentials are right.
    void setRefuseFirst(int n) { mRefuseFirst = n; }

    int challenges() const { return mChallenges; }   // 407 answers sent
    int passed() const { return mPassed; }           // requests let through
    QList<QByteArray> credentialsSeen() const { return mSeen; } // decoded "user:password"

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void serve(class QTcpSocket *client);
    QByteArray mUser;
    QByteArray mPassword;
    int mRefuseFirst = 0;
    int mChallenges = 0;
    int mPassed = 0;
    QList<QByteArray> mSeen;
};

} // namespace kwtest
