/*
 * Supplies the shared steps of a utility run. A derived class reloads the proxy settings, builds
 * its arguments with the helpers here and calls runUtility(); when the child has ended it calls
 * endRun(). The helpers also leave state behind: proxyArgument() fills mProxyCredentials, which
 * runUtility() puts into the child's environment, and the password and key helpers create the
 * files held by mSecrets. The arguments must therefore be built before runUtility() and endRun()
 * must wait for the child to end.
 */
#include "catalogue/ODXOperationController.h"

#include "engine/KVCommandExcecuter.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/ProxyController.h"
#include "foundation/User.h"
#include "platform/KVPrivateFiles.h"

#include <QProcessEnvironment>

namespace {
constexpr int kProxySettingsFile = 56;
}

ODXOperationController::ODXOperationController(bool withProxy, QObject *parent)
    : QObject(parent),
      mUserObject(std::make_shared<User>()),
      mCommandExe(new KVCommandExcecuter(this))
{
    if (withProxy)
        mProxyObject = std::make_shared<ProxyController>();
}

ODXOperationController::~ODXOperationController() = default;

void ODXOperationController::setProxyObjectWithSettingsFile(const QString &path)
{
    mProxyObject = std::make_shared<ProxyController>(path);
}

void ODXOperationController::setUser(std::shared_ptr<User> user)
{
    // A null user is ignored, so the account made in the constructor stays; userInfo() and the
    // argument helpers dereference it unchecked.
    if (user)
        mUserObject = std::move(user);
}

void ODXOperationController::setProxyDetails(std::shared_ptr<ProxyController> proxy)
{
    // Null is accepted here, as proxyArgument() then gives an empty "--proxy=".
    mProxyObject = std::move(proxy);
}

void ODXOperationController::reloadProxySettings()
{
    setProxyObjectWithSettingsFile(KVSupportFileManager::kvFileManager()->pathForApplicationFile(kProxySettingsFile));
}

QString ODXOperationController::proxyArgument()
{
    // Cleared first, so a run without a proxy login does not inherit the one of an earlier run.
    mProxyCredentials.clear();
    const QString full = mProxyObject ? mProxyObject->proxyArgument() : QStringLiteral("--proxy=");
    // The last "@" is the one before the host, even if the password holds another:
    // "--proxy=u:p@q@host:80" becomes "--proxy=:@host:80".
    const qsizetype at = full.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return full;
    // mProxyObject cannot be null here, since the fallback text has no "@" and has already
    // returned.
    const ProxyData &data = mProxyObject->proxyData();
    if (!data.userName().isEmpty())
        mProxyCredentials = data.userName() + QLatin1Char(':') + data.password();
    // Host and port stay; who logs in to the proxy does not.
    return QStringLiteral("--proxy=:@") + full.mid(at + 1);
}

QString ODXOperationController::secretArgument(const QString &option, const QString &name, const QString &value)
{
    // Made on the first secret of a run and shared by the later ones, until endRun() drops it.
    if (!mSecrets)
        mSecrets = std::make_unique<KVPrivateFiles>();
    return option + mSecrets->write(name, value);
}

QString ODXOperationController::passwordArgument()
{
    return secretArgument(QStringLiteral("--password-file="), QStringLiteral("password"), mUserObject->Password());
}

QString ODXOperationController::keyArgument()
{
    return secretArgument(QStringLiteral("--pvt-key="), QStringLiteral("key"), mUserObject->PrivateKey());
}

QString ODXOperationController::remoteTarget(const QString &path, bool lowerCaseUser) const
{
    const QString user = lowerCaseUser ? mUserObject->UserName().toLower() : mUserObject->UserName();
    return QStringLiteral("%1@%2::solvane%3").arg(user, mUserObject->ODXServerIP(), path);
}

void ODXOperationController::runUtility(const QStringList &arguments, int kind)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A value inherited from the application's own environment must not reach the child when this
    // run has no proxy login.
    environment.remove(QStringLiteral("KVODX_PROXY_AUTH"));
    if (!mProxyCredentials.isEmpty())
        environment.insert(QStringLiteral("KVODX_PROXY_AUTH"), mProxyCredentials);
    mCommandExe->setCommandString(mKVSExecutorPath);
    mCommandExe->setCommandArguments(arguments);
    mCommandExe->setEnvironment(environment);
    // The delegate is set before the start, so the runner knows whom to tell when the child ends.
    mCommandExe->setDelegate(this);
    mCommandExe->performAsynchronousExecutionFor(kind);
}

void ODXOperationController::endRun()
{
    mSecrets.reset();
    mProxyCredentials.clear();
}
