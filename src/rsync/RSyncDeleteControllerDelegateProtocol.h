#pragma once

#include <QString>
#include <QVariantList>

class RSyncDeleteController;

// Callbacks of a delete on an rsync account's server.
class RSyncDeleteControllerDelegateProtocol
{
public:
    virtual ~RSyncDeleteControllerDelegateProtocol() = default;

    virtual void deleteDidStart(RSyncDeleteController *controller) { (void)controller; }
    // One call per reply: dictionaries of "FilePath" and "FileType"
    // ("File" or "Folder").
    virtual void deleteDidReceiveData(const QVariantList &items) { (void)items; }
    virtual void deleteDidFinishSuccessfully(RSyncDeleteController *controller) { (void)controller; }
    virtual void deleteDidFailWithError(const QString &error, RSyncDeleteController *controller)
    {
        (void)error;
        (void)controller;
    }
};
