/*
 * Asks the storage utility for the stored versions of one file and turns its text answer into
 * nodes for the delegate. StartVersionHistory() puts the arguments together and starts the run;
 * odxTaskFinished() ends it, reads both texts of the runner and makes one delegate call if a
 * delegate is set. The path is read again at that point to label the nodes, so it must not change
 * while a run is under way.
 */
#include "catalogue/ODXVersionHistoryController.h"

#include "catalogue/ODXVersionHistoryControllerDelegateProtocol.h"
#include "catalogue/VersionData.h"
#include "engine/KVCommandExcecuter.h"
#include "foundation/SVSYNCParser.h"
#include "foundation/SVUtility.h"
#include "foundation/User.h"

namespace {
constexpr int kVersionColumns = 3;
const QString kNoAnswer = QStringLiteral("kvodx error: the storage utility gave no answer");
} // namespace

ODXVersionHistoryController::ODXVersionHistoryController(QObject *parent)
    : ODXOperationController(true, parent)
{
}

void ODXVersionHistoryController::setFilePath(const QString &path)
{
    // An empty text that is not null is stored and replaces the earlier path.
    if (!path.isNull())
        mFilePathText = path;
}

void ODXVersionHistoryController::StartVersionHistory()
{
    reloadProxySettings();
    QStringList arguments{QStringLiteral("--version-info"), QStringLiteral("--no-relative"),
                          QStringLiteral("--timeout=900"), proxyArgument(), QStringLiteral("--xml-output"),
                          mUserObject->Port()};
    if (!mUserObject->isDefaultKey())
        arguments << keyArgument();
    arguments << passwordArgument() << remoteTarget(mFilePathText);
    runUtility(arguments, 0);
}

QList<FileSystemNode> ODXVersionHistoryController::versionsFromOutput(const QString &output, const QString &path)
{
    QList<FileSystemNode> versions;
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        VersionData record;
        if (SVSYNCParser::ParseLineStr(line, record, kVersionColumns) != 0)
            continue;
        // A negative size becomes 0, since the conversion to unsigned would turn -1 into an
        // enormous number.
        const quint64 bytes = record.SizeinBytes() > 0 ? quint64(record.SizeinBytes()) : 0;
        FileSystemNode node(path, SVUtility::formatedFileSizeAsString(QVariant::fromValue(bytes)), record.LMD(), true,
                            record.version());
        node.setSizeInBytes(QVariant::fromValue(bytes));
        versions.append(node);
    }
    return versions;
}

void ODXVersionHistoryController::odxTaskFinished(KVCommandExcecuter *runner)
{
    endRun();
    const QString output = runner->outStr();
    const QString errors = runner->errorStr();
    ODXVersionHistoryControllerDelegateProtocol *delegate = mDelegateObj;
    if (!delegate)
        return;
    // Output alone decides: once there is some, the error text is not passed on.
    if (!output.isEmpty())
        delegate->ODXVersionHistoryDidFinishSuccessfully(this, versionsFromOutput(output, mFilePathText));
    else
        delegate->ODXVersionHistoryDidFailWithError(errors.isEmpty() ? kNoAnswer : errors, this);
}
