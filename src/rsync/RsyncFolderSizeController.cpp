/*
 * Asks a web script for the size of one remote folder and hands the answer to the delegate. A run
 * reloads the proxy settings, rewrites the path for the script, sends the request and waits, then
 * reports once: the size, or an error text. Account and path must be set before the start.
 */
#include "rsync/RsyncFolderSizeController.h"

#include "foundation/KVApplicationDelegateProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SynchronousWrapper.h"
#include "rsync/RSyncWebScripts.h"

namespace {

constexpr int kProxySettingFileId = 56;

// Snapshot folders carry the account's mapped user name on the server.
QString mapSnapshotUserName(const QString &path)
{
    if (!path.startsWith(QLatin1String("/BackUp_nightly")))
        return path;
    KVApplicationDelegateProtocol *app = KVApplicationDelegateProtocol::shared();
    const QString actual = app ? app->currentkavrinUserName() : QString();
    const QString mapped = app ? app->currentsolvaneUserName() : QString();
    if (actual.isEmpty() || mapped.isEmpty())
        return path;
    QString out = path;
    for (const QString &piece : path.split(QLatin1Char('/'))) {
        // Only the snapshot folder's own piece is mapped. With the names "abc" and "u7",
        // "/BackUp_nightly.abc_1/docs/abc" becomes "/BackUp_nightly.u7_1/docs/abc": the later
        // folder "abc" is the user's own and stays.
        if (!piece.contains(QLatin1String("BackUp_nightly.")))
            continue;
        QString mappedPiece = piece;
        mappedPiece.replace(actual, mapped);
        out.replace(piece, mappedPiece);
    }
    return out;
}

} // namespace

RsyncFolderSizeController::RsyncFolderSizeController()
    : mProxyObject(std::make_unique<ProxyController>())
{
}

void RsyncFolderSizeController::setProxyObjectWithSettingsFile(const QString &path)
{
    mProxyObject = std::make_unique<ProxyController>(path);
}

void RsyncFolderSizeController::setFilePath(const QString &path)
{
    if (!path.isNull())
        mFilePathText = path;
}

void RsyncFolderSizeController::startFolderSizeCalculation()
{
    setProxyObjectWithSettingsFile(KVSupportFileManager::kvFileManager()->pathForApplicationFile(kProxySettingFileId));
    // The signs become words before the percent-encoding below, so the script receives the words
    // and not encoded signs.
    const QString path = mapSnapshotUserName(RSyncWebScripts::replacedSigns(mFilePathText, true));
    const KVURLRequest request = KVURLRequest::withString(
        QStringLiteral("https://%1/cgi-bin/compute_size_long.cgi?user=%2&pass=%3&path=%4")
            .arg(mUserObject.WebServerIP(), KVURLRequest::percentEncoded(mUserObject.UserName()),
                 KVURLRequest::percentEncoded(mUserObject.Password()), KVURLRequest::percentEncoded(path)));

    // A proxy that asks for credentials gets those of the proxy settings.
    SynchronousWrapper wrapper;
    wrapper.SetUserName(mProxyObject->proxyData().userName(), mProxyObject->proxyData().password());
    KVWebError error;
    const QByteArray reply = wrapper.sendSynchronousRequest(request, &error);
    if (!error.isNull()) {
        if (mDelegateObj)
            mDelegateObj->FolderSizeCalculationDidFailWithError(error.description, this);
        return;
    }
    // The size is the text before the first space: "2048 /docs" gives "2048". A reply without a
    // space, an empty one included, is reported as an error.
    const QStringList pieces = QString::fromUtf8(reply).split(QLatin1Char(' '));
    if (pieces.size() < 2) {
        if (mDelegateObj)
            mDelegateObj->FolderSizeCalculationDidFailWithError(QStringLiteral("Error"), this);
        return;
    }
    QString size = pieces.first();
    size.remove(QLatin1Char('\n'));
    if (mDelegateObj)
        mDelegateObj->FolderSizeCalculationDidFinishSuccessfully(this, QVariantMap{{"fileSize", size}});
}
