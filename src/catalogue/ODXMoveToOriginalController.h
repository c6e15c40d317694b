#pragma once

#include "catalogue/ODXOperationController.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

class ODXMoveToOriginalControllerDelegateProtocol;
class QTemporaryDir;

// Asks the storage utility to move items of an ODX account's backup back to
// their original place, and reports the items it moved. The item list and
// the utility's error file lie in a folder of the run's own in the user's
// support folder, which only the user can enter and which goes when the run
// ends. Every run ends with one of the delegate's two callbacks, on the
// thread that started it.
class ODXMoveToOriginalController : public ODXOperationController
{
    Q_OBJECT
public:
    explicit ODXMoveToOriginalController(QObject *parent = nullptr);
    ~ODXMoveToOriginalController() override;

    // Item paths in the backup, each beginning with "/".
    void setFilesArray(const QStringList &items) { mFilesArray = items; }
    QStringList filesArray() const { return mFilesArray; }
    void setDelegate(ODXMoveToOriginalControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }

    void moveFilesToOriginalLocation();

    // KVCommandDelegate
    void odxTaskFinished(KVCommandExcecuter *runner) override;

    // "<op><n>" -> fname of the output's lines, n counting the lines that
    // parse (the summary line too).
    static QVariantMap movedItemsFromOutput(const QString &output);

    // The run's work folder while it runs.
    QString workFolder() const;

private:
    void fail(const QString &error);

    ODXMoveToOriginalControllerDelegateProtocol *mDelegateObj = nullptr;
    QStringList mFilesArray;
    std::unique_ptr<QTemporaryDir> mWorkFolder;
};
