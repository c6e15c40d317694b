#pragma once

#include "AccountFixtures.h"
#include "AccountScripts.h"
#include "HttpMessage.h"

#include <QFile>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

class ServiceConnection;

// One switch of the faults file: requests matching path (and user, when
// given) get the fault instead of their answer, for the first `times` of
// them (all when `times` is negative). Kinds:
//   "empty"   status 200 with an empty body
//   "close"   the connection is closed without any reply
//   "drop"    the reply is cut off halfway through and the connection closed
//   "status"  the given status with a short error page (401 asks for
//             credentials)
//   "delay"   the normal answer after `seconds` (any kind may wait first)
struct FaultRule
{
    QString path;    // request path, "*" or empty for every path
    QString user;    // the request's user field, empty for any
    QString kind;
    int status = 500;
    double seconds = 0;
    int times = -1;
    int used = 0;
};

class AccountService : public QObject
{
public:
    struct Options
    {
        QString fixtures;
        QString certificate;
        QString key;
        QString requestLog;
        QString faults;
        QString portFile;
        quint16 httpsPort = 0;
        quint16 httpPort = 0;
    };

    explicit AccountService(const Options &options);
    bool start(QString *error);
    quint16 httpsPort() const;
    quint16 httpPort() const;

    void dispatch(const HttpRequest &request, ServiceConnection *connection);

private:
    FaultRule faultFor(const HttpRequest &request);
    void reloadFaults();
    void logRequest(int seq, const HttpRequest &request, const QString &fault);

    Options mOptions;
    AccountFixtures mFixtures;
    AccountScripts mScripts;
    QSslCertificate mCertificate;
    QSslKey mKey;
    QTcpServer *mHttps = nullptr;
    QTcpServer *mHttp = nullptr;
    QFile mLog;
    int mSeq = 0;
    QByteArray mFaultsText;
    QList<FaultRule> mFaults;
};
