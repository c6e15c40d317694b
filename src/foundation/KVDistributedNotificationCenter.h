#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusMessage;

// The notifications the main application and the monitor send each other:
// signals on the user's session bus, delivered to every process of both
// applications that observes them (the sender included). A notification has
// a name, an object text (may be empty) and a user-info dictionary (may be
// empty); names are the same in both brandings.
//
// The session bus belongs to the user, so no sender is checked further.
class KVDistributedNotificationCenter : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *ObjectPath = "/org/kavrin/Wanderly/Notifications";
    static constexpr const char *Interface = "org.kavrin.Wanderly.Notifications";
    static constexpr const char *Signal = "notification";

    // The center of the process, created on first use on the main thread.
    static KVDistributedNotificationCenter *defaultCenter();

    // False when there is no session bus or the signal could not be sent.
    bool postNotificationName(const QString &name, const QString &object = QString(),
                              const QVariantMap &userInfo = QVariantMap());

    // Whether the center listens on the session bus.
    bool isConnected() const { return mConnected; }
    // This process's unique name on the bus, and, while notificationReceived
    // is being emitted, the unique name of the process that posted it.
    QString uniqueBusName() const;
    QString currentSender() const { return mCurrentSender; }

signals:
    // Every notification seen on the bus, by whichever process posted it.
    void notificationReceived(const QString &name, const QString &object, const QVariantMap &userInfo);

private slots:
    void onBusSignal(const QString &name, const QString &object, const QVariantMap &userInfo,
                     const QDBusMessage &message);

private:
    KVDistributedNotificationCenter();
    bool mConnected = false;
    QString mCurrentSender;
};
