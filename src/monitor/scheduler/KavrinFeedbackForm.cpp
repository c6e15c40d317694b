/*
 * Posts a feedback report in the background on behalf of the form it extends. send starts a
 * connection that this object owns and listens to; the reply or the failure arrives later through
 * a delegate call, and both end in finish, which drops the connection and passes the result to
 * reportFinished.
 */
#include "monitor/scheduler/KavrinFeedbackForm.h"

#include "foundation/SVLogger.h"

#include <QLineEdit>

KVErrorReportForm::Profile KavrinFeedbackForm::profile()
{
    Profile p;
    p.kavrinHeading = QStringLiteral("<<< USER FEEDBACK FROM KAVRIN WANDERLY version %1 >>>\n");
    p.solvaneHeading = QStringLiteral("<<< USER FEEDBACK FROM SOLVANE version %1 >>>\n");
    p.kavrinUserLine = QStringLiteral("Kavrin Username: %1 \n");
    p.solvaneUserLine = QStringLiteral("Solvane Username: %1 \n");
    p.loginMessage = QStringLiteral("Please login to Kavrin to send the error report");
    p.subjectFromField = false;
    return p;
}

KavrinFeedbackForm::KavrinFeedbackForm(QWidget *parent) : KVErrorReportForm(profile(), parent)
{
    // The report always goes with the fixed subject: the field only shows it.
    subjectField->setReadOnly(true);
}

KavrinFeedbackForm::~KavrinFeedbackForm() = default;

bool KavrinFeedbackForm::send(const KVURLRequest &request)
{
    mConnection = std::make_unique<ScriptURLConnection>(request);
    // The delegate is set before loading starts, so that no reply can come too early to be heard.
    mConnection->setDelegate(this);
    mConnection->startLoading();
    return true;
}

void KavrinFeedbackForm::finish(bool sent, ScriptURLConnection *connection)
{
    // A call from a connection that is no longer the current one must not end the report now under
    // way.
    if (connection != mConnection.get())
        return;
    // The connection is still delivering this call: it goes afterwards.
    mConnection.release()->deleteLater();
    // mConnection is already empty here, so isSending answers false.
    reportFinished(sent);
}

void KavrinFeedbackForm::ConnectionDidReceivedData(const QByteArray &, ScriptURLConnection *connection)
{
    finish(true, connection);
}

void KavrinFeedbackForm::connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection)
{
    SVLogger::logMonitorTrace(QStringLiteral("The feedback report could not be sent: %1").arg(error.description));
    finish(false, connection);
}
