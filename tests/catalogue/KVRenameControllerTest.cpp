/*
 * Drives KVRenameController against a backup folder on disk and its catalogue, then compares three
 * things: the callbacks received, the files on the drive and the catalogued paths. Each test makes
 * local files, backs them up and catalogues them, and hands rename() paths in the catalogue's
 * form, built with item(); onDrive() gives the place of the same file in the backup. A successful
 * item yields a "renamed" and a "finished" event, while a refused one yields a single failure. The
 * local files are never renamed, so the drive and the catalogue are what show the effect.
 */
#include "StorageDriveFixture.h"
#include "KWTempDir.h"

#include "catalogue/KVRenameController.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// Turns the callbacks into strings in order of arrival, so that comparing one list checks their
// kind, order, number and paths at once.
struct RenameRecorder : KVRenameControllerDelegateProtocol
{
    QStringList events;
    // Once set it stays set: one callback on a wrong thread is enough to fail the batch, whatever
    // comes after it.
    bool offMainThread = false;

    void note(const QString &event)
    {
        // The application object's thread stands for the main thread, so a QCoreApplication must
        // exist before any callback arrives.
        offMainThread = offMainThread || QThread::currentThread() != QCoreApplication::instance()->thread();
        events << event;
    }
    // Two callbacks share this name. This one, without a path, reports a refused move; its wording
    // is only required not to be empty. The overload with oldPath reports a refusal by the
    // catalogue, and there the text is logged and compared.
    void renameDidFailWithError(const QString &error, KVRenameController *) override
    {
        EXPECT_FALSE(error.isEmpty());
        note("move failed");
    }
    void renameDidReceiveData(const QString &oldPath, const QString &newPath) override
    {
        note("renamed " + oldPath + " -> " + newPath);
    }
    void renameDiDFinish(KVRenameController *) override { note("finished"); }
    void renameDidFailWithError(const QString &error, KVRenameController *, const QString &oldPath) override
    {
        note("catalogue failed " + oldPath + ": " + error);
    }
};

// The paths go in exactly as given, which lets a test pass empty or malformed ones.
QVariantMap renaming(const QString &from, const QString &to)
{
    return {{"OriginalPath", from}, {"RenamedPath", to}};
}

class KVRenameControllerTest : public StorageDriveTest
{
protected:
    // Runs one batch and waits until expected callbacks have arrived (and a
    // moment longer, for any that should not).
    void rename(const QVariantList &items, RenameRecorder &recorder, int expected)
    {
        KVRenameController renamer;
        renamer.userInfo().setUserName("jo");
        // The recorder is held by the caller and outlives the controller, which is local to this
        // method. It has to be set before the start, or early callbacks would have nowhere to go.
        renamer.setDelegate(&recorder);
        renamer.setDestinationDrive(drive + "/");
        renamer.startRenameWithPaths(items);
        EXPECT_TRUE(kwtest::waitUntil([&] { return recorder.events.size() >= expected; }));
        // The predicate never holds, so this uses up its whole limit, and a surplus callback gets
        // into events before the caller compares them.
        kwtest::waitUntil([] { return false; }, 100);
        EXPECT_FALSE(recorder.offMainThread);
    }
};

} // namespace

