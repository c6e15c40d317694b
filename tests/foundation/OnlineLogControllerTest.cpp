/*
 * Checks where operation log lines end up: in a new file under the session folder, in a file
 * already set, or nowhere when neither is given. The controller under test is one shared object,
 * so a folder or file set by one test would carry over into the next; the fixture clears both
 * first and supplies a temporary home. An operation begins by setting folder, start time and
 * status and clearing the current file. The first line appended then creates a file, and later
 * lines go to the same one.
 */
#include "foundation/OnlineLogController.h"

#include "KWTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class OnlineLogControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        log().SetSessionPath(QString());
        log().SetOperationSessionFile(QString());
    }
    static OnlineLogController &log() { return OnlineLogController::SharedOnlineLogController(); }

    // Starts an operation the way the views do.
    void startOperation(const QString &folder)
    {
        log().SetSessionPath(folder);
        log().setOperationStartTime(QDateTime::currentDateTime().toString("MM/dd/yyyy hh:mm:ss AP"));
        log().setOperationStatus("Success");
        // Clearing the file makes the next append choose a new one. With the previous operation's
        // file still set, the lines would be added to that.
        log().SetOperationSessionFile(QString());
    }

    QStringList filesIn(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }

    kwtest::TempHome home;
};

} // namespace

TEST_F(OnlineLogControllerTest, OperationLinesGoToOneNewOwnerOnlyFile)
{
    const QString root = home.path() + "/Users/anna/SessionUpload";
    const QString folder = root + "/Int";
    startOperation(folder);
    EXPECT_EQ(log().AppendOperationMessage("-----------------------------"), 0);
    EXPECT_EQ(log().AppendOperationMessage("Backup: Success  Files: 3"), 0);

    const QStringList files = filesIn(folder);
    ASSERT_EQ(files.size(), 1);
    // The name is the date with dashes, then date and time as fourteen digits: 7 March 2025 at
    // 14:05:09 gives 03-07-2025_03072025140509.txt.
    EXPECT_TRUE(QRegularExpression("^\\d\\d-\\d\\d-\\d{4}_\\d{14}\\.txt$").match(files[0]).hasMatch()) << files[0].toStdString();
    EXPECT_EQ(log().OperationSessionFile(), folder + "/" + files[0]);
    EXPECT_EQ(kwtest::readFile(folder + "/" + files[0]),
              QByteArray("-----------------------------\r\nBackup: Success  Files: 3\r\n"));
    // Neither folder existed before, so the parent has to be closed to group and others as well,
    // not just the last one.
    for (const QString &dir : {root, folder}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir.toStdString();
    }
}

TEST_F(OnlineLogControllerTest, NothingWrittenWithoutFolderOrFile)
{
    EXPECT_EQ(log().AppendOperationMessage("lost line"), 0);
    EXPECT_TRUE(log().OperationSessionFile().isEmpty());
    EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
              (QStringList{".config", ".local"}));
}

TEST_F(OnlineLogControllerTest, LinesAppendToTheCurrentFile)
{
    const QString file = home.path() + "/current.txt";
    ASSERT_TRUE(kwtest::writeFile(file, "earlier\r\n"));
    log().SetSessionPath(home.path() + "/unused");
    log().SetOperationSessionFile(file);
    log().AppendOperationMessage("Restore: Failure  Files: 1 of 2");
    EXPECT_EQ(kwtest::readFile(file), QByteArray("earlier\r\nRestore: Failure  Files: 1 of 2\r\n"));
    // A file that is set wins over the folder, which is then not even created.
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/unused"));
}

TEST_F(OnlineLogControllerTest, OperationsInTheSameSecondKeepTheirOwnFiles)
{
    const QString folder = home.path() + "/SessionUpload/Int";
    ASSERT_TRUE(QDir().mkpath(folder));
    // Files already named for this second and the next ones stand for an
    // operation that started at the same moment; they must stay as they are.
    const QDateTime now = QDateTime::currentDateTime();
    // Names for this second and the two after it are taken, so a clock that ticks during the loop
    // below still meets a name in use.
    QStringList taken;
    for (int s = 0; s < 3; ++s) {
        const QDateTime at = now.addSecs(s);
        const QString name = at.toString("MM-dd-yyyy") + "_" + at.toString("MMddyyyyHHmmss") + ".txt";
        ASSERT_TRUE(kwtest::writeFile(folder + "/" + name, "other operation\r\n"));
        taken << name;
    }

    QStringList ownFiles;
    for (const QString line : {"delete: first", "rename: second", "backup: third"}) {
        startOperation(folder);
        log().AppendOperationMessage(line);
        log().AppendOperationMessage("end");
        ownFiles << log().OperationSessionFile();
        // Both lines in one file show that only the first append of an operation picks a name.
        EXPECT_EQ(kwtest::readFile(ownFiles.last()), line.toUtf8() + "\r\nend\r\n");
    }
    EXPECT_EQ(QSet<QString>(ownFiles.begin(), ownFiles.end()).size(), 3);
    for (const QString &name : taken) {
        EXPECT_FALSE(ownFiles.contains(folder + "/" + name));
        EXPECT_EQ(kwtest::readFile(folder + "/" + name), QByteArray("other operation\r\n"));
    }
    // Three files put there beforehand and three from the operations.
    EXPECT_EQ(filesIn(folder).size(), 6);
}
