/*
 * Looks keys up in a property-list table that all threads share. A lookup first takes the
 * published pointer without locking; when that is null, it takes the lock, chooses a path, reads
 * the file and publishes the result. Changing the kind of program or the explicit path, or a
 * reset, only withdraws the pointer, so the next lookup chooses and loads afresh. The start-up
 * check uses the same load after moving the general environment variable to the one of the
 * program's kind, so the kind has to be set before it.
 */
#include "foundation/SVLocalizedString.h"

#include "platform/KVPlist.h"
#include "platform/KVXdgFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Table = QHash<QString, QString>;

// The lock guards explicitPath, current and retired. The two atomics can be read without it; table
// is either null or points at the object that current owns.
struct TableState
{
    QMutex lock;
    std::atomic<const Table *> table{nullptr};
    // Tables replaced by reset() stay alive: another thread may still read one.
    std::vector<std::unique_ptr<const Table>> retired;
    std::unique_ptr<const Table> current;
    QString explicitPath;
    std::atomic<SVConfigurationTable::Application> app{SVConfigurationTable::Application::Main};
};

TableState &state()
{
    static TableState s;
    return s;
}

QString executableDir()
{
    // applicationDirPath() needs an application object. Before one exists, the kernel's link to
    // the running executable gives the same folder.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

QString appFolder(SVConfigurationTable::Application app)
{
    switch (app) {
    case SVConfigurationTable::Application::Monitor:
        return QStringLiteral("monitor");
    case SVConfigurationTable::Application::Uninstaller:
        return QStringLiteral("uninstaller");
    case SVConfigurationTable::Application::Main:
        break;
    }
    return QStringLiteral("main");
}

// The variable that names the table of one kind of program only.
const char *ownTableVariable(SVConfigurationTable::Application app)
{
    switch (app) {
    case SVConfigurationTable::Application::Monitor:
        return "KW_CONFIG_TABLE_MONITOR";
    case SVConfigurationTable::Application::Uninstaller:
        return "KW_CONFIG_TABLE_UNINSTALLER";
    case SVConfigurationTable::Application::Main:
        break;
    }
    return "KW_CONFIG_TABLE_MAIN";
}

// The caller holds the lock, because explicitPath is a plain QString. An empty path or variable
// counts as not set and falls through to the next choice.
QString chosenPathLocked(const TableState &s)
{
    if (!s.explicitPath.isEmpty())
        return s.explicitPath;
    const QString own = qEnvironmentVariable(ownTableVariable(s.app.load()));
    if (!own.isEmpty())
        return own;
    const QString fromEnv = qEnvironmentVariable("KW_CONFIG_TABLE");
    if (!fromEnv.isEmpty())
        return fromEnv;
    QString folder = appFolder(s.app.load());
    if (qEnvironmentVariable("KW_BRANDING") == QLatin1String("solvane"))
        folder += QStringLiteral("-solvane");
    // Programs that only the applications start lie one level deeper, in
    // <prefix>/libexec/kavrin-wanderly.
    const QString dir = executableDir();
    // From /usr/libexec/kavrin-wanderly two steps up give /usr, where one would stop at
    // /usr/libexec; from /usr/bin one step is enough. Both then reach
    // /usr/share/kavrin-wanderly/main/Localizable.plist for an unbranded main program.
    const QString prefix = dir.endsWith(QLatin1String("/libexec/kavrin-wanderly")) ? dir + QStringLiteral("/../..")
                                                                                  : dir + QStringLiteral("/..");
    return QDir::cleanPath(prefix + QStringLiteral("/share/kavrin-wanderly/") + folder
                           + QStringLiteral("/Localizable.plist"));
}

// "~/.config/…" and the like name the user's XDG folders.
QString expandHome(const QString &value) { return KVXdgFolders::resolveHomePath(value); }

// Fills path and error only when this call tries to read the file itself; if a table is already
// published, both stay untouched. The returned pointer remains valid after a reset, since replaced
// tables are retired and not freed.
const Table *loadedTable(QString *path = nullptr, QString *error = nullptr)
{
    TableState &s = state();
    if (const Table *t = s.table.load(std::memory_order_acquire))
        return t;
    QMutexLocker locker(&s.lock);
    // Another thread may have finished loading while this one waited. Without this second look the
    // assignment to current below would free a table that others are already reading.
    if (const Table *t = s.table.load(std::memory_order_acquire))
        return t;
    const QString chosen = chosenPathLocked(s);
    if (path)
        *path = chosen;
    const QVariant root = KVPlist::read(chosen, error);
    // An empty table counts as a failure too. Nothing is published then, so the next lookup reads
    // the file again.
    if (root.typeId() != QMetaType::QVariantMap || root.toMap().isEmpty()) {
        if (error && error->isEmpty())
            *error = QStringLiteral("it holds no table");
        return nullptr;
    }
    auto table = std::make_unique<Table>();
    const QVariantMap map = root.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        table->insert(it.key(), expandHome(it.value().toString()));
    s.current = std::move(table);
    // Publishing comes last: the release store pairs with the acquire loads above, so a thread
    // that sees the pointer also sees the filled table. The table must not change from here on.
    s.table.store(s.current.get(), std::memory_order_release);
    return s.current.get();
}

// The caller holds the lock. Moving the owner into retired leaves the table at its address, so
// pointers handed out earlier still work.
void forgetLocked(TableState &s)
{
    s.table.store(nullptr, std::memory_order_release);
    if (s.current)
        s.retired.push_back(std::move(s.current));
}

} // namespace

