// The user's guide as the programs find it in the build tree's share folder
// (installed the same way; the install test checks the installed copy).

#include "foundation/KVHelpBook.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"

#include "KWTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include "KWTempDir.h"
#include <QTextBrowser>
#include <gtest/gtest.h>

namespace {

// Stands in for the desktop: openFile notes the path and reports success, so a test can compare
// what would have been opened without starting a browser. The other two requests report failure
// and leave no record.
class RecordingOpener : public KVOpener
{
public:
    QStringList files;
    bool openURL(const QUrl &) override { return false; }
    bool openFile(const QString &path) override
    {
        files << path;
        return true;
    }
    bool launchApplication(const QString &) override { return false; }
};

class HelpBookTest : public ::testing::Test
{
protected:
    // The opener and the table path are both set through static calls and so outlast a single
    // test. TearDown puts both back, or a later test would find this fixture's opener and the last
    // brand's table.
    void SetUp() override { KVWorkspaceExtensions::setOpener(mOpener); }
    void TearDown() override
    {
        KVWorkspaceExtensions::setOpener(nullptr);
        SVConfigurationTable::setTablePath(QString());
    }
    // Ownership is shared with the workspace extensions, so the test can still read the noted
    // files after handing the opener over.
    std::shared_ptr<RecordingOpener> mOpener = std::make_shared<RecordingOpener>();
};

QString text(const QString &path)
{
    return QString::fromUtf8(kwtest::readFile(path));
}

// Every link of a page that stays inside the book leads to a file of the
// book, and to an anchor that file has.
QStringList brokenLinks(const QString &page)
{
    // Collects the targets just as the page writes them, so a failed comparison prints the faulty
    // links themselves.
    QStringList broken;
    static const QRegularExpression link(QStringLiteral("(?:href|src)=\"([^\"]+)\""));
    for (auto it = link.globalMatch(text(page)); it.hasNext();) {
        const QString target = it.next().captured(1);
        if (target.contains(QLatin1String("://")))
            continue;
        // "proxy.htm#setup" splits into the file "proxy.htm" and the anchor "setup". "#setup" has
        // an empty file part and means the page itself. A relative file is looked up from the
        // folder of the page, not from the working directory.
        const QString file = target.section(QLatin1Char('#'), 0, 0);
        const QString anchor = target.section(QLatin1Char('#'), 1);
        const QString path = file.isEmpty() ? page : QFileInfo(page).dir().filePath(file);
        if (!QFileInfo(path).isFile()) {
            broken << target;
            continue;
        }
        // An anchor counts only where the target file has the exact text id="setup". A target
        // without an anchor needs nothing more than the file.
        if (!anchor.isEmpty() && !text(path).contains(QStringLiteral("id=\"%1\"").arg(anchor)))
            broken << target;
    }
    return broken;
}

} // namespace

TEST_F(HelpBookTest, EachBrandingsGuideHoldsItsTopicsItsLinksLeadSomewhereAndItOpensThroughTheDesktop)
{
    // The two books lay out their folders differently (html against pages), so the expected proxy
    // page is spelled out for each brand instead of being built from the book's name.
    const struct
    {
        const char *table;
        const char *book;
        const char *proxyPage;
        const char *product;
    } brands[] = {{"main", "KavrinHelp", "KavrinHelp/html/proxy.htm", "Kavrin Wanderly"},
                  {"main-solvane", "SolvaneHelp", "SolvaneHelp/pages/proxy.htm", "Solvane Wanderly"}};
    for (const auto &b : brands) {
        SCOPED_TRACE(b.table);
        // The table selects the brand, so it has to be in place before the first pathForPage call
        // of the round.
        SVConfigurationTable::setTablePath(kwtest::shareDir() + "/" + b.table + "/Localizable.plist");
        const QString index = KVHelpBook::pathForPage(KVHelpBook::Page::Index);
        const QString proxy = KVHelpBook::pathForPage(KVHelpBook::Page::Proxy);
        EXPECT_EQ(index, kwtest::shareDir() + "/help/" + b.book + "/index.html");
        EXPECT_EQ(proxy, kwtest::shareDir() + "/help/" + b.proxyPage);
        // Both pages must name their own product. The word boundaries around Mac let a word such
        // as "Machine" pass.
        for (const QString &page : {index, proxy}) {
            EXPECT_EQ(brokenLinks(page), QStringList()) << page.toStdString();
            const QString body = text(page);
            EXPECT_TRUE(body.contains(QString::fromLatin1(b.product)));
            EXPECT_FALSE(body.contains(QLatin1String("@KW_"))) << "a placeholder left in " << page.toStdString();
            // Linux names: no Mac, Finder or System Preferences.
            EXPECT_FALSE(body.contains(QRegularExpression(QStringLiteral("\\bMac\\b|Finder|System Preferences"))));
        }
        const QString guide = text(index);
        // The topic must stand directly before a closing h2 tag, so a mention of "Schedules" in
        // running text does not count as a chapter.
        for (const char *topic : {"Logging in", "The backup set", "Backing up", "Restoring", "Earlier versions",
                                  "Searching your backup", "Session logs", "Schedules", "The monitor", "Preferences"})
            EXPECT_TRUE(guide.contains(QStringLiteral(">%1</h2>").arg(QString::fromLatin1(topic)))) << topic;

        // Both rounds share one opener. Without the clearing, the second brand's list would still
        // begin with the first brand's two pages.
        mOpener->files.clear();
        EXPECT_TRUE(KVHelpBook::openPage(KVHelpBook::Page::Index));
        EXPECT_TRUE(KVHelpBook::openPage(KVHelpBook::Page::Proxy));
        EXPECT_EQ(mOpener->files, (QStringList{index, proxy}));
    }

    // The guide as the browser shows it (here drawn by a text browser).
    SVConfigurationTable::setTablePath(kwtest::shareDir() + "/main/Localizable.plist");
    // The loop ended with the Solvane table in force, so the main table was set again above; the
    // title expected below belongs to the Kavrin book.
    QTextBrowser browser;
    browser.setObjectName(QStringLiteral("helpPage"));
    browser.setSource(QUrl::fromLocalFile(KVHelpBook::pathForPage(KVHelpBook::Page::Index)));
    browser.resize(760, 980);
    EXPECT_TRUE(browser.toPlainText().contains("Kavrin Wanderly Help"));
    EXPECT_FALSE(kwtest::saveScreenshot(&browser, "HelpPage").isEmpty());
}

// The table written here names a help folder that was never created inside the fresh temporary
// folder. The lookup then has to give an empty path, and openPage has to return false without
// passing anything to the opener, which the empty file list confirms.
TEST_F(HelpBookTest, AGuideThatIsNotInstalledIsNotOpened)
{
    kwtest::TempDir dir;
    const QString table = dir.filePath("Localizable.plist");
    ASSERT_TRUE(KVPlist::write(table, QVariantMap{{"ApplicationName", "Kavrin Wanderly"},
                                                  {"HelpBookFolderPath", dir.filePath("no-help-here")}}));
    SVConfigurationTable::setTablePath(table);
    EXPECT_TRUE(KVHelpBook::pathForPage(KVHelpBook::Page::Index).isEmpty());
    EXPECT_FALSE(KVHelpBook::openPage(KVHelpBook::Page::Proxy));
    EXPECT_TRUE(mOpener->files.isEmpty());
}
