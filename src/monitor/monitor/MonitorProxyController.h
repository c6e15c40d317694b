#pragma once

#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The proxy section of the General pane: no proxy of the product's own, a
// proxy given by hand, or the system's proxy, with an optional user name and
// password. Saved into the proxy settings file that the storage operations
// and the web requests of both applications read; the chosen mode and the
// authentication switch go first into the enable-state file, from which the
// save takes them. The files, the save and the system's proxy are the
// foundation ProxyController's, which the main application's proxy window
// shares.
//
// (The monitor's build of the foundation's proxy controller; it bears a name
// of its own because both live in the monitor.)
class MonitorProxyController : public QWidget
{
    Q_OBJECT

public:
    enum Mode { NoProxy = 0, ManualProxy = 1, SystemProxy = 2 };

    explicit MonitorProxyController(QWidget *parent = nullptr);

    void loadProxySettings();
    void EnableProxy();
    void EnableProxyAuth();
    void GetProxySetting();
    void selectFirstMatrixRow();
    void EnableNetworkPrefrences();
    void DisableNetworkPrefrences();
    // 1 saved, 0 refused (the section says why), -1 no enable-state file.
    int SaveSetting();
    // The help page of the proxy settings.
    void launchProxyHelp();

    int mode() const;
    void setMode(int mode); // as a click on the radio button
    QString messageText() const;

private:
    void setMessage(const QString &text);

    QButtonGroup *mProxyEnable = nullptr;
    QLineEdit *mProxyAddress = nullptr;
    QLineEdit *mProxyPort = nullptr;
    QCheckBox *mProxyAuthEnable = nullptr;
    QLineEdit *mProxyUserName = nullptr;
    QLineEdit *mProxyPassword = nullptr;
    QPushButton *getProxySettingsButton = nullptr;
    QPushButton *mHelpButton = nullptr;
    QLabel *mMessage = nullptr;
};
