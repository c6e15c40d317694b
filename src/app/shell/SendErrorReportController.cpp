/*
 * Gives a feedback form its wording, sends its request and reports back to the form whether that
 * worked. A pointer shared by the whole file remembers the latest form, so that creating another
 * can hide the one before.
 */
#include "app/shell/SendErrorReportController.h"

#include "foundation/KVStringExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SynchronousWrapper.h"
#include "platform/KVPlist.h"

#include <QPointer>

namespace {

// A QPointer turns null by itself when the form is deleted, so newestController never returns a
// dangling pointer.
QPointer<SendErrorReportController> gNewest;

} // namespace

KVErrorReportForm::Profile SendErrorReportController::profile()
{
    Profile p;
    p.kavrinHeading = QStringLiteral("<<< USER FEEDBACK FROM KAVRIN Wanderly version %1 >>>\n");
    p.solvaneHeading = QStringLiteral("<<< USER FEEDBACK FROM SOLVANE Wanderly version %1 >>>\n");
    p.kavrinUserLine = QStringLiteral("Kavrin  Username: %1 \n");
    p.solvaneUserLine = QStringLiteral("Solvane Username: %1 \n");
    p.loginMessage = QStringLiteral("Please login to Kavrin Wanderly to send the error report");
    p.subjectFromField = true;
    return p;
}

// profile() runs before the base class exists, which works because it is static and uses no
// member.
SendErrorReportController::SendErrorReportController(QWidget *parent) : KVErrorReportForm(profile(), parent)
{
    // The earlier form leaves the screen; its owner still deletes it.
    if (gNewest && gNewest != this)
        gNewest->hide();
    gNewest = this;
}

SendErrorReportController::~SendErrorReportController() = default;

SendErrorReportController *SendErrorReportController::newestController()
{
    return gNewest;
}

bool SendErrorReportController::send(const KVURLRequest &request)
{
    SynchronousWrapper wrapper;
    const QVariantMap proxy = KVPlist::read(SVLocalizedString(QStringLiteral("ProxySetting"))).toMap();
    // Credentials are set only when the proxy is on, asks for a login and has a stored password;
    // otherwise the request goes out without them.
    if (proxy.value(QStringLiteral("ProxyEnable")).toInt() == 1 && proxy.value(QStringLiteral("ProxyAuthEnable")).toInt() == 1
        && proxy.contains(QStringLiteral("ProxyPassword")))
        wrapper.SetUserName(proxy.value(QStringLiteral("ProxyUserName")).toString(),
                            KVStringExtensions::decryptedString(proxy.value(QStringLiteral("ProxyPassword")).toString()));
    KVWebError error;
    wrapper.ConnectRequest(request, &error);
    const bool sent = error.isNull();
    reportFinished(sent);
    return sent;
}
