#pragma once

#include "platform/KVWebTransfer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QEventLoop;

// Optional receiver of the events of a SynchronousWrapper's ConnectRequest.
class SynchronousWrapperDelegate
{
public:
    virtual ~SynchronousWrapperDelegate() = default;

    virtual void connection(KVWebTransfer *connection, const KVURLResponse &didReceiveResponse)
    {
        (void)connection;
        (void)didReceiveResponse;
    }
    virtual void connection(KVWebTransfer *connection, const QByteArray &didReceiveData)
    {
        (void)connection;
        (void)didReceiveData;
    }
    virtual void connectionDidFinishLoading(KVWebTransfer *connection) { (void)connection; }
    virtual void connection(KVWebTransfer *connection, const KVWebError &didFailWithError)
    {
        (void)connection;
        (void)didFailWithError;
    }
};

// Makes a web request look synchronous: starts it and runs the calling
// thread's event loop until it ends (other events of that loop, timers and
// interface events among them, are served meanwhile). A proxy's challenge is
// answered with the user name and password set here, at most three times; a
// server's challenge never; a refused challenge ends the request with the
// error "Auth error", code 1001. Each request starts with a cleared error.
class SynchronousWrapper : public QObject
{
public:
    SynchronousWrapper();
    explicit SynchronousWrapper(SynchronousWrapperDelegate *delegate);
    ~SynchronousWrapper() override;

    // Events of the running connections.
    void connectionDidFinishLoading(KVWebTransfer *connection);
    void connection(KVWebTransfer *connection, const KVURLResponse &didReceiveResponse);
    void connection(KVWebTransfer *connection, const QByteArray &didReceiveData);
    void connection(KVWebTransfer *connection, const KVWebError &didFailWithError);

    // The whole reply, or an empty array with *error set when the request
    // failed.
    QByteArray sendSynchronousRequest(const KVURLRequest &request, KVWebError *error = nullptr);
    // The same, with the events handed to the delegate as they come.
    QByteArray ConnectRequest(const KVURLRequest &request, KVWebError *error = nullptr);
    void SetUserName(const QString &user, const QString &password);

    bool isSynchrounousRequestIsInProgress() const { return mInProgress; }
    KVWebError lastError() const { return mError; }
    void setDelegate(SynchronousWrapperDelegate *delegate) { mDelegate = delegate; }

private:
    QByteArray run(const KVURLRequest &request, bool forward, KVWebError *error);
    void stopWaiting();

    QEventLoop *mIterationRunLoop = nullptr;
    KVWebError mError;
    QString mUserName;
    QString mPassword;
    SynchronousWrapperDelegate *mDelegate = nullptr;
    bool mInProgress = false;
    QByteArray mOutputData;
    QPointer<KVWebTransfer> mAsynchronousConnection;
    QPointer<KVWebTransfer> mSynchronousConnection;
};
