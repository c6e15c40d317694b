// The main application's proxy settings window, driven through its controls
// against the proxy settings file that the storage operations read.

#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/ProxyController.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/views/ProxyControllerWindow.h"
#include "platform/KVPlist.h"

#include "KWTestSupport.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Takes the place of the desktop's opener and records the paths it is asked to open. Files are
// reported as opened, so the Help button starts no viewer during a test; URLs and applications are
// refused.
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

class ProxyWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests compare the window's own wording, so they need the table of the main
        // application and not one made up here.
        SVConfigurationTable::setTablePath(kwtest::shareDir() + "/main/Localizable.plist");
        // Answers an alert pane with 1 at once, so that no test waits for a user, and keeps its
        // text for the checks.
        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) -> std::optional<int> {
            mPaneTexts << pane.mMessageString->text();
            return 1;
        });
        KVWorkspaceExtensions::setOpener(mOpener);
        // These variables are where the window finds the system's proxy. One set on the machine
        // that runs the tests would otherwise turn up in the results.
        for (const char *v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
            qunsetenv(v);
    }
    void TearDown() override
    {
        for (const char *v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
            qunsetenv(v);
        KVWorkspaceExtensions::setOpener(nullptr);
        // The hook holds a pointer to this fixture, so it must be gone before the fixture is
        // destroyed.
        AlertPaneWindowController::setAnswerHook(nullptr);
        SVConfigurationTable::setTablePath(QString());
    }

    // Finds a control by its object name and type. The type is a line edit unless stated, so check
    // boxes have to name theirs; a name that matches nothing is recorded as a failure and gives
    // null.
    template <typename T = QLineEdit> static T *get(ProxyControllerWindow &w, const char *name)
    {
        T *child = w.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    static void click(ProxyControllerWindow &w, const char *name)
    {
        QAbstractButton *b = w.findChild<QAbstractButton *>(QString::fromLatin1(name));
        // A simulated click on a disabled button does nothing, and the test would go on from the
        // wrong state. The window must therefore be shown first. A failure here leaves only this
        // helper, not the calling test.
        ASSERT_TRUE(b && b->isVisible() && b->isEnabled()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    static void type(ProxyControllerWindow &w, const char *name, const QString &text)
    {
        QLineEdit *edit = get(w, name);
        ASSERT_TRUE(edit->isEnabled()) << name;
        edit->clear();
        // Key events give the signals that real typing gives, which setText does not do in full.
        // They add to the text already there, hence the clearing before.
        QTest::keyClicks(edit, text);
    }
    // Read from disk at each call, so it shows what is saved now. A file without a dictionary
    // gives an empty map.
    static QVariantMap saved() { return KVPlist::read(ProxyController::settingsPath()).toMap(); }
    static QVariantMap enableState() { return KVPlist::read(ProxyController::enableStatePath()).toMap(); }

    kwtest::TempHome mHome;
    QStringList mPaneTexts;
    std::shared_ptr<RecordingOpener> mOpener = std::make_shared<RecordingOpener>();
};

} // namespace

TEST_F(ProxyWindowTest, AProxyGivenByHandIsSavedComesBackAndCancelKeepsWhatWasSaved)
{
    // The colon and the space must survive scrambling, saving and the argument unchanged.
    const QString password = "pw:secret 1";
    {
        // The block destroys this window before the next one is made, so the values seen there
        // must come from what was saved.
        ProxyControllerWindow window;
        window.show();
        // With nothing saved yet the proxy is off, and the controls that depend on it cannot be
        // used.
        EXPECT_FALSE(get<QCheckBox>(window, "proxyEnableCheckBox")->isChecked());
        EXPECT_FALSE(get(window, "proxyAddressField")->isEnabled());
        EXPECT_FALSE(get<QCheckBox>(window, "proxyAuthCheckBox")->isEnabled());

        click(window, "proxyEnableCheckBox");
        type(window, "proxyAddressField", "proxy.example.org");
        type(window, "proxyPortField", "3128");
        click(window, "proxyAuthCheckBox");
        type(window, "proxyUserNameField", "bob");
        // Without the password nothing is saved, and the window says why.
        click(window, "proxySaveButton");
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.messageText(),
                  "Enter the proxy's user name and password; the proxy settings are not saved yet.");
        EXPECT_FALSE(QFileInfo::exists(ProxyController::settingsPath()));

        type(window, "proxyPasswordField", password);
        // Typing in a field takes the earlier message away; it does not wait for the next save.
        EXPECT_TRUE(window.messageText().isEmpty());
        EXPECT_EQ(get(window, "proxyPasswordField")->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(kwtest::saveScreenshot(&window, "ProxyWindow").isEmpty());
        click(window, "proxySaveButton");
        EXPECT_FALSE(window.isVisible());
    }
    const QVariantMap file = saved();
    EXPECT_EQ(file.value("ProxyEnable").toInt(), 1);
    EXPECT_EQ(file.value("ProxyAuthEnable").toInt(), 1);
    EXPECT_EQ(file.value("ProxyAddress").toString(), "proxy.example.org");
    EXPECT_EQ(file.value("ProxyPort").toString(), "3128");
    EXPECT_EQ(file.value("ProxyUserName").toString(), "bob");
    // The password must come back whole from the file, yet its clear text must not be found there.
    EXPECT_EQ(KVStringExtensions::decryptedString(file.value("ProxyPassword").toString()), password);
    EXPECT_FALSE(kwtest::readFile(ProxyController::settingsPath()).contains(password.toUtf8()));
    EXPECT_EQ(QFileInfo(ProxyController::settingsPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions());
    // What the storage operations pass on.
    EXPECT_EQ(ProxyController(ProxyController::settingsPath()).proxyArgument(),
              "--proxy=bob:" + password + "@proxy.example.org:3128");

    // Opened again: the saved values; then changed and cancelled.
    const QByteArray before = kwtest::readFile(ProxyController::settingsPath());
    ProxyControllerWindow window;
    window.show();
    EXPECT_TRUE(get<QCheckBox>(window, "proxyEnableCheckBox")->isChecked());
    EXPECT_TRUE(get<QCheckBox>(window, "proxyAuthCheckBox")->isChecked());
    EXPECT_EQ(get(window, "proxyAddressField")->text(), "proxy.example.org");
    EXPECT_EQ(get(window, "proxyPortField")->text(), "3128");
    EXPECT_EQ(get(window, "proxyUserNameField")->text(), "bob");
    EXPECT_EQ(get(window, "proxyPasswordField")->text(), password);
    // Switching the proxy off also clears the authentication switch, so the cancel below has two
    // switches to put back.
    click(window, "proxyEnableCheckBox");
    EXPECT_FALSE(get(window, "proxyAddressField")->isEnabled());
    EXPECT_FALSE(get<QCheckBox>(window, "proxyAuthCheckBox")->isChecked());
    click(window, "proxyCancelButton");
    EXPECT_FALSE(window.isVisible());
    // Comparing the bytes shows that cancelling leaves the file untouched, not merely with equal
    // values.
    EXPECT_EQ(kwtest::readFile(ProxyController::settingsPath()), before);
    // The switches are put back too, so that a later save elsewhere (the
    // monitor's section) does not take the cancelled ones.
    EXPECT_EQ(enableState(), (QVariantMap{{"ProxyEnable", "1"}, {"ProxyAuthEnable", "1"}}));
    // No switches are passed here; they come from the enable-state file. Had the cancelled state
    // stayed in it, this save would write ProxyEnable as 0.
    EXPECT_EQ(ProxyController::saveFields("proxy.example.org", "3128", "bob", password), 1);
    EXPECT_EQ(saved().value("ProxyEnable").toInt(), 1);
    // The same window object is shown again, so its controls must have been put back as well as
    // the file.
    window.show();
    EXPECT_TRUE(get<QCheckBox>(window, "proxyEnableCheckBox")->isChecked());

    // Help: the proxy page of the guide.
    click(window, "proxyHelpButton");
    ASSERT_EQ(mOpener->files.size(), 1);
    // Only the end is compared, since the start of the path depends on where the shared files are.
    EXPECT_TRUE(mOpener->files[0].endsWith("/help/KavrinHelp/html/proxy.htm")) << mOpener->files[0].toStdString();
}

TEST_F(ProxyWindowTest, TheSystemsSettingsAreCopiedInAndTheirAbsenceIsTold)
{
    ProxyControllerWindow window;
    window.show();
    // No proxy set on the system: told, the proxy stays off.
    click(window, "proxyEnableCheckBox");
    // An address typed by hand has to be dropped as well when the system turns out to have no
    // proxy.
    type(window, "proxyAddressField", "typed.example.org");
    click(window, "proxySystemSettingsButton");
    EXPECT_EQ(mPaneTexts, QStringList{"Internet proxy settings are currently disabled."});
    EXPECT_FALSE(get<QCheckBox>(window, "proxyEnableCheckBox")->isChecked());
    EXPECT_TRUE(get(window, "proxyAddressField")->text().isEmpty());
    EXPECT_FALSE(get(window, "proxyAddressField")->isEnabled());
    // The switch reaches the enable-state file without a click on Save.
    EXPECT_EQ(enableState().value("ProxyEnable").toString(), "0");

    // With one set, its address and port come in and the proxy is on.
    qputenv("https_proxy", "http://proxy.corp.example:8080");
    // The answer before switched the proxy off, so it is switched on again before asking a second
    // time.
    click(window, "proxyEnableCheckBox");
    click(window, "proxySystemSettingsButton");
    // Still the one text from before: finding a proxy shows no pane.
    EXPECT_EQ(mPaneTexts.size(), 1);
    EXPECT_TRUE(get<QCheckBox>(window, "proxyEnableCheckBox")->isChecked());
    EXPECT_EQ(get(window, "proxyAddressField")->text(), "proxy.corp.example");
    EXPECT_EQ(get(window, "proxyPortField")->text(), "8080");
    click(window, "proxySaveButton");
    EXPECT_EQ(ProxyController(ProxyController::settingsPath()).proxyArgument(), "--proxy=:@proxy.corp.example:8080");
}
