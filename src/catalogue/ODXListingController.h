#pragma once

#include "catalogue/ODXCatalogueQuery.h"
#include "catalogue/ODXOperationController.h"

#include <QString>
#include <QVariantList>
#include <atomic>
#include <mutex>

class ODXListingControllerDelegateProtocol;

// Lists one folder of an ODX account's backup from the master catalogue: the
// top level (empty root path) from the drive, any other folder ("Mac1/Users",
// no leading or trailing "/") as its subfolders, then its files. The query
// runs on a thread of its own; the delegate hears the end on the main
// thread and reads the rows with fileList(). A catalogue that cannot be read
// ends the listing with fileListingDidFailWithError().
class ODXListingController : public ODXOperationController
{
    Q_OBJECT
public:
    explicit ODXListingController(QObject *parent = nullptr);
    ~ODXListingController() override;

    void setDelegate(ODXListingControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }
    void setPathRoot(const QString &path) { mRootPath = path; }
    QString rootPath() const { return mRootPath; }
    QVariantList fileList() const;
    void setRunningState(bool flag) { _isRunning = flag; }
    bool isRunning() const { return _isRunning.load(); }

    void startListing();
    void cancelListing();

    // The query's answer (query thread).
    void queryFinishedWithOutput(const QVariantList &list);

private:
    ODXListingControllerDelegateProtocol *mDelegateObj = nullptr;
    mutable std::mutex mListLock;
    QVariantList mFileList;
    std::atomic<bool> _isRunning{false};
    QString mRootPath;
    ODXCatalogueQuery mQueries;
};
