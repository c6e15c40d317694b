#pragma once

#include "foundation/ProxyData.h"

#include <QString>
#include <QVariantMap>
#include <optional>
#include <utility>

// Reads the proxy settings file (a property list written by the monitor's
// settings pane) and turns it into the storage utility's "--proxy=" argument.
//
// The file's keys: "ProxyEnable" (0 none, 1 given by hand, 2 the system's
// settings), "ProxyAuthEnable" (1 when a user name and password are needed),
// "ProxyAddress", "ProxyPort", "ProxyUserName" and "ProxyPassword" (stored
// scrambled). A missing or unreadable file means no proxy.
//
// The proxy password is a secret: nothing here logs it, and the trace log
// masks it should a command line carrying it be logged.
class QWidget;

class ProxyController
{
public:
    struct SettingFileOnly
    {
    };

    // What the two proxy windows (the main application's and the monitor's
    // section) share: the paths, reading the settings file into their
    // fields, the enable-state file, saving, the system's proxy and the help
    // page.
    enum Mode { NoProxy = 0, ManualProxy = 1, SystemProxy = 2 };
    struct Fields
    {
        int mode = NoProxy;   // "ProxyEnable"
        bool auth = false;    // "ProxyAuthEnable"
        bool hasAddress = false;     // address and port both in the file
        bool hasCredentials = false; // user name and password both in the file
        QString address;
        QString port;
        QString userName;
        QString password; // unscrambled
    };
    // The settings file and the enable-state file of the configuration.
    static QString settingsPath();
    static QString enableStatePath();
    // The settings file as the windows show it; all empty when it is missing.
    static Fields loadProxySettings();
    // Writes the enable-state file: "ProxyEnable" and "ProxyAuthEnable" as
    // decimal texts.
    static bool writeEnableState(int mode, bool auth);
    // Puts the enable-state file back as the settings file has it (a window
    // closed without saving).
    static void restoreEnableState();
    // Saves the windows' fields into the settings file as the enable-state
    // file says (SaveSetting below); *refusal says what is missing when the
    // answer is 0, and is empty otherwise.
    static int saveFields(const QString &address, const QString &port, const QString &userName,
                          const QString &password, QString *refusal = nullptr);
    // The system's HTTPS proxy, else its HTTP proxy; nothing when neither.
    static std::optional<std::pair<QString, QString>> systemProxy();
    // Tells the user that the system has no proxy set (a modal pane).
    static void showSystemProxyDisabled(QWidget *parent);
    // The help page of the proxy settings, in the browser; false when the
    // help book is not installed.
    static bool launchProxyHelp();

    // An empty settings path.
    ProxyController();
    // Reads the settings file once; the values stay as read for the life of
    // the controller. Every storage operation makes one this way.
    explicit ProxyController(const QString &proxyDetailsFilePath);
    // Keeps the path and reads nothing; ProxySetting() reads the file.
    ProxyController(const QString &proxySettingFilePath, SettingFileOnly);

    // One controller for the whole process, made with the first path asked
    // for; later calls get it whatever path they pass.
    static ProxyController &sharedProxyControllerForPath(const QString &path);

    // "--proxy=" with no proxy, "--proxy=:@address:port" without a user
    // name, "--proxy=user:password@address:port" with one.
    QString proxyArgument() const;
    // The settings file as a dictionary; nothing when it cannot be read.
    std::optional<QVariantMap> ProxySetting() const;

    // Saves the proxy window's fields (the values set below) into the
    // settings file, as the enable-state file (configuration key
    // "ProxyEnableCheck": "ProxyEnable", "ProxyAuthEnable") says: -1 without
    // saving when the enable-state file is missing; 0 without saving when a
    // proxy is on and the address or port is empty, or authentication is on
    // as well and the user name or password is empty; otherwise 1, the file
    // written whole (owner only) with the two states, the address and port
    // (proxy given by hand or the system's), the user name and the scrambled
    // password (authentication on).
    int SaveSetting() const;

    const ProxyData &proxyData() const { return mProxyData; }
    void setPort(const QString &value) { mProxyData.setPort(value); }
    void setIpaddress(const QString &value) { mProxyData.setIpaddress(value); }
    void setPassword(const QString &value) { mProxyData.setPassword(value); }
    void setUserName(const QString &value) { mProxyData.setUserName(value); }

    QString applicationName() const;
    bool isKavrinApplication() const;

private:
    QString mSettingFilePath;
    ProxyData mProxyData;
};
