#include "KWLoginThroughView.h"
#include "KWSessionTestSupport.h"

#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVUtility.h"
#include "platform/KVProcesses.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QRadioButton>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Opens nothing: records the pages and programs the application asks for.
class RecordingOpener : public KVOpener
{
public:
    QList<QUrl> urls;
    QStringList launched;
    bool openURL(const QUrl &url) override
    {
        urls << url;
        return true;
    }
    bool openFile(const QString &) override { return true; }
    bool launchApplication(const QString &path) override
    {
        launched << path;
        return true;
    }
};

QFileDevice::Permissions modeBits(const QString &path)
{
    return QFile::permissions(path) & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                       QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                       QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

const QFileDevice::Permissions kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString file(int id)
{
    return KVSupportFileManager::kvFileManager()->pathForApplicationFile(id);
}

// The storage utility's encoding of a text, as the application stores it.
QString utilityEncoding(const QString &text)
{
    return LoginViewController::executeEncodeCmd(text);
}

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
    std::unique_ptr<kwtest::TempHome> home = std::make_unique<kwtest::TempHome>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::unique_ptr<kwtest::AccountService> service;
    QStringList alertTitles;
    QString brandWord() const { return QString(GetParam().branding).isEmpty() ? "Kavrin" : "Solvane"; }
    QString shotName(const QString &name) const
    {
        return QString(GetParam().branding).isEmpty() ? name : name + "-solvane";
    }

    void SetUp() override
    {
        if (QString(GetParam().branding) == "solvane")
            qputenv("KW_BRANDING", "solvane");
        else
            qunsetenv("KW_BRANDING");
        KVWorkspaceExtensions::setOpener(opener);
        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) {
            alertTitles << pane.mTitleString->text();
            return std::optional<int>(1);
        });
        KVTiming::set("StorageUtilityPoll", 0.02);
    }

    void TearDown() override
    {
        AlertPaneWindowController::setAnswerHook(nullptr);
        KVWorkspaceExtensions::setOpener(nullptr);
        kwtest::detachTestDrive();
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
        qunsetenv("KW_BRANDING");
        KVTiming::clear();
    }

    QJsonObject brandAccount(QJsonObject account) const
    {
        account.insert("brand", QString(GetParam().branding).isEmpty() ? "kavrin" : "solvane");
        return account;
    }

    void startService(const QJsonArray &accounts, const QVariantMap &values = {})
    {
        QJsonArray branded;
        for (const QJsonValue &a : accounts)
            branded.append(brandAccount(a.toObject()));
        service = std::make_unique<kwtest::AccountService>(kwtest::loginFixtures(branded));
        ASSERT_TRUE(service->start()) << service->error().toStdString();
        QVariantMap table = values;
        if (QString(GetParam().branding) == "solvane")
            table.insert("ApplicationName", "Solvane Wanderly");
        ASSERT_TRUE(kwtest::useServiceTable(*service, home->path(), table));
        ASSERT_TRUE(kwtest::attachTestDrive(home->path()));
        for (const QJsonValue &a : accounts)
            kwtest::storeDestinationDrive(a.toObject().value("user").toString(), "Drive");
        KVSupportFileManager::kvFileManager()->setKavrinUserName(QString());
    }
};

INSTANTIATE_TEST_SUITE_P(Brandings, LoginViewTest,
                         ::testing::Values(Brand{"Kavrin", ""}, Brand{"Solvane", "solvane"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(LoginViewTest, EndToEndUserNameLoginCompletesWithTheAccountFiles)
{
    startService({kwtest::odxAccount("ann", "pa ss&word")});
    kwtest::MainApplication app;
    LoginViewController *login = app.login();
    ASSERT_TRUE(login->isLoginWindowVisible());
    EXPECT_EQ(login->currentView(), login->mLoginView);
    EXPECT_FALSE(app.tabs()->mTableView->isEnabled());
    kwtest::saveScreenshot(app.window.get(), shotName("LoginWindow"));

    QString error;
    ASSERT_TRUE(kwtest::loginThroughView(app, "ann", "pa ss&word", &error)) << error.toStdString();
    EXPECT_FALSE(login->isLoginWindowVisible());
    EXPECT_TRUE(app.tabs()->mSearchField->isEnabled());

    // The login details: owner-only, the password scrambled, the password
    // and the default key encoded by the storage utility.
    const QVariantMap details = KVPlist::read(file(31)).toMap();
    EXPECT_EQ(KVPlist::read(file(19)).toMap(), details);
    for (int id : {31, 19})
        EXPECT_EQ(modeBits(file(id)), kOwnerReadWrite) << id;
    EXPECT_EQ(details.value("KavrinUsername").toString(), "ann");
    EXPECT_EQ(KVStringExtensions::decryptedString(details.value("KavrinPassword").toString()), "pa ss&word");
    EXPECT_EQ(details.value("EncodedPassword").toString(), utilityEncoding("pa ss&word"));
    EXPECT_EQ(details.value("EncodedKey").toString(), utilityEncoding("pvtKey"));
    EXPECT_FALSE(details.contains("pvtkey"));
    EXPECT_EQ(details.value("RememberDetails").toInt(), 1);
    EXPECT_EQ(details.value("UserAtServer").toString(), "ann@127.0.0.1::solvane");
    EXPECT_EQ(details.value("127.0.0.1").toString(), service->httpsHost());
    EXPECT_EQ(KVPlist::read(file(59)).toMap().value("ann").toString(), "DEFAULT");
    EXPECT_EQ(kwtest::readFile(file(33) + "/jspserver"), service->httpsHost().toUtf8());
    // Nothing of the encoding stays behind.
    EXPECT_TRUE(QDir(file(0) + "/.encode").entryList(QDir::Files | QDir::Hidden).isEmpty());

    // The account reached the controller; the storage strip shows the space used.
    EXPECT_EQ(app.controller.userObject().UserName(), "ann");
    EXPECT_TRUE(app.controller.userObject().isODXUser());
    EXPECT_TRUE(kwtest::waitUntil([&] { return app.tabs()->mQuotaLable->text().startsWith("Storage space used: "); }));
    EXPECT_TRUE(kwtest::waitUntil([&] { return !app.tabs()->isStorageCalculationRunning(); }));
    kwtest::saveScreenshot(app.window.get(), shotName("MainWindowLoggedIn"));
}

} // namespace
