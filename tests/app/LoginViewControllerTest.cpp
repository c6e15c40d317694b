/*
 * Drives the application's login window from key presses and mouse clicks to the files, account
 * object and bus messages a login leaves behind, running each case once per brand. The fixture
 * replaces the outside world: a temporary home, a local account service, an opener that records,
 * and a hook that answers alert panes. startService has to run before a MainApplication is built,
 * because it starts the service, points the configuration at it and stores the destination drive.
 * The tests then act on the widgets, wait while events are served, and read results back through
 * file(), whose per-user paths follow the user name held by the shared file manager. TearDown
 * undoes the process-wide settings, so that the next case starts from its own.
 */
#include "KWLoginThroughView.h"
#include "KWSessionTestSupport.h"

#include "app/shell/LoginValidator.h"
#include "app/views/FileSystemController.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/views/ProxyControllerWindow.h"

#include "foundation/SVUtility.h"
#include "platform/KVProcesses.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QStandardPaths>
#include <QTextDocumentFragment>

#include "foundation/views/KVLevelIndicator.h"
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Opens nothing: records the pages and programs the application asks for.
class RecordingOpener : public KVOpener
{
public:
    // Kept in the order of the requests, since the test of the login form's links compares the
    // whole list with the pages it clicked.
    QList<QUrl> urls;
    QStringList launched;
    bool openURL(const QUrl &url) override
    {
        // Reports success, so the caller goes on as if the page had opened.
        urls << url;
        return true;
    }
    // Accepted but not recorded, so a test cannot tell from this class that a file was opened.
    bool openFile(const QString &) override { return true; }
    bool launchApplication(const QString &path) override
    {
        launched << path;
        return true;
    }
};

