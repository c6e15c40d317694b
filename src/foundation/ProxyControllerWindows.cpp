#include "foundation/ProxyController.h"

#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVHelpBook.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVSystemProxy.h"

// What the proxy windows of the applications ask: the desktop's own proxy
// settings, the alert when they are off, the help page.

void ProxyController::showSystemProxyDisabled(QWidget *parent)
{
    AlertPaneWindowController pane(QStringLiteral("OK"), QString(), QString(), nullptr, parent);
    pane.displayMessage(QStringLiteral("Internet proxy settings are currently disabled."),
                        SVLocalizedString(QStringLiteral("ApplicationName")), true);
}

bool ProxyController::launchProxyHelp()
{
    return KVHelpBook::openPage(KVHelpBook::Page::Proxy);
}

std::optional<std::pair<QString, QString>> ProxyController::systemProxy()
{
    const KVSystemProxy::Settings system = KVSystemProxy::query();
    const KVSystemProxy::Proxy *proxy = system.https.enabled ? &system.https : system.http.enabled ? &system.http : nullptr;
    if (!proxy)
        return std::nullopt;
    return std::pair{proxy->host, QString::number(proxy->port)};
}
