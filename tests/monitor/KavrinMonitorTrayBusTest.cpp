// The monitor's status item as a tray host sees it: under a virtual X
// display, with a stand-in of the tray's registry (StatusNotifierWatcher) on
// a bus of the test's own, the running monitor registers its item, and the
// item's tooltip and exported menu are those of the monitor's menu model.
#include "MonitorTestFiles.h"

#include "monitor/monitor/DisplayController.h"
#include "monitor/monitor/KavrinMonitorController.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// What a tray host offers: items register here.
class WatcherStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    // Tells a program that asks the registry that some host is present to show its item, so it has
    // reason to register one.
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return mItems; }
    QStringList mItems;
    QString mLastSender;

public slots:
    // The trailing QDBusMessage is not an argument the caller sends: Qt fills it with the incoming
    // call, which is how the slot learns the caller's bus name.
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        // An item names its service, or only its path (then the sender is it).
        const QString name = service.startsWith('/') ? message.service() : service;
        mItems << name;
        // The caller's own bus name is kept whichever form it registered with, because
        // checkBranding sends its property and menu calls to that name.
        mLastSender = message.service();
    }
    void RegisterStatusNotifierHost(const QString &) {}
};

struct MenuNode
{
    int id = 0;
    QVariantMap properties;
    QList<MenuNode> children;
};

// Reads one menu node as GetLayout sends it: a structure of id, property map and array of
// children. The reads must keep that order, since the argument is read as a stream, and the begin
// and end calls must pair up. The caller passes an empty node, which is filled in place.
void readNode(const QDBusArgument &arg, MenuNode &node)
{
    arg.beginStructure();
    arg >> node.id >> node.properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        // A child comes wrapped in a variant, because a D-Bus signature cannot contain itself.
        // What it wraps has the same shape as its parent, so the function calls itself on it.
        QDBusVariant child;
        arg >> child;
        MenuNode c;
        readNode(child.variant().value<QDBusArgument>(), c);
        node.children << c;
    }
    arg.endArray();
    arg.endStructure();
}

// "title [disabled]" lines of the visible items, as the model describes itself.
void describe(const QList<MenuNode> &nodes, int depth, QString *out)
{
    for (const MenuNode &n : nodes) {
        // A property the exporter leaves out has its default value: a missing visible or enabled
        // counts as true, a missing toggle-state as 0. Skipping a hidden node skips its children
        // too.
        if (!n.properties.value("visible", true).toBool())
            continue;
        // Two spaces per level: an item of a submenu, at depth 1, starts with two spaces, which
        // the check for the pause line below relies on.
        out->append(QString(depth * 2, ' '));
        if (n.properties.value("type").toString() == "separator") {
            out->append("---\n");
            continue;
        }
        out->append(n.properties.value("label").toString());
        if (n.properties.value("toggle-state", 0).toInt() == 1)
            out->append(" [on]");
        if (!n.properties.value("enabled", true).toBool())
            out->append(" [disabled]");
        out->append('\n');
        describe(n.children, depth + 1, out);
    }
}

// A program whose first output line the test needs (a display number, a bus address).
QString firstLine(QProcess &p)
{
    // An empty result means that nothing arrived within 10 seconds or that the program ended
    // first; the callers assert on it.
    if (!p.waitForReadyRead(10000))
        return {};
    // The first bytes may be just a part of the line, so this waits on, up to 5 seconds for each
    // further piece, until a newline is there or nothing more comes.
    while (!p.canReadLine() && p.waitForReadyRead(5000)) {
    }
    return QString::fromUtf8(p.readLine()).trimmed();
}

class MonitorTrayBusTest : public MonitorFilesTest
{
protected:
    void TearDown() override
    {
        // The monitor ends first, while the bus and the display it uses still exist. A process
        // that ignores the request to end for 5 seconds is killed.
        for (QProcess *p : {&mMonitor, &mBus, &mDisplay}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(5000);
                }
            }
        }
        // Qt keeps connections by name for the whole process; a later connectToBus with this name
        // would get the old connection, whose bus has ended.
        QDBusConnection::disconnectFromBus("monitorTrayTest");
        MonitorFilesTest::TearDown();
    }
    void checkBranding(QDBusConnection &bus, WatcherStandIn &watcher, const QString &display, const QString &address,
                       const QString &program, const QString &launchLine);
    QProcess mDisplay, mBus, mMonitor;
};

} // namespace

