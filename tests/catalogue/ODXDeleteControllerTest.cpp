/*
 * Runs deletes on a real backup and compares the callbacks with what is left on the drive and in
 * the catalogue. A test writes local files, backs them up and passes their item paths to run(),
 * which has the controller report to a DeleteRecorder. The recorder turns the callbacks into one
 * ordered list of strings and, if it has a catalogue manager, passes deleted paths on to it. That
 * manager is set before the run and shut down before the catalogue is read back. The refusal test
 * builds its controller itself, because it varies the user and the destination.
 */
#include "StorageDriveFixture.h"
#include "KWTempDir.h"

#include "catalogue/ODXDeleteController.h"

namespace {

// What the views do with a delete: keep the callbacks in order and record
// each deleted item in the catalogue.
struct DeleteRecorder : ODXDeleteControllerDelegateProtocol
{
    QStringList events;
    // May stay null: tests that look at the drive alone leave it unset, and deleted paths then go
    // into events without reaching a catalogue.
    std::shared_ptr<KavrinDBManager> catalogue;

    void deleteDidStart(ODXDeleteController *) override { events << "start"; }
    void deleteDidReceiveData(const QString &path) override
    {
        // The path is kept as the controller reports it, so a deleted folder shows up with a
        // trailing slash that the requested item did not have.
        events << "deleted " + path;
        if (catalogue)
            catalogue->addFileToDelete(path);
    }
    void deleteDidReceiveErrors(const QString &error, const QString &file) override
    {
        // The text must not be empty, but its wording is not compared: events keep just the file.
        EXPECT_FALSE(error.isEmpty());
        events << "error " + file;
    }
    void deleteDidFinishSuccessfully(ODXDeleteController *) override { events << "finished"; }
    void deleteDidFailWithError(const QString &message, ODXDeleteController *) override
    {
        events << "failed " + message;
    }
};

// Comes last, in place of "finished", as soon as one item of the run has failed, even if the
// others were deleted.
const QString kFailed = "failed Some of the files could not be deleted. Check Error: in the logs.";

class ODXDeleteControllerTest : public StorageDriveTest
{
protected:
    // startDelete() has made all its callbacks by the time it returns, so the controller can be a
    // local and callers can compare events straight after run().
    void run(const QStringList &items, DeleteRecorder &recorder, const QString &destination = QString())
    {
        ODXDeleteController deleter;
        deleter.userInfo().setUserName("jo");
        deleter.setDelegate(&recorder);
        // Tests for null, not for empty: an omitted destination becomes the drive's folder with a
        // closing slash, while an empty string given on purpose would be passed on as it is.
        deleter.setDestinationPath(destination.isNull() ? drive + "/" : destination);
        deleter.startDelete(items);
    }
};

} // namespace

TEST_F(ODXDeleteControllerTest, DeletingAPhotoRemovesItsRenditionsAndItsCatalogueRows)
{
    // The second file is the control: it must keep its content, its _chk file and its catalogue
    // row.
    const QString photo = localFile("Photos/A.JPG", "jpeg bytes");
    const QString other = localFile("Photos/B.txt", "kept");
    backUpAndCatalogue({photo, other});
    for (const char *suffix : {"_THINT", "_THSML", "_THTIN"})
        ASSERT_TRUE(kwtest::writeFile(onDrive(photo) + QString(suffix), "rendition"));
    // The backup itself made this companion, whereas the three renditions were planted by the loop
    // above. All four must exist now, or their absence later would prove nothing.
    ASSERT_TRUE(QFileInfo::exists(onDrive(photo) + "_chk"));
    ASSERT_EQ(catalogued(), (QSet<QString>{item(photo), item(other)}));

    DeleteRecorder recorder;
    recorder.catalogue = catalogueManager();
    run({item(photo)}, recorder);
    // Shut down before catalogued() reads the rows, so that the deletion has gone through the
    // manager by then.
    recorder.catalogue->shutDown();

    EXPECT_EQ(recorder.events, (QStringList{"start", "deleted " + item(photo), "finished"}));
    // The empty suffix stands for the photo itself.
    for (const char *suffix : {"", "_chk", "_THINT", "_THSML", "_THTIN"})
        EXPECT_FALSE(QFileInfo::exists(onDrive(photo) + QString(suffix))) << suffix;
    EXPECT_EQ(kwtest::readFile(onDrive(other)), "kept");
    EXPECT_TRUE(QFileInfo::exists(onDrive(other) + "_chk"));
    EXPECT_EQ(catalogued(), QSet<QString>{item(other)});
}

