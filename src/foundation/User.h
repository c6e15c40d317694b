#pragma once

#include <QString>
#include <mutex>

// The logged-in account. The shell fills one after each login and copies its
// values into every engine and storage operation before it starts; those read
// it to build the storage utility's and rsync's arguments.
//
// The two encoded fields may be replaced on the main thread while an engine's
// session thread reads them, so they are guarded; the other fields are not
// changed while an operation runs.
class User
{
public:
    User() = default;
    User(const User &) = delete;
    User &operator=(const User &) = delete;

    void setMEncodedPassword(const QString &value);
    QString mEncodedPassword() const;
    void setMEncodedKey(const QString &value);
    QString mEncodedKey() const;

    QString mMPCName() const { return mMPCNameText; }
    void setMPCName(const QString &value) { mMPCNameText = value; }
    void setLoggedPassword(const QString &value) { mLoggedPassword = value; }
    void setLoggedUserName(const QString &value) { mLoggedUserName = value; }
    QString LoggedPassword() const { return mLoggedPassword; }
    QString LoggedUserName() const { return mLoggedUserName; }

    bool isODXUser() const { return mIsODXUser; }
    void setODXUser(bool value) { mIsODXUser = value; }
    bool isBusinessUser() const { return mIsBusinessUser; }
    void setIsBusinessUser(bool value) { mIsBusinessUser = value; }
    bool isDefaultKey() const { return mIsDefaultKey; }
    void setISDefaultKey(bool value) { mIsDefaultKey = value; }

    void setPrivateKey(const QString &value) { mPrivateKey = value; }
    void setWebServerIP(const QString &value) { mWebServerIP = value; }
    void setODXServerIP(const QString &value) { mODXServerIP = value; }
    // The whole port argument, "--port=" followed by the number.
    void setPort(const QString &value) { mPort = value; }
    void setPassword(const QString &value) { mPassword = value; }
    void setUserName(const QString &value) { mUserName = value; }

    // The clear private key, or "pvtkey" when the account has none.
    QString PrivateKey() const { return mPrivateKey; }
    QString WebServerIP() const { return mWebServerIP; }
    QString ODXServerIP() const { return mODXServerIP; }
    QString Port() const { return mPort; }
    QString Password() const { return mPassword; }
    QString UserName() const { return mUserName; }

private:
    QString mUserName;
    QString mPassword;
    QString mPort;
    QString mODXServerIP;
    QString mWebServerIP;
    QString mPrivateKey;
    bool mIsDefaultKey = false;
    bool mIsODXUser = false;
    bool mIsBusinessUser = false;
    QString mLoggedUserName;
    QString mLoggedPassword;
    QString mMPCNameText;

    mutable std::mutex mEncodedLock;
    QString mEncodedPasswordText;
    QString mEncodedKeyText;
};