// The login form as its window shows it: each row wholly inside the window,
// the failure text with all its lines, and no empty band above the links.
// Empty when it is so, else what is wrong.
std::string formFault(LoginViewController *login)
{
    QWidget *window = login->loginWindow();
    if (!window)
        return "no login window";
    // Gives a widget's rectangle in the coordinates of the login window. The widgets may have
    // different parents, so their own geometry() values could not be compared with each other.
    const auto inWindow = [window](QWidget *w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
    QWidget *button = login->mLoginView->findChild<QPushButton *>("performLoginButton");
    QWidget *links = login->mLoginView->findChild<QPushButton *>("signUpLink");
    QLabel *failure = login->mErrorLabel;
    // The cast gives the list one element type; with a QLabel pointer among QWidget pointers the
    // type would not be deduced.
    for (QWidget *w : {button, links, static_cast<QWidget *>(failure)}) {
        // isHidden() tells whether the widget itself was hidden, as the failure label is while
        // there is nothing to report. Such a widget has no place to check.
        if (w->isHidden())
            continue;
        if (!window->rect().contains(inWindow(w)))
            return w->objectName().toStdString() + " is cut off by the window";
    }
    // From here on, "above" is the lowest pixel row taken by something visible over the links. It
    // starts at the login button and moves down with the failure text and the optional links.
    int above = inWindow(button).bottom();
    if (!failure->isHidden()) {
        // A word-wrapped label needs more height as its width shrinks. If the text needs 51 px at
        // the present width and the label has 34, the result reads "34 of 51".
        if (failure->height() < failure->heightForWidth(failure->width()))
            return "the failure text is cut: " + std::to_string(failure->height()) + " of "
                + std::to_string(failure->heightForWidth(failure->width()));
        above = inWindow(failure).bottom();
    }
    // These two links appear only with some failure texts. When shown they fill part of the space
    // over the bottom links, so they must not be counted as an empty band.
    for (QWidget *w : login->mLoginView->findChildren<QPushButton *>())
        if (!w->isHidden() && (w->objectName() == "preferencesLink" || w->objectName() == "proxySettingsLink"))
            above = std::max(above, inWindow(w).bottom());
    // QRect::bottom() is the last row inside the rectangle, so widgets that touch give a band of
    // 1, not 0.
    const int band = inWindow(links).top() - above;
    // The limit follows the font: with a line spacing of 17 px a band of 34 passes and one of 35
    // is reported.
    if (band > 2 * links->fontMetrics().lineSpacing())
        return "an empty band of " + std::to_string(band) + " px above the links";
    // An empty string means no fault, which lets the tests compare with "" and print the reason
    // when they differ.
    return {};
}

// Qt also reports the rights of the current user as separate flags. Masking them out leaves the
// owner, group and other bits, so that an exact comparison with kOwnerReadWrite is possible.
QFileDevice::Permissions modeBits(const QString &path)
{
    return QFile::permissions(path) & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                       QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                       QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

// Mode 0600. Tests compare for equality, so an additional group or other bit fails just as a
// missing owner bit does.
const QFileDevice::Permissions kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The path is worked out at the time of the call from the file manager's current user. The same id
// can therefore name another file after a different user logs in; keep the returned path if the
// earlier user's file is still needed.
QString file(int id)
{
    return KVSupportFileManager::kvFileManager()->pathForApplicationFile(id);
}

// The storage utility's encoding of a text, as the application stores it.
QString utilityEncoding(const QString &text)
{
    // Goes through the application's own encoder, so tests compare stored values with what the
    // same text gives now. This relies on equal texts giving equal encodings.
    return LoginViewController::executeEncodeCmd(text);
}

// One parameter row. The name becomes the ending of the test's name, so it has to be unique and
// made of letters, digits or underscores.
struct Brand
{
    const char *name;
    const char *branding; // "" or "solvane"
};

// Each case: its own HOME, the account service with the fixture accounts,
// the drive "Drive" as the stored destination of every fixture user.
class LoginViewTest : public ::testing::TestWithParam<Brand>
{
protected:
    // Declared first and therefore destroyed last: the service and the opener are gone before the
    // temporary home is.
    std::unique_ptr<kwtest::TempHome> home = std::make_unique<kwtest::TempHome>();
    // Shared, because the same object is also handed to KVWorkspaceExtensions in SetUp, while the
    // test reads the recorded requests from here.
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    // Null until startService has run, so a test must call that before it sets faults or asks for
    // requests.
    std::unique_ptr<kwtest::AccountService> service;
    QStringList alertTitles;
    QString brandWord() const { return QString(GetParam().branding).isEmpty() ? "Kavrin" : "Solvane"; }
    // Keeps the two brands from writing the same picture: "LoginWindow" stays as it is for one and
    // becomes "LoginWindow-solvane" for the other.
    QString shotName(const QString &name) const
    {
        return QString(GetParam().branding).isEmpty() ? name : name + "-solvane";
    }

    void SetUp() override
    {
        // The environment belongs to the process and both brands can run in the same one. The
        // variable is therefore removed explicitly for the default brand rather than assumed to be
        // absent.
        if (QString(GetParam().branding) == "solvane")
            qputenv("KW_BRANDING", "solvane");
        else
            qunsetenv("KW_BRANDING");
        KVWorkspaceExtensions::setOpener(opener);
        // Each alert pane gets the answer 1 from the hook instead of from a person, and its title
        // is noted.
        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) {
            alertTitles << pane.mTitleString->text();
            return std::optional<int>(1);
        });
        // Has to be set before an application is built to count for the whole test; TearDown
        // clears it again.
        KVTiming::set("StorageUtilityPoll", 0.02);
    }

    void TearDown() override
    {
        // The hook captures this fixture, so it must be taken out before the fixture is destroyed;
        // a pane shown later would otherwise write into a dead object.
        AlertPaneWindowController::setAnswerHook(nullptr);
        KVWorkspaceExtensions::setOpener(nullptr);
        kwtest::detachTestDrive();
        // The table path points into this case's home, which is about to vanish. The path is
        // cleared first and the table reset after it.
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
        qunsetenv("KW_BRANDING");
        KVTiming::clear();
    }

    // Works on a copy, so the caller's fixture keeps its content. A "brand" entry already present
    // is replaced.
    QJsonObject brandAccount(QJsonObject account) const
    {
        account.insert("brand", QString(GetParam().branding).isEmpty() ? "kavrin" : "solvane");
        return account;
    }

    // Finds a widget by object name and type. A missing one is recorded as a failure and returned
    // as null, because a gtest ASSERT cannot be used in a function that returns a value; callers
    // that go on to use the pointer have to check it.
    template <typename T = QPushButton>
    static T *child(QWidget *root, const QString &name)
    {
        T *found = root ? root->findChild<T *>(name) : nullptr;
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // Searches for QAbstractButton, so that push buttons and radio buttons can both be clicked by
    // name. If nothing is found, the failure is already recorded by child() and no click is sent.
    static void click(QWidget *root, const QString &name)
    {
        if (auto *button = child<QAbstractButton>(root, name))
            QTest::mouseClick(button, Qt::LeftButton);
    }
    // Serves also as the brand test: an empty prefix selects the forms and object names of the
    // default brand, "sv" those of the other.
    QString kindPrefix() const { return QString(GetParam().branding).isEmpty() ? "" : "sv"; }
    QString prefixed(const QString &name) const
    {
        if (kindPrefix().isEmpty())
            return name;
        return kindPrefix() + name.left(1).toUpper() + name.mid(1);
    }

    // The order matters: the service must be running before the table is made from it, and the
    // drive attached before it is stored as the users' destination. Values given by the caller go
    // into the configuration table, as the monitor's path does in one test.
    void startService(const QJsonArray &accounts, const QVariantMap &values = {})
    {
        QJsonArray branded;
        // Stamps the running brand on each account, so the tests can list the same accounts for
        // both brands.
        for (const QJsonValue &a : accounts)
            branded.append(brandAccount(a.toObject()));
        service = std::make_unique<kwtest::AccountService>(kwtest::loginFixtures(branded));
        ASSERT_TRUE(service->start()) << service->error().toStdString();
        QVariantMap table = values;
        // Inserted after the caller's values were copied, so for this brand the name set here wins
        // over one the caller passed.
        if (QString(GetParam().branding) == "solvane")
            table.insert("ApplicationName", "Solvane Wanderly");
        ASSERT_TRUE(kwtest::useServiceTable(*service, home->path(), table));
        ASSERT_TRUE(kwtest::attachTestDrive(home->path()));
        for (const QJsonValue &a : accounts)
            kwtest::storeDestinationDrive(a.toObject().value("user").toString(), "Drive");
        // Leaves no user selected once the per-user fixtures are stored, so the application starts
        // without a name taken from the set-up.
        KVSupportFileManager::kvFileManager()->setKavrinUserName(QString());
    }
};

// The generator turns each row into a readable test name, for example
// "Brandings/LoginViewTest.ClosingTheSetUpFormGoesBackToTheLoginForm/Kavrin".
INSTANTIATE_TEST_SUITE_P(Brandings, LoginViewTest,
                         ::testing::Values(Brand{"Kavrin", ""}, Brand{"Solvane", "solvane"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(LoginViewTest, EndToEndUserNameLoginCompletesWithTheAccountFiles)
{
    // The space and the ampersand in the password would show a missing escape on the way to the
    // service or to the storage utility.
    startService({kwtest::odxAccount("ann", "pa ss&word")});
    // The exclusions ann chose in the monitor's preferences.
    const QString preferences = FileSystemController::monitorPreferencesPath();
    // The folder must exist before the file can be written, and the file before the application
    // starts. Of the two paths, the one marked 1 is expected back from the controller and the one
    // marked 0 is left out.
    QDir().mkpath(QFileInfo(preferences).path());
    ASSERT_TRUE(KVPlist::write(
        preferences, QVariantMap{{"ann", QVariantMap{{"User specified Exclusion",
                                                      QVariantMap{{"/home/ann/tmp", 1}, {"/home/ann/keep", 0}}}}}}));
    kwtest::MainApplication app;
    LoginViewController *login = app.login();
    ASSERT_TRUE(login->isLoginWindowVisible());
    EXPECT_EQ(login->currentView(), login->mLoginView);
    EXPECT_FALSE(app.tabs()->mTableView->isEnabled());
    kwtest::saveScreenshot(app.window.get(), shotName("LoginWindow"));
    EXPECT_EQ(formFault(login), "");
    // The window hangs from the login button and follows it.
    const auto hangsFromTheButton = [&] {
        // Takes the middle of the button's lower edge in main window coordinates. The login window
        // has to begin below that point and reach past it on both sides.
        QPushButton *button = app.tabs()->loginButton();
        const QPoint bottom = button->mapTo(app.window.get(), QPoint(button->width() / 2, button->height()));
        const QRect frame = login->loginWindow()->geometry();
        return frame.top() > bottom.y() && frame.left() < bottom.x() && frame.right() > bottom.x();
    };
    EXPECT_TRUE(hangsFromTheButton());
    // The resize moves the button, and the login window may follow only when the events have been
    // served, hence the waits below.
    app.window->resize(1100, 640);
    EXPECT_TRUE(kwtest::waitUntil(hangsFromTheButton));
    // A check independent of the button: in a window 1100 wide, a right edge past 950 shows that
    // the form itself has moved.
    EXPECT_TRUE(kwtest::waitUntil([&] { return login->loginWindow()->geometry().right() > 950; }));

    QString error;
    ASSERT_TRUE(kwtest::loginThroughView(app, "ann", "pa ss&word", &error)) << error.toStdString();
    EXPECT_FALSE(login->isLoginWindowVisible());
    EXPECT_TRUE(app.tabs()->mSearchField->isEnabled());

    // The login details: owner-only, the password scrambled, the password
    // and the default key encoded by the storage utility.
    const QVariantMap details = KVPlist::read(file(31)).toMap();
    // The same details are stored twice, under ids 31 and 19, and both copies must agree in
    // content and in mode.
    EXPECT_EQ(KVPlist::read(file(19)).toMap(), details);
    for (int id : {31, 19})
        EXPECT_EQ(modeBits(file(id)), kOwnerReadWrite) << id;
    EXPECT_EQ(details.value("KavrinUsername").toString(), "ann");
    EXPECT_EQ(KVStringExtensions::decryptedString(details.value("KavrinPassword").toString()), "pa ss&word");
    // The password is stored in two forms: the one above can be turned back into the text, this
    // one is the storage utility's encoding.
    EXPECT_EQ(details.value("EncodedPassword").toString(), utilityEncoding("pa ss&word"));
    EXPECT_EQ(details.value("EncodedKey").toString(), utilityEncoding("pvtKey"));
    EXPECT_FALSE(details.contains("pvtkey"));
    EXPECT_EQ(details.value("RememberDetails").toInt(), 1);
    EXPECT_EQ(details.value("UserAtServer").toString(), "ann@127.0.0.1::solvane");
    // The server's address is itself a key here, and its value is the host the service listens on,
    // port included.
    EXPECT_EQ(details.value("127.0.0.1").toString(), service->httpsHost());
    // This file maps a user name to the kind of key; the test of the private key set-up finds
    // "PRIVATE" in the same place.
    EXPECT_EQ(KVPlist::read(file(59)).toMap().value("ann").toString(), "DEFAULT");
    EXPECT_EQ(kwtest::readFile(file(33) + "/jspserver"), service->httpsHost().toUtf8());
    // Nothing of the encoding stays behind.
    EXPECT_TRUE(QDir(file(0) + "/.encode").entryList(QDir::Files | QDir::Hidden).isEmpty());

    // The account reached the controller; the storage strip shows the space used.
    EXPECT_EQ(app.controller.userObject().UserName(), "ann");
    EXPECT_TRUE(app.controller.userObject().isODXUser());
    EXPECT_EQ(app.controller.fileSystemController()->userSpecifiedExclusion(), QStringList{"/home/ann/tmp"});
    // The figures arrive after the login has completed, so the label is waited for. The next wait
    // lets the calculation end before the picture is taken.
    EXPECT_TRUE(kwtest::waitUntil([&] { return app.tabs()->mQuotaLable->text().startsWith("Storage space used: "); }));
    EXPECT_TRUE(kwtest::waitUntil([&] { return !app.tabs()->isStorageCalculationRunning(); }));
    kwtest::saveScreenshot(app.window.get(), shotName("MainWindowLoggedIn"));

    // The quota bar's refresh asks the storage for the figures; an account
    // with nothing stored yet has no total, which stays unknown.
    EXPECT_EQ(app.tabs()->mQuotaProgressIndicator->percentText(), "Unknown");
    QTest::mouseClick(app.tabs()->mRecalculateQuotaButton, Qt::LeftButton);
    // The refresh works in the background; its file is the sign that there is something to read.
    ASSERT_TRUE(kwtest::waitUntil([&] { return QFileInfo::exists(file(18)); }));
    const QVariantMap quota = KVPlist::read(file(18)).toMap();
    EXPECT_EQ(KVStringExtensions::decryptedString(quota.value("USEDQUOTASIZE").toString()).toDouble(), 0.0);
    // An unknown total is told by the missing entry, not by a stored zero, and the bar goes on
    // showing "Unknown".
    EXPECT_FALSE(quota.contains("TOTALQUOTASIZE"));
    EXPECT_EQ(modeBits(file(18)), kOwnerReadWrite);
    EXPECT_EQ(app.tabs()->mQuotaProgressIndicator->percentText(), "Unknown");
}

TEST_P(LoginViewTest, ClosingTheSetUpFormGoesBackToTheLoginForm)
{
    // The "NOT SET" state makes the login stop at the set-up form instead of completing.
    startService({kwtest::odxAccount("nina", "np", QString(), {{"cnfgstat", "NOT SET"}})});
    kwtest::MainApplication app;
    LoginViewController *login = app.login();
    kwtest::typeInto(login->mUserNameTextField, "nina");
    kwtest::typeInto(login->mSecureTextField, "np");
    QTest::mouseClick(login->mLoginButton, Qt::LeftButton);
    // The two brands have separate forms, and waiting for the wrong one would run into the time
    // limit.
    QWidget *form = kindPrefix().isEmpty() ? login->mConfigurationView : login->mSVConfigurationView;
    ASSERT_TRUE(kwtest::waitUntil([&] { return login->currentView() == form; }));
    click(form, (kindPrefix().isEmpty() ? "configuration" : "svConfiguration") + QString("CloseButton"));
    EXPECT_EQ(login->currentView(), login->mLoginView);
    EXPECT_TRUE(login->isLoginWindowVisible());
    EXPECT_EQ(login->loginWindow()->view(), login->mLoginView);
    EXPECT_FALSE(app.tabs()->mTableView->isEnabled());
    // The password was accepted, yet closing the form must leave no login details behind and, as
    // checked next, must not have configured the account.
    EXPECT_FALSE(QFileInfo::exists(file(31)));
    EXPECT_TRUE(service->requests("/odx/configureAccount").isEmpty());
}


// Notifications this process posted on the session bus, by name.
struct BusRecorder
{
    // Receiver of the connection below. When the recorder goes out of scope this member is
    // destroyed and Qt drops the connection, so the lambda cannot run with a dangling this.
    QObject context;
    QList<QPair<QString, QString>> seen; // name, object
    BusRecorder()
    {
        KVDistributedNotificationCenter *center = KVDistributedNotificationCenter::defaultCenter();
        QObject::connect(center, &KVDistributedNotificationCenter::notificationReceived, &context,
                         [this, center](const QString &name, const QString &object, const QVariantMap &) {
                             // Other programs on the same session bus could post the same names,
                             // so only messages sent under this process's own bus name count.
                             if (center->currentSender() == center->uniqueBusName())
                                 seen.append({name, object});
                         });
    }
    // Both parts must match exactly. With the default argument only a message with an empty object
    // is found: one posted with the object "sendErrorReport" needs that word passed as well.
    bool has(const QString &name, const QString &object = QString()) const
    {
        for (const auto &entry : seen)
            if (entry.first == name && entry.second == object)
                return true;
        return false;
    }
};

TEST_P(LoginViewTest, FailuresShowTheirTextWriteNothingAndTheNextAttemptStartsClean)
{
    startService({kwtest::odxAccount("ann", "right")});
    kwtest::MainApplication app;
    LoginViewController *login = app.login();
    // Taken from the validator, so the test does not repeat the text. The cases compare its first
    // 40 characters.
    const QString connectionText = LoginValidator::connectionText();
    struct Case
    {
        const char *name;
        QString user, password;
        // Handed to the service before each attempt; an empty array takes away the faults of the
        // case before.
        QJsonArray faults;
        QString expected; // the start of the text in the form
    };
    // The cases run one after another in the same application, so anything left over from one
    // attempt would show in the next. The password of 300 characters is over the limit of 255, and
    // the count of 1000 keeps a fault in force through repeated requests.
    const Case cases[] = {
        {"empty name", "", "pw", {}, "Enter your " + brandWord() + " username/email address."},
        {"blank name", "   ", "pw", {}, "Enter your " + brandWord() + " username/email address."},
        {"empty password", "ann", "", {}, "Password cannot be empty"},
        {"wrong password", "ann", "wrong", {}, "Invalid username or password"},
        {"unknown e-mail", "nobody@mail.example", "pw", {}, "Unable to connect to Solvane, make sure"},
        {"a name that is a path", "../ann", "pw", {}, connectionText.left(40)},
        {"over-long password", "ann", QString(300, 'p'), {},
         "The user name and the password can each hold at most 255 characters."},
        {"service closes the connection", "ann", "right",
         {QJsonObject{{"kind", "close"}, {"times", 1000}}}, connectionText.left(40)},
        {"service answers garbage", "ann", "right",
         {QJsonObject{{"kind", "empty"}, {"times", 1000}}}, connectionText.left(40)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service->setFaults(c.faults);
        QString error;
        EXPECT_FALSE(kwtest::loginThroughView(app, c.user, c.password, &error));
        // The label holds rich text; converting it to plain text keeps tags and entities out of
        // the comparison.
        const QString shown = QTextDocumentFragment::fromHtml(login->mErrorLabel->text()).toPlainText();
        EXPECT_TRUE(shown.startsWith(c.expected)) << shown.toStdString();
        EXPECT_TRUE(login->isLoginWindowVisible());
        // Besides the file, the details held in memory must be empty, or a later attempt could
        // pick up those of a failed one.
        EXPECT_TRUE(login->loggedInUserDetails().isEmpty());
        EXPECT_TRUE(login->loggedInAccountDetails().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(file(31)));
        // A typed name becomes the user of the per-user files only when it
        // can be a folder of its own.
        EXPECT_FALSE(file(19).contains("/../")) << file(19).toStdString();
        EXPECT_FALSE(app.tabs()->mTableView->isEnabled());
        EXPECT_EQ(app.tabs()->loginButton()->text(), "Login to your account ");
        // A text that names the preferences offers the link to them, and the
        // window grows to hold the text.
        const bool mentionsPreferences = shown.contains("Preferences");
        // Compared as two booleans, so a link that stays after a text without the word fails just
        // like one that does not appear.
        EXPECT_EQ(!login->mPreferencesButton->isHidden(), mentionsPreferences);
        // One that names a proxy offers the proxy settings.
        EXPECT_EQ(!login->mProxySettingsButton->isHidden(), shown.contains("proxy"));
        // The window takes its new size while events are served, so the layout gets up to 3000 ms
        // to settle. The function is called once more for the message, to say what is still wrong.
        EXPECT_TRUE(kwtest::waitUntil([&] { return formFault(login).empty(); }, 3000)) << formFault(login);
        if (QString(c.name) == "wrong password")
            kwtest::saveScreenshot(app.window.get(), shotName("LoginError"));
    }
    service->setFaults({});
    QString error;
    // The same application object must recover from nine refused attempts, and the old failure
    // text must be gone afterwards.
    EXPECT_TRUE(kwtest::loginThroughView(app, "ann", "right", &error)) << error.toStdString();
    EXPECT_TRUE(login->mErrorLabel->isHidden());
}

TEST_P(LoginViewTest, EndToEndEmailLoginChoosesOneOfTwoAccounts)
{
    // Both accounts share the address and the password, so the service cannot decide between them
    // and the user has to choose.
    startService({kwtest::odxAccount("carol", "cc", "carol@mail.example"),
                  kwtest::odxAccount("carol2", "cc", "carol@mail.example")});
    kwtest::MainApplication app;
    LoginViewController *login = app.login();
    kwtest::typeInto(login->mUserNameTextField, "carol@mail.example");
    kwtest::typeInto(login->mSecureTextField, "cc");
    QTest::mouseClick(login->mLoginButton, Qt::LeftButton);
    // The list takes the place of the name field once the look-up has been answered. Until then it
    // has no entries to pick from.
    ASSERT_TRUE(kwtest::waitUntil([&] { return !login->mEmailListBox->isHidden(); }));
    EXPECT_TRUE(login->mUserNameTextField->isHidden());
    ASSERT_EQ(login->mEmailListBox->count(), 2);
    EXPECT_EQ(login->mEmailListBox->currentText(), "carol");

    // The second account is picked from the list.
    login->mEmailListBox->setFocus();
    // The key moves the selection from "carol" to "carol2". That change alone starts the login:
    // the login button is not pressed again.
    QTest::keyClick(login->mEmailListBox, Qt::Key_Down);
    ASSERT_TRUE(kwtest::waitUntil([&] { return app.isLoggedIn("carol2"); }));
    const QVariantMap details = KVPlist::read(file(31)).toMap();
    EXPECT_EQ(details.value("KavrinUsername").toString(), "carol2");
    // The address that was typed is kept beside the chosen account name, and the flag next to it
    // is the text "YES", not a boolean.
    EXPECT_EQ(details.value("EmailID").toString(), "carol@mail.example");
    EXPECT_EQ(details.value("isEmailID").toString(), "YES");
    EXPECT_EQ(app.controller.userObject().UserName(), "carol2");
}

// The look-up of an e-mail address goes over the network: the window keeps
// serving its events while the service holds the reply back.
TEST_P(LoginViewTest, TheWindowStaysLiveWhileTheEmailLookupIsHeldBack)
{
    startService({kwtest::odxAccount("carol", "cc", "carol@mail.example"),
                  kwtest::odxAccount("carol2", "cc", "carol@mail.example")});
    // Each brand looks addresses up at its own path. The fault and the request count below must
    // use the same one, or the delay would not apply.
    const QString lookup = QString(GetParam().branding).isEmpty() ? "/cgi-bin/kavrine_get_email_svsync_user.cgi"
                                                                    : "/cgi-bin/get_email_user";
    // Holds back a single reply for three seconds, which leaves room for about 150 ticks of the 20
    // ms timer used below.
    service->setFaults({QJsonObject{{"path", lookup}, {"kind", "delay"}, {"seconds", 3}, {"times", 1}}});
    kwtest::MainApplication app;
    LoginViewController *login = app.login();
    kwtest::typeInto(login->mUserNameTextField, "carol@mail.example");
    kwtest::typeInto(login->mSecureTextField, "cc");

    // Keeps out ticks that fire inside mouseClick. A look-up that blocked there while serving
    // events would otherwise pass for one that returned at once.
    bool clickReturned = false;
    bool tickedWhileHeld = false;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // A tick counts only when the click has returned, the service has logged the one look-up
        // and the list is still hidden, that is, while the reply is truly outstanding.
        if (clickReturned && login->mEmailListBox->isHidden() && service->requests(lookup).size() == 1)
            tickedWhileHeld = true;
    });
    ticker.start();
    QTest::mouseClick(login->mLoginButton, Qt::LeftButton);
    clickReturned = true;
    // The click comes back before any answer: the spinner runs, no list yet.
    EXPECT_TRUE(login->mEmailListBox->isHidden());
    // No events are waited for between the click and these checks, so the spinner must have been
    // started by the click itself.
    EXPECT_FALSE(login->mLoginAnimation->isHidden());
    ASSERT_TRUE(kwtest::waitUntil([&] { return !login->mEmailListBox->isHidden(); }));
    // Would stay false if the click came back only with the reply: the list would then be filled,
    // and no tick could meet the condition.
    EXPECT_TRUE(tickedWhileHeld);
    EXPECT_TRUE(login->mLoginAnimation->isHidden());
    EXPECT_EQ(login->mEmailListBox->count(), 2);
}

TEST_P(LoginViewTest, EndToEndFirstLoginSetsUpAPrivateKey)
{
    startService({kwtest::odxAccount("nina", "np", QString(), {{"cnfgstat", "NOT SET"}})});
    kwtest::MainApplication app;
    LoginViewController *login = app.login();
    kwtest::typeInto(login->mUserNameTextField, "nina");
    kwtest::typeInto(login->mSecureTextField, "np");
    QTest::mouseClick(login->mLoginButton, Qt::LeftButton);
    QWidget *form = kindPrefix().isEmpty() ? login->mConfigurationView : login->mSVConfigurationView;
    // The form being current is not enough; the window must also be on screen before its fields
    // can be typed into.
    ASSERT_TRUE(kwtest::waitUntil([&] { return login->currentView() == form && login->isLoginWindowVisible(); }));
    EXPECT_TRUE(login->isFirstTimeLogin());

    const QString prefix = kindPrefix().isEmpty() ? "configuration" : "svConfiguration";
    auto *key = child<QLineEdit>(form, prefix + "PrivateKeyField");
    auto *confirmation = child<QLineEdit>(form, prefix + "ConfirmKeyField");
    auto *errorText = child<QLabel>(form, prefix + "ErrorText");
    ASSERT_TRUE(key && confirmation && errorText);
    // The key fields belong to the private key choice and stay locked until its radio button is
    // pressed.
    EXPECT_FALSE(key->isEnabled());
    click(form, prefix + "PrivateKeyRadio");
    EXPECT_TRUE(key->isEnabled());

    struct Case
    {
        QString key, confirmation, error;
    };
    // The rows follow the checks from missing input to length. "abcd" and "abce" are both long
    // enough, so only the difference can be the reason; "abc" is one character short of 4, and 256
    // is one over the limit of 255.
    const Case refused[] = {
        {"", "", "Enter private encryption key"},
        {"abcd", "", "Confirm private encryption key"},
        {"abcd", "abce", "Encryption key and Confirm encryption key must be the same"},
        {"abc", "abc", "Encryption key must contain 4 or more characters"},
        {QString(256, 'k'), QString(256, 'k'), "Encryption key can contain up to 255 characters"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.error.toStdString());
        kwtest::typeInto(key, c.key);
        kwtest::typeInto(confirmation, c.confirmation);
        click(form, prefix + "ContinueButton");
        EXPECT_EQ(errorText->text(), c.error);
    }
    // The refused keys were stopped in the form; none of them reached the service.
    EXPECT_TRUE(service->requests("/odx/configureAccount").isEmpty());

    kwtest::typeInto(key, "my secret & key");
    kwtest::typeInto(confirmation, "my secret & key");
    // Removes the last refusal, so that the picture shows a clean form and a time-out below prints
    // only a text that came from this attempt.
    errorText->clear();
    kwtest::saveScreenshot(app.window.get(), shotName("PrivateKeySetup"));
    click(form, prefix + "ContinueButton");
    ASSERT_TRUE(kwtest::waitUntil([&] { return app.isLoggedIn("nina"); }, 60000)) << errorText->text().toStdString();

    // The key reached the service and the account's key files, owner-only.
    const QJsonObject account = service->fixtures().value("accounts").toArray().at(0).toObject();
    // Read from the service's own account data, which the configuration request has changed, not
    // from what the application believes it sent.
    EXPECT_EQ(account.value("key").toString(), "my secret & key");
    EXPECT_EQ(account.value("details").toObject().value("enctype").toString(), "PRIVATE");
    // The key is kept in two places: alone as the whole content of this file, and under the user's
    // name in the map with id 66.
    EXPECT_EQ(kwtest::readFile(file(67)), KVStringExtensions::encryptedString("my secret & key").toUtf8());
    EXPECT_EQ(modeBits(file(67)), kOwnerReadWrite);
    EXPECT_EQ(KVPlist::read(file(66)).toMap().value("nina").toString(),
              KVStringExtensions::encryptedString("my secret & key"));
    const QVariantMap details = KVPlist::read(file(31)).toMap();
    EXPECT_EQ(details.value("EncodedKey").toString(), utilityEncoding("my secret & key"));
    EXPECT_EQ(KVPlist::read(file(59)).toMap().value("nina").toString(), "PRIVATE");
    EXPECT_EQ(app.controller.userObject().PrivateKey(), "my secret & key");
    EXPECT_FALSE(app.controller.userObject().isDefaultKey());
}

// The storage keeps a check value of the account's key, as after the
// account's first backup with it.
void recordStorageKey(const QString &account, const QString &key)
{
    const QString registry = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             "/kavrin-wanderly/storage-utility/accounts.plist";
    QDir().mkpath(QFileInfo(registry).path());
    // The registry holds no key but the SHA-256 of its encoded form, written as 64 hexadecimal
    // digits. The digest must be taken from the encoding, not from the plain key, for the storage
    // to recognise the right one.
    const QByteArray check =
        QCryptographicHash::hash(utilityEncoding(key).toUtf8(), QCryptographicHash::Sha256).toHex();
    ASSERT_TRUE(KVPlist::write(registry, QVariantMap{{account, QVariantMap{{"Key", QString::fromLatin1(check)}}}}));
}

TEST_P(LoginViewTest, EndToEndAWrongPrivateKeyIsAskedForAgain)
{
    startService({kwtest::odxAccount("kim", "kp", QString(), {{"enctype", "PRIVATE"}})});
    // Without a stored check value there would be nothing to compare the typed key with. It has to
    // be in place before the login asks for the storage.
    recordStorageKey("kim@127.0.0.1", "right key");
    kwtest::MainApplication app;
    LoginViewController *login = app.login();
    kwtest::typeInto(login->mUserNameTextField, "kim");
    kwtest::typeInto(login->mSecureTextField, "kp");
    QTest::mouseClick(login->mLoginButton, Qt::LeftButton);
    QWidget *form = kindPrefix().isEmpty() ? login->mEncryptionKeyView : login->mSVEncryptionKeyView;
    ASSERT_TRUE(kwtest::waitUntil([&] { return login->currentView() == form && login->isLoginWindowVisible(); }));
    const QString prefix = kindPrefix().isEmpty() ? "encryptionKey" : "svEncryptionKey";
    auto *key = child<QLineEdit>(form, prefix + "Field");
    auto *errorText = child<QLabel>(form, prefix + "ErrorText");
    ASSERT_TRUE(key && errorText);

    // Too short, so the form refuses it by itself; the next key is long enough to get as far as
    // the check against the storage.
    kwtest::typeInto(key, "abc");
    click(form, prefix + "ContinueButton");
    EXPECT_EQ(errorText->text(), "Encryption key must contain 4 or more characters");

    kwtest::typeInto(key, "wrong key");
    click(form, prefix + "ContinueButton");
    // While the key is being checked, the message about the short key must be gone or the window
    // hidden. If neither were so, this wait would end at once and the comparison below would meet
    // the old text.
    ASSERT_TRUE(kwtest::waitUntil([&] { return !errorText->text().isEmpty() && login->isLoginWindowVisible(); },
                                  60000));
    EXPECT_EQ(errorText->text(), "The private key is not the key of this account. Enter the key again.");
    EXPECT_EQ(login->currentView(), form);
    EXPECT_FALSE(app.isLoggedIn("kim"));
    // A refused key must leave neither login details nor a key file, or the next start could take
    // them for a completed login.
    EXPECT_FALSE(QFileInfo::exists(file(31)));
    EXPECT_FALSE(QFileInfo::exists(file(67)));

    kwtest::typeInto(key, "right key");
    click(form, prefix + "ContinueButton");
    ASSERT_TRUE(kwtest::waitUntil([&] { return app.isLoggedIn("kim"); }, 60000)) << errorText->text().toStdString();
    EXPECT_EQ(kwtest::readFile(file(67)), KVStringExtensions::encryptedString("right key").toUtf8());
    // The quota run from the file knows no total: none is stored.
    const QVariantMap quota = KVPlist::read(file(18)).toMap();
    EXPECT_FALSE(quota.contains("TOTALQUOTASIZE"));
    EXPECT_TRUE(quota.contains("USEDQUOTASIZE"));
}

TEST_P(LoginViewTest, EndToEndARememberedUserLogsInByItselfAfterARestart)
{
    startService({kwtest::odxAccount("rita", "rp")});
    {
        // Leaving the block destroys the application, which stands for quitting it. The service
        // and the home live on, so the next block is a restart.
        kwtest::MainApplication app;
        QString error;
        ASSERT_TRUE(kwtest::loginThroughView(app, "rita", "rp", &error)) << error.toStdString();
    }
    {
        kwtest::MainApplication app;
        // Checked without waiting: the automatic login is under way by the time the constructor
        // returns.
        EXPECT_EQ(app.tabs()->loginButton()->text(), "Connecting rita");
        ASSERT_TRUE(kwtest::waitUntil([&] { return app.isLoggedIn("rita"); }));
        EXPECT_FALSE(app.login()->isFirstTimeLogin());

        // Unticking remember-me is stored at once; the next start waits.
        ASSERT_TRUE(app.login()->mRememberMeCheckBox->isChecked());
        QTest::mouseClick(app.login()->mRememberMeCheckBox, Qt::LeftButton);
        // Read straight after the click, so the change has to be on disk before the click handler
        // returns.
        EXPECT_EQ(KVPlist::read(file(31)).toMap().value("RememberDetails").toInt(), 0);
    }
    kwtest::MainApplication app;
    EXPECT_TRUE(app.login()->isLoginWindowVisible());
    EXPECT_TRUE(app.login()->mUserNameTextField->text().isEmpty());
    EXPECT_TRUE(app.login()->mSecureTextField->text().isEmpty());
    EXPECT_EQ(app.tabs()->loginButton()->text(), "Login to your account ");
    // Counts over all three starts: one request for the typed login and one for the automatic one.
    // A third would mean that the last start had tried to log in although the box was unticked.
    EXPECT_TRUE(service->requests(QString(GetParam().branding).isEmpty()
                                      ? "/cgi-bin/get_kavrin_odx_details_xml_ip.cgi"
                                      : "/cgi-bin/get_svwin_odx_details_xml_ip.cgi")
                    .size() == 2);
}

TEST_P(LoginViewTest, EndToEndDisconnectThenAnotherUserLogsIn)
{
    startService({kwtest::odxAccount("ann", "ap", QString(), {{"enctype", "PRIVATE"}}),
                  kwtest::odxAccount("bob", "bp")});
    // ann's key is stored on this computer.
    KVSupportFileManager::kvFileManager()->setKavrinUserName("ann");
    // The id leads to ann's file because her name was set just before. With the key stored, her
    // login can complete without the key form.
    ASSERT_TRUE(kwtest::writeFile(file(67), KVStringExtensions::encryptedString("ann's key").toUtf8()));
    QFile::setPermissions(file(67), kOwnerReadWrite);
    // Created before the application, so that messages posted during its start are recorded as
    // well.
    BusRecorder bus;
    kwtest::MainApplication app;
    LoginViewController *login = app.login();
    QString error;
    ASSERT_TRUE(kwtest::loginThroughView(app, "ann", "ap", &error)) << error.toStdString();
    EXPECT_EQ(login->loggedInUserDetails().value("pvtkey").toString(), KVStringExtensions::encryptedString("ann's key"));
    // Kept as text now, because the same call would give bob's folder once he is logged in.
    const QString annMarker = file(33) + "/disconFile";

    // While a user is logged in, this button opens the disconnect window instead of the login
    // form.
    QTest::mouseClick(app.tabs()->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(login->isDisconnectWindowVisible());
    EXPECT_TRUE(app.controller.isQuotaMessagePending());
    click(login->disconnectWindow(), "disconnectButton");

    EXPECT_FALSE(login->isDisconnectWindowVisible());
    EXPECT_TRUE(login->isLoginWindowVisible());
    EXPECT_TRUE(login->isDisconnected());
    // The name stays in the form for the next login, although the account itself is disconnected.
    EXPECT_EQ(login->mUserNameTextField->text(), "ann");
    EXPECT_FALSE(app.tabs()->mTableView->isEnabled());
    EXPECT_EQ(app.tabs()->loginButton()->text(), "Login to your account ");
    EXPECT_EQ(kwtest::readFile(annMarker), "1");
    // The database manager belongs to the login: it is gone here and must exist again after bob's.
    EXPECT_EQ(app.controller.dbManager(), nullptr);
    // Even the process's own messages come back over the bus, so they are seen only once events
    // have been served.
    EXPECT_TRUE(kwtest::waitUntil([&] { return bus.has("SolvaneWanderlyDisablePreferencesNotification"); }));

    ASSERT_TRUE(kwtest::loginThroughView(app, "bob", "bp", &error)) << error.toStdString();
    EXPECT_FALSE(login->isDisconnected());
    // Nothing of ann's login reaches bob's.
    const QVariantMap details = KVPlist::read(file(31)).toMap();
    EXPECT_EQ(details.value("KavrinUsername").toString(), "bob");
    EXPECT_FALSE(details.contains("pvtkey"));
    // By now the id stands for bob's key file. He uses the default key, so no file may have been
    // made for him from ann's.
    EXPECT_FALSE(QFileInfo::exists(file(67)));
    EXPECT_EQ(app.controller.userObject().UserName(), "bob");
    EXPECT_EQ(app.controller.userObject().PrivateKey(), "pvtkey");
    EXPECT_NE(app.controller.dbManager(), nullptr);
    EXPECT_TRUE(QFileInfo::exists(annMarker));
}

TEST_P(LoginViewTest, AccountPagesAndTheMonitorHandOver)
{
    const QString monitor = home->path() + "/bin/monitor";
    ASSERT_TRUE(kwtest::writeFile(monitor, "#!/bin/sh\n"));
    // Adds the owner's execute bit and leaves the others as they are. The script is not run in
    // this test: the opener only notes the launch.
    QFile::setPermissions(monitor, QFile::permissions(monitor) | QFileDevice::ExeOwner);
    startService({kwtest::odxAccount("ann", "a&p")}, {{"MonitorExecPath", monitor}});
    QStringList wordAtLaunch;
    const QString launchFile = SVLocalizedString("MonitorLaunchFilePath");
    struct Opener : RecordingOpener
    {
        // Runs before the launch is recorded, so a test can look at the state as the started
        // program would find it.
        std::function<void()> onLaunch;
        bool launchApplication(const QString &path) override
        {
            if (onLaunch)
                onLaunch();
            return RecordingOpener::launchApplication(path);
        }
    };
    auto launching = std::make_shared<Opener>();
    // Reads the file at the moment of the launch, because the word has to be there when the
    // monitor starts; reading it later could show another content.
    launching->onLaunch = [&] { wordAtLaunch << QString::fromUtf8(kwtest::readFile(launchFile)); };
    // Takes the place of the opener from SetUp, so pages opened in this test are found in this
    // object's list.
    KVWorkspaceExtensions::setOpener(launching);
    BusRecorder bus;
    kwtest::MainApplication app;
    // The start-up's own start of the monitor leaves no word.
    EXPECT_EQ(wordAtLaunch, QStringList{""});
    // The check above expects one launch with an empty word, which is different from no launch at
    // all. Clearing the list lets the next check see only its own launch.
    wordAtLaunch.clear();
    LoginViewController *login = app.login();
    const QString host = service->httpsHost();

    // The login form's links.
    click(login->mLoginView, "signUpLink");
    click(login->mLoginView, "forgotPasswordLink");
    click(login->mLoginView, "loginHelpLink");
    const QStringList pages = QString(GetParam().branding).isEmpty()
                                  ? QStringList{"https://" + host + "/kavrin/signup",
                                                "https://" + host + "/kavrin/forgotPassword/redirectPassword",
                                                "https://" + host + "/wanderly/help/mac/default.htm"}
                                  : QStringList{"https://" + host + "/qmanager/jsp/SignUp_new.jsp",
                                                "https://" + host + "/forgotpass_new.htm",
                                                "https://" + host + "/help/Mac/default.htm"};
    QStringList opened;
    // as_const keeps the loop from detaching, and so copying, the shared list.
    for (const QUrl &url : std::as_const(launching->urls))
        opened << url.toString();
    EXPECT_EQ(opened, pages);

    // The Preferences link under a failure text starts the monitor with
    // the word that opens its preferences disabled.
    service->setFaults({QJsonObject{{"kind", "close"}, {"times", 1000}}});
    QString error;
    EXPECT_FALSE(kwtest::loginThroughView(app, "ann", "a&p", &error));
    // Stops the test here if the link is missing, since a click on a hidden button would only lead
    // to confusing failures further down.
    ASSERT_FALSE(login->mPreferencesButton->isHidden());
    QTest::mouseClick(login->mPreferencesButton, Qt::LeftButton);
    EXPECT_EQ(wordAtLaunch, QStringList{"DisablePreferencesNotification"});
    EXPECT_TRUE(kwtest::waitUntil([&] { return bus.has("SolvaneWanderlyOpenPreferencesNotification"); }));
    EXPECT_TRUE(bus.has("SolvaneWanderlyDisablePreferencesNotification"));
    // And the Proxy Settings link opens the proxy window of this application.
    ASSERT_FALSE(login->mProxySettingsButton->isHidden());
    QTest::mouseClick(login->mProxySettingsButton, Qt::LeftButton);
    ASSERT_NE(login->proxySettingWindow(), nullptr);
    EXPECT_TRUE(login->proxySettingWindow()->isVisible());
    QTest::mouseClick(login->proxySettingWindow()->findChild<QPushButton *>("proxyCancelButton"), Qt::LeftButton);
    EXPECT_FALSE(login->proxySettingWindow()->isVisible());
    // The faults were set for up to 1000 uses and would make the login below fail too.
    service->setFaults({});

    ASSERT_TRUE(kwtest::loginThroughView(app, "ann", "a&p", &error)) << error.toStdString();
    // Drops the pages of the login links, so that the first address found later is the one of the
    // account settings.
    launching->urls.clear();
    wordAtLaunch.clear();

    // The disconnect window's buttons.
    QTest::mouseClick(app.tabs()->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(login->isDisconnectWindowVisible());
    click(login->disconnectWindow(), "sendErrorReportButton");
    EXPECT_FALSE(login->isDisconnectWindowVisible());
    EXPECT_EQ(wordAtLaunch, QStringList{"sendErrorReport"});
    // The word travels two ways: in the launch file for a monitor that is just starting, and as
    // the object of this message for one that is listening.
    EXPECT_TRUE(kwtest::waitUntil(
        [&] { return bus.has("SolvaneWanderlyOpenPreferencesNotification", "sendErrorReport"); }));

    // The error report button closed the window, so it has to be opened again before the next
    // button can be pressed.
    QTest::mouseClick(app.tabs()->loginButton(), Qt::LeftButton);
    click(login->disconnectWindow(), "accountSettingsButton");
    // The page's address carries a token that is first requested from the service, so it is not
    // there yet when the click returns.
    ASSERT_TRUE(kwtest::waitUntil([&] { return !launching->urls.isEmpty(); }));
    const QUrl page = launching->urls.first();
    // QUrl splits host and port, while httpsHost() gives them together, so they are joined again
    // for the comparison.
    EXPECT_EQ(page.host() + ":" + QString::number(page.port()), host);
    EXPECT_EQ(page.path(), "/qmanager/desktop/Auto");
    EXPECT_TRUE(page.query().startsWith("token="));
    const QList<QJsonObject> tokenRequests = service->requests("/qmanager/desktop/getToken");
    ASSERT_EQ(tokenRequests.size(), 1);
    // The service's log hides the password; the rest of the form is there.
    const QString body = tokenRequests.first().value("body").toString();
    // Checks both ends of the form and leaves the masked password between them open.
    EXPECT_TRUE(body.startsWith("uid=ann&pwd=")) << body.toStdString();
    EXPECT_TRUE(body.endsWith("&op_type=account")) << body.toStdString();
    // Sent unescaped, "a&p" would also break the form, since the ampersand separates fields.
    EXPECT_FALSE(body.contains("a&p"));

    // The bandwidth test's two buttons come and go together.
    QTest::mouseClick(app.tabs()->loginButton(), Qt::LeftButton);
    EXPECT_TRUE(login->mDownloadSpeedButton->isHidden());
    click(login->disconnectWindow(), "bandwidthTestButton");
    EXPECT_FALSE(login->mDownloadSpeedButton->isHidden());
    EXPECT_TRUE(login->mUploadSpeedButton->isEnabled());
    // A press elsewhere in the window closes the disconnect window.
    QTest::mousePress(app.tabs()->mTableView->viewport(), Qt::LeftButton);
    EXPECT_FALSE(login->isDisconnectWindowVisible());
}


TEST_P(LoginViewTest, EndToEndALegacyAccountLogsInWithItsMappedUserThroughTheTunnel)
{
    // Built by hand, as this kind of account has a second identity: "leo" with "lp" is what the
    // user types, "m" with "mapped pw" is what the account maps to.
    QJsonObject legacy{{"user", "leo"},
                       {"password", "lp"},
                       {"details", QJsonObject{{"acctype", "KAVRIN"},
                                               {"mappeduser", "m"},
                                               {"mappedpassword", "mapped pw"},
                                               {"accstat", "A"},
                                               {"plan", "Legacy 10 GB"},
                                               {"quota", "1000"},
                                               {"server1", "front.example"},
                                               {"server2", "127.0.0.1"},
                                               {"server5", "quota.example"}}}};
    startService({legacy});
    kwtest::storeDestinationDrive("leo", "Drive");
    kwtest::MainApplication app;
    // Must be ticked before the login, which decides the server part stored below.
    app.login()->SSLCheckBox->setChecked(true);
    QString error;
    ASSERT_TRUE(kwtest::loginThroughView(app, "leo", "lp", &error)) << error.toStdString();

    const QVariantMap details = KVPlist::read(file(31)).toMap();
    EXPECT_EQ(details.value("KavrinUsername").toString(), "leo");
    EXPECT_EQ(details.value("Username").toString(), "m");
    EXPECT_EQ(KVStringExtensions::decryptedString(details.value("Password").toString()), "mapped pw");
    // With the box ticked the server part is "localhost", the near end of the tunnel, while
    // "serverName" goes on naming the real address.
    EXPECT_EQ(details.value("UserAtServer").toString(), "m@localhost::solvane");
    EXPECT_EQ(details.value("serverName").toString(), "127.0.0.1");
    EXPECT_EQ(details.value("quotaServername").toString(), "quota.example");
    EXPECT_EQ(details.value("m").toString(), "front.example");
    EXPECT_EQ(details.value("front.example").toString(), "127.0.0.1");
    EXPECT_EQ(details.value("127.0.0.1").toString(), "quota.example");
    // The storage utility's encoding is stored for the other kind of account; here the mapped
    // password is kept in its reversible form only.
    EXPECT_FALSE(details.contains("EncodedPassword"));
    const User &user = app.controller.userObject();
    EXPECT_FALSE(user.isODXUser());
    // The controller works with the mapped user and password, although the stored "KavrinUsername"
    // is still the name that was typed.
    EXPECT_EQ(user.UserName(), "m");
    EXPECT_EQ(user.Password(), "mapped pw");
    EXPECT_TRUE(user.isDefaultKey());
    EXPECT_NE(app.controller.rsyncDeleteController(), nullptr);
}

} // namespace
