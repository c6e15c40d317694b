#include "foundation/KVSecretStore.h"

#include "foundation/KVDesktopIdentity.h"
#include "foundation/KVStringExtensions.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"
#include "platform/KVXdgFolders.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QSemaphore>

#include <qt6keychain/keychain.h>

// After Qt's headers: gio names a member "signals".
#undef signals
#include <gio/gio.h>
#define signals Q_SIGNALS

#include <memory>

namespace {

enum class State { Unknown, Answers, Absent };

QMutex gLock;
State gState = State::Unknown;
std::function<void(const QString &)> gTrace;

QString serviceName()
{
    return KVDesktopIdentity::applicationId(SVConfigurationTable::Application::Main);
}

// The entry of one field of one account's details.
QString entryName(const QString &account, const QString &field)
{
    return account + QLatin1Char('/') + field;
}

QString accountOf(const QVariantMap &details)
{
    const QString name = details.value(QStringLiteral("KavrinUsername")).toString();
    return name.isEmpty() ? details.value(QStringLiteral("Username")).toString() : name;
}

// Said once per process: what failed and where the secrets are kept instead.
void markAbsent(const QString &why)
{
    std::function<void(const QString &)> trace;
    {
        QMutexLocker lock(&gLock);
        if (gState == State::Absent)
            return;
        gState = State::Absent;
        trace = gTrace;
    }
    const QString line = QStringLiteral("No Secret Service answers (%1): the remembered password and key stay in "
                                        "owner-only files under %2 and %3")
                             .arg(why, KVXdgFolders::configHome(), KVXdgFolders::dataHome());
    qWarning().noquote() << line;
    if (trace)
        trace(line);
}

// The session bus connection the keyring library shares (GDBus's one per
// process). By default, losing it ends the whole program with SIGTERM; here
// it only ends the use of the service, said once. The setting belongs to the
// connection, so the store keeps its reference for the life of the process:
// were the last reference dropped, the library's next call would open a new
// connection with the default again. Made before the first call to the
// service, on the caller's thread, so no connection of the library's exists
// without it.
void onBusClosed(GDBusConnection *, gboolean, GError *, gpointer)
{
    markAbsent(QStringLiteral("the session bus went away"));
}

GDBusConnection *sharedBus()
{
    static GDBusConnection *const bus = [] {
        GDBusConnection *connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (connection) {
            g_dbus_connection_set_exit_on_close(connection, FALSE);
            g_signal_connect(connection, "closed", G_CALLBACK(onBusClosed), nullptr);
        }
        return connection;
    }();
    return bus;
}

bool mayAsk()
{
    {
        QMutexLocker lock(&gLock);
        if (gState == State::Absent)
            return false;
    }
    // The jobs' thread needs an application to end with.
    if (!QCoreApplication::instance())
        return false;
    GDBusConnection *bus = QDBusConnection::sessionBus().isConnected() ? sharedBus() : nullptr;
    if (!bus) {
        markAbsent(QStringLiteral("no session bus"));
        return false;
    }
    if (g_dbus_connection_is_closed(bus)) {
        markAbsent(QStringLiteral("the session bus went away"));
        return false;
    }
    return true;
}

// The jobs run in a thread of their own, which has the event loop the
// service's replies arrive through. The caller waits for the reply without
// running its own events: no timer or socket of the program's fires in the
// middle of one of its calls (a nested event loop would let them, and a
// handler taking a file lock its caller holds would wait for ever).
QObject *worker()
{
    static QObject *context = [] {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("KVSecretStore"));
        auto *object = new QObject;
        object->moveToThread(thread);
        thread->start();
        qAddPostRoutine([] {
            // The application goes: the thread ends with it.
            QThread *t = worker()->thread();
            t->quit();
            t->wait(2000);
        });
        return object;
    }();
    return context;
}

