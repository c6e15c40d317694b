#pragma once

#include "catalogue/ODXOperationController.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

class ODXGetInfoControllerDelegateProtocol;

// Asks the storage utility for the properties of one backed-up item of an
// ODX account: creation, modification and access times and size. The answer
// comes on the thread that started the query, as one of the delegate's two
// callbacks.
class ODXGetInfoController : public ODXOperationController
{
    Q_OBJECT
public:
    explicit ODXGetInfoController(QObject *parent = nullptr);

    // The item's path in the backup, beginning with "/".
    void getInfoForPath(const QString &path);
    void setRunningState(bool running) { _isRunning = running; }
    bool isRunning() const { return _isRunning; }
    void setDelegate(ODXGetInfoControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }

    // KVCommandDelegate
    void odxTaskFinished(KVCommandExcecuter *runner) override;

    // The properties of the lines: of each line that parses, only its first
    // field present, in the order creation, modification, access, size.
    static QVariantMap parsePropertiesOutput(const QStringList &lines);

private:
    ODXGetInfoControllerDelegateProtocol *mDelegateObj = nullptr;
    QStringList mFileList;
    bool _isRunning = false;
    QString mPathForItem;
};
