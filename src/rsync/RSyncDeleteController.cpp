/*
 * Runs one delete pass as a chain of web requests, one after the other. startDelete fills the
 * waiting set, sendNextRequest sends the head of it, and parseOutput strikes the paths a reply
 * confirms before the next request is chosen. Paths that cannot be sent gather in a second list,
 * and endPass turns a list that is not empty into a failure. sendNextRequest reads the waiting set
 * without a check, so startDelete must have made it first.
 */
#include "rsync/RSyncDeleteController.h"

#include "rsync/RSyncWebScripts.h"

namespace {

constexpr int kPathsPerRequest = 25;
constexpr int kUrlLimit = 8000;

} // namespace

RSyncDeleteController::RSyncDeleteController() = default;

RSyncDeleteController::~RSyncDeleteController()
{
    delete mConnection;
}

void RSyncDeleteController::setUser(const User &user)
{
    RSyncWebScripts::copyAccount(user, mUserObject);
}

bool RSyncDeleteController::canDeleteFile(const QString &path)
{
    static const QStringList refused = {".", "..", "./", "././", "./."};
    if (path.isEmpty() || refused.contains(path) || path.contains(QLatin1Char(';')))
        return false;
    // "/" leaves no parts and is refused. ".." counts only as a whole component: "a..b/c" passes,
    // "a/../b" does not.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return !parts.isEmpty() && !parts.contains(QLatin1String(".."));
}

QString RSyncDeleteController::urlForUser(const QString &user, const QString &password, const QString &server,
                                          const QStringList &paths, int limit)
{
    // All three values go into one arg call, which fills the places in a single pass. With chained
    // calls an escape such as "%2F" in the user name would itself be read as place 2.
    QString url = QStringLiteral("https://%1/cgi-bin/delete_mac_long_1206.cgi?user=%2&password=%3")
                      .arg(server, KVURLRequest::percentEncoded(user), KVURLRequest::percentEncoded(password));
    int k = 0;
    for (const QString &path : paths) {
        if (k >= kPathsPerRequest)
            break;
        const QString t = RSyncWebScripts::replacedSigns(path, false);
        const QString field = QStringLiteral("&path%1=").arg(k + 1) + KVURLRequest::percentEncoded(t);
        // Stopping here, not skipping, keeps the order: a shorter path further on is not sent
        // ahead of this one. Whatever is not taken stays in the waiting set.
        if (url.size() + field.size() >= limit)
            break;
        // The number grows only with an accepted path, so "a", "..", "b" give path1 for "a" and
        // path2 for "b".
        if (canDeleteFile(t)) {
            url += field;
            ++k;
        }
    }
    return url;
}

QVariantList RSyncDeleteController::parseOutput(const QString &reply)
{
    // Each removed item is one line: "unlink" or "rmdir", then the path
    // directly after the account's user name. The path is what follows the
    // first occurrence of the name, so a path that holds the name itself is
    // still read whole.
    QVariantList entries;
    const QString user = mUserObject.UserName();
    mConfirmed = 0;
    // An empty name would be found at index 0 of every line, so nothing is read and the count
    // stays 0.
    if (user.isEmpty())
        return entries;
    for (const QString &line : reply.split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(user);
        if (at < 0)
            continue;
        const QString head = line.left(at);
        const QString p = line.mid(at + user.size());
        // For the user "ann", the line "unlink ann/docs/a.txt" gives p as "/docs/a.txt". Without
        // its first character it is compared with the waiting paths, which therefore match only
        // when they have no leading "/".
        if (mDeleteSet)
            mConfirmed += int(mDeleteSet->removeAll(p.mid(1)));
        if (head.startsWith(QLatin1String("unlink")))
            entries.append(QVariantMap{{"FilePath", p}, {"FileType", "File"}});
        else if (head.startsWith(QLatin1String("rmdir")))
            entries.append(QVariantMap{{"FilePath", p}, {"FileType", "Folder"}});
    }
    return entries;
}

void RSyncDeleteController::addItemToDeleteSet(const QString &path)
{
    if (!mDeleteSet)
        mDeleteSet = QStringList();
    if (!mDeleteSet->contains(path))
        mDeleteSet->append(path);
}

void RSyncDeleteController::startDelete(const QStringList &paths)
{
    if (mDeleteSet && mIsRunning) {
        for (const QString &p : paths)
            addItemToDeleteSet(p);
        return;
    }
    mDeleteSet = QStringList();
    mLeftOut.clear();
    for (const QString &p : paths)
        addItemToDeleteSet(p);
    sendNextRequest();
}

void RSyncDeleteController::sendNextRequest()
{
    // Paths that may never be sent leave the waiting set at once.
    QStringList waiting;
    for (const QString &p : *mDeleteSet) {
        if (canDeleteFile(RSyncWebScripts::replacedSigns(p, false)))
            waiting.append(p);
        else
            mLeftOut.append(p);
    }
    *mDeleteSet = waiting;
    if (mDeleteSet->isEmpty()) {
        endPass(QString());
        return;
    }
    // With 25 paths waiting all of them go out; with 26 the first 24 go and two wait for the next
    // request.
    const QStringList batch =
        mDeleteSet->size() <= kPathsPerRequest ? *mDeleteSet : mDeleteSet->mid(0, kPathsPerRequest - 1);
    const QString url = urlForUser(mUserObject.UserName(), mUserObject.Password(), mUserObject.WebServerIP(),
                                   batch, kUrlLimit);
    if (!url.contains(QLatin1String("&path1="))) {
        // The first path alone would reach the address limit.
        mLeftOut.append(mDeleteSet->takeFirst());
        // Each of these calls has dropped one path, so the recursion ends at the latest with an
        // empty set.
        sendNextRequest();
        return;
    }
    delete mConnection;
    mConnection = new ScriptURLConnection(KVURLRequest::withString(url));
    mConnection->setDelegate(this);
    mConnection->startLoading();
    mIsRunning = true;
    if (mDelegateObj)
        mDelegateObj->deleteDidStart(this);
}

void RSyncDeleteController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    // The connection is the caller, so it is freed later. Clearing the pointer keeps
    // sendNextRequest and the destructor from deleting it a second time.
    connection->deleteLater();
    mConnection = nullptr;
    const QVariantList entries = parseOutput(QString::fromUtf8(data));
    if (mDelegateObj)
        mDelegateObj->deleteDidReceiveData(entries);
    if (!mDeleteSet || mDeleteSet->isEmpty()) {
        endPass(QString());
        return;
    }
    if (mConfirmed == 0) {
        // Nothing new was confirmed: sending the same paths again would not
        // end.
        mLeftOut += *mDeleteSet;
        mDeleteSet->clear();
        endPass(QString());
        return;
    }
    sendNextRequest();
}

void RSyncDeleteController::connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection)
{
    connection->deleteLater();
    mConnection = nullptr;
    endPass(error.description);
}

void RSyncDeleteController::endPass(const QString &failure)
{
    // The message is built first because it reads the left-out list. All state is then reset
    // before the callback, so the delegate can start a new pass from it.
    QString message = failure;
    if (message.isEmpty() && !mLeftOut.isEmpty())
        message = QStringLiteral("These items could not be deleted: %1").arg(mLeftOut.join(QLatin1String(", ")));
    mIsRunning = false;
    mDeleteSet.reset();
    mLeftOut.clear();
    if (!mDelegateObj)
        return;
    if (message.isEmpty())
        mDelegateObj->deleteDidFinishSuccessfully(this);
    else
        mDelegateObj->deleteDidFailWithError(message, this);
}
