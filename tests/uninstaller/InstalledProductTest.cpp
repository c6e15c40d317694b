// The product as cmake --install lays it out (staged below a folder of the
// test with DESTDIR), then removed again by the installed uninstaller's
// helper through the uninstaller with a stand-in rights backend.

#include "uninstaller/SVUninstaller.h"

#include "FakePrivilegeBackend.h"
#include "KWTestSupport.h"

#include "foundation/AlertPaneWindowController.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"
#include "uninstaller/SVAuthentication.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPushButton>
#include "KWTempDir.h"
#include <gtest/gtest.h>
#include <memory>

namespace {

// These three paths come from the build and name the final places, without the staging folder. On
// disk each is found at s followed by the path, while the installed tables and the receipt hold
// the bare form.
const QString kPrefix = QStringLiteral(KW_INSTALL_PREFIX);
const QString kManifest = QStringLiteral(KW_INSTALL_MANIFEST);
const QString kLibexec = QStringLiteral(KW_INSTALL_LIBEXEC);

// SetUp installs the whole product again for every test, so a test may delete all of it without
// spoiling another one.
class InstalledProductTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stage.isValid());
        s = stage.path();
        // DESTDIR puts the staging folder in front of every target path while the installed files
        // go on naming the final prefix. Nothing is written to the real prefix.
        const kwtest::ProgramRun install = kwtest::runProgram(
            QStringLiteral(KW_CMAKE), {"--install", QStringLiteral(KW_BUILD_DIR)}, {"DESTDIR=" + s}, 300000);
        ASSERT_EQ(install.status, 0) << install.out.constData() << install.err.constData();
    }

    // The hook, the backend and the table path are shared by the whole process. The backend also
    // points at a record that is a local of the test body, so it must not stay for the next test.
    // This runs after a failed ASSERT too.
    void TearDown() override
    {
        AlertPaneWindowController::setAnswerHook({});
        SVAuthentication::sharedInstance().setBackend(nullptr);
        SVConfigurationTable::setTablePath(QString());
    }

    // The listed paths of the installed receipt, below the staging folder.
    QStringList listedPaths() const
    {
        QStringList paths;
        for (QByteArray line : kwtest::readFile(s + kManifest).split('\n')) {
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            // The word "last" in front of a path is a mark and no part of the path: "last /p/f"
            // becomes "/p/f" and is returned as s + "/p/f".
            if (line.startsWith("last "))
                line = line.mid(5).trimmed();
            paths << s + QString::fromUtf8(line);
        }
        return paths;
    }

    kwtest::TempDir stage;
    QString s;
};

} // namespace

