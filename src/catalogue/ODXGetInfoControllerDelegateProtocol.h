#pragma once

#include <QString>
#include <QVariantMap>

class ODXGetInfoController;

// The end of a properties query: the item's properties, or why there are
// none.
class ODXGetInfoControllerDelegateProtocol
{
public:
    virtual ~ODXGetInfoControllerDelegateProtocol() = default;

    // properties holds "CreationTime", "ModificationTime", "AccessTime" or
    // "FileSize" as the utility's lines gave them.
    virtual void getInfoDidFinishSuccessfully(ODXGetInfoController *controller, const QVariantMap &properties)
    {
        (void)controller;
        (void)properties;
    }
    virtual void getInfoDidFailWithError(const QString &error, ODXGetInfoController *controller)
    {
        (void)error;
        (void)controller;
    }
};
