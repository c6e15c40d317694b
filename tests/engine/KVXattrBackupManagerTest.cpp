/*
 * Follows extended attributes of a backup folder on their way into property lists, up to a drive
 * and back onto a restored tree. Storing writes one ".__<entry>.idxlist" per entry of the folder,
 * holding the attributes of the entry and its children; resetting reads the lists lying beside the
 * restored entries, applies them and deletes them. The plain fixture works on local folders, and
 * the derived one adds an attached drive, the storage utility and a controller whose catalogue
 * records uploads. The manager is one shared object, so its settings outlive a test. Where the
 * file system has no user attributes, the tests are skipped.
 */
#include "engine/KVXattrBackupManager.h"

#include "foundation/KVMainControllerProtocol.h"
#include "foundation/KavrinDBManagerProtocol.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/User.h"
#include "platform/KVPlist.h"
#include "platform/KVVolumes.h"

#include "KWTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include "KWTempDir.h"
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The system calls themselves, so that a fault of the code under test cannot
// hide behind its own reading.
bool setRaw(const QString &path, const char *name, const QByteArray &value)
{
    // The l form acts on a link itself instead of its target, and flag 0 creates the attribute or
    // replaces it.
    return ::lsetxattr(QFile::encodeName(path).constData(), name, value.constData(), size_t(value.size()), 0) == 0;
}

std::optional<QByteArray> getRaw(const QString &path, const char *name)
{
    const QByteArray fsPath = QFile::encodeName(path);
    char buffer[4096];
    const ssize_t got = ::lgetxattr(fsPath.constData(), name, buffer, sizeof buffer);
    // Covers a missing attribute, a missing path and a value above 4096 bytes alike. An attribute
    // that is present but empty gives an empty array instead, and the checks on "user.empty" rest
    // on that difference.
    if (got < 0)
        return std::nullopt;
    return QByteArray(buffer, got);
}

QStringList listFiles(const QString &folder)
{
    // The list names begin with a dot, so without QDir::Hidden none would be found.
    return QDir(folder).entryList({QStringLiteral("*.idxlist")}, QDir::Files | QDir::Hidden, QDir::Name);
}

bool makeLink(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

class RecordingCatalogue : public KavrinDBManagerProtocol
{
public:
    void addBackedUpFile(const QString &path) override
    {
        // An upload may report from another thread while the test polls recorded(), which
        // therefore returns a copy made under the same lock.
        std::lock_guard<std::mutex> lock(mutex);
        backedUp << path;
    }
    void addFileToDelete(const QString &) override {}
    QStringList recorded()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return backedUp;
    }

private:
    std::mutex mutex;
    QStringList backedUp;
};

class Controller : public KVMainControllerProtocol
{
public:
    User account;
    // The upload test puts in a fresh catalogue for each of its rows; dbManager() hands out
    // whichever one is current.
    std::shared_ptr<RecordingCatalogue> catalogue = std::make_shared<RecordingCatalogue>();
    User &userObject() override { return account; }
    QString mpcName() override { return QStringLiteral("/Mac1"); }
    QString currentBackupPath() override { return KVVolumes::pathForDrive("Drive") + "/KavrinWanderly/ann/Mac1"; }
    std::shared_ptr<KavrinDBManagerProtocol> dbManager() override { return catalogue; }
};

class KVXattrBackupManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        const QString probe = path("probe");
        ASSERT_TRUE(kwtest::writeFile(probe, ""));
        // Tries one attribute before the test body runs. Only an unsupported file system skips the
        // test; another error, such as a refused permission, fails it.
        if (!setRaw(probe, "user.probe", "1")) {
            // Saved at once, because later calls may overwrite errno.
            const int err = errno;
            if (err == ENOTSUP || err == EOPNOTSUPP)
                GTEST_SKIP() << "the file system of " << mDir.path().toStdString()
                             << " has no user extended attributes, so there is nothing to save or apply";
            FAIL() << "setxattr failed: " << std::strerror(err);
        }
    }

    QString path(const QString &relative) const { return mDir.path() + QLatin1Char('/') + relative; }
    QString folder(const QString &relative) const
    {
        // Makes missing parents too and accepts a folder that exists, so tests can name nested
        // paths in any order.
        QDir().mkpath(path(relative));
        return path(relative);
    }

    kwtest::TempHome mHome;
    kwtest::TempDir mDir;
    KVXattrBackupManager *mManager = KVXattrBackupManager::SharedKVXattrBackupManager();
};