TEST_F(KVRenameControllerTest, PhotoMovesWithItsRenditionsAndCatalogueRows)
{
    const QString photo = localFile("Pics/photo.JPG", "jpeg bytes");
    const QString other = localFile("Pics/other.txt", "other");
    backUpAndCatalogue({photo, other});
    // Each rendition's content ends in its own suffix, so the check after the rename would notice
    // two of them being swapped.
    for (const char *suffix : {"_THINT", "_THSML", "_THTIN"})
        ASSERT_TRUE(kwtest::writeFile(onDrive(photo) + suffix, QByteArray("rendition") + suffix));
    const QString renamed = local.path() + "/Pics/holiday.JPG";

    RenameRecorder recorder;
    rename({renaming(item(photo), item(renamed))}, recorder, 2);
    EXPECT_EQ(recorder.events, (QStringList{"renamed " + item(photo) + " -> " + item(renamed), "finished"}));
    EXPECT_EQ(kwtest::readFile(onDrive(renamed)), "jpeg bytes");
    for (const char *suffix : {"_THINT", "_THSML", "_THTIN"}) {
        EXPECT_FALSE(QFileInfo::exists(onDrive(photo) + suffix)) << suffix;
        EXPECT_EQ(kwtest::readFile(onDrive(renamed) + suffix), QByteArray("rendition") + suffix);
    }
    EXPECT_FALSE(QFileInfo::exists(onDrive(photo)));
    // The _chk file was not written by this test: the backup made it, and it has to follow its
    // file like the renditions.
    EXPECT_FALSE(QFileInfo::exists(onDrive(photo) + "_chk"));
    EXPECT_TRUE(QFileInfo::exists(onDrive(renamed) + "_chk"));
    EXPECT_EQ(catalogued(), (QSet<QString>{item(renamed), item(other)}));

    // The folder, named like an image: its rows follow it; the companions
    // it does not have are no concern.
    const QString folder = local.path() + "/Pics";
    const QString folderRenamed = local.path() + "/holiday.png";
    RenameRecorder folderRecorder;
    rename({renaming(item(folder), item(folderRenamed))}, folderRecorder, 2);
    EXPECT_EQ(folderRecorder.events,
              (QStringList{"renamed " + item(folder) + " -> " + item(folderRenamed), "finished"}));
    EXPECT_EQ(kwtest::readFile(onDrive(folderRenamed + "/holiday.JPG")), "jpeg bytes");
    // The new folder name replaces the old one in each path below it: /Pics/holiday.JPG becomes
    // /holiday.png/holiday.JPG, including the file that the first batch had already renamed.
    EXPECT_EQ(catalogued(), (QSet<QString>{item(folderRenamed + "/holiday.JPG"), item(folderRenamed + "/other.txt")}));
}

TEST_F(KVRenameControllerTest, RefusedRenamesChangeNothing)
{
    const QString a = localFile("Docs/a.txt", "a");
    const QString b = localFile("Docs/b.txt", "b");
    const QString photo = localFile("Docs/p.jpg", "jpeg");
    const QString sub = localFile("Docs/Sub/c.txt", "c");
    backUpAndCatalogue({a, b, photo, sub});
    const QString docs = local.path() + "/Docs";
    // The photo's rendition, and one left behind by an earlier photo of the
    // new name.
    ASSERT_TRUE(kwtest::writeFile(onDrive(photo) + "_THSML", "small"));
    // No q.jpg exists, so this leftover is the only thing in the way of renaming p.jpg to q.jpg.
    ASSERT_TRUE(kwtest::writeFile(onDrive(docs + "/q.jpg_THSML"), "stale"));
    // A link in the backup that leads out of it.
    kwtest::TempDir outside;
    ASSERT_TRUE(kwtest::writeFile(outside.path() + "/victim.txt", "keep me"));
    ASSERT_TRUE(QFile::link(outside.path(), onDrive(docs + "/out")));
    // Taken once, after all the setup, and used for every case below. That works because no case
    // may change anything, so each starts from the same state.
    const QMap<QString, QString> driveBefore = snapshot(backing.path());
    const QMap<QString, QString> outsideBefore = snapshot(outside.path());
    const QSet<QString> catalogueBefore = catalogued();

    // Dots, slashes and line breaks are appended after item() has run, so they reach the
    // controller as written instead of being resolved by the helper.
    const struct
    {
        QString from;
        QString to;
    } cases[] = {
        {item(a), item(b)},                     // onto an existing file
        {item(a), item(docs + "/Sub")},         // onto an existing folder
        {item(photo), item(docs + "/q.jpg")},   // onto an existing companion
        {item(a), item(a)},                     // onto itself
        {item(a), item(docs + "/Sub/a.txt")},   // into another folder
        {item(a), item(docs) + "/../a.txt"},
        {item(a), item(docs) + "/.."},
        {item(a), item(docs) + "/."},
        {item(a), item(docs) + "/"},
        {item(a), ""},
        {item(a), "/"},
        {item(a), item(docs) + QString("/x\ny")},
        {item(docs + "/none.txt"), item(docs + "/new.txt")},
        {"/", "/x"},
        {"/Mac1/..", "/Mac1/x"},
        {item(docs + "/out/victim.txt"), item(docs + "/out/moved.txt")}, // through the link
    };
    for (const auto &c : cases) {
        // The quotes make an empty path or a trailing slash visible in a failure message.
        SCOPED_TRACE(("\"" + c.from + "\" -> \"" + c.to + "\"").toStdString());
        RenameRecorder recorder;
        rename({renaming(c.from, c.to)}, recorder, 1);
        // A lone failure, with no "finished" after it: nothing was renamed in this batch.
        EXPECT_EQ(recorder.events, QStringList{"move failed"});
        EXPECT_EQ(snapshot(backing.path()), driveBefore);
        EXPECT_EQ(snapshot(outside.path()), outsideBefore);
        EXPECT_EQ(catalogued(), catalogueBefore);
    }

    // The batch ends at the refused item: the first is renamed, the third
    // never tried.
    RenameRecorder recorder;
    const QString first = docs + "/first.txt";
    // p.jpg is already on the drive, so the second item is refused. The failure is the first event
    // although a.txt was moved before it: the events of the items that succeeded come after the
    // failure that ended the batch.
    rename({renaming(item(a), item(first)), renaming(item(b), item(docs + "/p.jpg")),
            renaming(item(sub), item(docs + "/Sub/d.txt"))},
           recorder, 3);
    EXPECT_EQ(recorder.events,
              (QStringList{"move failed", "renamed " + item(a) + " -> " + item(first), "finished"}));
    EXPECT_EQ(kwtest::readFile(onDrive(first)), "a");
    EXPECT_EQ(kwtest::readFile(onDrive(b)), "b");
    EXPECT_EQ(kwtest::readFile(onDrive(sub)), "c");
}

