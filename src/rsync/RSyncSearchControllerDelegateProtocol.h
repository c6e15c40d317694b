/*
 * Carries the course of a search run to its listener, which overrides only the callbacks it needs
 * because each has an empty default.
 */
#pragma once

#include <QString>
#include <QVariantList>

class RSyncSearchController;

// Callbacks of a search or remote tree of an rsync account.
class RSyncSearchControllerDelegateProtocol
{
public:
    virtual ~RSyncSearchControllerDelegateProtocol() = default;

    virtual void searchDidStart(RSyncSearchController *controller) { (void)controller; }
    virtual void searchDidReceiveData(const QVariantList &results, RSyncSearchController *controller)
    {
        (void)results;
        (void)controller;
    }
    // Also follows searchDidCancel, so this call alone does not show that the listing was read to
    // its end.
    virtual void searchDidFinishSuccessfully(RSyncSearchController *controller) { (void)controller; }
    virtual void searchDidFailWithError(const QString &error, RSyncSearchController *controller)
    {
        (void)error;
        (void)controller;
    }
    virtual void searchDidCancel(RSyncSearchController *controller) { (void)controller; }
};
