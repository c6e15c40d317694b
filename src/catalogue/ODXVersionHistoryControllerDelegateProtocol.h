#pragma once

#include "catalogue/FileSystemNode.h"

#include <QList>
#include <QString>

class ODXVersionHistoryController;

// Result of a version-history query: one node per version, in the order the
// storage utility listed them, each with its size in bytes set.
class ODXVersionHistoryControllerDelegateProtocol
{
public:
    virtual ~ODXVersionHistoryControllerDelegateProtocol() = default;

    virtual void ODXVersionHistoryDidFinishSuccessfully(ODXVersionHistoryController *controller,
                                                        const QList<FileSystemNode> &versions)
    {
        (void)controller;
        (void)versions;
    }
    virtual void ODXVersionHistoryDidFailWithError(const QString &error, ODXVersionHistoryController *controller)
    {
        (void)error;
        (void)controller;
    }
};