// Uploads through the storage utility into a temporary folder presented as
// the drive "Drive".
class KVXattrListUploadTest : public KVXattrBackupManagerTest
{
protected:
    void SetUp() override
    {
        KVXattrBackupManagerTest::SetUp();
        // A skip or a failed ASSERT only returns from the base SetUp and does not stop this one,
        // so the state has to be asked for here.
        if (IsSkipped() || HasFatalFailure())
            return;
        qputenv("KW_TIMING", "StorageUtilityPoll=0.02");
        SVConfigurationTable::reset(); // its "~/" paths follow this test's home
        // The name must match the one in Controller::currentBackupPath, which builds its paths on
        // this drive.
        ASSERT_TRUE(KVVolumes::attachFolder("Drive", folder("backing")));
        mManager->SetExecutorPath(kwtest::binDir() + "/kw-storage-utility");
        mManager->SetUserName("Ann");
        mManager->SetPassword("encoded-password");
        mManager->SetServerIP("127.0.0.1");
        mManager->SetPortStr("--port=443");
        mManager->SetODXUser(true);
        mManager->SetDefaultKeyFlag(true);
        mManager->SetPrivateKeyPath(QString());
        mManager->setMMainController(&mController);
    }
    void TearDown() override
    {
        // The controller is a member of the fixture and dies with it, while the shared manager
        // lives on and would keep a dangling pointer. GoogleTest also calls TearDown after a
        // skipped SetUp, so both steps can run with nothing set up.
        mManager->setMMainController(nullptr);
        KVVolumes::detachDrive("Drive");
    }

    // One run of the utility as the backup and restore roads make it.
    int runUtility(const QStringList &lines, const QStringList &positionals)
    {
        const QString list = path("run-list.txt");
        // The names in the list are relative to the source, which comes first in positionals, with
        // the destination second. A backup and a restore differ only in the order of these two.
        EXPECT_TRUE(kwtest::writeFile(list, lines.join('\n').toUtf8()));
        QProcess p;
        p.start(kwtest::binDir() + "/kw-storage-utility",
                QStringList{"--wanderly", "--relative", "--add-progress", "--o=" + path("run-out.txt"),
                            "--e=" + path("run-err.txt"), "--files-from=" + list}
                    + positionals);
        // Also false when the utility cannot be started, so -1 stands for a run without an exit
        // code.
        if (!p.waitForFinished(120000))
            return -1;
        return p.exitCode();
    }

    Controller mController;
};

} // namespace

