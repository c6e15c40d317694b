/*
 * Runs one properties query and turns the utility's printed records into a map. getInfoForPath()
 * raises the running flag and starts the child; odxTaskFinished() later collects both output
 * streams, then either hands on the error text or passes the lines to parsePropertiesOutput(). The
 * flag drops before either callback, so the delegate already reads isRunning() as false.
 */
#include "catalogue/ODXGetInfoController.h"

#include "catalogue/ODXGetInfoControllerDelegateProtocol.h"
#include "catalogue/PropertiesDataHandler.h"
#include "engine/KVCommandExcecuter.h"
#include "foundation/SVSYNCParser.h"
#include "foundation/SVUtility.h"
#include "foundation/User.h"
#include "platform/KVTiming.h"

#include <QThread>

namespace {
constexpr int kPropertiesColumns = 10;
const QString kQueryError = QStringLiteral("kvodx error:");
} // namespace

ODXGetInfoController::ODXGetInfoController(QObject *parent)
    : ODXOperationController(false, parent)
{
}

void ODXGetInfoController::getInfoForPath(const QString &path)
{
    setRunningState(true);
    // Must precede proxyArgument() below, which reads the settings object replaced here.
    reloadProxySettings();
    mPathForItem = path;
    const QStringList arguments{QStringLiteral("--timeout=900"),
                                QStringLiteral("--xml-output"),
                                QStringLiteral("--properties"),
                                proxyArgument(),
                                mUserObject->Port(),
                                passwordArgument(),
                                keyArgument(),
                                remoteTarget(mPathForItem, true)};
    runUtility(arguments, 6);
}

QVariantMap ODXGetInfoController::parsePropertiesOutput(const QStringList &lines)
{
    QVariantMap properties;
    PropertiesDataHandler record;
    int count = 0;
    for (const QString &line : lines) {
        // Lines that do not parse are skipped. insert() replaces, so when two lines carry the same
        // field the later one wins.
        if (SVSYNCParser::ParseLineStr(line, record, kPropertiesColumns) == 0) {
            if (!record.createTime().isNull())
                properties.insert(QStringLiteral("CreationTime"), record.createTime());
            else if (!record.modificationTime().isNull())
                properties.insert(QStringLiteral("ModificationTime"), record.modificationTime());
            else if (!record.accessTime().isNull())
                properties.insert(QStringLiteral("AccessTime"), record.accessTime());
            else if (!record.fileSize().isNull())
                properties.insert(QStringLiteral("FileSize"), record.fileSize());
        }
        // Counts every line, parsed or not, and sleeps on the calling thread after each hundredth:
        // 250 lines give two pauses.
        if (++count % 100 == 0)
            QThread::msleep(KVTiming::milliseconds("PropertiesLinePause", 0.1));
    }
    return properties;
}

void ODXGetInfoController::odxTaskFinished(KVCommandExcecuter *runner)
{
    endRun();
    const QString output = runner->outStr();
    const QString errors = runner->errorStr();
    setRunningState(false);
    // Checked before any parsing, so output that arrived along with such an error is dropped.
    if (SVUtility::isStringContainsKeyString(errors, kQueryError)) {
        if (mDelegateObj)
            mDelegateObj->getInfoDidFailWithError(errors, this);
        return;
    }
    // Error text without the marker does not fail the query; its lines are parsed after those of
    // the output. The line break between the two keeps the last output line from running into the
    // first error line.
    const QVariantMap properties =
        parsePropertiesOutput(QStringLiteral("%1\n%2").arg(output, errors).split(QLatin1Char('\n')));
    if (mDelegateObj)
        mDelegateObj->getInfoDidFinishSuccessfully(this, properties);
}