TEST_F(MonitorTrayBusTest, StatusItemRegistersAndExportsTheModelsMenuAndTooltip)
{
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    ASSERT_FALSE(xvfb.isEmpty()) << "Xvfb is missing: run scripts/setup";
    // With -displayfd 1 the server picks a free display number itself and writes it to its
    // standard output, so tests running side by side do not collide on a fixed one.
    mDisplay.start(xvfb, {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    const QString display = firstLine(mDisplay);
    ASSERT_FALSE(display.isEmpty()) << mDisplay.readAllStandardError().constData();
    // Without a fork the bus stays the child that mBus holds, so TearDown can end it.
    mBus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    const QString address = firstLine(mBus);
    ASSERT_FALSE(address.isEmpty());

    QDBusConnection bus = QDBusConnection::connectToBus(address, "monitorTrayTest");
    ASSERT_TRUE(bus.isConnected());
    WatcherStandIn watcher;
    // The object goes on the bus before the service name, and both before a monitor starts, so
    // that whoever finds the name finds the object behind it.
    ASSERT_TRUE(bus.registerObject("/StatusNotifierWatcher", &watcher,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(bus.registerService("org.kde.StatusNotifierWatcher"));

    const struct
    {
        const char *program;
        const char *table;
        const char *launchLine;
    } brandings[] = {{"kavrin-wanderly-monitor", "monitor", "Open Kavrin Wanderly"},
                     {"solvane-wanderly-monitor", "monitor-solvane", "Open Solvane Wanderly"}};
    for (const auto &branding : brandings) {
        SCOPED_TRACE(branding.program);
        CaseHome home;
        SVConfigurationTable::setTablePath(kwtest::shareDir() + "/" + branding.table + "/Localizable.plist");
        // Left as it was, the list would end the wait in checkBranding at once, on the
        // registration of the branding before.
        watcher.mItems.clear();
        checkBranding(bus, watcher, display, address, branding.program, branding.launchLine);
        mMonitor.terminate();
        mMonitor.waitForFinished(10000);
        // An ASSERT in checkBranding leaves that function and not this one, so the loop has to
        // look for the failure itself. The monitor has been ended by then in either case.
        if (HasFatalFailure())
            return;
    }
}

void MonitorTrayBusTest::checkBranding(QDBusConnection &bus, WatcherStandIn &watcher, const QString &display,
                                       const QString &address, const QString &program, const QString &launchLine)
{
    login("alice");
    quota("alice", 1000, 250);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set in the child's environment, so that the monitor draws on the virtual display even when
    // the tests themselves run with another Qt platform.
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", ":" + display);
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    // The monitor's table, without a daemon for it to start.
    const QString table = mHome.path() + "/" + QFileInfo(program).fileName() + ".plist";
    QVariantMap values = KVPlist::read(SVConfigurationTable::tablePath()).toMap();
    ASSERT_FALSE(values.isEmpty());
    values.insert("SchedulingDaemonExecPath", QString());
    ASSERT_TRUE(KVPlist::write(table, values));
    env.insert("KW_CONFIG_TABLE", table);
    mMonitor.setProcessEnvironment(env);
    mMonitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mMonitor.start(kwtest::binDir() + "/" + program, {});
    ASSERT_TRUE(mMonitor.waitForStarted(5000));
    // The wait also ends when the monitor exits, so a crash at start is reported at once by the
    // state check below and not after the full timeout.
    ASSERT_TRUE(kwtest::waitUntil([&] { return !watcher.mItems.isEmpty() || mMonitor.state() == QProcess::NotRunning; }))
        << "the monitor's item did not register";
    ASSERT_EQ(mMonitor.state(), QProcess::Running);
    const QString item = watcher.mLastSender;

    // Asks the item for one property over the bus. A failed call is recorded with EXPECT, since
    // ASSERT cannot be used in a lambda that returns a value.
    auto property = [&](const char *name) {
        QDBusMessage get = QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
        get << QString("org.kde.StatusNotifierItem") << QString(name);
        const QDBusMessage reply = bus.call(get, QDBus::Block, 10000);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    };

    // The same files, read by a controller here: the model the monitor shows.
    KavrinMonitorController model;
    DisplayController statusWindow; // the monitor has one
    model.setDisplayController(&statusWindow);
    // The program hosts its preferences window: the model offers it too.
    KavrinMonitorWindows windows = model.windows();
    // This changes a local copy, so it must be handed back with setWindows, here before
    // awakeFromNib. An empty function is enough, as the test does not open the window.
    windows.openPreferences = [] {};
    model.setWindows(windows);
    model.awakeFromNib();
    const QString expectedToolTip = model.menuModel()->toolTip();
    ASSERT_FALSE(expectedToolTip.isEmpty());

    // ToolTip: (icon name, icon pixmaps, title, text).
    QString title, text;
    // Polled until the item shows the expected text. The pixmaps are read and dropped because
    // title and text come after them in the structure. Either of the two may carry the tooltip.
    ASSERT_TRUE(kwtest::waitUntil([&] {
        const QDBusArgument tip = property("ToolTip").value<QDBusArgument>();
        QString icon;
        tip.beginStructure();
        tip >> icon;
        tip.beginArray();
        while (!tip.atEnd()) {
            tip.beginStructure();
            int w, h;
            QByteArray data;
            tip >> w >> h >> data;
            tip.endStructure();
        }
        tip.endArray();
        tip >> title >> text;
        tip.endStructure();
        return title == expectedToolTip || text == expectedToolTip;
    })) << title.toStdString() << " / " << text.toStdString();

    const QString menuPath = property("Menu").value<QDBusObjectPath>().path();
    ASSERT_FALSE(menuPath.isEmpty());
    QDBusMessage layout = QDBusMessage::createMethodCall(item, menuPath, "com.canonical.dbusmenu", "GetLayout");
    // Parent 0 is the root, depth -1 asks for the whole tree and the empty list for all
    // properties. The reply holds a revision number and then the layout.
    layout << 0 << -1 << QStringList();
    const QDBusMessage reply = bus.call(layout, QDBus::Block, 10000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_EQ(reply.arguments().size(), 2);
    MenuNode root;
    readNode(reply.arguments().at(1).value<QDBusArgument>(), root);
    QString exported;
    // The root is a container without a line of its own, so the text starts with its children at
    // depth 0.
    describe(root.children, 0, &exported);
    EXPECT_EQ(exported, model.menuModel()->describe());
    // From the quota set above: 250 of 1000 MB is 25 %. The line is information, hence disabled;
    // the pause line is disabled as no job runs.
    EXPECT_TRUE(exported.contains("Storage used: 250 MB of 1000 MB (25%) [disabled]")) << exported.toStdString();
    EXPECT_TRUE(exported.contains("  Pause the scheduled job [disabled]")) << exported.toStdString();
    EXPECT_TRUE(exported.contains(launchLine)) << exported.toStdString();
}

#include "KavrinMonitorTrayBusTest.moc"