TEST_F(KVXattrBackupManagerTest, StoreWritesOneListPerEntryWithTheEntryAndItsChildren)
{
    const QString tm = folder("tm/Backups.backupdb");
    folder("tm/Backups.backupdb/Mac1/2024-01-01-000000");
    folder("tm/Backups.backupdb/Mac1/2024-01-02-000000");
    folder("tm/Backups.backupdb/Mac2");
    ASSERT_TRUE(kwtest::writeFile(tm + "/Mac2/note.txt", "x"));
    ASSERT_TRUE(kwtest::writeFile(tm + "/.DS_Store", "finder"));
    ASSERT_TRUE(setRaw(tm + "/Mac1", "user.machine", "Mac1-uuid"));
    // The explicit length keeps the zero byte and the "b" behind it; built from the bare literal,
    // the value would end after "A".
    ASSERT_TRUE(setRaw(tm + "/Mac1/2024-01-01-000000", "user.snapshot", QByteArray("A\0b", 3)));
    ASSERT_TRUE(setRaw(tm + "/Mac1/2024-01-02-000000", "user.snapshot", "B"));
    ASSERT_TRUE(setRaw(tm + "/Mac1/2024-01-02-000000", "user.empty", ""));
    // Gives the Finder file an attribute, so that its missing list below is due to its name and
    // not to having nothing to save.
    ASSERT_TRUE(setRaw(tm + "/.DS_Store", "user.finder", "1"));

    const QString lists = folder("lists");
    mManager->storeXattributesForTimeMachine(tm, lists);

    EXPECT_EQ(listFiles(lists), QStringList({".__Mac1.idxlist", ".__Mac2.idxlist"}));
    const QVariantMap mac1 = KVPlist::read(lists + "/.__Mac1.idxlist").toMap();
    // The entry and its children share one flat map, keyed by their last path component.
    // QVariantMap sorts its keys, so the dates come before "Mac1" whatever the order of reading.
    EXPECT_EQ(mac1.keys(), QStringList({"2024-01-01-000000", "2024-01-02-000000", "Mac1"}));
    EXPECT_EQ(mac1.value("Mac1").toMap(), QVariantMap({{"user.machine", QByteArray("Mac1-uuid")}}));
    EXPECT_EQ(mac1.value("2024-01-01-000000").toMap(),
              QVariantMap({{"user.snapshot", QByteArray("A\0b", 3)}}));
    EXPECT_EQ(mac1.value("2024-01-02-000000").toMap(),
              QVariantMap({{"user.snapshot", QByteArray("B")}, {"user.empty", QByteArray("")}}));

    const QVariantMap mac2 = KVPlist::read(lists + "/.__Mac2.idxlist").toMap();
    // A plain file among the children is listed like a folder, and an entry without attributes
    // still gets its key, with an empty map.
    EXPECT_EQ(mac2.keys(), QStringList({"Mac2", "note.txt"}));
    EXPECT_TRUE(mac2.value("Mac2").toMap().isEmpty());

    // A folder holding nothing but ".DS_Store" gives no list.
    const QString finderOnly = folder("finder-only/Backups.backupdb");
    ASSERT_TRUE(kwtest::writeFile(finderOnly + "/.DS_Store", "finder"));
    const QString noLists = folder("no-lists");
    mManager->storeXattributesForTimeMachine(finderOnly, noLists);
    // Hidden is needed here as well, or a list written by mistake would go unseen because of its
    // leading dot.
    EXPECT_TRUE(QDir(noLists).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(KVXattrBackupManagerTest, ResetAppliesEachListToItsEntryAndRemovesIt)
{
    const QString tm = folder("tm/Backups.backupdb");
    folder("tm/Backups.backupdb/Mac1/snapA");
    folder("tm/Backups.backupdb/Mac1/snapB");
    ASSERT_TRUE(setRaw(tm + "/Mac1", "user.machine", "uuid-1"));
    ASSERT_TRUE(setRaw(tm + "/Mac1/snapA", "user.snapshot", "A"));
    ASSERT_TRUE(setRaw(tm + "/Mac1/snapB", "user.snapshot", "B"));
    ASSERT_TRUE(setRaw(tm + "/Mac1/snapB", "user.empty", ""));
    const QString lists = folder("lists");
    mManager->storeXattributesForTimeMachine(tm, lists);
    ASSERT_TRUE(QFile::exists(lists + "/.__Mac1.idxlist"));

    // The restored tree: the same folders without attributes, the list
    // beside them; an entry without a list, and one whose list is damaged.
    const QString restored = folder("restored/Backups.backupdb");
    folder("restored/Backups.backupdb/Mac1/snapA");
    folder("restored/Backups.backupdb/Mac1/snapB");
    folder("restored/Backups.backupdb/Other");
    folder("restored/Backups.backupdb/Damaged");
    ASSERT_TRUE(setRaw(restored + "/Other", "user.kept", "as it was"));
    ASSERT_TRUE(QFile::copy(lists + "/.__Mac1.idxlist", restored + "/.__Mac1.idxlist"));
    // Cut off in the middle of a key, so it cannot be read as a property list.
    ASSERT_TRUE(kwtest::writeFile(restored + "/.__Damaged.idxlist", "<plist><dict><key>Damaged"));

    mManager->resetXattributesForTimeMachine(restored);

    EXPECT_EQ(getRaw(restored + "/Mac1", "user.machine"), QByteArray("uuid-1"));
    EXPECT_EQ(getRaw(restored + "/Mac1/snapA", "user.snapshot"), QByteArray("A"));
    EXPECT_EQ(getRaw(restored + "/Mac1/snapB", "user.snapshot"), QByteArray("B"));
    // A missing attribute would be nullopt, which does not equal an empty array, so this proves
    // that the empty value was really set.
    EXPECT_EQ(getRaw(restored + "/Mac1/snapB", "user.empty"), QByteArray(""));
    EXPECT_EQ(getRaw(restored + "/Other", "user.kept"), QByteArray("as it was"));
    // The damaged list applies nothing, yet the next check expects it to be removed like the one
    // that was read.
    EXPECT_FALSE(getRaw(restored + "/Damaged", "user.machine").has_value());
    EXPECT_TRUE(listFiles(restored).isEmpty());
}

TEST_F(KVXattrBackupManagerTest, ListFromTheDriveAppliesOnlyUserNamesAndNothingToOrThroughLinks)
{
    // Files outside the restored tree that links in it lead to.
    const QString outside = folder("outside");
    folder("outside/snap");
    ASSERT_TRUE(kwtest::writeFile(outside + "/target.txt", "t"));

    const QString restored = folder("restored/Backups.backupdb");
    folder("restored/Backups.backupdb/Mac1/snap");
    // Three places where a link can stand: as a child of an entry, as an entry leading to a
    // folder, and as an entry leading to a file.
    ASSERT_TRUE(makeLink(outside + "/target.txt", restored + "/Mac1/Latest"));
    ASSERT_TRUE(makeLink(outside, restored + "/Linked"));
    ASSERT_TRUE(makeLink(outside + "/target.txt", restored + "/LinkedFile"));

    const QByteArray v("value");
    // Mixes names from other attribute namespaces with "user." names on the same items. The latter
    // must still be applied, so dropping the whole list because of one foreign name would fail the
    // test.
    const QVariantMap mac1List{
        {"Mac1", QVariantMap{{"trusted.evil", v}, {"security.evil", v}, {"system.posix_acl_access", v},
                             {"user.ok", v}}},
        {"snap", QVariantMap{{"trusted.snap", v}, {"user.snap", v}}},
        {"Latest", QVariantMap{{"user.throughLink", v}}},
    };
    ASSERT_TRUE(KVPlist::write(restored + "/.__Mac1.idxlist", mac1List));
    // "snap" and "target.txt" exist in the outside folder, so a manager that walked through the
    // link would find both and mark them.
    ASSERT_TRUE(KVPlist::write(restored + "/.__Linked.idxlist",
                               QVariantMap{{"Linked", QVariantMap{{"user.onLink", v}}},
                                           {"snap", QVariantMap{{"user.throughLink", v}}},
                                           {"target.txt", QVariantMap{{"user.throughLink", v}}}}));
    ASSERT_TRUE(KVPlist::write(restored + "/.__LinkedFile.idxlist",
                               QVariantMap{{"LinkedFile", QVariantMap{{"user.throughLink", v}}}}));

    mManager->resetXattributesForTimeMachine(restored);

    EXPECT_EQ(getRaw(restored + "/Mac1", "user.ok"), v);
    EXPECT_EQ(getRaw(restored + "/Mac1/snap", "user.snap"), v);
    // Since getRaw does not follow links, the rows on a link look at the link itself; its target
    // needs the separate rows under outside.
    const struct
    {
        QString path;
        const char *name;
    } absent[] = {
        {restored + "/Mac1", "trusted.evil"},
        {restored + "/Mac1", "security.evil"},
        {restored + "/Mac1", "system.posix_acl_access"},
        {restored + "/Mac1/snap", "trusted.snap"},
        {restored + "/Mac1/Latest", "user.throughLink"},
        {restored + "/Linked", "user.onLink"},
        {outside, "user.onLink"},
        {outside + "/snap", "user.throughLink"},
        {outside + "/target.txt", "user.throughLink"},
    };
    for (const auto &row : absent)
        EXPECT_FALSE(getRaw(row.path, row.name).has_value()) << row.path.toStdString() << " " << row.name;
    EXPECT_TRUE(listFiles(restored).isEmpty());
}

TEST_F(KVXattrListUploadTest, FolderAttributesComeBackAfterARestore)
{
    const QString tm = folder("tm/Backups.backupdb");
    folder("tm/Backups.backupdb/Mac1/snapA");
    folder("tm/Backups.backupdb/Mac1/snapB");
    ASSERT_TRUE(kwtest::writeFile(tm + "/Mac1/snapA/a.txt", "a"));
    ASSERT_TRUE(kwtest::writeFile(tm + "/Mac1/snapB/b.txt", "b"));
    ASSERT_TRUE(setRaw(tm + "/Mac1", "user.machine", "uuid-1"));
    ASSERT_TRUE(setRaw(tm + "/Mac1/snapA", "user.snapshot", "A"));
    // Holds a zero byte and 0xff, which is not valid UTF-8, so the value survives only if it is
    // carried as binary data through list, upload and restore.
    ASSERT_TRUE(setRaw(tm + "/Mac1/snapB", "user.snapshot", QByteArray("B\0\xff", 3)));

    // The backup: the folder's contents, then its lists beside them.
    const QString backupFolder = mController.currentBackupPath() + tm;
    const QStringList contents{"Mac1/snapA/a.txt", "Mac1/snapB/b.txt"};
    ASSERT_EQ(runUtility(contents, {tm, "ann@127.0.0.1::solvane" + backupFolder}), 0);
    const QString lists = folder("work/TimeMachine/0");
    mManager->storeXattributesForTimeMachine(tm, lists);
    // Uploads the lists into the folder that already holds the contents, so each lies beside its
    // entry, where the reset looks for it.
    mManager->backupFile(lists, "/" + mController.currentBackupPath() + tm);
    const QString recorded = backupFolder + "/.__Mac1.idxlist";
    // The result of backupFile is seen only through the catalogue, so the test waits for a record
    // to appear.
    ASSERT_TRUE(kwtest::waitUntil([&] { return !mController.catalogue->recorded().isEmpty(); }, 120000));
    EXPECT_EQ(mController.catalogue->recorded(), QStringList{recorded});
    // Checked right after the record without another wait: a list may be recorded only once it is
    // on the drive.
    ASSERT_TRUE(QFile::exists(recorded));

    // The restore into a new place: the utility brings back no attributes.
    const QString restored = folder("restored/Backups.backupdb");
    // Source and destination are swapped against the backup run, and the list is fetched along
    // with the contents.
    ASSERT_EQ(runUtility(contents + QStringList{".__Mac1.idxlist"},
                         {"ann@127.0.0.1::solvane" + backupFolder, restored}),
              0);
    ASSERT_TRUE(QFile::exists(restored + "/Mac1/snapB/b.txt"));
    // Shows that the restored folder starts bare, so the attributes found after the reset must
    // come from the list.
    ASSERT_FALSE(getRaw(restored + "/Mac1", "user.machine").has_value());

    mManager->resetXattributesForTimeMachine(restored);

    EXPECT_EQ(getRaw(restored + "/Mac1", "user.machine"), QByteArray("uuid-1"));
    EXPECT_EQ(getRaw(restored + "/Mac1/snapA", "user.snapshot"), QByteArray("A"));
    EXPECT_EQ(getRaw(restored + "/Mac1/snapB", "user.snapshot"), QByteArray("B\0\xff", 3));
    EXPECT_TRUE(listFiles(restored).isEmpty());
}

TEST_F(KVXattrListUploadTest, UploadTriesFiveTimesAndFailsWhenEveryUtilityRunFails)
{
    // Each script sets how many utility runs go wrong and in what way. Nine outlast the five tries
    // and give -1; four leave the fifth try free and give 0.
    const struct
    {
        const char *faults;
        int result;
    } cases[] = {
        {"runs 9\nfail-after 0\n", -1}, // fails every time
        {"runs 9\nsilent 3\n", -1},     // ends badly without a word
        {"runs 4\nfail-after 0\n", 0},  // the fifth try gets through
    };
    int row = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.faults);
        // Each row has its own script, source tree and list folder, so the run counter beside the
        // script starts anew and no list of an earlier row is uploaded again.
        const QString script = path(QString("faults-%1.txt").arg(row));
        ASSERT_TRUE(kwtest::writeFile(script, c.faults));
        qputenv("KVODX_FAULTS", QFile::encodeName(script));
        const QString tm = folder(QString("tm-%1/Backups.backupdb").arg(row));
        folder(QString("tm-%1/Backups.backupdb/Mac1/snap").arg(row));
        ASSERT_TRUE(setRaw(tm + "/Mac1", "user.machine", "uuid"));
        // Files of an earlier run in the list folder are not lists.
        const QString lists = folder(QString("lists-%1").arg(row));
        ASSERT_TRUE(kwtest::writeFile(lists + "/source.txt", "old"));
        ASSERT_TRUE(kwtest::writeFile(lists + "/error.rtf", "old error"));
        mManager->storeXattributesForTimeMachine(tm, lists);
        const QString to = "/" + mController.currentBackupPath() + tm;
        // Replaced before the upload, so a record from an earlier row cannot pass for one of this
        // row.
        mController.catalogue = std::make_shared<RecordingCatalogue>();

        // Takes the two steps of an upload directly instead of through backupFile, which gives the
        // test the source file and the return value to check.
        const KVXattrBackupManager::UploadRequest request = mManager->prepareUpload(lists, to);
        // The list of names to upload holds the one list alone, without a closing line feed;
        // "source.txt" and "error.rtf" from the earlier run are left out.
        EXPECT_EQ(kwtest::readFile(request.sourceFile), QByteArray(".__Mac1.idxlist"));
        EXPECT_EQ(mManager->backupXattributeList(request), c.result);

        // Five in each row: the failing ones stop after the fifth try, and the last one needs four
        // failures and a success.
        EXPECT_EQ(kwtest::readFile(script + ".runs").trimmed(), QByteArray("5"));
        const QString onDrive = mController.currentBackupPath() + tm + "/.__Mac1.idxlist";
        // The catalogue and the drive must agree: a list is recorded when it arrived, and a failed
        // upload leaves neither a record nor a file.
        if (c.result == 0) {
            EXPECT_EQ(mController.catalogue->recorded(), QStringList{onDrive});
            EXPECT_TRUE(QFile::exists(onDrive));
        } else {
            EXPECT_TRUE(mController.catalogue->recorded().isEmpty());
            EXPECT_FALSE(QFile::exists(onDrive));
        }
        ++row;
    }
}
