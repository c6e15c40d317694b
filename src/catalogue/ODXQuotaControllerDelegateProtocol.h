#pragma once

#include <QString>
#include <QVariantMap>

class ODXQuotaController;

// Result of a quota query; exactly one of the two arrives for each run.
class ODXQuotaControllerDelegateProtocol
{
public:
    virtual ~ODXQuotaControllerDelegateProtocol() = default;

    // output holds "usedquota" and "totalquota".
    virtual void ODXQuotaCalculationDidFinishSuccessfully(ODXQuotaController *controller, const QVariantMap &output)
    {
        (void)controller;
        (void)output;
    }
    // message may be empty.
    virtual void ODXQuotaCalculationDidFailWithError(const QString &message, ODXQuotaController *controller)
    {
        (void)message;
        (void)controller;
    }
};
