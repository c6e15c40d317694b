#pragma once

#include "catalogue/KVDatabaseWrapper.h"

#include <QString>
#include <QVariant>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// The catalogue queries of one listing or search controller, each on a thread
// of its own with its own connection to the master and its own result. A
// query's answer (or its failure) goes to the handlers on the query's
// thread. Finished threads are joined when the next query starts and when
// the object goes; a handler may start the next query itself, except once
// the object is being destroyed: such a query is refused (its failure
// handler is told at once) so that no thread outlives the object.
class ODXCatalogueQuery
{
public:
    using Finished = std::function<void(const QVariantList &results)>;
    using Failed = std::function<void(const QString &error)>;
    using Body = std::function<void(KVDatabaseWrapper &wrapper)>;

    ODXCatalogueQuery() = default;
    ~ODXCatalogueQuery();
    ODXCatalogueQuery(const ODXCatalogueQuery &) = delete;
    ODXCatalogueQuery &operator=(const ODXCatalogueQuery &) = delete;

    // The catalogue folder of the drive and account the registry names now.
    static QString catalogueFolder();

    // Opens the master of user in the catalogue folder and runs body (one of
    // the wrapper's queries) on a new thread. partial, when given, gets the
    // rows a query hands over before its end.
    void start(const QString &userName, Body body, Finished finished, Failed failed, Finished partial = {});

private:
    struct Running : KVDatabaseWrapperDelegate
    {
        KVDatabaseWrapper wrapper;
        Finished finished;
        Failed failed;
        Finished partial;
        std::thread thread;
        std::atomic<bool> done{false};
        void queryFinishedWithOutput(const QVariant &output) override { finished(output.toList()); }
        void queryDidFailWithError(const QString &error) override { failed(error); }
        void queryDidReceivePartialOutput(const QVariantList &rows) override
        {
            if (partial)
                partial(rows);
        }
    };

    void joinFinished();

    std::mutex mLock;
    std::list<std::unique_ptr<Running>> mRunning;
    bool mClosing = false; // under mLock
};