TEST_F(KVRenameControllerTest, ACatalogueThatRefusesPutsTheDriveBack)
{
    const QString a = localFile("Docs/a.jpg", "a");
    const QString b = localFile("Docs/b.jpg", "b");
    backUpAndCatalogue({a, b});
    ASSERT_TRUE(kwtest::writeFile(onDrive(a) + "_THINT", "rendition"));
    // b.jpg left the drive, but the catalogue still has it.
    ASSERT_TRUE(QFile::remove(onDrive(b)));
    ASSERT_TRUE(QFile::remove(onDrive(b) + "_chk"));
    // Taken after the removals and with the rendition in place, so an equal snapshot later means
    // that a.jpg, its check file and its rendition are all back under their old names.
    const QMap<QString, QString> driveBefore = snapshot(backing.path());

    RenameRecorder recorder;
    rename({renaming(item(a), item(b))}, recorder, 1);
    // The path reported is the old one, and neither "renamed" nor "finished" is sent for an item
    // that was put back.
    EXPECT_EQ(recorder.events, QStringList{"catalogue failed " + item(a) + ": Database update failed"});
    EXPECT_EQ(snapshot(backing.path()), driveBefore);
    EXPECT_EQ(catalogued(), (QSet<QString>{item(a), item(b)}));
}

// Renames to and from names like the drive's own files move the user's
// item and its own check file, never another file's check file or version.
TEST_F(KVRenameControllerTest, NamesLikeTheDrivesOwnFilesRenameAsThemselves)
{
    const QString notes = localFile("Docs/notes.txt", "notes");
    // This name is also the one that the check file of notes.txt has on the drive.
    const QString named = localFile("Docs/notes.txt_chk", "the user's own");
    const QString plain = localFile("Docs/plain.txt", "plain");
    backUpAndCatalogue({notes, named, plain});
    // Read before the renames, to show later that moving the user's notes.txt_chk away left the
    // check file of notes.txt alone.
    const QByteArray check = kwtest::readFile(onDrive(notes) + "_chk");
    const QString slot = local.path() + "/Docs/notes.txt_SVVER001";
    const QString back = local.path() + "/Docs/back.txt";

    RenameRecorder recorder;
    rename({renaming(item(named), item(back)), renaming(item(plain), item(slot))}, recorder, 4);
    QStringList events = recorder.events;
    // The order of the four events is left open. Sorted lists are compared, not sets, because a
    // set would merge the two "finished" events into one.
    events.sort();
    QStringList expected = {"renamed " + item(named) + " -> " + item(back), "finished",
                            "renamed " + item(plain) + " -> " + item(slot), "finished"};
    expected.sort();
    EXPECT_EQ(events, expected);
    EXPECT_EQ(kwtest::readFile(onDrive(back)), "the user's own");
    EXPECT_TRUE(QFileInfo::exists(onDrive(back) + "_chk"));
    EXPECT_EQ(kwtest::readFile(onDrive(notes)), "notes");
    EXPECT_EQ(kwtest::readFile(onDrive(notes) + "_chk"), check);
    // The renamed file is no version of notes.txt.
    EXPECT_FALSE(QFileInfo::exists(onDrive(slot)));
    EXPECT_EQ(catalogued(), (QSet<QString>{item(notes), item(back), item(slot)}));
}
