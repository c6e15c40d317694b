#pragma once

#include "catalogue/ODXSearchController.h"
#include "catalogue/ODXSearchControllerDelegateProtocol.h"
#include "engine/KVFolderSearch.h"

// The catalogue search as the restore road of the session engine uses it:
// an ODXSearchController whose callbacks go on to the engine.
class ODXRestoreSearch : public KVFolderSearch, public ODXSearchControllerDelegateProtocol
{
public:
    ODXRestoreSearch();
    ~ODXRestoreSearch() override;

    // Makes restores expand their folders through the catalogue; the main
    // application calls this once at start-up.
    static void install();

    // KVFolderSearch
    void setDelegate(KVFolderSearchDelegate *delegate) override { mDelegate = delegate; }
    void setExecutorPath(const QString &path) override { mController->setExecutorPath(path); }
    void setUser(std::shared_ptr<User> user) override { mController->setUser(std::move(user)); }
    void setProxyDetails(std::shared_ptr<ProxyController> proxy) override { mController->setProxyDetails(std::move(proxy)); }
    void setPathRoot(const QString &path) override { mController->setPathRoot(path); }
    QString rootPath() const override { return mController->rootPath(); }
    void setSearchKey(const QString &key) override { mController->setSearchKey(key); }
    void startSearch() override { mController->startSearch(); }
    void cancelSearch() override { mController->cancelSearch(); }
    QVariantList fileList() const override { return mController->fileList(); }

    // ODXSearchControllerDelegateProtocol
    void searchDidStart(ODXSearchController *controller) override;
    void searchDidReceiveData(const QVariantList &results, ODXSearchController *controller) override;
    void searchDidFinishSuccessfully(ODXSearchController *controller) override;
    void searchDidFailWithError(const QString &error, ODXSearchController *controller) override;

private:
    std::unique_ptr<ODXSearchController> mController;
    KVFolderSearchDelegate *mDelegate = nullptr;
};
