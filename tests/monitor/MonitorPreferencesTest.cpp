// The monitor's preferences window and its two panes against the files and
// the session bus they share with the main application and the scheduler.

#include "KWTestProxy.h"
#include "MonitorTestFiles.h"

#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/ProxyController.h"
#include "foundation/ScriptURLConnection.h"
#include "foundation/SVUtility.h"
#include "foundation/views/KVGroundView.h"
#include "foundation/views/KVMainTableView.h"
#include "foundation/views/KVTabView.h"
#include "foundation/views/ProxyControllerWindow.h"
#include "monitor/monitor/ExcludeViewController.h"
#include "monitor/monitor/GeneralViewController.h"
#include "monitor/monitor/KVMonitorTabViewController.h"
#include "monitor/monitor/KavrinMonitorController.h"
#include "monitor/monitor/KavrinMonitorPreferences.h"
#include "monitor/monitor/KavrinMonitorPreferencesFile.h"
#include "monitor/monitor/KeyDownInTableView.h"
#include "monitor/monitor/MonitorProxyController.h"
#include "monitor/scheduler/KavrinSchedulerController.h"
#include "platform/KVVolumes.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDBusArgument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// One recorded notification. The object is the action, "add" or "Remove", and userInfo carries the
// path or paths under a key spelled the same way.
struct Posted
{
    QString object;
    QVariantMap userInfo;
};

// What the panes post to the main application, as the bus delivers it; only
// what names a path below scope (the test's own home), as test programs
// running at the same time share the bus.
class BusRecorder
{
public:
    // Keeps a notification when its name matches and at least one of its values is a path below
    // scope. With mContext as the receiver the connection ends together with the recorder, so the
    // lambda, which holds this, is not called on a destroyed object.
    BusRecorder(const QString &name, const QString &scope)
    {
        QObject::connect(KVDistributedNotificationCenter::defaultCenter(),
                         &KVDistributedNotificationCenter::notificationReceived, &mContext,
                         [this, name, scope](const QString &n, const QString &object, const QVariantMap &info) {
                             if (n != name)
                                 return;
                             // The keys play no part here, only the values. The first match stores
                             // the whole notification and leaves, so one that carries three paths
                             // is recorded once.
                             for (const QVariant &value : info) {
                                 QStringList named = paths(value);
                                 // paths() yields lists only; a single path travels as a plain
                                 // string and is added here.
                                 if (value.typeId() == QMetaType::QString)
                                     named << value.toString();
                                 for (const QString &path : named) {
                                     // The slash keeps neighbours out: with the scope /tmp/a the
                                     // path /tmp/a/x matches, while /tmp/ab/x does not.
                                     if (path.startsWith(scope + u'/')) {
                                         posted.append({object, info});
                                         return;
                                     }
                                 }
                             }
                         });
    }
    // Counts from the recorder's creation, not from the previous call, so a test asks for 1, then
    // 2, then 3. It gives up after 10000 milliseconds.
    bool waitFor(int count) { return kwtest::waitUntil([&] { return posted.size() >= count; }, 10000); }
    // A string list that came over the bus is still wrapped in a QDBusArgument and has to be
    // streamed out, while a list passed within the process is a plain QStringList. Other types
    // give an empty list.
    static QStringList paths(const QVariant &value)
    {
        QStringList list;
        if (value.metaType() == QMetaType::fromType<QDBusArgument>())
            value.value<QDBusArgument>() >> list;
        else if (value.typeId() == QMetaType::QStringList)
            list = value.toStringList();
        return list;
    }
    QList<Posted> posted;

private:
    QObject mContext;
};

// Replaces the open panel and the computer's name with the members chosen and computerName. The
// hooks read them when they are called, so a test can change either between two steps. Drives
// attached by a test are noted in attached and let go in TearDown.
class MonitorPreferencesTest : public MonitorFilesTest
{
protected:
    void SetUp() override
    {
        MonitorFilesTest::SetUp();
        ASSERT_TRUE(KVDistributedNotificationCenter::defaultCenter()->isConnected()) << "needs a session bus";
        // Both hooks are static and capture this fixture, so they outlive a single test unless
        // TearDown clears them.
        ExcludeViewController::setOpenPanelHook([this](QWidget *, bool) { return chosen; });
        GeneralViewController::setComputerNameSource([this] { return computerName; });
        // Proxy variables inherited from the shell are taken away, so that the proxy tests depend
        // on the saved settings and not on the machine they run on.
        for (const char *v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
            qunsetenv(v);
    }
    void TearDown() override
    {
        // The hooks go first, since they point into this fixture; the base class is torn down
        // last, as SetUp began with it.
        ExcludeViewController::setOpenPanelHook(nullptr);
        GeneralViewController::setComputerNameSource(nullptr);
        // A drive the test has already detached is still in this list, so detachDrive can be
        // called a second time for the same name.
        for (const QString &d : attached)
            KVVolumes::detachDrive(d);
        MonitorFilesTest::TearDown();
    }
    // Reads the file anew on each call, so the checks see what is stored and not what a pane holds
    // in memory.
    static QVariantMap preferences() { return KVPlist::read(file("MonitorPreferencesFilePath")).toMap(); }
    // Goes from the account to the key below it. A missing level gives an empty map, so an empty
    // result does not tell "not there" from "there but empty".
    static QVariantMap forAnn(const QString &key) { return preferences().value("ann").toMap().value(key).toMap(); }
    // Gives the first row of that name, or -1 when there is none, which must not be used as a row.
    static int rowOf(const QList<SourceListNode> &rows, const QString &name)
    {
        for (int i = 0; i < rows.size(); ++i)
            if (rows.at(i).name() == name)
                return i;
        return -1;
    }
    // A drive holding a Time Machine folder (or a plain file of that name).
    QString attachDrive(const QString &name, bool folder)
    {
        // The folder lies inside the test's home, so its masked path falls within the scope that
        // BusRecorder filters by. With a root elsewhere the Time Machine notifications would not
        // be recorded.
        const QString root = mHome.path() + "/drives/" + name;
        if (folder)
            EXPECT_TRUE(QDir().mkpath(root + "/Backups.backupdb"));
        else
            EXPECT_TRUE(kwtest::writeFile(root + "/Backups.backupdb", "not a folder"));
        EXPECT_TRUE(KVVolumes::attachFolder(name, root));
        attached << name;
        // This is the path by way of the volume, not root itself. Callers put it through
        // maskedPath before they compare it with rows or lists.
        return KVVolumes::pathForDrive(name) + "/Backups.backupdb";
    }

    QStringList chosen;
    QString computerName = "Ann's Laptop";
    QStringList attached;
};

// The tick of a row sits in column 0. It is asked of the model, so the tests see what the view is
// given.
QVariant state(QAbstractItemModel *model, int row)
{
    return model->data(model->index(row, 0), Qt::CheckStateRole);
}

} // namespace

