/*
 * Runs the uninstall helper as a separate program against a temporary installation and checks what
 * is left on disk, what it reports and its exit status. Each test writes a list of paths, then
 * calls "remove-installed-files" and in some cases "remove-receipt", which takes away the list
 * itself. The statuses told apart are 0 for done, 1 when an entry was refused and 2 when the call
 * or the list was not accepted. A second temporary folder holds a file that has to survive
 * whatever the list says.
 */
#include "KWTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "KWTempDir.h"
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

QString helper() { return kwtest::binDir() + QStringLiteral("/kavrin-wanderly-uninstall-helper"); }

// A stand-in installation: programs, a data folder with a link inside it
// that leads out of the installation, a file the list does not name, and a
// folder outside the installation.
class UninstallHelperTest : public ::testing::Test
{
protected:
    // The link images/out lies inside a folder the tests list for removal. Removing that folder
    // has to take the link and leave the file it leads to.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(outside.isValid());
        r = root.path();
        o = outside.path();
        ASSERT_TRUE(kwtest::writeFile(r + "/bin/kavrin-wanderly", "program"));
        ASSERT_TRUE(kwtest::writeFile(r + "/bin/kavrin-wanderly-monitor", "program"));
        ASSERT_TRUE(kwtest::writeFile(r + "/share/kavrin-wanderly/images/a.png", "image"));
        ASSERT_TRUE(kwtest::writeFile(r + "/bin/unrelated", "keep"));
        ASSERT_TRUE(kwtest::writeFile(o + "/precious/file.txt", "keep"));
        ASSERT_TRUE(QFile::link(o + "/precious", r + "/share/kavrin-wanderly/images/out"));
    }

    kwtest::ProgramRun run(const QStringList &args)
    {
        // The variable tells the helper which folder to treat as the installation, so the runs
        // work on the temporary folder.
        return kwtest::runProgram(helper(), args, {"KW_UNINSTALL_TEST_ROOT=" + r});
    }

    // Adds a "#" line at the top and the list's own path at the end, so a plain removal also meets
    // a comment and an entry for the list itself. The function returns void because ASSERT_TRUE
    // needs that.
    void writeManifest(const QStringList &entries)
    {
        ASSERT_TRUE(kwtest::writeFile(r + "/uninstall-manifest.txt",
                                      ("# installed\n" + entries.join('\n') + "\n" + r + "/uninstall-manifest.txt\n").toUtf8()));
    }

    kwtest::TempDir root;
    kwtest::TempDir outside;
    QString r;
    QString o;
};

} // namespace

TEST_F(UninstallHelperTest, RemovesExactlyTheListedPathsAndTheReceiptLast)
{
    // The last entry was never created: it has to be reported as missing without turning the
    // status into a failure.
    writeManifest({r + "/bin/kavrin-wanderly", r + "/bin/kavrin-wanderly-monitor", r + "/share/kavrin-wanderly",
                   r + "/bin/never-installed"});

    const auto removal = run({"remove-installed-files"});
    EXPECT_EQ(removal.status, 0) << removal.out.constData() << removal.err.constData();
    EXPECT_FALSE(QFileInfo::exists(r + "/bin/kavrin-wanderly"));
    EXPECT_FALSE(QFileInfo::exists(r + "/bin/kavrin-wanderly-monitor"));
    EXPECT_FALSE(QFileInfo::exists(r + "/share/kavrin-wanderly"));
    EXPECT_TRUE(removal.out.contains(("missing " + r + "/bin/never-installed").toUtf8()));
    // Not listed, or only reached through a link: untouched.
    EXPECT_TRUE(QFileInfo::exists(r + "/bin/unrelated"));
    EXPECT_EQ(kwtest::readFile(o + "/precious/file.txt"), "keep");
    // The list stays until its own action removes it.
    EXPECT_TRUE(QFileInfo::exists(r + "/uninstall-manifest.txt"));

    // The second step is a call of its own, so the list is still there if the first one has to be
    // repeated.
    const auto receipt = run({"remove-receipt"});
    EXPECT_EQ(receipt.status, 0) << receipt.out.constData();
    EXPECT_FALSE(QFileInfo::exists(r + "/uninstall-manifest.txt"));
    EXPECT_TRUE(QFileInfo::exists(r + "/bin/unrelated"));
}

