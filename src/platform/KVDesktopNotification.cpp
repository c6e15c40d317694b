/*
 * Builds one Notify method call and queues it on the session bus.
 */
#include "platform/KVDesktopNotification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

const char *const KVDesktopNotification::kService = "org.freedesktop.Notifications";
const char *const KVDesktopNotification::kPath = "/org/freedesktop/Notifications";
const char *const KVDesktopNotification::kInterface = "org.freedesktop.Notifications";

bool KVDesktopNotification::show(const QString &applicationName, const QString &summary, const QString &body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // The argument order and D-Bus types must match the Notify signature, hence the explicit uint
    // and int. Zero replaces no earlier notice, and -1 leaves the display time to the service.
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kInterface), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    call << applicationName << uint(0) << QString() << summary << body << QStringList() << QVariantMap() << int(-1);
    // True means the message was queued, not that a notice appeared.
    return bus.send(call);
}
