#pragma once

#include "catalogue/ODXCatalogueQuery.h"
#include "catalogue/ODXOperationController.h"

#include <QString>
#include <QVariantList>
#include <atomic>
#include <mutex>

class ODXSearchControllerDelegateProtocol;

// Finds the files of an ODX account's backup below a folder whose name or
// folder path holds the search key (every file for the empty key), from the
// master catalogue. Each search runs on a thread of its own and calls the
// delegate there: searchDidReceiveData() with the results, then
// searchDidFinishSuccessfully(), or searchDidFailWithError() when the
// catalogue cannot be read. One controller serves any number of searches one
// after the other, and a delegate may start the next one from within the
// finished callback: each search has its own result list, which fileList()
// answers during that search's callbacks. Outside the callbacks fileList()
// holds the last delivered results until their finished callback returns.
class ODXSearchController : public ODXOperationController
{
    Q_OBJECT
public:
    explicit ODXSearchController(QObject *parent = nullptr);
    ~ODXSearchController() override;

    void setDelegate(ODXSearchControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }
    // A catalogue path beginning with "/" ("/" after construction).
    void setPathRoot(const QString &path) { mRootPath = path; }
    QString rootPath() const { return mRootPath; }
    // "*" stands for any run of characters; every other character, "%"
    // and "_" included, for itself.
    void setSearchKey(const QString &key);
    QString searchKey() const { return mSearchkey; }
    void setSearchFolderPath(const QString &path) { mSearchFolderPath = path; }
    QString searchFolderPath() const { return mSearchFolderPath; }
    void setMSearchInTrash(bool flag) { mSearchInTrash = flag; }
    // On: a search hands its results over in batches while the catalogue is
    // read (searchDidReceiveData() several times, the last before the
    // finished callback); off (at first): in one batch at the end.
    void setDeliversInBatches(bool flag) { mDeliversInBatches = flag; }
    // With the empty key, the empty folders below the root come too
    // ("FileName" ending in "/"), after the files: a restore makes them.
    void setFindsEmptyFolders(bool flag) { mFindsEmptyFolders = flag; }
    // Off, with batches: the rows handed over are not kept, and fileList()
    // holds only the last batch (memory stays flat for any number of rows).
    void setKeepsResults(bool flag) { mKeepsResults = flag; }
    bool searchWasCancelled() const { return mSearchWasCancelled.load(); }
    QVariantList fileList() const;
    void setRunningState(bool flag) { _isRunning = flag; }
    bool isRunning() const { return _isRunning.load(); }

    void startSearch();
    // Marks the search cancelled; a catalogue search still delivers.
    void cancelSearch();

private:
    void queryFinishedWithOutput(const QVariantList &list, qsizetype alreadyDelivered);
    void queryDeliveredPart(const QVariantList &rows);
    void queryFailed(const QString &error);

    ODXSearchControllerDelegateProtocol *mDelegateObj = nullptr;
    mutable std::mutex mListLock;
    QVariantList mFileList;
    quint64 mListGeneration = 0;
    std::atomic<bool> _isRunning{false};
    std::atomic<bool> mSearchWasCancelled{false};
    QString mRootPath = QStringLiteral("/");
    QString mSearchkey;
    QString mSearchFolderPath;
    bool mSearchInTrash = false;
    bool mDeliversInBatches = false;
    bool mFindsEmptyFolders = false;
    bool mKeepsResults = true;
    ODXCatalogueQuery mQueries;
};