TEST_F(InstalledProductTest, EveryProgramAndFolderTheInstalledTablesNameIsThere)
{
    // The count guards against an empty pass: if the iterator found no table, the loop would check
    // nothing and report nothing.
    int tables = 0;
    QSet<QString> named;
    QDirIterator it(s + kPrefix + "/share/kavrin-wanderly", {"Localizable.plist"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QVariantMap table = KVPlist::read(it.next()).toMap();
        ASSERT_FALSE(table.isEmpty()) << it.filePath().toStdString();
        ++tables;
        for (auto v = table.cbegin(); v != table.cend(); ++v) {
            const QString value = v.value().toString();
            // The added slash keeps a neighbour out: with the prefix /usr, a value /usrx/a is not
            // taken. Values outside the prefix, such as those in the user's home, are skipped,
            // since the install does not create them.
            if (value.startsWith(kPrefix + "/")) {
                named.insert(value);
                EXPECT_TRUE(QFileInfo::exists(s + value)) << v.key().toStdString() << " = " << value.toStdString();
            }
        }
    }
    EXPECT_EQ(tables, 6); // three programs, two brandings
    // The programs users start in bin, those only the programs start in the
    // product's folder of libexec.
    for (const char *program : {"kavrin-wanderly", "solvane-wanderly", "kavrin-wanderly-monitor",
                                "solvane-wanderly-monitor"}) {
        const QString path = kPrefix + "/bin/" + program;
        // Being on disk is not enough, a table must name the program too. The set holds paths
        // without the staging folder, and only those below the prefix, so the libexec folder
        // checked further down has to lie there as well.
        EXPECT_TRUE(named.contains(path)) << program;
        EXPECT_TRUE(QFileInfo(s + path).isExecutable()) << program;
    }
    for (const char *program : {"kw-storage-utility", "kw-image-tool", "kw-rsync-adapter", "kw-scheduling-daemon",
                                "kavrin-wanderly-uninstall-helper"}) {
        const QString path = kLibexec + "/" + program;
        EXPECT_TRUE(named.contains(path)) << program;
        EXPECT_TRUE(QFileInfo(s + path).isExecutable()) << program;
        EXPECT_FALSE(QFileInfo::exists(s + kPrefix + "/bin/" + program)) << program;
    }
}

TEST_F(InstalledProductTest, TheInstalledHelperRemovesEveryListedPathTheReceiptLast)
{
    const QStringList listed = listedPaths();
    // A receipt that is empty or cut short would let the loops over the listed paths pass without
    // checking much.
    ASSERT_GT(listed.size(), 10);
    for (const QString &path : listed)
        EXPECT_TRUE(QFileInfo::exists(path)) << "listed but not installed: " << path.toStdString();
    // polkit reads its actions from this folder. The policy file has to be in the receipt, or the
    // action would stay registered after the product is gone.
    EXPECT_TRUE(listed.contains(s + kPrefix + "/share/polkit-1/actions/" KW_POLKIT_ACTION ".policy"));

    // The uninstaller with its installed table; the stand-in for pkexec runs
    // the installed helper on the staged installation.
    kwtest::TempHome home;
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Uninstaller);
    SVConfigurationTable::setTablePath(s + kPrefix + "/share/kavrin-wanderly/uninstaller/Localizable.plist");
    FakePrivilegeBackend::Record record;
    // The installed table names the helper without the staging folder. The record therefore gives
    // the staged program, and the environment tells that program which folder to put in front of
    // the paths it removes.
    record.helper = s + kLibexec + "/kavrin-wanderly-uninstall-helper";
    record.helperEnvironment = {"KW_UNINSTALL_DESTDIR=" + s};
    SVAuthentication::sharedInstance().setBackend(std::make_unique<FakePrivilegeBackend>(&record));
    {
        SVUninstaller u;
        u.awakeFromNib();
        AlertPaneWindowController::setAnswerHook([](AlertPaneWindowController &) { return 0; });
        // The first click passes the confirmation, which the hook answers with 0, and opens the
        // Uninstall screen. The second does the work and returns when it is finished, so the
        // screen can be checked at once.
        u.nextButton->click();
        u.nextButton->click();
        ASSERT_EQ(u.currentScreen(), SVUninstaller::Done) << u.problems().join('\n').toStdString();
        EXPECT_TRUE(u.problems().isEmpty()) << u.problems().join('\n').toStdString();
    }
    EXPECT_EQ(record.actions, (QStringList{"remove-installed-files", "remove-receipt"}));
    // exists() follows links and is false for a link whose target is gone. Without isSymLink() a
    // dangling link left behind would count as removed.
    for (const QString &path : listed)
        EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink()) << "left: " << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(s + kManifest));
    // The first run leaves what goes with the list; the receipt goes last.
    ASSERT_EQ(record.outputs.size(), 2);
    // There is one output for each action. The helper has to be started once more for the receipt,
    // so the first run may remove neither the helper nor the list.
    EXPECT_FALSE(record.outputs[0].contains(s + kManifest));
    EXPECT_FALSE(record.outputs[0].contains("kavrin-wanderly-uninstall-helper"));
    const QStringList receiptRun = record.outputs[1].split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(receiptRun.isEmpty());
    EXPECT_EQ(receiptRun.last(), "removed " + s + kManifest) << record.outputs[1].toStdString();
    // Nothing but the folders the installation made is left.
    QDirIterator rest(s, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    // System brings in broken links and special files, Hidden the dot files. Folders are not
    // collected, so empty ones may remain.
    QStringList files;
    while (rest.hasNext())
        files << rest.next();
    EXPECT_TRUE(files.isEmpty()) << files.join('\n').toStdString();

    // A second run: nothing is left, and it says so.
    for (const char *action : {"remove-installed-files", "remove-receipt"}) {
        // The installed helper has removed itself by now, so the one of the build tree is run on
        // the same staging folder. Having nothing to do ends with status 0, so an uninstall can be
        // repeated.
        const kwtest::ProgramRun again = kwtest::runProgram(kwtest::binDir() + "/kavrin-wanderly-uninstall-helper",
                                                            {action},
                                                            {"KW_UNINSTALL_DESTDIR=" + s, "KW_UNINSTALL_PREFIX=" + kPrefix});
        EXPECT_EQ(again.status, 0) << action;
        EXPECT_TRUE(again.out.startsWith("nothing is left")) << again.out.constData();
    }
}
