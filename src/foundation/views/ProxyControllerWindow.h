#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The main application's proxy settings window: a proxy on or off, its
// address and port, and an optional user name and password; the system's
// settings can be copied in. It reads and writes the same proxy settings
// file and enable-state file as the monitor's proxy section, through the
// foundation ProxyController. Saving closes the window; Cancel closes it
// and leaves the saved settings as they were. The password is shown only
// as dots and never logged.
class ProxyControllerWindow : public QDialog
{
    Q_OBJECT

public:
    explicit ProxyControllerWindow(QWidget *parent = nullptr);

    // Brings the window to the front with the saved settings.
    void show();
    void loadProxySettings();
    // The actions of the two check boxes, the system-settings button, Save,
    // Cancel and Help.
    void EnableProxy();
    void EnableProxyAuth();
    void GetProxySetting();
    // 1 saved (and the window closed), 0 refused (the window says what is
    // missing), -1 no enable-state file.
    int SaveSetting();
    void Cancel();
    void launchProxyHelp();

    QString messageText() const;

protected:
    void reject() override; // Escape and the window's close are Cancel

private:
    void setMessage(const QString &text);

    QCheckBox *mProxyEnable = nullptr;
    QLineEdit *mProxyAddress = nullptr;
    QLineEdit *mProxyPort = nullptr;
    QCheckBox *mProxyAuthEnable = nullptr;
    QLineEdit *mProxyUserName = nullptr;
    QLineEdit *mProxyPassword = nullptr;
    QPushButton *getProxySettingsButton = nullptr;
    QPushButton *mSaveButton = nullptr;
    QPushButton *mCancelButton = nullptr;
    QPushButton *mHelpButton = nullptr;
    QLabel *mMessage = nullptr;
};
