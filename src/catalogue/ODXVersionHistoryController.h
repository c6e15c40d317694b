#pragma once

#include "catalogue/FileSystemNode.h"
#include "catalogue/ODXOperationController.h"

#include <QList>
#include <QString>

class ODXVersionHistoryControllerDelegateProtocol;

// Lists the stored versions of one backed-up file of an ODX account through
// the storage utility. Every run ends with one of the delegate's two
// callbacks, on the thread that started it: the versions in the order the
// utility listed them, or the utility's error text. A run that says nothing
// at all is a failure too.
class ODXVersionHistoryController : public ODXOperationController
{
    Q_OBJECT
public:
    explicit ODXVersionHistoryController(QObject *parent = nullptr);

    // The file's path in the backup, beginning with "/". A null text changes
    // nothing.
    void setFilePath(const QString &path);
    QString mFilePath() const { return mFilePathText; }
    void setDelegate(ODXVersionHistoryControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }

    void StartVersionHistory();

    // KVCommandDelegate
    void odxTaskFinished(KVCommandExcecuter *runner) override;

    // One node per version line of the output (blank and unreadable lines
    // left out), each for the path.
    static QList<FileSystemNode> versionsFromOutput(const QString &output, const QString &path);

private:
    ODXVersionHistoryControllerDelegateProtocol *mDelegateObj = nullptr;
    QString mFilePathText;
};