// One pane is taken through a chain of changes, and after the steps its rows, the stored
// preferences and the recorded notifications are compared. The steps build on each other: the
// counts given to waitFor and the row totals hold only in this order.
TEST_F(MonitorPreferencesTest, ExclusionsAreKeptPerAccountAndToldToTheMainApplication)
{
    BusRecorder bus(ExcludeViewController::ToMainApplication, mHome.path());
    // Keys of the account's dictionary the pane does not know stay.
    ASSERT_TRUE(writePlist(file("MonitorPreferencesFilePath"), QVariantMap{{"ann", QVariantMap{{"Other Key", "kept"}}}}));
    ExcludeViewController pane;
    // The name comes before loading, because the defaults are written into the dictionary of the
    // account that is set at that moment.
    pane.userInfo().setUserName("ann");
    pane.loadExcludeSet();

    // First load: the system's folders, all on; never the users' homes.
    const QVariantMap defaults = forAnn(ExcludeViewController::kDefaultExclusion);
    // A QVariantMap hands out its keys in sorted order, so the expected list is sorted too before
    // the two are compared.
    EXPECT_EQ(defaults.keys(), [] { QStringList l = SVUtility::defaultExclusionPaths(); l.sort(); return l; }());
    for (const QVariant &v : defaults)
        EXPECT_TRUE(v.toBool());
    EXPECT_FALSE(defaults.contains("/home"));
    EXPECT_TRUE(forAnn(ExcludeViewController::kUserExclusion).isEmpty());
    // This switch lies at the top level of the file, beside the accounts' dictionaries and not
    // inside one.
    EXPECT_TRUE(preferences().value("enableExcludeHiddenFilesKey").toBool());
    auto *table = pane.findChild<KeyDownInTableView *>("excludeFilesTable");
    QAbstractItemModel *model = table->model();
    const int procRow = rowOf(pane.exclusionRows(), "/proc");
    ASSERT_GE(procRow, 0);
    // The row is listed, but without the checkable flag the user cannot untick it in the table.
    EXPECT_FALSE(model->flags(model->index(procRow, 0)) & Qt::ItemIsUserCheckable);

    // Three items from the open panel: one notification with three paths.
    const QString folder = mHome.path() + "/Videos";
    const QString fileA = mHome.path() + "/a.iso", fileB = mHome.path() + "/b.iso";
    ASSERT_TRUE(QDir().mkpath(folder));
    kwtest::writeFile(fileA, "a");
    kwtest::writeFile(fileB, "b");
    // The open panel hook returns this list when the button is clicked. The folder stands between
    // the two files, so the later check that folders come first cannot be met by the order of
    // choosing alone.
    chosen = {fileA, folder, fileB};
    QTest::mouseClick(pane.findChild<QPushButton *>("addFilesButton"), Qt::LeftButton);
    ASSERT_TRUE(bus.waitFor(1));
    EXPECT_EQ(bus.posted[0].object, "add");
    // The notification keeps the order of choosing, although the pane's rows are grouped
    // differently.
    EXPECT_EQ(BusRecorder::paths(bus.posted[0].userInfo.value("add")), chosen);
    // Each path is a key and its value is the tick: 1 for on, 0 for an item that is listed but
    // off.
    EXPECT_EQ(forAnn(ExcludeViewController::kUserExclusion),
              (QVariantMap{{fileA, qlonglong(1)}, {folder, qlonglong(1)}, {fileB, qlonglong(1)}}));
    // Folders come before files.
    EXPECT_LT(rowOf(pane.exclusionRows(), folder), rowOf(pane.exclusionRows(), fileA));

    // Unticked: "Remove" with a single path, kept in the list as off.
    const int rowA = rowOf(pane.exclusionRows(), fileA);
    // Goes through the model with the check state role, as a click on the box in the view would.
    ASSERT_TRUE(model->setData(model->index(rowA, 0), Qt::Unchecked, Qt::CheckStateRole));
    ASSERT_TRUE(bus.waitFor(2));
    EXPECT_EQ(bus.posted[1].object, "Remove");
    // A single path is sent as a plain string, where the three added together went as a list. The
    // type is checked by itself because toString() alone would not state that rule.
    EXPECT_EQ(bus.posted[1].userInfo.value("Remove").typeId(), QMetaType::QString);
    EXPECT_EQ(bus.posted[1].userInfo.value("Remove").toString(), fileA);
    // toInt() would give 0 for a missing key as well, so the row's own state is checked next.
    EXPECT_EQ(forAnn(ExcludeViewController::kUserExclusion).value(fileA).toInt(), 0);
    EXPECT_EQ(state(model, rowA).toInt(), Qt::Unchecked);

    // The main application excludes a listed item again: one row, on.
    KVDistributedNotificationCenter::defaultCenter()->postNotificationName(ExcludeViewController::FromMainApplication, {},
                                                                          {{"add", fileA}});
    // The notification comes back by way of the bus and the event loop, so the file is polled
    // instead of read once.
    ASSERT_TRUE(kwtest::waitUntil([&] { return forAnn(ExcludeViewController::kUserExclusion).value(fileA).toInt() == 1; }));
    // The three chosen items on top of the defaults: the item was switched on in its own row, and
    // no second row was made for it.
    EXPECT_EQ(pane.exclusionRows().size(), defaults.size() + 3);
    // ... and re-includes one the pane does not list: nothing changes.
    KVDistributedNotificationCenter::defaultCenter()->postNotificationName(ExcludeViewController::FromMainApplication, {},
                                                                          {{"remove", "/not/listed"}});
    // Posted after the path that is not listed, so the wait for this one also gives the earlier
    // one time to be handled. The row count then speaks for both: it falls by one, from three
    // extra rows to two.
    KVDistributedNotificationCenter::defaultCenter()->postNotificationName(ExcludeViewController::FromMainApplication, {},
                                                                          {{"remove", fileB}});
    // Here the key itself has to go, unlike after unticking, where it stays with the value 0.
    ASSERT_TRUE(kwtest::waitUntil([&] { return !forAnn(ExcludeViewController::kUserExclusion).contains(fileB); }));
    EXPECT_EQ(pane.exclusionRows().size(), defaults.size() + 2);

    // A pattern starts unticked until it is named; names that would take
    // everything, or blanks, are refused.
    auto *addPattern = pane.findChild<QPushButton *>("addPatternButton");
    QTest::mouseClick(addPattern, Qt::LeftButton);
    ASSERT_EQ(pane.patternRows().size(), 1);
    EXPECT_EQ(pane.patternRows()[0].name(), "New Item");
    // The placeholder is stored at once, but with 0, so it is off until it has a real name.
    EXPECT_EQ(forAnn(ExcludeViewController::kPartialExclusion), (QVariantMap{{"New Item", qlonglong(0)}}));
    // Only one unnamed pattern can be waiting at a time; the button comes back once the
    // placeholder is renamed.
    EXPECT_FALSE(addPattern->isEnabled());
    QAbstractItemModel *patterns = pane.findChild<KeyDownInTableView *>("partialExcludeTable")->model();
    // Column 1 holds the name. A false result means the edit was refused and the old name stays,
    // which is checked below.
    EXPECT_FALSE(patterns->setData(patterns->index(0, 1), "   ", Qt::EditRole));
    EXPECT_FALSE(patterns->setData(patterns->index(0, 1), "*", Qt::EditRole));
    EXPECT_EQ(pane.messageText(), "\"*\" would leave every file out of your backups; it was not added.");
    EXPECT_EQ(pane.patternRows()[0].name(), "New Item");
    // An accepted name does two things in one edit: the key "New Item" gives way to "junk", and
    // its value goes from 0 to 1.
    EXPECT_TRUE(patterns->setData(patterns->index(0, 1), "junk", Qt::EditRole));
    EXPECT_EQ(forAnn(ExcludeViewController::kPartialExclusion), (QVariantMap{{"junk", qlonglong(1)}}));
    EXPECT_TRUE(addPattern->isEnabled());

    // The delete key removes the selected row and tells the main application.
    table->setFocus();
    // The row is looked up by name again, as adding and removing items may have moved it.
    table->selectRow(rowOf(pane.exclusionRows(), folder));
    QTest::keyClick(table, Qt::Key_Backspace);
    ASSERT_TRUE(bus.waitFor(3));
    EXPECT_EQ(bus.posted[2].object, "Remove");
    EXPECT_EQ(bus.posted[2].userInfo.value("Remove").toString(), folder);
    EXPECT_FALSE(forAnn(ExcludeViewController::kUserExclusion).contains(folder));
    // The foreign key has come through all the writes above, so the pane changes its own keys in
    // the account's dictionary and does not replace the whole.
    EXPECT_EQ(preferences().value("ann").toMap().value("Other Key").toString(), "kept");
    // Patterns are never announced.
    EXPECT_EQ(bus.posted.size(), 3);
}

