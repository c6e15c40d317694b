#pragma once

#include "catalogue/ODXOperationController.h"

#include <QString>
#include <QVariantMap>

class ODXQuotaControllerDelegateProtocol;

// Asks the storage utility for an ODX account's quota: space used, total
// space and number of files. Command type "FromFile" runs the file-based
// query (right after a private key has been accepted at login); any other
// text the direct one. Exactly one of the delegate's two callbacks follows
// each run, on the thread that called runCalQuota().
//
// The result {"usedquota", "totalquota", "filecount"} carries the figures as
// the utility printed them, an empty text for one that no line supplied. A
// total of zero is no total: it is handed on as an empty text (unknown), so
// nobody divides by it.
class ODXQuotaController : public ODXOperationController
{
    Q_OBJECT
public:
    explicit ODXQuotaController(QObject *parent = nullptr);

    void setCommandType(const QString &type) { mCommandTypeText = type; }
    QString mCommandType() const { return mCommandTypeText; }
    void setDelegate(ODXQuotaControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }

    void runCalQuota();
    void calculateQuotaWithError();
    void calculateQuotaFromFile();

    // KVCommandDelegate
    void odxTaskFinished(KVCommandExcecuter *runner) override;

    // The figures of the utility's output; fromFile cuts the used figure at
    // its first blank.
    static QVariantMap quotaFromOutput(const QString &output, bool fromFile);

private:
    void runQuery(const QString &option);

    ODXQuotaControllerDelegateProtocol *mDelegateObj = nullptr;
    QString mCommandTypeText;
};
