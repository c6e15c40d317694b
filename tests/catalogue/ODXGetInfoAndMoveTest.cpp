/*
 * Tests moving items back to their original place and reading an item's properties, first with the
 * storage utility on a real backup, then with fixed replies. The controllers return at once and
 * answer later through a delegate, so the tests wait for the call counter in MoveReply or
 * InfoReply. The last test needs no drive: it feeds text to the parsers, then lets a FakeUtility
 * give set answers and record the command line it was started with.
 */
#include "StorageDriveFixture.h"
#include "StorageUtilityFixture.h"

#include "catalogue/ODXGetInfoController.h"
#include "catalogue/ODXGetInfoControllerDelegateProtocol.h"
#include "catalogue/ODXMoveToOriginalController.h"
#include "catalogue/ODXMoveToOriginalControllerDelegateProtocol.h"

#include <QCoreApplication>

namespace {

// Both endings raise calls, so a wait stops on either of them, and a second callback for the same
// run can be noticed.
struct MoveReply : ODXMoveToOriginalControllerDelegateProtocol
{
    QVariantMap moved;
    QString error;
    int calls = 0;
    void MoveToOriginalFinishSuccessfully(ODXMoveToOriginalController *, const QVariantMap &o) override
    {
        moved = o;
        ++calls;
    }
    void MoveToOriginalDidFailWithError(const QString &e, ODXMoveToOriginalController *) override
    {
        error = e;
        ++calls;
    }
};

struct InfoReply : ODXGetInfoControllerDelegateProtocol
{
    QVariantMap properties;
    QString error;
    int calls = 0;
    void getInfoDidFinishSuccessfully(ODXGetInfoController *, const QVariantMap &p) override
    {
        properties = p;
        ++calls;
    }
    void getInfoDidFailWithError(const QString &e, ODXGetInfoController *) override
    {
        error = e;
        ++calls;
    }
};

// The argument vector with the secret files' paths left out.
QStringList shapeOf(const QStringList &args)
{
    QStringList shape;
    for (const QString &a : args) {
        if (a.startsWith("--password-file=") || a.startsWith("--pvt-key=") || a.startsWith("--e=")
            || a.startsWith("--files-from="))
            shape << a.section('=', 0, 0) + "=";
        else
            shape << a;
    }
    return shape;
}

// Adds to the drive fixture the state that a move back starts from: items that are in the storage
// but no longer at their place.
class MoveToOriginalTest : public StorageDriveTest
{
protected:
    // Moves backed-up items aside in the storage, as the service does.
    void moveAside(const QStringList &items)
    {
        const QString list = work.path() + "/aside";
        // One item a line, with a line break after the last one too; this is also the form of the
        // controller's own MoveFiles.txt.
        ASSERT_TRUE(kwtest::writeFile(list, (items.join('\n') + '\n').toUtf8()));
        QProcess p;
        p.start(StorageDrive::utility(), {"--move-aside", "--xml-output", "--files-from=" + list, "jo@127.0.0.1::solvane/"});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
};

} // namespace

TEST_F(MoveToOriginalTest, AMovedItemIsBackAtItsOriginalPlace)
{
    const QStringList files = {localFile("Docs/a.txt", "at home"), localFile("Notes/b.txt", "also at home")};
    backUp(files);
    // The loop below confirms that the files have left their place; otherwise finding them there
    // at the end would not show that the controller moved them.
    moveAside({item(files[0]), item(files[1])});
    for (const QString &file : files)
        ASSERT_FALSE(QFileInfo::exists(onDrive(file)));
    const QString userSupport = KVSupportFileManager::kvFileManager()->pathForApplicationFile(32);

    // Two runs at once, one item each.
    ODXMoveToOriginalController first, second;
    MoveReply firstReply, secondReply;
    const struct
    {
        ODXMoveToOriginalController *controller;
        MoveReply *reply;
        QString file;
    } runs[] = {{&first, &firstReply, files[0]}, {&second, &secondReply, files[1]}};
    // Both runs are started before either is waited for, so that they overlap and a shared list or
    // folder would mix up their items.
    for (const auto &r : runs) {
        useTestAccount(*r.controller, StorageDrive::utility());
        r.controller->setDelegate(r.reply);
        r.controller->setFilesArray({item(r.file)});
        r.controller->moveFilesToOriginalLocation();
    }
    // Each run has a folder of its own in the user's folder, for the user only.
    EXPECT_NE(first.workFolder(), second.workFolder());
    // Looked at before the wait below, because the folder is removed by the time the run has
    // ended.
    for (const auto &r : runs) {
        const QString folder = r.controller->workFolder();
        EXPECT_TRUE(folder.startsWith(userSupport + "/Operation/move-")) << folder.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // The mask leaves the permission bits and drops the file type, so this demands read, write
        // and search for the owner and nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(kwtest::readFile(folder + "/MoveFiles.txt"), item(r.file).toUtf8() + "\n");
    }
    // Kept for the check after the run that this folder is gone.
    const QString firstFolder = first.workFolder();
    ASSERT_TRUE(kwtest::waitUntil([&] { return firstReply.calls + secondReply.calls == 2; }));
    for (const auto &r : runs) {
        EXPECT_EQ(r.reply->error, "");
        // Both replies use the key moved0, as the numbering starts afresh for each run's output
        // and is not shared between controllers.
        EXPECT_EQ(r.reply->moved, (QVariantMap{{"moved0", item(r.file)}}));
    }
    EXPECT_EQ(kwtest::readFile(onDrive(files[0])), "at home");
    EXPECT_EQ(kwtest::readFile(onDrive(files[1])), "also at home");
    EXPECT_FALSE(QFileInfo::exists(firstFolder));

    // Moved back already: the item is reported at its place.
    ODXMoveToOriginalController again;
    MoveReply againReply;
    useTestAccount(again, StorageDrive::utility());
    again.setDelegate(&againReply);
    again.setFilesArray({item(files[0])});
    again.moveFilesToOriginalLocation();
    ASSERT_TRUE(kwtest::waitUntil([&] { return againReply.calls > 0; }));
    // The key tells the two outcomes apart: original0 for an item that was in its place already,
    // moved0 for one that had to be moved.
    EXPECT_EQ(againReply.moved, (QVariantMap{{"original0", item(files[0])}}));
}

// Uses the move fixture for its backup alone; nothing is moved aside. The second case asks for a
// name that was not backed up.
TEST_F(MoveToOriginalTest, PropertiesOfABackedUpItem)
{
    const QString file = localFile("Docs/a.txt", "12345");
    backUp({file});
    const struct
    {
        QString path;
        bool found;
    } cases[] = {{item(file), true}, {item(local.path() + "/Docs/none.txt"), false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ODXGetInfoController controller;
        useTestAccount(controller, StorageDrive::utility());
        InfoReply reply;
        controller.setDelegate(&reply);
        controller.getInfoForPath(c.path);
        // The controller counts as running from the moment getInfoForPath() returns until its
        // answer is in.
        EXPECT_TRUE(controller.isRunning());
        ASSERT_TRUE(kwtest::waitUntil([&] { return reply.calls > 0; }));
        EXPECT_FALSE(controller.isRunning());
        if (c.found) {
            // One key is enough, since a reply with a creation time is cut down to that property;
            // the parser checks further down show the same.
            EXPECT_EQ(reply.properties.keys(), QStringList{"CreationTime"});
            EXPECT_FALSE(reply.properties.value("CreationTime").toString().isEmpty());
        } else {
            EXPECT_TRUE(reply.error.contains("kvodx error:")) << reply.error.toStdString();
        }
    }
}

TEST(MoveToOriginalReplies, LinesCountersAndArguments)
{
    // The number in a key is the position among the lines that parse, not among the moved items.
    // In the first case /Mac1/a takes 0, the summary uses up 1, the blank line is not counted, and
    // /Mac1/b gets moved2. In the second the flat line uses up 0, so /x becomes moved1; in the
    // third "moving..." does not parse, so /x stays moved0.
    const struct
    {
        const char *name;
        QString out;
        QVariantMap moved;
    } cases[] = {
        {"two items with the summary between",
         "<mv op=\"moved\" fname=\"/Mac1/a\" />\n<mv tot_items_moved=\"1\" op_end=\"1\" />\n"
         "\n<mv op=\"moved\" fname=\"/Mac1/b\" />\n",
         {{"moved0", "/Mac1/a"}, {"moved2", "/Mac1/b"}}},
        {"flat lines only count", "[2024/05/01][10][3]\n<mv op=\"moved\" fname=\"/x\" />\n", {{"moved1", "/x"}}},
        {"lines that do not parse do not count", "moving...\n<mv op=\"moved\" fname=\"/x\" />\n", {{"moved0", "/x"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ODXMoveToOriginalController::movedItemsFromOutput(c.out), c.moved);
    }

    // When create_time is present it is the whole result: the modification time, access time and
    // size of the same line are left out.
    const QVariantMap all = ODXGetInfoController::parsePropertiesOutput(
        {"<prop create_time=\"c\" mod_time=\"m\" access_time=\"a\" size=\"5\" />"});
    EXPECT_EQ(all, (QVariantMap{{"CreationTime", "c"}}));
    // Without a creation time the properties are gathered over the lines, and the first value
    // stays: size 5 is kept although the second line says 6. The flat line and the note add
    // nothing.
    const QVariantMap parts = ODXGetInfoController::parsePropertiesOutput(
        {"<prop size=\"5\" />", "<prop access_time=\"a\" size=\"6\" />", "[flat][form]", "kvodx: note"});
    EXPECT_EQ(parts, (QVariantMap{{"FileSize", "5"}, {"AccessTime", "a"}}));

    // There is no fixture behind this test, so it prepares the home, the text table and the user
    // name itself before a controller is started.
    kwtest::TempHome home;
    SVConfigurationTable::setTablePath(kwtest::shareDir() + "/main/Localizable.plist");
    SVConfigurationTable::reset();
    KVSupportFileManager::kvFileManager()->setKavrinUserName("jo");
    FakeUtility fake;
    for (bool defaultKey : {true, false}) {
        SCOPED_TRACE(defaultKey ? "default key" : "private key");
        // The first text is what the utility prints as its result, the second its error text,
        // which has to reach the delegate unchanged.
        fake.answer("", "kvodx error: no such item");
        ODXMoveToOriginalController controller;
        useTestAccount(controller, fake.path());
        controller.userInfo().setISDefaultKey(defaultKey);
        MoveReply reply;
        controller.setDelegate(&reply);
        controller.setFilesArray({"/Mac1/a"});
        controller.moveFilesToOriginalLocation();
        ASSERT_TRUE(kwtest::waitUntil([&] { return reply.calls > 0; }));
        // Lets events that are still queued run, so that a second callback would be counted before
        // the next line asks for exactly one.
        QCoreApplication::processEvents();
        EXPECT_EQ(reply.calls, 1);
        EXPECT_EQ(reply.error.toStdString(), "kvodx error: no such item");
        // The order is part of the check. With the default key the password file comes before the
        // item list and there is no --pvt-key; with a private key the list comes first, then the
        // key, then the password file.
        const QStringList expected =
            defaultKey ? QStringList{"--moveto-original", "--no-relative", "--timeout=900", "--xml-output", "--proxy=",
                                     "--port=8443", "--e=", "--password-file=", "--files-from=", "jo@127.0.0.1::solvane/"}
                       : QStringList{"--moveto-original", "--no-relative", "--timeout=900", "--xml-output", "--proxy=",
                                     "--port=8443", "--e=", "--files-from=", "--pvt-key=", "--password-file=",
                                     "jo@127.0.0.1::solvane/"};
        EXPECT_EQ(shapeOf(fake.arguments()), expected);
        // shapeOf() has dropped the path of the password file, so the password that reached the
        // utility is checked separately.
        EXPECT_EQ(fake.seen("password"), "jo password");
    }

    // With neither a result nor an error text the controller has to supply a message of its own,
    // or the caller would learn nothing.
    fake.answer("", "");
    ODXMoveToOriginalController silent;
    useTestAccount(silent, fake.path());
    MoveReply reply;
    silent.setDelegate(&reply);
    silent.setFilesArray({"/Mac1/a"});
    silent.moveFilesToOriginalLocation();
    ASSERT_TRUE(kwtest::waitUntil([&] { return reply.calls > 0; }));
    EXPECT_EQ(reply.error, "kvodx error: the storage utility gave no answer");

    // Get-info's command line: the user in lower case, both secrets as files.
    fake.answer("<prop size=\"5\" />\n", "");
    ODXGetInfoController info;
    useTestAccount(info, fake.path());
    info.userInfo().setUserName("Jo");
    InfoReply infoReply;
    info.setDelegate(&infoReply);
    // Get-info names its item in the target itself, solvane/Mac1/a, where a move passes a list
    // file and the bare solvane/.
    info.getInfoForPath("/Mac1/a");
    ASSERT_TRUE(kwtest::waitUntil([&] { return infoReply.calls > 0; }));
    EXPECT_EQ(infoReply.properties, (QVariantMap{{"FileSize", "5"}}));
    EXPECT_EQ(shapeOf(fake.arguments()),
              (QStringList{"--timeout=900", "--xml-output", "--properties", "--proxy=", "--port=8443",
                           "--password-file=", "--pvt-key=", "jo@127.0.0.1::solvane/Mac1/a"}));
}