TEST_F(UninstallHelperTest, RefusesPathsOutsideTheInstallationAndLinks)
{
    ASSERT_TRUE(QFile::link(o + "/precious/file.txt", r + "/bin/link-to-outside"));
    ASSERT_TRUE(QFile::link(o, r + "/linked-folder"));
    // Each row is one way to name something that must stay: an outside file or folder, a way out
    // through "..", a relative path, the file system root, the installation itself, a link, a path
    // through a linked folder, and a bare prefix. For the last one, a root "/tmp/a" gives
    // "/tmp/abin", which starts with the same text but is not inside.
    const struct
    {
        QString entry;
        QString survivor; // what must still be there afterwards
    } cases[] = {
        {o + "/precious/file.txt", o + "/precious/file.txt"},
        {o + "/precious", o + "/precious/file.txt"},
        {r + "/bin/../../" + QFileInfo(o).fileName() + "/precious", o + "/precious/file.txt"},
        {"bin/unrelated", r + "/bin/unrelated"},
        {"/", r + "/bin/unrelated"},
        {r, r + "/bin/unrelated"},
        {r + "/bin/link-to-outside", r + "/bin/link-to-outside"},
        {r + "/linked-folder/precious", o + "/precious/file.txt"},
        {r + "bin", r + "/bin/unrelated"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry.toStdString());
        // The refused entry comes first, so the removal of the second shows that the run went on
        // after it.
        writeManifest({c.entry, r + "/bin/kavrin-wanderly"});
        // The round before removed this program, so it is written anew for each case.
        ASSERT_TRUE(kwtest::writeFile(r + "/bin/kavrin-wanderly", "program"));

        const auto result = run({"remove-installed-files"});
        EXPECT_EQ(result.status, 1) << result.out.constData();
        EXPECT_TRUE(result.out.contains(("refused " + c.entry).toUtf8())) << result.out.constData();
        // exists() follows links and is false for a dangling one; isSymLink() still sees the link
        // itself.
        EXPECT_TRUE(QFileInfo(c.survivor).exists() || QFileInfo(c.survivor).isSymLink());
        EXPECT_EQ(kwtest::readFile(o + "/precious/file.txt"), "keep");
        // A refused entry does not stop the others.
        EXPECT_FALSE(QFileInfo::exists(r + "/bin/kavrin-wanderly"));
    }
}

TEST_F(UninstallHelperTest, TakesOnlyItsOwnActions)
{
    writeManifest({r + "/bin/kavrin-wanderly"});
    // No action, an unknown action, a valid action with one argument too many, and a whole command
    // line: all have to end with status 2 before anything is removed.
    const QList<QStringList> calls = {{}, {"rm"}, {"remove-installed-files", r + "/bin/unrelated"}, {"/bin/rm", "-rf", r}};
    for (const auto &args : calls) {
        SCOPED_TRACE(args.join(' ').toStdString());
        EXPECT_EQ(run(args).status, 2);
    }
    EXPECT_TRUE(QFileInfo::exists(r + "/bin/kavrin-wanderly"));
    EXPECT_TRUE(QFileInfo::exists(r + "/bin/unrelated"));

    // A list that is a link is not read.
    ASSERT_TRUE(QFile::rename(r + "/uninstall-manifest.txt", o + "/manifest.txt"));
    // The same valid list is now reached through a link, so the link alone is the reason for the
    // refusal.
    ASSERT_TRUE(QFile::link(o + "/manifest.txt", r + "/uninstall-manifest.txt"));
    EXPECT_EQ(run({"remove-installed-files"}).status, 2);
    EXPECT_TRUE(QFileInfo::exists(r + "/bin/kavrin-wanderly"));
}

