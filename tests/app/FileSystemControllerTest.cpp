/*
 * Tests the controller behind the backup tree against real files, folders attached as drives, and
 * the session bus. A case typically writes a user's stored lists, lets the controller load or
 * change them, and then compares the files on disk with the nodes and sets in memory. Within the
 * fixture, chain() builds the tree nodes a case needs, while BusPeer plays the monitor's side of
 * the bus over a second connection. Results that come over the bus, from a folder watch or from
 * another thread arrive after the call that causes them, so those cases wait for a state before
 * checking it.
 */
#include "app/views/FileSystemController.h"

#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "platform/KVKeyedArchive.h"
#include "platform/KVPlist.h"
#include "platform/KVVolumes.h"

#include "KWTestSupport.h"
#include "OneVolumeComputerTest.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include "KWTempDir.h"
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

// Stands in for the controller's delegate and keeps the last values handed to it, so a test can
// see that setDelegate() introduced the controller and where a backup set was saved. The owner
// pointer is borrowed and never deleted here.
class RecordingTab : public FileSystemControllerDelegate
{
public:
    void setFileSystemObject(FileSystemController *controller) override { owner = controller; }
    void BackupSetSavedAtPath(const QString &path) override { savedAt = path; }
    FileSystemController *owner = nullptr;
    QString savedAt;
};

// One notification as taken off the bus, copied so that it outlives the message that carried it.
struct Received
{
    QString name;
    QString object;
    QVariantMap userInfo;
};

// Another program on the session bus, with a connection of its own.
class BusPeer : public QObject
{
    Q_OBJECT
public:
    // The connection name "peer" gives this object a bus address different from the notification
    // center's, which is what makes it look like another program. Qt hands back the existing
    // connection when a name is reused, so two of these objects at the same time would share one.
    BusPeer() : connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("peer")))
    {
        // The empty service name accepts signals from any sender, so the filtering has to happen
        // in onSignal(). The trailing QDBusMessage in the slot's signature is what gives it the
        // sender's address.
        connection.connect(QString(), KVDistributedNotificationCenter::ObjectPath,
                           KVDistributedNotificationCenter::Interface, KVDistributedNotificationCenter::Signal, this,
                           SLOT(onSignal(QString, QString, QVariantMap, QDBusMessage)));
    }
    // Frees the name, so that the next test using a peer opens a fresh connection instead of
    // picking up this one.
    ~BusPeer() override { QDBusConnection::disconnectFromBus(QStringLiteral("peer")); }

    // The arguments go out in the order name, object, userInfo, matching the slot signature above.
    // A true result means the message was queued, not that anyone has handled it, so callers wait
    // for its effect.
    bool post(const QString &name, const QString &object, const QVariantMap &userInfo)
    {
        QDBusMessage message = QDBusMessage::createSignal(KVDistributedNotificationCenter::ObjectPath,
                                                          KVDistributedNotificationCenter::Interface,
                                                          KVDistributedNotificationCenter::Signal);
        message << name << object << userInfo;
        return connection.send(message);
    }
    // The first notification of that name, waiting for it.
    std::optional<Received> waitFor(const QString &name)
    {
        // Searches from the oldest entry, so an earlier notification of the same name hides a
        // later one. A test that expects two in a row must clear the received list in between.
        const auto find = [&]() -> std::optional<Received> {
            for (const Received &r : std::as_const(received)) {
                if (r.name == name)
                    return r;
            }
            return std::nullopt;
        };
        // The outcome of the wait is ignored on purpose: the second search decides, and gives
        // nullopt when nothing of that name came in time.
        kwtest::waitUntil([&] { return find().has_value(); }, 5000);
        return find();
    }

    QDBusConnection connection;
    QList<Received> received;

private slots:
    // Other tests share the bus: only what this process's center posted counts.
    void onSignal(const QString &name, const QString &object, const QVariantMap &userInfo, const QDBusMessage &message)
    {
        // Compares the sender's unique bus name, which also drops the notifications this peer
        // posts itself, since they leave from its own connection.
        if (message.service() != KVDistributedNotificationCenter::defaultCenter()->uniqueBusName())
            return;
        received.append({name, object, userInfo});
    }
};