TEST_F(ODXDeleteControllerTest, FoldersVideosMissingItemsAndLinksInOnePass)
{
    // The folder's name ends like a video's, so one item covers both the removal of a folder with
    // its content and that of the companions, _THVID included.
    const QString clip = localFile("Clips.mov/part.txt", "in the folder");
    const QString doc = localFile("Docs/a.txt", "a");
    backUp({clip, doc});
    const QString folder = local.path() + "/Clips.mov";
    for (const char *suffix : {"_THINT", "_THSML", "_THTIN", "_THVID", "_chk"})
        ASSERT_TRUE(kwtest::writeFile(onDrive(folder) + QString(suffix), "companion"));
    // A link in the backup leads out of it: deleting it removes the link.
    kwtest::TempDir outside;
    ASSERT_TRUE(kwtest::writeFile(outside.path() + "/precious.txt", "keep me"));
    const QString link = local.path() + "/Docs/out";
    ASSERT_TRUE(QFile::link(outside.path(), onDrive(link)));

    // Never backed up, so this item has to fail; it stands second in the list to show that the
    // items after it are still handled.
    const QString missing = item(local.path() + "/Docs/none.txt");
    DeleteRecorder recorder;
    run({item(folder), missing, item(link), item(doc)}, recorder);

    // Events follow the order of the items. The error names the path without its leading slash, so
    // an item /Mac1/x is reported as Mac1/x, and the single failure turns the end of the run into
    // kFailed.
    EXPECT_EQ(recorder.events, (QStringList{"start", "deleted " + item(folder) + "/", "error " + missing.mid(1),
                                            "deleted " + item(link), "deleted " + item(doc), kFailed}));
    for (const char *suffix : {"", "_THINT", "_THSML", "_THTIN", "_THVID"})
        EXPECT_FALSE(QFileInfo::exists(onDrive(folder) + QString(suffix))) << suffix;
    // A folder has no check companion: a file of that name stays.
    EXPECT_TRUE(QFileInfo::exists(onDrive(folder) + "_chk"));
    EXPECT_FALSE(QFileInfo(onDrive(link)).isSymLink());
    EXPECT_EQ(kwtest::readFile(outside.path() + "/precious.txt"), "keep me");
    EXPECT_FALSE(QFileInfo::exists(onDrive(doc)));
    EXPECT_FALSE(QFileInfo::exists(onDrive(doc) + "_chk"));

    // With no items nothing can fail, so the run starts and ends in success.
    DeleteRecorder empty;
    run({}, empty);
    EXPECT_EQ(empty.events, (QStringList{"start", "finished"}));
}

