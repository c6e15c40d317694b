#pragma once

#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

class KVFolderSearch;
class ProxyController;
class User;

// Callbacks of a folder search, on the search's own thread.
class KVFolderSearchDelegate
{
public:
    virtual ~KVFolderSearchDelegate() = default;

    virtual void searchDidStart(KVFolderSearch *search) { (void)search; }
    // found: dictionaries with "FileName" (the catalogue path; a folder's
    // ends with "/") and "FileSize".
    virtual void searchDidReceiveData(const QVariantList &found, KVFolderSearch *search)
    {
        (void)found;
        (void)search;
    }
    virtual void searchDidFinishSuccessfully(KVFolderSearch *search) { (void)search; }
    virtual void searchDidFailWithError(const QString &error, KVFolderSearch *search)
    {
        (void)error;
        (void)search;
    }
};

// What the restore road needs of the catalogue search that expands a chosen
// folder into its files. The catalogue provides it; the engine, which sits
// below the catalogue, gets one from the maker the application installs.
class KVFolderSearch
{
public:
    using Maker = std::function<std::unique_ptr<KVFolderSearch>()>;

    virtual ~KVFolderSearch() = default;

    virtual void setDelegate(KVFolderSearchDelegate *delegate) = 0;
    virtual void setExecutorPath(const QString &path) = 0;
    virtual void setUser(std::shared_ptr<User> user) = 0;
    virtual void setProxyDetails(std::shared_ptr<ProxyController> proxy) = 0;
    // A catalogue folder path beginning with "/".
    virtual void setPathRoot(const QString &path) = 0;
    virtual QString rootPath() const = 0;
    // The empty key finds every file, and every folder that holds nothing
    // (its "FileName" ends with "/").
    virtual void setSearchKey(const QString &key) = 0;
    virtual void startSearch() = 0;
    virtual void cancelSearch() = 0;
    // The files found by the search whose callback is running.
    virtual QVariantList fileList() const = 0;

    // The maker of the searches of every restore; none makes nothing.
    static void setMaker(Maker maker);
    static std::unique_ptr<KVFolderSearch> make();
};