// Follows the folder's name from the computer's name, through what is typed into the field, to the
// destination of a schedule. The pane and the scheduler meet only in the stored file, so each
// change is checked there and then asked of the scheduler.
TEST_F(MonitorPreferencesTest, TheComputersFolderNameIsOneFolderNameAndNeverEmpty)
{
    // Blanks, signs and a number in brackets are dropped, while letters beyond ASCII stay:
    // "MacBook Pro (2)" becomes "MacBookPro" and the curly apostrophe disappears from the iMac's
    // name. In the last pair the extra combining accent goes and the accented letter remains. The
    // result can be empty, as for "(2)", so whoever stores it needs a fallback.
    const struct
    {
        const char *computer;
        QString folder;
    } rule[] = {
        {"MacBook Pro (2)", "MacBookPro"},
        {"Ann\u2019s iMac", "AnnsiMac"},
        {"(2)", ""},
        {"$%^", ""},
        {"--Work Laptop--", "WorkLaptop"},
        {"Caf\u00e9\u0301", "Caf\u00e9"},
    };
    for (const auto &c : rule)
        EXPECT_EQ(GeneralViewController::getRemoteFolderName(QString::fromUtf8(c.computer)), c.folder) << c.computer;

    GeneralViewController pane;
    pane.userInfo().setUserName("ann");
    pane.userInfo().setODXUser(true);
    // With no name stored yet, loading derives one from computerName and writes it straight away
    // with the option on: "Ann's Laptop" becomes "AnnsLaptop".
    pane.loadPrefrences();
    auto *field = pane.findChild<QLineEdit *>("multipleMacFolderNameField");
    const auto stored = [] {
        return KVPlist::read(GeneralViewController::multipleMacStatePath()).toMap().value("ann").toMap();
    };
    EXPECT_EQ(field->text(), "AnnsLaptop");
    EXPECT_EQ(stored(), (QVariantMap{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", "AnnsLaptop"}}));
    // The same scheduler object is asked again after each change to the file, so an answer
    // remembered from the first call would show up as a failure.
    KavrinSchedulerController scheduler;
    EXPECT_EQ(scheduler.destinationFromMultipleMacState("ann", true), "AnnsLaptop");

    // There are three grounds for refusal, each with its own message: a slash, nothing but blanks,
    // and text without a letter or digit. "/" has no letter either but gets the slash message, so
    // that ground goes first.
    const struct
    {
        const char *typed;
        QString message;
    } refused[] = {
        {"../etc/x", "This computer's folder name cannot contain \"/\": it must be a single folder name."},
        {"/", "This computer's folder name cannot contain \"/\": it must be a single folder name."},
        {"    ", "This computer's folder name cannot be empty or only blanks."},
        {"$%^ ()", "This computer's folder name needs at least one letter or digit."},
    };
    for (const auto &c : refused) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, c.typed);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(pane.folderNameMessage(), c.message) << c.typed;
        // The refused text stays in the field, so the user can correct it; only the stored name
        // keeps its old value.
        EXPECT_EQ(field->text(), c.typed);
        // Closing the window does not store it either.
        pane.savePreferences();
        EXPECT_EQ(stored().value("MultipleMacFolderName").toString(), "AnnsLaptop") << c.typed;
    }

    field->selectAll();
    QTest::keyClicks(field, "Work Laptop");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(pane.folderNameMessage().isEmpty());
    // Accepted text is cleaned like a computer's name: the blank is dropped, and the field then
    // shows the name that was stored.
    EXPECT_EQ(field->text(), "WorkLaptop");
    EXPECT_EQ(stored().value("MultipleMacFolderName").toString(), "WorkLaptop");
    EXPECT_EQ(scheduler.destinationFromMultipleMacState("ann", true), "WorkLaptop");

    // A name another program left that is not one folder name reaches no
    // schedule.
    ASSERT_TRUE(writePlist(GeneralViewController::multipleMacStatePath(),
                           QVariantMap{{"ann", QVariantMap{{"EnableMultipleMacBackupKey", "1"},
                                                           {"MultipleMacFolderName", "../../elsewhere"}}}}));
    // The file can be written without passing the pane's checks, so the scheduler has to check the
    // name when it reads it. Which name it gives instead is left open here; it only has to be a
    // single path component.
    EXPECT_NE(scheduler.destinationFromMultipleMacState("ann", true), "../../elsewhere");
    EXPECT_TRUE(KVSupportFileManager::isSinglePathComponent(scheduler.destinationFromMultipleMacState("ann", true)));

    // At most 50 characters.
    field->selectAll();
    // The 51st character is dropped during typing, so this is a limit of the field and not a
    // refusal with a message.
    QTest::keyClicks(field, QString(51, 'x'));
    EXPECT_EQ(field->text(), QString(50, 'x'));

    // A computer name that gives nothing still gives a folder.
    computerName = "(2)";
    // Now neither source gives a name: the field is empty and "(2)" is cleaned to nothing. Saving
    // must still store a usable single folder name, whichever it is.
    field->clear();
    pane.savePreferences();
    EXPECT_FALSE(stored().value("MultipleMacFolderName").toString().isEmpty());
    EXPECT_TRUE(KVSupportFileManager::isSinglePathComponent(stored().value("MultipleMacFolderName").toString()));
}

// The stored list names the folders to back up, while the pane has rows only for drives attached
// now. The test changes one row and checks after each step that the entry without a row is still
// in the list.
TEST_F(MonitorPreferencesTest, TimeMachineFoldersOfDrivesNotAttachedStayInTheBackupSet)
{
    BusRecorder bus(GeneralViewController::ToMainApplication, mHome.path());
    // Where the drive's folder is: rows and lists name it so.
    const QString disk = KVVolumes::maskedPath(attachDrive("Backup Disk", true));
    // This drive has a plain file where the folder should be and must get no row. That is why one
    // row is expected below although two drives are attached.
    attachDrive("Plain", false);
    GeneralViewController pane;
    pane.userInfo().setUserName("ann");
    pane.userInfo().setODXUser(true);
    const QString gone = KVVolumes::volumesFolder() + "/Gone/Backups.backupdb";
    // The list is written before the pane loads, and its path is asked of the pane only after the
    // user name is set, as the list is kept for each account.
    ASSERT_TRUE(writePlist(pane.timeMachineReferencePath(), QVariantList{gone}));
    pane.loadPrefrences();

    ASSERT_EQ(pane.timeMachineRows().size(), 1);
    EXPECT_EQ(pane.timeMachineRows()[0].Path(), disk);
    EXPECT_EQ(GeneralViewController::timeMachineRowTitle(pane.timeMachineRows()[0]), "Time Machine backup - Backup Disk");
    // A folder directly at the root has no drive name to show, so the title goes without the part
    // after the dash.
    EXPECT_EQ(GeneralViewController::timeMachineRowTitle(TimeMachineNode("/Backups.backupdb", false)), "Time Machine backup");
    EXPECT_FALSE(pane.timeMachineRows()[0].checkState());
    auto *label = pane.findChild<QLabel *>("timeMachineDefaultLabel");
    EXPECT_TRUE(label->isHidden());

    QAbstractItemModel *model = pane.findChild<SVGradientSelectionTableView *>("timeMachineTable")->model();
    ASSERT_TRUE(model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    ASSERT_TRUE(bus.waitFor(1));
    EXPECT_EQ(bus.posted[0].object, "add");
    EXPECT_EQ(bus.posted[0].userInfo, (QVariantMap{{"add", disk}}));
    // Ticking adds to the end of the list and leaves the entry of the absent drive in its place.
    EXPECT_EQ(KVPlist::read(pane.timeMachineReferencePath()).toStringList(), (QStringList{gone, disk}));

    ASSERT_TRUE(model->setData(model->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    ASSERT_TRUE(bus.waitFor(2));
    EXPECT_EQ(bus.posted[1].object, "Remove");
    EXPECT_EQ(bus.posted[1].userInfo, (QVariantMap{{"Remove", disk}}));
    // Unticking takes out this one path only. Rebuilding the list from the rows would have lost
    // the absent drive's entry.
    EXPECT_EQ(KVPlist::read(pane.timeMachineReferencePath()).toStringList(), QStringList{gone});

    // The main application rewrote the list: the pane follows.
    ASSERT_TRUE(writePlist(pane.timeMachineReferencePath(), QVariantList{gone, disk}));
    KVDistributedNotificationCenter::defaultCenter()->postNotificationName(GeneralViewController::FromMainApplication);
    // The default node is unticked, so the poll simply goes on if the list of rows is empty at
    // that moment, instead of reading past its end.
    ASSERT_TRUE(kwtest::waitUntil([&] { return pane.timeMachineRows().value(0, TimeMachineNode("", false)).checkState(); }));

    // The drive goes: no rows, the message shows, the list is left alone.
    KVVolumes::detachDrive("Backup Disk");
    // Called directly, so the rows can be checked at once without waiting for a change to be
    // noticed.
    pane.volumesChanged();
    EXPECT_TRUE(pane.timeMachineRows().isEmpty());
    EXPECT_FALSE(label->isHidden());
    // A drive that goes away is not taken for an unticked one: its row is gone, but its path stays
    // in the list.
    EXPECT_EQ(KVPlist::read(pane.timeMachineReferencePath()).toStringList(), (QStringList{gone, disk}));
}

namespace {

// A web server on loopback answering every request with "ok".
class TinyServer : public QTcpServer
{
protected:
    // Takes the descriptor over itself instead of leaving it to the queue of pending connections,
    // so nobody has to fetch the socket. The server is the socket's parent and deletes it at the
    // latest when it goes itself.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            // An empty line ends the headers of an HTTP request, so the answer is sent when one is
            // in the data just read.
            if (!socket->readAll().contains("\r\n\r\n"))
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            // disconnectFromHost() lets the bytes already written go out before it closes, so the
            // answer is not cut off.
            socket->disconnectFromHost();
        });
    }
};

// Holds the outcome of one connection. Both callbacks set done, so a wait on it ends either way,
// and failed then tells which of the two happened.
struct Reply : ScriptURLConnectionDelegate
{
    QByteArray data;
    bool failed = false;
    bool done = false;
    void ConnectionDidReceivedData(const QByteArray &d, ScriptURLConnection *) override
    {
        data = d;
        done = true;
    }
    void connectionFailedWithError(const KVWebError &, ScriptURLConnection *) override { failed = done = true; }
};

} // namespace

// Being visible is not enough here: the message's rectangle has to lie within the list, and the
// wrapped text within the label.
TEST_F(MonitorPreferencesTest, AnEmptyTimeMachineListSaysSoInFull)
{
    attachDrive("Plain", false);
    GeneralViewController pane;
    pane.userInfo().setUserName("ann");
    pane.userInfo().setODXUser(true);
    pane.loadPrefrences();
    pane.show();
    // The sizes are only worth measuring after the pane is on screen and its layout has run.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    ASSERT_TRUE(pane.timeMachineRows().isEmpty());
    auto *label = pane.findChild<QLabel *>("timeMachineDefaultLabel");
    ASSERT_TRUE(label->isVisible());
    // At the pane's own size and wider, the whole message is inside the list.
    for (int width : {pane.width(), pane.width() + 200}) {
        pane.resize(width, pane.height());
        // The layout answers a resize through events, so they are handled before anything is
        // measured.
        QCoreApplication::processEvents();
        const QWidget *list = label->parentWidget();
        EXPECT_TRUE(list->rect().contains(label->geometry())) << width;
        // This is the room the text needs when it is wrapped to the label's width. If the message
        // were cut off, this rectangle would reach beyond the label's contents and the check below
        // would fail.
        const QRect needed = label->fontMetrics().boundingRect(label->contentsRect(), Qt::AlignCenter | Qt::TextWordWrap,
                                                               label->text());
        EXPECT_TRUE(label->contentsRect().contains(needed)) << width << " needs " << needed.width() << "x"
                                                            << needed.height();
    }
    EXPECT_FALSE(kwtest::saveScreenshot(&pane, "PreferencesTimeMachineEmpty").isEmpty());
}

// One set of settings goes the whole way: typed into the section, stored in the file, turned into
// an argument, used by a real request over loopback and read back by a second section.
TEST_F(MonitorPreferencesTest, ProxySettingsAreSavedAndReadBackByTheWebRequests)
{
    // A colon also parts the name from the password in the credentials, so a password that holds
    // one, and a blank too, shows that it arrives whole.
    kwtest::TestProxy proxy("proxyuser", "proxy pw:1");
    ASSERT_TRUE(proxy.start());
    TinyServer server;
    // Port 0 has the system choose a free port, which is read back later with serverPort(), so
    // test programs running side by side do not compete for one.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    MonitorProxyController section;
    const QString settings = ProxyController::settingsPath();

    QTest::mouseClick(section.findChild<QRadioButton *>("proxyManualRadio"), Qt::LeftButton);
    EXPECT_EQ(section.mode(), MonitorProxyController::ManualProxy);
    // Nothing to save yet: the section says what is missing.
    EXPECT_EQ(section.messageText(), "Enter the proxy's address and port; the proxy settings are not saved yet.");
    QTest::keyClicks(section.findChild<QLineEdit *>("proxyAddressField"), "127.0.0.1");
    QTest::keyClicks(section.findChild<QLineEdit *>("proxyPortField"), QString::number(proxy.port()));
    QTest::mouseClick(section.findChild<QCheckBox *>("proxyAuthCheckBox"), Qt::LeftButton);
    // Ticking the box opens a new gap, and the message names that one now. It is empty only after
    // Apply has stored a complete set.
    EXPECT_EQ(section.messageText(), "Enter the proxy's user name and password; the proxy settings are not saved yet.");
    QTest::keyClicks(section.findChild<QLineEdit *>("proxyUserNameField"), "proxyuser");
    QTest::keyClicks(section.findChild<QLineEdit *>("proxyPasswordField"), "proxy pw:1");
    QTest::mouseClick(section.findChild<QPushButton *>("proxyApplyButton"), Qt::LeftButton);
    EXPECT_TRUE(section.messageText().isEmpty());

    const QVariantMap saved = KVPlist::read(settings).toMap();
    EXPECT_EQ(saved.value("ProxyEnable").toInt(), 1);
    EXPECT_EQ(saved.value("ProxyAuthEnable").toInt(), 1);
    EXPECT_EQ(saved.value("ProxyAddress").toString(), "127.0.0.1");
    EXPECT_EQ(saved.value("ProxyPort").toString(), QString::number(proxy.port()));
    EXPECT_EQ(saved.value("ProxyUserName").toString(), "proxyuser");
    EXPECT_NE(saved.value("ProxyPassword").toString(), "proxy pw:1");
    EXPECT_EQ(KVStringExtensions::decryptedString(saved.value("ProxyPassword").toString()), "proxy pw:1");
    // Searches the raw bytes of the file, so the password cannot be sitting in clear under some
    // other key either.
    EXPECT_FALSE(kwtest::readFile(settings).contains("proxy pw:1"));
    // The file holds credentials, so neither the group nor others may read it; an empty set of
    // permissions is what passes.
    EXPECT_EQ(QFileInfo(settings).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // The storage operations' argument, and a web request through the proxy.
    EXPECT_EQ(ProxyController(settings).proxyArgument(),
              QString("--proxy=proxyuser:proxy pw:1@127.0.0.1:%1").arg(proxy.port()));
    // The request names only an address and a method. If it goes through the proxy, the connection
    // must have taken that from the saved settings.
    KVURLRequest request;
    request.url = QUrl(QString("http://127.0.0.1:%1/hello").arg(server.serverPort()));
    request.httpMethod = "GET";
    // Declared before the connection, which is given its address, and therefore destroyed after
    // it.
    Reply reply;
    ScriptURLConnection connection(request);
    connection.setDelegate(&reply);
    connection.startLoading();
    ASSERT_TRUE(kwtest::waitUntil([&] { return reply.done; }));
    EXPECT_FALSE(reply.failed);
    EXPECT_EQ(reply.data, "ok");
    // The reply "ok" could also have come straight from the server; only this count shows that the
    // request took the way through the proxy.
    EXPECT_EQ(proxy.passed(), 1);
    // Checked first, because the loop below would check nothing if the list were empty.
    ASSERT_FALSE(proxy.credentialsSeen().isEmpty());
    for (const QByteArray &seen : proxy.credentialsSeen())
        EXPECT_EQ(seen, "proxyuser:proxy pw:1");

    // Read back when the window is made again.
    MonitorProxyController again;
    EXPECT_EQ(again.mode(), MonitorProxyController::ManualProxy);
    EXPECT_EQ(again.findChild<QLineEdit *>("proxyPasswordField")->text(), "proxy pw:1");

    // The system's proxy while the system has none: told, back to no proxy.
    QTest::mouseClick(again.findChild<QRadioButton *>("proxySystemRadio"), Qt::LeftButton);
    EXPECT_EQ(mPaneTexts, QStringList{"Internet proxy settings are currently disabled."});
    // The choice falls back a little later, by way of the event loop, so the mode is polled.
    ASSERT_TRUE(kwtest::waitUntil([&] { return again.mode() == MonitorProxyController::NoProxy; }));
    // The whole file is compared: the address, the port and the credentials are gone from it, and
    // only the two switches remain, both at 0.
    EXPECT_EQ(KVPlist::read(settings).toMap(), (QVariantMap{{"ProxyEnable", qlonglong(0)}, {"ProxyAuthEnable", qlonglong(0)}}));
    // Without a proxy the argument is still given, with nothing after the equals sign.
    EXPECT_EQ(ProxyController(settings).proxyArgument(), "--proxy=");
}

// Takes one window from login through logout and login again to closing. Files the panes read are
// written before the window is made, so that its first display already shows them.
TEST_F(MonitorPreferencesTest, PreferencesWindowFollowsTheLoginAndShowsBothPanes)
{
    login("ann");
    ASSERT_TRUE(writePlist(userFile("OdxUserDetails", "ann"), QVariantMap{{"KavrinUsername", "ann"}})); // a drive account
    // Where the drive's folder is: rows and lists name it so.
    const QString disk = KVVolumes::maskedPath(attachDrive("Backup Disk", true));
    ASSERT_TRUE(writePlist(userFile("TimeMachineReferenceFilePath", "ann"), QVariantList{disk}));
    KavrinMonitorController controller;
    KavrinMonitorPreferences preferences;
    // The preferences are tied to the controller before it wakes; after that its menu entry is
    // visible and opens this window.
    preferences.install(controller);
    controller.awakeFromNib();
    ASSERT_TRUE(controller.menuModel()->entry(KavrinMonitorController::PreferencesItem)->visible);
    controller.menuItemSelected(KavrinMonitorController::PreferencesItem);
    QWidget *window = preferences.window();
    ASSERT_TRUE(window->isVisible());

    KVMonitorTabViewController *tabs = preferences.tabViewController();
    EXPECT_EQ(tabs->mUserName()->text(), "ann");
    EXPECT_TRUE(tabs->mUserName()->isVisible());
    EXPECT_EQ(window->findChild<QLabel *>("versionLabel")->text(), "v1.0  Date: 2026-12-01");
    KVMainTableView *side = tabs->mTableView();
    ASSERT_EQ(side->count(), 2);
    EXPECT_EQ(side->item(0)->text(), "General");
    EXPECT_EQ(side->item(1)->text(), "Exclude");
    EXPECT_EQ(tabs->mTabView()->pages()->currentWidget(), preferences.generalViewController());
    EXPECT_TRUE(tabs->mChangePassword()->isVisible());
    EXPECT_TRUE(window->findChild<QPushButton *>("checkForUpdateButton")->isVisible());

    // The General pane as the account has it, and a proxy given by hand.
    MonitorProxyController *proxy = preferences.generalViewController()->mProxyController();
    QTest::mouseClick(proxy->findChild<QRadioButton *>("proxyManualRadio"), Qt::LeftButton);
    QTest::keyClicks(proxy->findChild<QLineEdit *>("proxyAddressField"), "proxy.example.org");
    // Apply is not clicked here, so these values are still unsaved when the pane is changed below.
    QTest::keyClicks(proxy->findChild<QLineEdit *>("proxyPortField"), "3128");
    // One row, and it is ticked, because the drive's folder was put on the account's list before
    // the window was made.
    ASSERT_EQ(preferences.generalViewController()->timeMachineRows().size(), 1);
    EXPECT_TRUE(preferences.generalViewController()->timeMachineRows()[0].checkState());
    EXPECT_FALSE(kwtest::saveScreenshot(window, "PreferencesGeneral").isEmpty());

    // Changing the pane saves the proxy settings typed so far.
    QTest::mouseClick(side->viewport(), Qt::LeftButton, {}, side->visualItemRect(side->item(1)).center());
    EXPECT_EQ(tabs->mTabView()->pages()->currentWidget(), preferences.excludeViewController());
    // The choice is kept both as the current page and as the selected item of the background view,
    // and the two have to agree.
    EXPECT_EQ(tabs->mainBGView()->selectedItem(), 1);
    EXPECT_EQ(KVPlist::read(ProxyController::settingsPath()).toMap().value("ProxyAddress").toString(),
              "proxy.example.org");
    ExcludeViewController *exclude = preferences.excludeViewController();
    chosen = {mHome.path() + "/Downloads", mHome.path() + "/Videos/big.iso"};
    QDir().mkpath(chosen[0]);
    kwtest::writeFile(chosen[1], "x");
    // Called directly, without the button or the open panel; chosen serves here only as a list of
    // paths.
    exclude->addPathsToExclusionList(chosen);
    QTest::mouseClick(exclude->findChild<QPushButton *>("addPatternButton"), Qt::LeftButton);
    QAbstractItemModel *patterns = exclude->findChild<KeyDownInTableView *>("partialExcludeTable")->model();
    patterns->setData(patterns->index(0, 1), ".tmp", Qt::EditRole);
    exclude->findChild<KeyDownInTableView *>("partialExcludeTable")->clearFocus();
    EXPECT_FALSE(kwtest::saveScreenshot(window, "PreferencesExclusions").isEmpty());

    // Logged out: the panes go grey, the proxy can still be set.
    KVDistributedNotificationCenter::defaultCenter()->postNotificationName("SolvaneWanderlyDisablePreferencesNotification");
    // The list at the side going grey is taken as the sign that the notification has arrived; the
    // checks that follow are made without further waits.
    ASSERT_TRUE(kwtest::waitUntil([&] { return !side->isEnabled(); }));
    // The Exclude pane was open, so logging out also leads back to the first pane. That is where
    // the proxy section sits, which stays usable without an account.
    EXPECT_EQ(tabs->selectedRow(), 0);
    EXPECT_FALSE(tabs->mUserName()->isVisible());
    EXPECT_FALSE(exclude->findChild<QPushButton *>("addFilesButton")->isEnabled());
    EXPECT_FALSE(preferences.generalViewController()->findChild<QLineEdit *>("multipleMacFolderNameField")->isEnabled());
    EXPECT_TRUE(proxy->findChild<QRadioButton *>("proxyNoneRadio")->isEnabled());
    EXPECT_TRUE(proxy->findChild<QLineEdit *>("proxyAddressField")->isEnabled());
    KVDistributedNotificationCenter::defaultCenter()->postNotificationName("SolvaneWanderlyEnablePreferencesNotification");
    ASSERT_TRUE(kwtest::waitUntil([&] { return side->isEnabled(); }));
    EXPECT_TRUE(exclude->findChild<QPushButton *>("addFilesButton")->isEnabled());

    // Closing saves the panes.
    QFile::remove(file("MonitorPreferencesFilePath"));
    window->close();
    // The class name is needed because the local variable preferences hides the fixture's method.
    // The blank at the end of the key belongs to it; without it the key would not be found.
    EXPECT_TRUE(MonitorPreferencesTest::preferences().contains("ShowHiddenFilesKey "));
    EXPECT_TRUE(forAnn(ExcludeViewController::kUserExclusion).contains(chosen[0]));
}

// The kind of account decides which control the pane offers: a field for the folder's name, or a
// box that is ticked and cannot be changed. One window is used for both accounts, so the change of
// login is covered too.
TEST_F(MonitorPreferencesTest, TheGeneralPaneFollowsTheAccountKindAndReadsItsFilesAgainAfterAProtectionChange)
{
    login("ann");
    ASSERT_TRUE(writePlist(userFile("OdxUserDetails", "ann"), QVariantMap{{"KavrinUsername", "ann"}}));
    KavrinMonitorController controller;
    KavrinMonitorPreferences preferences;
    preferences.install(controller);
    controller.awakeFromNib();
    GeneralViewController *pane = preferences.generalViewController();
    QWidget *folderRow = pane->findChild<QWidget *>("multipleMacFolderNameRow");
    auto *serverBox = pane->findChild<QCheckBox *>("multipleMacServerCheckBox");
    auto *showHidden = pane->findChild<QCheckBox *>("showHiddenFilesCheckBox");
    // findChild() gives null for a name it does not find, so the test stops here before one of
    // these is used.
    ASSERT_TRUE(folderRow && serverBox && showHidden);

    // A drive account chooses its computer's folder name.
    EXPECT_FALSE(folderRow->isHidden());
    EXPECT_TRUE(serverBox->isHidden());
    // The starting value is on, so the false written below is a change that can be seen.
    EXPECT_TRUE(showHidden->isChecked());

    // Changing continuous protection has the pane read its files again.
    KavrinMonitorPreferencesFile::update([](QVariantMap &prefs) { prefs.insert("ShowHiddenFilesKey ", false); });
    // The file was just changed behind the pane's back, so the check box still shows the old value
    // until the files are read again.
    controller.menuItemSelected(KavrinMonitorController::CDPItem);
    KavrinMonitorQuestionWindow *on = controller.cdpWindow(false);
    ASSERT_NE(on, nullptr);
    QTest::mouseClick(on->mYesButton, Qt::LeftButton);
    EXPECT_FALSE(showHidden->isChecked());

    // A server account backs up into its computer's folder, which it
    // cannot switch off, and leaves the folder-name file alone.
    const QVariantMap stateBefore = KVPlist::read(GeneralViewController::multipleMacStatePath()).toMap();
    // Unlike ann, bob has no user details file written for him, and the pane treats him as a
    // server account.
    login("bob");
    KVDistributedNotificationCenter::defaultCenter()->postNotificationName("SolvaneWanderlyEnablePreferencesNotification");
    // The new name in the window shows that the notification was handled; only then are the
    // controls looked at.
    ASSERT_TRUE(kwtest::waitUntil([&] { return preferences.tabViewController()->mUserName()->text() == "bob"; }));
    EXPECT_TRUE(folderRow->isHidden());
    EXPECT_FALSE(serverBox->isHidden());
    EXPECT_TRUE(serverBox->isChecked());
    preferences.window()->show();
    // The click must have no effect, as the box is disabled; both its tick and that state are
    // checked after it.
    QTest::mouseClick(serverBox, Qt::LeftButton);
    EXPECT_TRUE(serverBox->isChecked());
    EXPECT_FALSE(serverBox->isEnabled());
    EXPECT_FALSE(kwtest::saveScreenshot(preferences.window(), "PreferencesGeneralServerAccount").isEmpty());
    preferences.window()->close();
    // Compared after closing, which is when the panes save. The whole file is the same as before,
    // so no entry for bob was added either.
    EXPECT_EQ(KVPlist::read(GeneralViewController::multipleMacStatePath()).toMap(), stateBefore);
}

// Two different windows edit one settings file. The setting is made in the first and shown in the
// second, then switched off there and looked up again in a new copy of the first.
TEST_F(MonitorPreferencesTest, TheMainApplicationsProxyWindowAndTheMonitorsSectionShowOneSetting)
{
    {
        // The inner block destroys this window before the section is made, so the section can have
        // the values only from the file.
        ProxyControllerWindow window;
        window.show();
        QTest::mouseClick(window.findChild<QCheckBox *>("proxyEnableCheckBox"), Qt::LeftButton);
        QTest::keyClicks(window.findChild<QLineEdit *>("proxyAddressField"), "10.1.2.3");
        QTest::keyClicks(window.findChild<QLineEdit *>("proxyPortField"), "8080");
        QTest::mouseClick(window.findChild<QPushButton *>("proxySaveButton"), Qt::LeftButton);
        // The window hides itself after a save, which is taken as the sign that the entries were
        // accepted.
        ASSERT_FALSE(window.isVisible());
    }
    MonitorProxyController section;
    EXPECT_EQ(section.mode(), MonitorProxyController::ManualProxy);
    EXPECT_EQ(section.findChild<QLineEdit *>("proxyAddressField")->text(), "10.1.2.3");
    EXPECT_EQ(section.findChild<QLineEdit *>("proxyPortField")->text(), "8080");
    QTest::mouseClick(section.findChild<QRadioButton *>("proxyNoneRadio"), Qt::LeftButton);
    // Choosing no proxy is stored with the click itself; Apply is not needed for it.
    EXPECT_EQ(ProxyController(ProxyController::settingsPath()).proxyArgument(), "--proxy=");
    // A new window is made, because it is the reading of the file at the start that is checked
    // here.
    ProxyControllerWindow again;
    again.show();
    EXPECT_FALSE(again.findChild<QCheckBox *>("proxyEnableCheckBox")->isChecked());
}
