#pragma once

// The main window as the application builds it, and a login through its
// real login view against the account service.
//
// Use in a test of a tab (own HOME, the account service running):
//
//   kwtest::TempHome home;
//   kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
//   ASSERT_TRUE(service.start());
//   ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
//   ASSERT_TRUE(kwtest::attachTestDrive(home.path()));         // the drive "Drive"
//   kwtest::storeDestinationDrive("ann", "Drive");             // its destination
//   kwtest::MainApplication app;                               // window built, shown
//   QString error;
//   ASSERT_TRUE(kwtest::loginThroughView(app, "ann", "pw", &error)) << error.toStdString();
//   ... app.controller, app.window, app.tabs() ...
//
// loginThroughView types the name and the password into the login form,
// clicks Login and waits until the login completes: the login button shows
// the user name and the window's controls are enabled. It fails with the
// form's error text when the login fails instead.

#include "app/shell/KVMainController.h"
#include "foundation/views/KVMainWindow.h"
#include "app/shell/KVTabViewController.h"
#include "app/shell/LoginViewController.h"
#include "catalogue/KavrinDBManager.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"
#include "platform/KVVolumes.h"

#include "KWAccountService.h"
#include "KWTestSupport.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace kwtest {

// An ODX account with its encryption set up with the default key; storage
// and web server are the service itself.
inline QJsonObject odxAccount(const QString &user, const QString &password, const QString &email = QString(),
                              const QJsonObject &detailChanges = {})
{
    QJsonObject details{{"acctype", "SVSYNC"},       {"accstat", "A"},
                        {"enctype", "DEFAULT"},      {"cnfgstat", "SET"},
                        {"odxsrvrip", "127.0.0.1"},  {"odxsrvr", "@HTTPS@"},
                        {"odxwebsrvrip", "127.0.0.1"}, {"odxwebsrvr", "@HTTPS@"},
                        {"plan", "Personal 50 GB"},  {"quota", "53687091200"},
                        {"jspsrvr", "@HTTPS@"}};
    for (auto it = detailChanges.begin(); it != detailChanges.end(); ++it)
        details.insert(it.key(), it.value());
    QJsonObject account{{"user", user}, {"password", password}, {"brand", "kavrin"}, {"details", details}};
    if (!email.isEmpty())
        account.insert("email", email);
    return account;
}

inline QJsonObject loginFixtures(const QJsonArray &accounts)
{
    return QJsonObject{{"accounts", accounts}};
}

// The program reads the build tree's main table pointed at the service (web
// hosts, its authority), with values added; the monitor is left unstarted
// unless values name one.
inline bool useServiceTable(const AccountService &service, const QString &home, QVariantMap values = {})
{
    const QString https = service.httpsHost();
    for (const char *key : {"KavrinWebHost", "SolvaneAccountHost", "AccountWebHost", "SolvaneWebHost",
                            "SupportWebHost", "VersionCheckHost", "SyncWebHost", "SyncODXHost"})
        if (!values.contains(key))
            values.insert(key, https);
    if (!values.contains("SolvaneAccountHTTPHost"))
        values.insert("SolvaneAccountHTTPHost", service.httpHost());
    if (!values.contains("MonitorExecPath"))
        values.insert("MonitorExecPath", home + "/no-monitor/monitor");
    QVariantMap table = KVPlist::read(service.configTable()).toMap();
    if (table.isEmpty())
        return false;
    table.insert(values);
    const QString path = home + "/Localizable.plist";
    if (!KVPlist::write(path, table))
        return false;
    SVConfigurationTable::setTablePath(path);
    SVConfigurationTable::reset();
    return true;
}

// The user's destination drive, as a completed login would have stored it.
inline void storeDestinationDrive(const QString &user, const QString &driveName)
{
    KVSupportFileManager::kvFileManager()->setKavrinUserName(user);
    writeFile(KVSupportFileManager::kvFileManager()->pathForApplicationFile(70),
              KVVolumes::pathForDrive(driveName).toUtf8());
}

// The main window with its controller, built and shown as the program does.
struct MainApplication
{
    KVMainController controller;
    std::unique_ptr<KVMainWindow> window = std::make_unique<KVMainWindow>();

    MainApplication()
    {
        window->resize(900, 600);
        controller.setMainWindow(window.get());
        controller.awakeFromNib();
        window->show();
    }
    ~MainApplication()
    {
        window.reset();
        KavrinDBManager::shutDownAll();
    }

    KVTabViewController *tabs() const { return controller.tabViewController(); }
    LoginViewController *login() const { return controller.loginView(); }
    bool isLoggedIn(const QString &user) const
    {
        return tabs() && tabs()->loginButton()->text() == user && tabs()->mTableView->isEnabled();
    }
};

// Types into a line edit as a user would: select all, then the keys.
inline void typeInto(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

inline bool loginThroughView(MainApplication &app, const QString &user, const QString &password,
                             QString *error = nullptr, int timeoutMs = 60000)
{
    LoginViewController *login = app.login();
    if (!login || !login->loginWindow()) {
        if (error)
            *error = "the login window is not shown";
        return false;
    }
    typeInto(login->mUserNameTextField, user);
    typeInto(login->mSecureTextField, password);
    QTest::mouseClick(login->mLoginButton, Qt::LeftButton);
    const bool done = waitUntil(
        [&] { return app.isLoggedIn(user) || (!login->mErrorLabel->isHidden() && login->mLoginAnimation->isHidden()); },
        timeoutMs);
    if (done && app.isLoggedIn(user))
        return true;
    if (error)
        *error = done ? "the login failed: " + login->mErrorLabel->text() : QString("the login did not end in time");
    return false;
}

} // namespace kwtest