// Names the monitor's executable in a configuration table of the test's own.
void useMonitorExecutable(const QString &path, const QString &folder)
{
    // Starts from the table in use so that its other entries keep their values. A table must
    // therefore already be set when this is called.
    QVariantMap table = KVPlist::read(SVConfigurationTable::tablePath()).toMap();
    table.insert("MonitorExecPath", path);
    const QString tablePath = folder + "/Localizable.plist";
    KVPlist::write(tablePath, table);
    SVConfigurationTable::setTablePath(tablePath);
}

// Presents a copy of a harmless program as the running monitor.
class FakeMonitor
{
public:
    // Copies the program into the test's folder and names that copy in the table before starting
    // it, so the configured path and the path of the running process agree. The argument 60 lets
    // it sleep for a minute, long enough to be found while the test runs.
    explicit FakeMonitor(const QString &folder)
    {
        const QString path = folder + "/fake-monitor";
        QFile::copy("/bin/sleep", path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        useMonitorExecutable(path, folder);
        mChildren.start(path, {"60"});
    }
    // The table path is static and would otherwise go on naming the table in the test's folder
    // after this object is gone.
    ~FakeMonitor() { SVConfigurationTable::setTablePath(QString()); }

private:
    kwtest::ChildProcesses mChildren;
};

// Adds helpers for building nodes and for reading and writing property lists to the one-volume
// setup. In the expectations, v() gives a path in the volumes folder and home() one in the home
// folder as seen from the boot volume.
class FileSystemControllerTest : public OneVolumeComputerTest
{
protected:

    // The node of a full path, made with every folder above it (unticked,
    // listed) when missing.
    static TreeViewNode *chain(TreeViewController *tree, const QString &path, int state)
    {
        // Cuts off as many characters as the root's own path has, without comparing them, so the
        // path passed in must begin with the root's full path. With a root at R, "R/Data/photos"
        // leaves the parts "Data" and "photos".
        TreeViewNode *node = tree->mRootItem();
        const QStringList parts = path.mid(node->fullPath().size()).split('/', Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            const QString p = node->fullPath() + '/' + part;
            TreeViewNode *next = tree->nodeForPath(p);
            // Nodes already in the tree are reused, so a later call for a path further down adds
            // just the missing tail, and a call for an existing path merely changes its state.
            if (!next) {
                next = TreeViewNode::initWithPath(p, node, 0, true, "-", QString(), QString(), tree->mMapTable());
                node->children();
                node->appendChild(next);
            }
            node = next;
        }
        // The state goes to the last node alone. Folders created on the way keep 0 even when the
        // node beneath them is ticked, so a test that needs a mixed parent sets it with a second
        // call.
        node->setCheckBoxState(state);
        return node;
    }
    QString home(const QString &relative) const { return QDir::homePath() + relative; }
    QString v(const QString &relative) const { return mVolumes + relative; }
    // Writes a property list, making its folder first.
    static bool put(const QString &path, const QVariant &value)
    {
        // The write is skipped when the folder cannot be made, and either failure gives false.
        return QDir().mkpath(QFileInfo(path).absolutePath()) && KVPlist::write(path, value);
    }
    // Sorted because the backup set is held as a QSet, whose order is not fixed. Callers that
    // compare the whole list must sort their side too.
    static QStringList storedList(const QString &path)
    {
        QStringList list = KVPlist::read(path).toStringList();
        list.sort();
        return list;
    }

};

// Follows six stored paths through one load. Three on the boot volume and one on the attached
// drive are found and ticked, "/Gone/y" has no drive and goes to the history, and the
// Backups.backupdb folder that the reference list does not name is dropped. The load also saves
// again, which is why the files are checked without a separate save.
TEST_F(FileSystemControllerTest, TheBackupSetFileRoundTripsMaskedPathsAndKeepsMissingOnesInTheHistory)
{
    kwtest::TempDir drive;
    // The folder has to exist on the drive, since a stored path that cannot be found ends up in
    // the history instead of the backup set.
    ASSERT_TRUE(QDir(drive.path()).mkpath("x"));
    ASSERT_TRUE(KVVolumes::attachFolder("Data", drive.path()));
    ASSERT_TRUE(QDir().mkpath(home("/docs")));
    ASSERT_TRUE(QDir().mkpath(home("/tm/Backups.backupdb")));
    ASSERT_TRUE(kwtest::writeFile(home("/note.txt"), "hello"));

    FileSystemController fsc;
    RecordingTab tab;
    fsc.setDelegate(&tab);
    fsc.setMUserName("ann");
    EXPECT_EQ(tab.owner, &fsc);
    const QString setFile = fsc.backupSetFilePath();
    ASSERT_FALSE(setFile.isEmpty());
    // A folder of the boot volume beside the home's items (a folder that held
    // them would stand for them: they would not be stored again).
    const QStringList stored = {"/usr", home("/docs"), home("/note.txt"), v("/Data/x"), v("/Gone/y"),
                                home("/elsewhere/Backups.backupdb")};
    ASSERT_TRUE(put(setFile, QVariant(stored)));
    ASSERT_TRUE(put(fsc.timeMachineReferenceFilePath(), QVariant(QStringList{home("/tm/Backups.backupdb")})));
    // One entry belongs to a path in the set and one to nothing, so the load can be seen to keep
    // the first and drop the second.
    ASSERT_TRUE(put(fsc.sizeFilePath(), QVariantMap{{home("/docs"), "12 KB"}, {"/stale", "1"}}));

    QString error;
    ASSERT_TRUE(fsc.loadDataFromDisk(&error)) << error.toStdString();
    // In memory the paths run through the boot volume's folder, while the files store them without
    // that prefix. The expected set therefore adds the prefix to everything on the boot volume,
    // but not to the drive's item.
    const QString boot = KVVolumes::bootVolumePath();
    EXPECT_EQ(fsc.mController()->mBackupSet(),
              (QSet<QString>{boot + "/usr", boot + home("/docs"), boot + home("/note.txt"), v("/Data/x"),
                             boot + home("/tm/Backups.backupdb")}));
    EXPECT_EQ(fsc.mController()->getHistorySet(), QSet<QString>{v("/Gone/y")});

    // Saved back in the masked form; Time Machine folders come from the
    // reference list only.
    // A drive's item is kept where it is on the drive; one of a drive that
    // is not attached stays in the volumes folder's form, so that a backup
    // names it.
    const QString dataX = KVVolumes::maskedPath(v("/Data/x"));
    // Guards the comparison that follows: if masking left the path as it was, the expected list
    // could not show that the masked form is stored.
    EXPECT_NE(dataX, v("/Data/x"));
    QStringList expected = {"/usr", home("/docs"), home("/note.txt"), home("/tm/Backups.backupdb"), dataX, v("/Gone/y")};
    expected.sort();
    EXPECT_EQ(storedList(setFile), expected);
    EXPECT_EQ(tab.savedAt, setFile);
    // The known size text "12 KB" is carried over unchanged, the file without an entry gets "5"
    // for the five bytes of "hello", and the drive's folder without one gets "--". The keys are in
    // the same masked form as the backup set.
    const QVariantMap sizes = KVPlist::read(fsc.sizeFilePath()).toMap();
    EXPECT_EQ(sizes.value(home("/docs")).toString(), "12 KB");
    EXPECT_EQ(sizes.value(home("/note.txt")).toString(), "5");
    EXPECT_EQ(sizes.value(dataX).toString(), "--");
    EXPECT_FALSE(sizes.contains("/stale"));
    EXPECT_EQ(kwtest::readFile(fsc.sizeFlagFilePath()), "ann");

    // The history archive brings the missing path back at the next load,
    // and it is ticked once its volume is there again.
    QVariant archived;
    ASSERT_TRUE(KVKeyedArchive::readFile(fsc.historyArchivePath(), KVKeyedArchive::defaultKey(), &archived));
    EXPECT_EQ(archived.value<QSet<QString>>(), QSet<QString>{v("/Gone/y")});

    // A second controller for the same user starts with nothing in memory, so its history can come
    // from the disk alone.
    FileSystemController again;
    again.setMUserName("ann");
    ASSERT_TRUE(again.loadDataFromDisk(&error)) << error.toStdString();
    EXPECT_EQ(again.mController()->getHistorySet(), QSet<QString>{v("/Gone/y")});
    kwtest::TempDir gone;
    ASSERT_TRUE(QDir(gone.path()).mkpath("y"));
    ASSERT_TRUE(KVVolumes::attachFolder("Gone", gone.path()));
    again.mController()->mRootItem()->children();
    // Reports the arrival directly instead of waiting for the folder watch. The tick belongs to
    // "y", so the drive's node above it shows the mixed state -1, not 1.
    again.volumesChanged(v("/Gone"), true);
    EXPECT_EQ(again.mController()->nodeForPath(v("/Gone"))->checkState(), -1);
    EXPECT_TRUE(again.mController()->mBackupSet().contains(v("/Gone/y")));
    // With the drive attached, the stored form changes from the volumes folder's path to the place
    // where the item really lies.
    EXPECT_TRUE(storedList(setFile).contains(gone.path() + "/y"));
    EXPECT_GE(again.volumesPopUpButton()->findText("Gone"), 0);
    KVVolumes::detachDrive("Gone");
    KVVolumes::detachDrive("Data");
}

// Damages one of three files per case and leaves the other two absent. A failed load must keep the
// set in memory, give an error text, leave the damaged bytes alone and create neither of the
// missing files.
TEST_F(FileSystemControllerTest, AStoredFileThatCannotBeReadEndsTheLoadAndNothingIsOverwritten)
{
    struct Case
    {
        const char *name;
        int damaged; // 0 the backup-set file, 1 the history archive, 2 the Time Machine list
        QByteArray content;
    };
    // Besides text that cannot be parsed, two cases hold well-formed property lists of the wrong
    // shape: a dictionary where a list belongs, and a list whose item is the number 3 instead of a
    // path.
    const QList<Case> cases = {
        {"backup set is not a property list", 0, "<?xml version=\"1.0\"?><plist><array><string>/a"},
        {"backup set is not a list", 0, KVPlist::toXml(QVariantMap{{"a", "b"}})},
        {"backup set holds a number", 0, KVPlist::toXml(QVariantList{QVariant(qlonglong(3))})},
        {"history is not an archive", 1, "garbage"},
        {"Time Machine list is damaged", 2, "<plist><arr"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileSystemController fsc;
        fsc.setMUserName("ann");
        // The order must match the numbering of the damaged field, which is used as an index into
        // this list.
        const QStringList files = {fsc.backupSetFilePath(), fsc.historyArchivePath(),
                                   fsc.timeMachineReferenceFilePath()};
        for (const QString &f : files)
            QFile::remove(f);
        ASSERT_TRUE(kwtest::writeFile(files[c.damaged], c.content));
        // Something ticked before the load makes a difference visible if the failed load were to
        // empty or replace the set.
        const QSet<QString> before = {v("/Data/kept")};
        fsc.mController()->setBackupSet(before);
        QString error;
        EXPECT_FALSE(fsc.loadDataFromDisk(&error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(fsc.mController()->mBackupSet(), before);
        EXPECT_EQ(kwtest::readFile(files[c.damaged]), c.content);
        for (int i = 0; i < files.size(); ++i) {
            if (i != c.damaged) {
                EXPECT_FALSE(QFileInfo::exists(files[i])) << files[i].toStdString();
            }
        }
    }
}

// With no monitor to tell, the controller writes the exclusion into the monitor's preferences file
// itself.
TEST_F(FileSystemControllerTest, ExcludingWhileTheMonitorIsAwayWritesItsPreferences)
{
    // The path names no program, so the outcome does not depend on what else runs on the machine.
    useMonitorExecutable(mHome.path() + "/no-monitor", mHome.path());
    ASSERT_FALSE(FileSystemController::isMonitorRunning());
    FileSystemController fsc;
    fsc.setMUserName("ann");
    const QString prefs = FileSystemController::monitorPreferencesPath();
    const QVariantMap other{{"User specified Exclusion", QVariantMap{{"/keep", qlonglong(1)}}}};
    // The second user's entry is there to show that a change for one user rewrites the file
    // without touching the other's.
    ASSERT_TRUE(put(prefs, QVariantMap{{"ann", QVariantMap{{"User specified Exclusion", QVariantMap{}}}},
                                                  {"bob", other}}));
    TreeViewNode *folder = chain(fsc.mController(), KVVolumes::bootVolumePath() + home("/work"), 1);
    TreeViewNode *inside = chain(fsc.mController(), folder->fullPath() + "/a", 1);

    // The call toggles the mark and carries it to the nodes beneath. The file gets the one folder
    // passed in, keyed without the boot volume's prefix and with the value 1.
    fsc.excludefilePath(folder);
    EXPECT_TRUE(folder->isExcluded());
    EXPECT_TRUE(inside->isExcluded());
    QVariantMap read = KVPlist::read(prefs).toMap();
    EXPECT_EQ(read.value("ann").toMap().value("User specified Exclusion").toMap(),
              (QVariantMap{{home("/work"), qlonglong(1)}}));
    EXPECT_EQ(read.value("bob").toMap(), other);

    fsc.excludefilePath(folder);
    EXPECT_FALSE(inside->isExcluded());
    // Taking the exclusion back keeps the key and sets its value to 0; the entry is not removed.
    read = KVPlist::read(prefs).toMap();
    EXPECT_EQ(read.value("ann").toMap().value("User specified Exclusion").toMap(),
              (QVariantMap{{home("/work"), qlonglong(0)}}));

    // A damaged preferences file is left alone; the mark changes all the same.
    ASSERT_TRUE(kwtest::writeFile(prefs, "<plist><dict>"));
    fsc.excludefilePath(folder);
    EXPECT_TRUE(folder->isExcluded());
    EXPECT_EQ(kwtest::readFile(prefs), "<plist><dict>");
}

// The counterpart with a running process: changes go out as notifications and no preferences file
// is written. Incoming notifications are then applied to the tree and to the controller's own list
// of exclusions.
TEST_F(FileSystemControllerTest, ExclusionsTravelToAndFromTheRunningMonitorOnTheSessionBus)
{
    BusPeer monitor;
    ASSERT_TRUE(monitor.connection.isConnected()) << "needs a session bus";
    // FakeMonitor extends the table in use, so there has to be one.
    ASSERT_FALSE(SVConfigurationTable::tablePath().isEmpty());
    FakeMonitor running(mHome.path());
    // The process must be visible before the first exclusion, or the controller would write the
    // preferences file instead of posting.
    ASSERT_TRUE(kwtest::waitUntil([] { return FileSystemController::isMonitorRunning(); }, 5000));

    FileSystemController fsc;
    fsc.setMUserName("ann");
    const QString other = v("/Data/photos");
    // This path gets no node in the tree, which shows that the exclusion list also keeps paths the
    // tree does not know.
    const QString unlisted = home("/unlisted");
    TreeViewNode *folder = chain(fsc.mController(), other, 1);
    TreeViewNode *inside = chain(fsc.mController(), other + "/2024", 1);

    fsc.excludefilePath(folder);
    std::optional<Received> sent = monitor.waitFor(FileSystemController::kExclusionToMonitor);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->userInfo, (QVariantMap{{"add", other}}));
    // waitFor() returns the oldest match, so without this the next wait would find the "add"
    // notification again.
    monitor.received.clear();
    fsc.excludefilePath(folder);
    sent = monitor.waitFor(FileSystemController::kExclusionToMonitor);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->userInfo, (QVariantMap{{"remove", other}}));
    EXPECT_FALSE(QFileInfo::exists(FileSystemController::monitorPreferencesPath()));

    // The monitor's own changes: a list to add, one path to remove.
    monitor.post(FileSystemController::kExclusionFromMonitor, "add",
                 {{"add", QStringList{other, unlisted}}});
    // The notification names the parent, and the mark must reach the node beneath it. Once that
    // has happened the same notification has been applied, so the next checks need no wait of
    // their own.
    EXPECT_TRUE(kwtest::waitUntil([&] { return inside->isExcluded(); }, 5000));
    EXPECT_TRUE(folder->isExcluded());
    // Other programs share the bus, so only this test's paths are looked at.
    EXPECT_TRUE(fsc.userSpecifiedExclusion().contains(unlisted));
    // The monitor's side spells this key "Remove", while the controller sends "remove". The value
    // here is a single string, where the addition carried a list.
    monitor.post(FileSystemController::kExclusionFromMonitor, "Remove",
                 {{"Remove", unlisted}});
    EXPECT_TRUE(kwtest::waitUntil([&] { return !fsc.userSpecifiedExclusion().contains(unlisted); }, 5000));
    monitor.post(FileSystemController::kExclusionFromMonitor, "Remove", {{"Remove", other}});
    EXPECT_TRUE(kwtest::waitUntil([&] { return !inside->isExcluded(); }, 5000));
}

// The reference list moves from [boot, tm] to [boot, tm, tm] with a tick, then back to [boot, tm]
// and [boot] with two unticks, where boot stands for "/Backups.backupdb".
TEST_F(FileSystemControllerTest, TimeMachineFoldersFollowTheTicksAndTheMonitor)
{
    BusPeer monitor;
    ASSERT_TRUE(monitor.connection.isConnected()) << "needs a session bus";
    FileSystemController fsc;
    fsc.setMUserName("ann");
    const QString list = fsc.timeMachineReferenceFilePath();
    const QString tm = v("/Data/Backups.backupdb");
    // State 0 makes the coming call count as a tick; the same call with state 1 counts as an
    // untick.
    TreeViewNode *node = chain(fsc.mController(), tm, 0);
    ASSERT_TRUE(put(list, QVariant(QStringList{"/Backups.backupdb", tm})));

    // Ticking appends, even a path the list holds already.
    fsc.handleTimeMachineNode(node);
    EXPECT_EQ(KVPlist::read(list).toStringList(), (QStringList{"/Backups.backupdb", tm, tm}));
    EXPECT_TRUE(monitor.waitFor(FileSystemController::kTimeMachineToMonitor).has_value());

    // Each untick removes one entry of that very path, never another
    // volume's folder.
    node->setCheckBoxState(1);
    fsc.handleTimeMachineNode(node);
    EXPECT_EQ(KVPlist::read(list).toStringList(), (QStringList{"/Backups.backupdb", tm}));
    // The variant taking a path needs no node, and a path that is not in the list leaves the
    // file's content as it was.
    fsc.handleTimeMachinePath(tm);
    EXPECT_EQ(KVPlist::read(list).toStringList(), QStringList{"/Backups.backupdb"});
    fsc.handleTimeMachinePath(home("/not-a-time-machine-folder"));
    EXPECT_EQ(KVPlist::read(list).toStringList(), QStringList{"/Backups.backupdb"});

    // The monitor's General pane ticks and unticks a folder.
    node->setCheckBoxState(0);
    // The changes are to the node's state this time, from 0 to 1 and back, driven by the bus
    // alone.
    monitor.post(FileSystemController::kTimeMachineFromMonitor, "add", {{"add", tm}});
    EXPECT_TRUE(kwtest::waitUntil([&] { return node->checkState() == 1; }, 5000));
    monitor.post(FileSystemController::kTimeMachineFromMonitor, "Remove", {{"Remove", tm}});
    EXPECT_TRUE(kwtest::waitUntil([&] { return node->checkState() == 0; }, 5000));
}

TEST_F(FileSystemControllerTest, AnUnmountedVolumeLeavesTheTreeAndThePopUpAndKeepsItsTicks)
{
    kwtest::TempDir drive;
    ASSERT_TRUE(QDir(drive.path()).mkpath("x"));
    ASSERT_TRUE(KVVolumes::attachFolder("Data", drive.path()));
    FileSystemController fsc;
    fsc.setMUserName("ann");
    ASSERT_GE(fsc.volumesPopUpButton()->findText("Data"), 0);
    TreeViewNode *x = chain(fsc.mController(), v("/Data/x"), 1);
    // The first call created the drive's node with state 0, so this one gives it the mixed state
    // that belongs above a ticked child.
    chain(fsc.mController(), v("/Data"), -1);
    ASSERT_NE(x, nullptr);

    // The drive is still attached at this point. The tree and the pop-up must therefore follow the
    // false passed in, not what the volumes folder holds.
    fsc.volumesChanged(v("/Data"), false);
    EXPECT_EQ(fsc.mController()->nodeForPath(v("/Data/x")), nullptr);
    // The tick is moved to the history instead of being lost with its node.
    EXPECT_EQ(fsc.mController()->getHistorySet(), QSet<QString>{v("/Data/x")});
    EXPECT_LT(fsc.volumesPopUpButton()->findText("Data"), 0);
    EXPECT_FALSE(storedList(fsc.backupSetFilePath()).contains(v("/Data/x")));
    KVVolumes::detachDrive("Data");
}

// A drive's link is put in place in the volumes folder under a hidden name
// first; a change seen while that name is there brings no drive of it, in
// the tree or in the pop-up.
TEST_F(FileSystemControllerTest, TheVolumesFoldersHiddenLinkIsNoDrive)
{
    kwtest::TempDir drive;
    FileSystemController fsc;
    fsc.setMUserName("ann");
    fsc.mController()->mRootItem()->children();
    // The watch has to run before the links are made, since this case relies on it to notice them.
    fsc.monitorVolumes();
    const QString hidden = v("/.Data.4242.link");
    ASSERT_EQ(::symlink(QFile::encodeName(drive.path()).constData(), QFile::encodeName(hidden).constData()), 0);
    ASSERT_TRUE(KVVolumes::attachFolder("Data", drive.path()));
    // Waiting for the real drive proves that a change was handled while the hidden link was in
    // place. Without that, the two checks for its absence could pass simply because nothing had
    // happened yet.
    ASSERT_TRUE(kwtest::waitUntil([&] { return fsc.volumesPopUpButton()->findText("Data") >= 0; }));
    EXPECT_EQ(fsc.mController()->nodeForPath(hidden), nullptr);
    EXPECT_LT(fsc.volumesPopUpButton()->findText(".Data.4242.link"), 0);
    ::unlink(QFile::encodeName(hidden).constData());
    KVVolumes::detachDrive("Data");
}

// The walker names the folder without the boot volume's prefix, while the node's path has it, so
// the controller must match the two forms.
TEST_F(FileSystemControllerTest, AFolderSizeFromTheWalkerShowsOnItsNode)
{
    FileSystemController fsc;
    TreeViewNode *folder = chain(fsc.mController(), KVVolumes::bootVolumePath() + home("/big"), 0);
    // Kept so that the wait can end on a change of the text, and the exact text is then compared
    // separately.
    const QString before = folder->fileSize();
    // The walker reports from its own thread.
    std::thread walker([&] { fsc.didCalculateSizeofFolder(3 * 1024 * 1024, home("/big"), nullptr); });
    // Joining ends the report itself, but the node may be updated later, hence the wait that
    // follows.
    walker.join();
    EXPECT_TRUE(kwtest::waitUntil([&] { return folder->fileSize() != before; }, 5000));
    EXPECT_EQ(folder->fileSize(), SVUtility::formatedFileSizeForOutlineView(QVariant::fromValue(quint64(3 * 1024 * 1024))));
}

} // namespace

#include "FileSystemControllerTest.moc"