struct Reply
{
    QSemaphore done;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// Runs the job made by `make` and waits for its end, at most the reply
// delay. False when the service did not answer; reply->error holds the job's
// error otherwise.
bool runJob(std::function<QKeychain::Job *()> make, const std::shared_ptr<Reply> &reply)
{
    QMetaObject::invokeMethod(
        worker(),
        [make = std::move(make), reply] {
            QKeychain::Job *job = make();
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            QObject::connect(job, &QKeychain::Job::finished, job, [reply](QKeychain::Job *ended) {
                reply->error = ended->error();
                reply->errorString = ended->errorString();
                if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(ended))
                    reply->text = read->textData();
                reply->done.release();
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (!reply->done.tryAcquire(1, KVTiming::milliseconds("SecretServiceReply", 5))) {
        markAbsent(QStringLiteral("no reply in time"));
        return false;
    }
    switch (reply->error) {
    case QKeychain::NoError:
    case QKeychain::EntryNotFound:
        break;
    default:
        markAbsent(reply->errorString.isEmpty() ? QStringLiteral("error %1").arg(int(reply->error)) : reply->errorString);
        return false;
    }
    QMutexLocker lock(&gLock);
    gState = State::Answers;
    return true;
}

} // namespace

const QStringList &KVSecretStore::detailFields()
{
    static const QStringList fields{QStringLiteral("KavrinPassword"), QStringLiteral("Password"),
                                    QStringLiteral("pvtkey")};
    return fields;
}

std::optional<QString> KVSecretStore::read(const QString &name)
{
    if (!mayAsk())
        return std::nullopt;
    const auto reply = std::make_shared<Reply>();
    const QString service = serviceName();
    if (!runJob(
            [service, name] {
                auto *job = new QKeychain::ReadPasswordJob(service);
                job->setKey(name);
                return job;
            },
            reply))
        return std::nullopt;
    if (reply->error != QKeychain::NoError)
        return std::nullopt;
    return reply->text;
}

bool KVSecretStore::write(const QString &name, const QString &value)
{
    if (!mayAsk())
        return false;
    const auto reply = std::make_shared<Reply>();
    const QString service = serviceName();
    return runJob(
               [service, name, value] {
                   auto *job = new QKeychain::WritePasswordJob(service);
                   job->setKey(name);
                   job->setTextData(value);
                   return job;
               },
               reply)
           && reply->error == QKeychain::NoError;
}

bool KVSecretStore::remove(const QString &name)
{
    if (!mayAsk())
        return false;
    const auto reply = std::make_shared<Reply>();
    const QString service = serviceName();
    return runJob(
        [service, name] {
            auto *job = new QKeychain::DeletePasswordJob(service);
            job->setKey(name);
            return job;
        },
        reply);
}

QString KVSecretStore::field(const QVariantMap &details, const QString &field)
{
    if (details.contains(field))
        return details.value(field).toString();
    const QString account = accountOf(details);
    if (account.isEmpty())
        return QString();
    const std::optional<QString> value = read(entryName(account, field));
    return value ? KVStringExtensions::encryptedString(*value) : QString();
}

const QStringList &KVSecretStore::accountFields()
{
    // The names KVAccountKeys and the schedule archive keep their entries under.
    static const QStringList fields = detailFields()
                                      + QStringList{QStringLiteral("EncKey"), QStringLiteral("SVKey"),
                                                    QStringLiteral("schedule password")};
    return fields;
}

bool KVSecretStore::removeAccounts(const QStringList &accounts)
{
    if (accounts.isEmpty())
        return true;
    // No service owns its name and none would be started for it: nothing
    // of ours can be in a keyring of this session.
    QDBusConnectionInterface *bus =
        QDBusConnection::sessionBus().isConnected() ? QDBusConnection::sessionBus().interface() : nullptr;
    const QString secrets = QStringLiteral("org.freedesktop.secrets");
    if (!bus || (!bus->isServiceRegistered(secrets).value() && !bus->activatableServiceNames().value().contains(secrets)))
        return true;
    if (!available())
        return true; // no answer: said once, as for every program
    bool all = true;
    for (const QString &account : accounts)
        for (const QString &field : accountFields())
            all = remove(entryName(account, field)) && all;
    return all;
}

QString KVSecretStore::nameFor(const QString &account, const QString &field)
{
    return entryName(account, field);
}

bool KVSecretStore::available()
{
    if (!mayAsk())
        return false;
    {
        QMutexLocker lock(&gLock);
        if (gState == State::Answers)
            return true;
    }
    // A read of a name nobody writes: the service answers "not found".
    read(QStringLiteral("-"));
    QMutexLocker lock(&gLock);
    return gState == State::Answers;
}

QVariantMap KVSecretStore::detailsForFile(const QVariantMap &details)
{
    const QString account = accountOf(details);
    if (account.isEmpty() || !available())
        return details;
    QVariantMap kept = details;
    for (const QString &field : detailFields()) {
        const QString name = entryName(account, field);
        if (!details.contains(field)) {
            remove(name);
            continue;
        }
        // The keyring holds the clear text; the details the scrambled one.
        if (!write(name, KVStringExtensions::decryptedString(details.value(field).toString())))
            return details;
        kept.remove(field);
    }
    return kept;
}

QVariantMap KVSecretStore::detailsFromFile(const QVariantMap &stored, bool *rewrite)
{
    if (rewrite)
        *rewrite = false;
    const QString account = accountOf(stored);
    if (account.isEmpty() || !available())
        return stored;
    QVariantMap details = stored;
    bool moved = false;
    for (const QString &field : detailFields()) {
        if (stored.contains(field)) {
            moved = true;
            continue;
        }
        if (const std::optional<QString> value = read(entryName(account, field)))
            details.insert(field, KVStringExtensions::encryptedString(*value));
    }
    if (rewrite)
        *rewrite = moved;
    return details;
}

QVariantMap KVSecretStore::readDetailsFile(const QString &path)
{
    const QVariantMap stored = KVPlist::read(path).toMap();
    bool rewrite = false;
    const QVariantMap details = detailsFromFile(stored, &rewrite);
    if (!rewrite)
        return details;
    const QVariantMap kept = detailsForFile(details);
    if (kept.size() == details.size())
        return details;
    // Written again only while nobody changed the file in between; otherwise
    // the next reader moves what the newer file holds.
    if (KVPlist::read(path).toMap() == stored)
        KVPlist::write(path, kept);
    return details;
}

void KVSecretStore::setTrace(std::function<void(const QString &)> trace)
{
    QMutexLocker lock(&gLock);
    gTrace = std::move(trace);
}

void KVSecretStore::resetForTests()
{
    QMutexLocker lock(&gLock);
    gState = State::Unknown;
}
