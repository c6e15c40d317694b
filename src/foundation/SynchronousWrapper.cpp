/*
 * Runs a KVWebTransfer that lives on the stack of run() inside a nested event loop, so the caller
 * gets the reply as a return value. Both public request methods end in run() and differ only in
 * which pointer holds the transfer; the event handlers compare against that pointer to decide
 * whether the delegate hears of an event. Pieces gather in mOutputData, a failure lands in mError,
 * and either ending calls stopWaiting(), which lets run() go on.
 */
#include "foundation/SynchronousWrapper.h"

#include "foundation/ScriptURLConnection.h"
#include "platform/KVWebTransfer.h"

#include <QEventLoop>

SynchronousWrapper::SynchronousWrapper() = default;

SynchronousWrapper::SynchronousWrapper(SynchronousWrapperDelegate *delegate)
    : mDelegate(delegate)
{
}

SynchronousWrapper::~SynchronousWrapper()
{
    stopWaiting();
}

void SynchronousWrapper::SetUserName(const QString &user, const QString &password)
{
    mUserName = user;
    mPassword = password;
}

QByteArray SynchronousWrapper::sendSynchronousRequest(const KVURLRequest &request, KVWebError *error)
{
    return run(request, false, error);
}

QByteArray SynchronousWrapper::ConnectRequest(const KVURLRequest &request, KVWebError *error)
{
    return run(request, true, error);
}

QByteArray SynchronousWrapper::run(const KVURLRequest &request, bool forward, KVWebError *error)
{
    mError = KVWebError();
    // Empty but not null, so a successful request without a body can be told from a failed one,
    // which returns a null array.
    mOutputData = QByteArray("");
    mInProgress = true;

    KVWebTransfer transfer(request, ScriptURLConnection::configuredAuthorityFile());
    transfer.setProxyCredentials(mUserName, mPassword);
    (forward ? mAsynchronousConnection : mSynchronousConnection) = &transfer;
    connect(&transfer, &KVWebTransfer::responseReceived, this,
            [this, t = &transfer](const KVURLResponse &response) { connection(t, response); });
    connect(&transfer, &KVWebTransfer::dataReceived, this,
            [this, t = &transfer](const QByteArray &piece) { connection(t, piece); });
    connect(&transfer, &KVWebTransfer::finished, this, [this, t = &transfer] { connectionDidFinishLoading(t); });
    connect(&transfer, &KVWebTransfer::failed, this,
            [this, t = &transfer](const KVWebError &e) { connection(t, e); });

    QEventLoop loop;
    mIterationRunLoop = &loop;
    transfer.start();
    QPointer<SynchronousWrapper> alive(this);
    // Quitting a loop that has not begun has no effect, so a transfer that already ended inside
    // start() must not reach exec(): nothing would wake it.
    if (transfer.isRunning())
        loop.exec();
    // An event served by the loop may have deleted this wrapper; its destructor quits the loop,
    // and from here no member may be touched.
    if (!alive)
        return {};
    mIterationRunLoop = nullptr;
    mInProgress = false;
    if (error)
        *error = mError;
    return mError.isNull() ? mOutputData : QByteArray();
}

void SynchronousWrapper::stopWaiting()
{
    if (mIterationRunLoop)
        mIterationRunLoop->quit();
}

void SynchronousWrapper::connection(KVWebTransfer *connection, const KVURLResponse &response)
{
    // During sendSynchronousRequest() the transfer equals mSynchronousConnection and its events
    // stay inside; during ConnectRequest() it does not match, and the delegate is told.
    if (connection != mSynchronousConnection && mDelegate)
        mDelegate->connection(connection, response);
}

void SynchronousWrapper::connection(KVWebTransfer *connection, const QByteArray &data)
{
    mOutputData += data;
    if (connection != mSynchronousConnection && mDelegate)
        mDelegate->connection(connection, data);
}

void SynchronousWrapper::connectionDidFinishLoading(KVWebTransfer *connection)
{
    if (connection != mSynchronousConnection && mDelegate)
        mDelegate->connectionDidFinishLoading(connection);
    stopWaiting();
}

void SynchronousWrapper::connection(KVWebTransfer *connection, const KVWebError &error)
{
    mError = error;
    if (connection != mSynchronousConnection && mDelegate)
        mDelegate->connection(connection, error);
    stopWaiting();
}