QString SVLocalizedString(const QString &key, const QString &comment)
{
    Q_UNUSED(comment);
    // Only a null key gives the empty text; a key that is empty but not null is looked up like any
    // other.
    if (key.isNull())
        return QStringLiteral("");
    const Table *table = loadedTable();
    if (!table)
        return key;
    const auto it = table->constFind(key);
    return it == table->cend() ? key : *it;
}

void SVConfigurationTable::setApplication(Application app)
{
    TableState &s = state();
    QMutexLocker locker(&s.lock);
    // exchange() gives back the former kind, so setting the same kind again keeps the loaded
    // table.
    if (s.app.exchange(app) != app)
        forgetLocked(s);
}

SVConfigurationTable::Application SVConfigurationTable::application() { return state().app.load(); }

void SVConfigurationTable::setTablePath(const QString &path)
{
    TableState &s = state();
    QMutexLocker locker(&s.lock);
    s.explicitPath = path;
    forgetLocked(s);
}

// Works the choice out anew from the present settings and environment without loading anything, so
// it names the file the next load would read.
QString SVConfigurationTable::tablePath()
{
    TableState &s = state();
    QMutexLocker locker(&s.lock);
    return chosenPathLocked(s);
}

void SVConfigurationTable::reset()
{
    TableState &s = state();
    QMutexLocker locker(&s.lock);
    forgetLocked(s);
}

bool SVConfigurationTable::isLoaded() { return loadedTable() != nullptr; }

bool SVConfigurationTable::loadForStartUp(QString *message)
{
    // The table named to this program is its own: the programs it starts
    // (the monitor, the main application) read theirs. Programs of its own
    // kind (the monitor's scheduling daemon) are given it by its kind's name.
    const QByteArray given = qgetenv("KW_CONFIG_TABLE");
    if (!given.isEmpty()) {
        const char *own = ownTableVariable(application());
        // A variable already set for this kind wins over the general one. For a monitor given only
        // KW_CONFIG_TABLE=/a, KW_CONFIG_TABLE_MONITOR becomes /a and the general variable goes; a
        // main application it starts inherits a name it does not consult.
        if (qEnvironmentVariableIsEmpty(own))
            qputenv(own, given);
        qunsetenv("KW_CONFIG_TABLE");
        reset();
    }
    QString path, error;
    // A null result can only come from the locked part of the load, which has by then set path and
    // a reason, so the message below has both.
    if (loadedTable(&path, &error))
        return true;
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                         : QStringLiteral("this program");
    const QString text = QStringLiteral("%1 cannot start: its configuration table %2 cannot be read (%3). "
                                        "Install the program again.")
                             .arg(QFileInfo(program).fileName(), path, error);
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    if (message)
        *message = text;
    return false;
}