TEST_F(ODXDeleteControllerTest, RefusedTargetsLeaveTheDriveUntouched)
{
    const QString doc = localFile("Docs/a.txt", "a");
    backUp({doc});
    // Beside the user's folder: another user's backup, and a folder outside
    // the drive that a link inside the backup points to.
    ASSERT_TRUE(kwtest::writeFile(drive + "/KavrinWanderly/ann/Mac1/b.txt", "ann's"));
    kwtest::TempDir outside;
    ASSERT_TRUE(kwtest::writeFile(outside.path() + "/victim.txt", "keep me"));
    ASSERT_TRUE(QFile::link(outside.path(), userFolder() + "/Mac1/out"));
    // Taken once the setup is complete. The snapshot starts at the drive's backing folder, above
    // the user's own, so a change to ann's backup would show as well.
    const QMap<QString, QString> driveBefore = snapshot(backing.path());
    const QMap<QString, QString> outsideBefore = snapshot(outside.path());

    // The rows cover empty and slash-only items, dot components, a path through the link, a line
    // break, destinations that are not absolute, and unusable user names. In the last row, user
    // "../ann" with item /Mac1/b.txt would lead to KavrinWanderly/ann/Mac1/b.txt, the file written
    // above.
    const struct
    {
        QString item;
        QString destination; // "<drive>": the drive's folder and "/"
        QString user;
    } cases[] = {
        {"", "<drive>", "jo"},
        {"/", "<drive>", "jo"},
        {"//", "<drive>", "jo"},
        {"..", "<drive>", "jo"},
        {"/..", "<drive>", "jo"},
        {"/Mac1/..", "<drive>", "jo"},
        {"/Mac1/./Docs", "<drive>", "jo"},
        {"/../ann/Mac1/b.txt", "<drive>", "jo"},
        {"/Mac1" + local.path() + "/../../../../ann", "<drive>", "jo"},
        {"/Mac1/out/victim.txt", "<drive>", "jo"},
        {"/Mac1/out/.", "<drive>", "jo"},
        {QString("/Mac1/a\nb"), "<drive>", "jo"},
        {item(doc), "relative/", "jo"},
        {item(doc), "", "jo"},
        {item(doc), "<drive>", ".."},
        {item(doc), "<drive>", ""},
        {"/Mac1/b.txt", "<drive>", "../ann"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(("item \"" + c.item + "\" user \"" + c.user + "\"").toStdString());
        DeleteRecorder recorder;
        ODXDeleteController deleter;
        deleter.userInfo().setUserName(c.user);
        deleter.setDelegate(&recorder);
        deleter.setDestinationPath(c.destination == "<drive>" ? drive + "/" : c.destination);
        deleter.startDelete({c.item});
        // One leading slash is dropped: "//" is reported as "/", "/.." as "..", and both "" and
        // "/" as an empty name.
        const QString shown = c.item.startsWith('/') ? c.item.mid(1) : c.item;
        EXPECT_EQ(recorder.events, (QStringList{"start", "error " + shown, kFailed}));
        EXPECT_EQ(snapshot(backing.path()), driveBefore);
        EXPECT_EQ(snapshot(outside.path()), outsideBefore);
    }
}

// A user's file named like another file's check file is deleted as itself:
// the other file keeps its check file, and the reverse.
TEST_F(ODXDeleteControllerTest, AFileNamedLikeACheckFileIsDeletedAsItself)
{
    const QString notes = localFile("Docs/notes.txt", "notes");
    const QString named = localFile("Docs/notes.txt_chk", "the user's own");
    backUpAndCatalogue({notes, named});
    const QByteArray check = kwtest::readFile(onDrive(notes) + "_chk");
    // Two empty results would compare equal further down and prove nothing.
    ASSERT_FALSE(check.isEmpty());

    DeleteRecorder recorder;
    recorder.catalogue = catalogueManager();
    run({item(named)}, recorder);
    recorder.catalogue->shutDown();
    EXPECT_EQ(recorder.events, (QStringList{"start", "deleted " + item(named), "finished"}));
    EXPECT_EQ(kwtest::readFile(onDrive(notes)), "notes");
    EXPECT_EQ(kwtest::readFile(onDrive(notes) + "_chk"), check);
    EXPECT_EQ(catalogued(), QSet<QString>{item(notes)});
    QDir docs(QFileInfo(onDrive(notes)).path());
    // Hidden entries are listed too, so a leftover under a dot name would be noticed. The
    // notes.txt_chk seen here is the check file of notes.txt, as the comparison of its bytes has
    // shown.
    EXPECT_EQ(docs.entryList(QDir::Files | QDir::Hidden), (QStringList{".kvodx-folder", "notes.txt", "notes.txt_chk"}));
}
