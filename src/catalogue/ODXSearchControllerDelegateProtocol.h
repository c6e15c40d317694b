#pragma once

#include <QString>
#include <QVariantList>

class ODXSearchController;

// Callbacks of a search in an ODX account's backup. Results come in batches,
// each a list of result dictionaries, on the query thread.
class ODXSearchControllerDelegateProtocol
{
public:
    virtual ~ODXSearchControllerDelegateProtocol() = default;

    virtual void searchDidStart(ODXSearchController *controller) { (void)controller; }
    virtual void searchDidReceiveData(const QVariantList &results, ODXSearchController *controller)
    {
        (void)results;
        (void)controller;
    }
    virtual void searchDidFinishSuccessfully(ODXSearchController *controller) { (void)controller; }
    virtual void searchDidFailWithError(const QString &error, ODXSearchController *controller)
    {
        (void)error;
        (void)controller;
    }
    virtual void searchDidCancel(ODXSearchController *controller) { (void)controller; }
};
