#pragma once

#include "engine/KVCommandDelegate.h"
#include "foundation/KVUserAndProxyTarget.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class KVCommandExcecuter;
class KVPrivateFiles;
class ProxyController;
class User;

// What every storage-utility operation controller has: the proxy settings,
// its own copy of the account, the utility's path, a pipe runner, and the
// one way of running a query: re-read the proxy settings, build the argument
// vector (the operation's switches first, the remote target last), run the
// utility with its output kept in memory and parse the output lines when the
// child has ended.
//
// Secrets never go on the command line: "--password-file=" and "--pvt-key="
// name files that only the user can read, made for the run and removed when
// it ends; the proxy's user name and password reach the child in its own
// environment (KVODX_PROXY_AUTH), never the application's.
//
// A controller reports on the thread that started the run, which must run an
// event loop. Its creator keeps it until a callback has arrived; a creator
// that lets it go inside a callback uses deleteLater().
class ODXOperationController : public QObject, public KVUserAndProxyTarget, public KVCommandDelegate
{
    Q_OBJECT
public:
    ~ODXOperationController() override;

    // KVUserAndProxyTarget
    User &userInfo() override { return *mUserObject; }
    void setProxyObjectWithSettingsFile(const QString &path) override;
    void setExecutorPath(const QString &path) override { mKVSExecutorPath = path; }

    QString executorPath() const { return mKVSExecutorPath; }
    // The account record is shared with the one who hands it over.
    void setUser(std::shared_ptr<User> user);
    std::shared_ptr<User> user() const { return mUserObject; }
    void setProxyDetails(std::shared_ptr<ProxyController> proxy);
    std::shared_ptr<ProxyController> proxyObject() const { return mProxyObject; }
    KVCommandExcecuter *commandRunner() const { return mCommandExe; }

protected:
    // withProxy: start with proxy settings that name no file.
    explicit ODXOperationController(bool withProxy, QObject *parent = nullptr);

    // Step 1 of a run: the proxy settings of the support file.
    void reloadProxySettings();
    // The shared pieces of the argument vector.
    QString proxyArgument();
    QString passwordArgument();
    QString keyArgument();
    // "user@server::solvane<path>", path beginning with "/".
    QString remoteTarget(const QString &path, bool lowerCaseUser = false) const;
    // Starts the utility with the arguments; odxTaskFinished() follows.
    void runUtility(const QStringList &arguments, int kind);
    // Removes the run's secret files; call when the run has ended.
    void endRun();

    std::shared_ptr<ProxyController> mProxyObject;
    std::shared_ptr<User> mUserObject;
    QString mKVSExecutorPath;
    KVCommandExcecuter *mCommandExe = nullptr;

private:
    QString secretArgument(const QString &option, const QString &name, const QString &value);

    std::unique_ptr<KVPrivateFiles> mSecrets;
    QString mProxyCredentials;
};