TEST_F(UninstallHelperTest, WhatGoesWithTheListStaysWhileAnythingIsRefusedAndTheListGoesLast)
{
    ASSERT_TRUE(kwtest::writeFile(r + "/bin/kavrin-wanderly-uninstaller", "program"));
    const QString list = r + "/uninstall-manifest.txt";
    // A "last " in front of a path makes "remove-installed-files" leave it alone; "remove-receipt"
    // removes it later, just before the list.
    const QByteArray lines = (r + "/bin/kavrin-wanderly\n" + "last " + r + "/bin/kavrin-wanderly-uninstaller\n"
                              + "last " + r + "/share/kavrin-wanderly\n")
                                 .toUtf8();
    // One entry the helper refuses: the run fails, and the uninstaller, its
    // data and the list are all still there to run it again.
    ASSERT_TRUE(kwtest::writeFile(list, lines + o.toUtf8() + "/precious\n"));
    const auto refused = run({"remove-installed-files"});
    EXPECT_EQ(refused.status, 1) << refused.out.constData();
    EXPECT_FALSE(QFileInfo::exists(r + "/bin/kavrin-wanderly"));
    EXPECT_TRUE(QFileInfo::exists(r + "/bin/kavrin-wanderly-uninstaller"));
    EXPECT_TRUE(QFileInfo::exists(r + "/share/kavrin-wanderly/images/a.png"));
    EXPECT_TRUE(QFileInfo::exists(list));
    EXPECT_EQ(kwtest::readFile(o + "/precious/file.txt"), "keep");

    // Without it, both runs end with everything gone, the list last.
    ASSERT_TRUE(kwtest::writeFile(list, lines));
    // The refused run already removed the main program, so its entry is missing now, and the
    // status still has to be 0.
    EXPECT_EQ(run({"remove-installed-files"}).status, 0);
    EXPECT_TRUE(QFileInfo::exists(r + "/bin/kavrin-wanderly-uninstaller"));
    const auto receipt = run({"remove-receipt"});
    EXPECT_EQ(receipt.status, 0) << receipt.out.constData();
    const QList<QByteArray> reported = receipt.out.trimmed().split('\n');
    // Comparing the whole output checks the order as well, and that nothing else was reported.
    // Trimming drops the final line break, which would otherwise give an empty last element.
    EXPECT_EQ(reported, (QList<QByteArray>{"removed " + (r + "/bin/kavrin-wanderly-uninstaller").toUtf8(),
                                           "removed " + (r + "/share/kavrin-wanderly").toUtf8(),
                                           "removed " + list.toUtf8()}));
    EXPECT_FALSE(QFileInfo::exists(r + "/share/kavrin-wanderly"));
    EXPECT_FALSE(QFileInfo::exists(list));
    EXPECT_EQ(kwtest::readFile(o + "/precious/file.txt"), "keep");
    EXPECT_TRUE(QFileInfo::exists(r + "/bin/unrelated"));

    // Run again: nothing is left, and it says so.
    const auto again = run({"remove-installed-files"});
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(again.out.startsWith("nothing is left")) << again.out.constData();
}

TEST_F(UninstallHelperTest, AFolderOfAnotherOwnerIsNeitherWalkedNorRemoved)
{
    // Folders of the stand-in installation belong to the helper's user; one
    // that belongs to someone else may have been prepared by them.
    ASSERT_TRUE(kwtest::writeFile(r + "/other/inner/x", "keep"));
    ASSERT_TRUE(kwtest::writeFile(r + "/share/kavrin-wanderly/theirs/y", "keep"));
    // Only root can give folders away, so the other branch is just a filler: the condition below
    // then skips the test before any chown runs.
    const uid_t stranger = ::geteuid() == 0 ? 65534 : ::geteuid();
    if (::geteuid() != 0
        || ::chown(QFile::encodeName(r + "/other").constData(), stranger, stranger) != 0
        || ::chown(QFile::encodeName(r + "/share/kavrin-wanderly/theirs").constData(), stranger, stranger) != 0)
        GTEST_SKIP() << "needs to give a folder to another user";
    // The first entry still belongs to the helper's user, but the folder above it does not. The
    // second has the foreign folder inside it. The third is ordinary and has to go in spite of
    // both refusals.
    writeManifest({r + "/other/inner", r + "/share/kavrin-wanderly", r + "/bin/kavrin-wanderly"});
    const auto result = run({"remove-installed-files"});
    EXPECT_EQ(result.status, 1) << result.out.constData();
    EXPECT_TRUE(result.out.contains(("refused " + r + "/other/inner: " + r + "/other is not owned").toUtf8()))
        << result.out.constData();
    // Only the start of the line is compared here; the reason after the colon is left open.
    EXPECT_TRUE(result.out.contains(("refused " + r + "/share/kavrin-wanderly: ").toUtf8())) << result.out.constData();
    EXPECT_EQ(kwtest::readFile(r + "/other/inner/x"), "keep");
    EXPECT_EQ(kwtest::readFile(r + "/share/kavrin-wanderly/theirs/y"), "keep");
    EXPECT_FALSE(QFileInfo::exists(r + "/bin/kavrin-wanderly"));
}
