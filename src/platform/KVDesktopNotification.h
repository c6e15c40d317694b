#pragma once

#include <QString>

// A notice on the user's desktop, through the desktop's notification service
// on the session bus (org.freedesktop.Notifications). Sent without waiting
// for an answer: a desktop without the service shows nothing and loses
// nothing.
class KVDesktopNotification
{
public:
    // False when no session bus is reachable.
    static bool show(const QString &applicationName, const QString &summary, const QString &body);

    static const char *const kService;   // "org.freedesktop.Notifications"
    static const char *const kPath;      // "/org/freedesktop/Notifications"
    static const char *const kInterface; // "org.freedesktop.Notifications"
};
