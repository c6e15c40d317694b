/*
 * Carries named notifications between processes as D-Bus signals. The constructor subscribes,
 * postNotificationName() sends, and onBusSignal() passes a received signal on as
 * notificationReceived(). A center made while there is no session bus does not subscribe later,
 * though posting looks for the bus anew each time.
 */
#include "foundation/KVDistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

KVDistributedNotificationCenter *KVDistributedNotificationCenter::defaultCenter()
{
    static KVDistributedNotificationCenter *center = [] {
        auto *made = new KVDistributedNotificationCenter;
        // When another thread asks first, the center is moved to the application's thread, so its
        // slot runs there; without an application object it stays in the caller's thread.
        if (QCoreApplication::instance())
            made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return center;
}

KVDistributedNotificationCenter::KVDistributedNotificationCenter()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The empty service name accepts signals from any sender. SLOT() finds the slot by its
    // parameter types as text, so a changed signature must be changed here too.
    mConnected = bus.connect(QString(), QString::fromLatin1(ObjectPath), QString::fromLatin1(Interface),
                             QString::fromLatin1(Signal), this,
                             SLOT(onBusSignal(QString, QString, QVariantMap, QDBusMessage)));
}

bool KVDistributedNotificationCenter::postNotificationName(const QString &name, const QString &object,
                                                           const QVariantMap &userInfo)
{
    if (name.isEmpty())
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage message = QDBusMessage::createSignal(QString::fromLatin1(ObjectPath),
                                                      QString::fromLatin1(Interface),
                                                      QString::fromLatin1(Signal));
    // These three arguments, in this order, are what onBusSignal() receives; Qt supplies its
    // message parameter itself.
    message << name << object << userInfo;
    return bus.send(message);
}

QString KVDistributedNotificationCenter::uniqueBusName() const
{
    return QDBusConnection::sessionBus().baseService();
}

void KVDistributedNotificationCenter::onBusSignal(const QString &name, const QString &object,
                                                  const QVariantMap &userInfo, const QDBusMessage &message)
{
    // Set only for the length of the emission: a slot connected directly can read the sender, a
    // queued one runs after it is cleared.
    mCurrentSender = message.service();
    emit notificationReceived(name, object, userInfo);
    mCurrentSender.clear();
}
