/*
 * Runs a quota query and reduces the printed records to three texts. runCalQuota() reloads the
 * proxy settings and picks the switch by command type; both ways meet in runQuery(). When the
 * child ends, odxTaskFinished() looks for an error mark first, then for output to parse with
 * quotaFromOutput(), and last for a known message in the error text.
 */
#include "catalogue/ODXQuotaController.h"

#include "catalogue/ODXQuotaControllerDelegateProtocol.h"
#include "catalogue/QuotaHandlerData.h"
#include "engine/KVCommandExcecuter.h"
#include "foundation/SVSYNCParser.h"
#include "foundation/SVUtility.h"
#include "foundation/User.h"

namespace {

const QString kFromFile = QStringLiteral("FromFile");
const QString kMaintenance = QStringLiteral("account is under maintenance");
const QString kVerification = QStringLiteral("encryption verification failed");
constexpr int kQuotaColumns = 5;

bool isZeroFigure(const QString &text)
{
    // The whole text must be a number: "0" and " 0.00 " count as zero, while an empty text or "0
    // GB" fails to convert and does not.
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && value == 0.0;
}

} // namespace

ODXQuotaController::ODXQuotaController(QObject *parent)
    : ODXOperationController(true, parent)
{
}

void ODXQuotaController::runCalQuota()
{
    // Done only here; calling one of the two calculate methods directly uses the proxy settings
    // already loaded.
    reloadProxySettings();
    if (mCommandTypeText == kFromFile)
        calculateQuotaFromFile();
    else
        calculateQuotaWithError();
}

void ODXQuotaController::calculateQuotaWithError()
{
    runQuery(QStringLiteral("--get-quota"));
}

void ODXQuotaController::calculateQuotaFromFile()
{
    runQuery(QStringLiteral("--quota-fromfile"));
}

void ODXQuotaController::runQuery(const QString &option)
{
    const QStringList arguments{option,
                                QStringLiteral("--timeout=30"),
                                mUserObject->Port(),
                                passwordArgument(),
                                keyArgument(),
                                QStringLiteral("--xml-output"),
                                proxyArgument(),
                                remoteTarget(QStringLiteral("/"))};
    runUtility(arguments, 0);
}

QVariantMap ODXQuotaController::quotaFromOutput(const QString &output, bool fromFile)
{
    QString used, total, count;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // For example "<a b" followed by "c>" is read as "<a b c>". The increment consumes the
        // second line, so it is not parsed again; only one line is joined on, and a last line
        // without a partner stays as it is.
        QString line = lines[i];
        // An element split over two lines is read as one.
        if (line.startsWith(QLatin1Char('<')) && !line.endsWith(QLatin1Char('>')) && i + 1 < lines.size())
            line = QStringLiteral("%1 %2").arg(line, lines[++i]);
        // A fresh record for each line keeps a figure of one line from showing up again in the
        // next.
        QuotaHandlerData record;
        if (SVSYNCParser::ParseLineStr(line, record, kQuotaColumns) != 0)
            continue;
        // Null means the line did not carry the figure, so what an earlier line gave is kept; a
        // later line that has it replaces it.
        if (!record.totalQuota().isNull())
            total = record.totalQuota();
        if (!record.usedQuota().isNull())
            used = record.usedQuota();
        if (!record.totalFilesCount().isNull())
            count = record.totalFilesCount();
    }
    if (fromFile) {
        // A used figure of "123 xyz" becomes "123"; one without a blank is left whole.
        const qsizetype blank = used.indexOf(QLatin1Char(' '));
        if (blank >= 0)
            used = used.left(blank);
    }
    // clear() makes the text null, which the return below turns into an empty text.
    if (isZeroFigure(total))
        total.clear();
    // Null texts are replaced by empty ones, so all three keys are present and hold a non-null
    // text.
    return {{QStringLiteral("usedquota"), used.isNull() ? QStringLiteral("") : used},
            {QStringLiteral("totalquota"), total.isNull() ? QStringLiteral("") : total},
            {QStringLiteral("filecount"), count.isNull() ? QStringLiteral("") : count}};
}

void ODXQuotaController::odxTaskFinished(KVCommandExcecuter *runner)
{
    endRun();
    const QString output = runner->outStr();
    const QString errors = runner->errorStr();
    ODXQuotaControllerDelegateProtocol *delegate = mDelegateObj;
    if (!delegate)
        return;
    // Comes before the output test, because output that reports an error is not empty either and
    // would otherwise be parsed as a result.
    if (SVUtility::isStringContainsKeyString(output, QStringLiteral("ERROR"))
        || SVUtility::isStringContainsKeyString(errors, QStringLiteral("ERROR"))) {
        delegate->ODXQuotaCalculationDidFailWithError(output, this);
        return;
    }
    if (!output.isEmpty()) {
        // The command type is read again at the end of the run, so it must not change in between.
        // calculateQuotaFromFile() does not set it, so a direct call cuts the used figure only if
        // the type is already "FromFile".
        delegate->ODXQuotaCalculationDidFinishSuccessfully(this, quotaFromOutput(output, mCommandTypeText == kFromFile));
        return;
    }
    // With no output, only these two known messages are passed on; any other error text leaves the
    // message empty.
    QString message;
    if (SVUtility::isStringContainsKeyString(errors, kMaintenance))
        message = kMaintenance;
    else if (SVUtility::isStringContainsKeyString(errors, kVerification))
        message = kVerification;
    delegate->ODXQuotaCalculationDidFailWithError(message, this);
}
