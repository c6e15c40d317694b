#pragma once

#include "app/shell/KVAttachedWindow.h"
#include "app/shell/KVLoginViewInterface.h"
#include "app/shell/LoginValidatorDelegateProtocol.h"
#include "foundation/ScriptURLConnection.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class LoginValidator;
class LoginViewControllerDelegateProtocol;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class ProxyControllerWindow;
class QPushButton;
class QWidget;

// The login of the main application: the login form with its account list
// for an e-mail address, remember-me and SSL, the automatic login of a
// remembered user, the encryption set-up of a new account and the form that
// asks for a forgotten private key, the failure texts; the mapping of the
// account-details reply into the login details; the floating login and
// disconnect windows over the main window, Disconnect, the account's web
// pages, the bandwidth test and the hand-over to the monitor.
//
// Each login attempt starts with both details dictionaries empty; results
// of an earlier attempt (an encoding still running) are dropped. Secrets are
// encoded by the storage utility through an owner-only command file.
class LoginViewController : public QObject,
                            public KVLoginViewInterface,
                            public LoginValidatorDelegateProtocol,
                            public ScriptURLConnectionDelegate
{
    Q_OBJECT
public:
    explicit LoginViewController(QObject *parent = nullptr);
    ~LoginViewController() override;

    void initializers();
    void setDelegate(LoginViewControllerDelegateProtocol *delegate) { mDelegate = delegate; }
    void setMainWindow(QWidget *window) { mainWindow = window; }

    // --- What the main controller asks --------------------------------------
    QVariantMap loggedInUserDetails() const override { return mUserDetails; }
    QVariantMap loggedInAccountDetails() const override { return mAccountDetails; }
    bool isDisconnected() const override { return mIsDisconnected; }
    void setIsDisconnected(bool disconnected) override { mIsDisconnected = disconnected; }
    bool isFirstTimeLogin() const override { return mIsFirstTimeLogin; }
    void autoLogin() override;

    // --- Floating windows ----------------------------------------------------
    void displayFloatingWindow() override;
    void hideFloatingWindow() override;
    void showDisconnectWindow() override;
    void closeDisconnectWindow() override;
    bool isLoginWindowVisible() const override;
    bool isDisconnectWindowVisible() const override;
    KVAttachedWindow *loginWindow() const { return mAttachedWindow; }
    KVAttachedWindow *disconnectWindow() const { return mDisconnectWindow; }
    bool isDisconnectView() const;
    QWidget *currentView() const { return mCurrentView; }

    // --- Actions -------------------------------------------------------------
    // The Login button: the form's name and password.
    void performLogin();
    // The automatic login and the account picked from the list.
    void performLoginWith(const QString &userName, const QString &password);
    void rememberMe();
    void onEmailBoxClick();
    void setAccountType(int tag);
    void configureAccount();
    void privatekeyAcceptanceValidation();
    void setEncryptionAcceptanceView() override;
    void setKeyvalidateError(const QString &error) override;
    void closeButtonClicked();
    void DisconnectAccount();
    void signupForm();
    void forgotPasswordHandling();
    void DisplayHelp();
    void showAccountSettings();
    void toggleBandwithTestButton();
    void DownloadSpeed();
    void UploadSpeed();
    // fromLoginForm: the Preferences link under a failure text.
    void openPreferences(bool fromLoginForm);
    void sendErrorReport();
    // The Proxy Settings link under a failure text that names a proxy.
    void showProxySettings();
    ProxyControllerWindow *proxySettingWindow() const;

    QString currentSolvaneUserAtServer() const;
    // Encodes a secret through the storage utility; " " when that fails.
    // Blocks until the utility ends: never call it on the main thread.
    static QString executeEncodeCmd(const QString &text);

    // --- Validator callbacks -------------------------------------------------
    void userValidationDidStart() override;
    void loginValidationSuccessful(const QVariantMap &details) override;
    void loginValidationFailedWithError(const QString &error) override;
    void loginFoundAssociatedAccounts(const QStringList &accounts, const QString &email) override;
    void accountConfigurationSuccessful(const QString &user) override;
    void accountConfigurationDidFailWithError(const QString &error, const QString &user) override;

    // --- Token request of the account page -----------------------------------
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection) override;
    ScriptURLConnection *accessTokenConnection() const { return getAccessTokenConnection.get(); }

    LoginValidator *validator() const { return mValidator.get(); }
    // The height the login form asks of its window: what its rows need,
    // a failure text with all its lines.
    int loginViewHeight() const { return mLoginViewHeight; }

    // --- Widgets, public for tests ---------------------------------------------
    QWidget *mLoginView = nullptr;
    QLineEdit *mUserNameTextField = nullptr;
    QLineEdit *mSecureTextField = nullptr;
    QCheckBox *mRememberMeCheckBox = nullptr;
    QCheckBox *SSLCheckBox = nullptr;
    QPushButton *mLoginButton = nullptr;
    QLabel *mErrorLabel = nullptr;
    QProgressBar *mLoginAnimation = nullptr;
    QPushButton *mPreferencesButton = nullptr;
    QPushButton *mProxySettingsButton = nullptr;
    QComboBox *mEmailListBox = nullptr;

    QWidget *mConfigurationView = nullptr;
    QWidget *mSVConfigurationView = nullptr;
    QLineEdit *mPrivateKey = nullptr;
    QLineEdit *mConfirmationPrivateKey = nullptr;
    QLineEdit *mSVPrivateKey = nullptr;
    QLineEdit *mSVConfirmationPrivateKey = nullptr;
    QButtonGroup *mKeyButton = nullptr;
    QButtonGroup *mSVKeyButton = nullptr;
    QLabel *mEncryptionConfigurationErrorText = nullptr;
    QLabel *mSVEncryptionConfigurationErrorText = nullptr;
    QProgressBar *mConfigurationProgressIndicator = nullptr;
    QProgressBar *mSVConfigurationProgressIndicator = nullptr;

    QWidget *mEncryptionKeyView = nullptr;
    QWidget *mSVEncryptionKeyView = nullptr;
    QLineEdit *mPrivateKeyAcceptanceText = nullptr;
    QLineEdit *mSVPrivateKeyAcceptanceText = nullptr;
    QLabel *mEncryptionAcceptanceErrorText = nullptr;
    QLabel *mSVEncryptionAcceptanceErrorText = nullptr;

    QWidget *mDiconnectView = nullptr;
    QLabel *mDisconnectUserLabel = nullptr;
    QPushButton *mDownloadSpeedButton = nullptr;
    QPushButton *mUploadSpeedButton = nullptr;

private:
    void buildLoginView();
    QWidget *buildConfigurationView(const QString &prefix, QLineEdit **key, QLineEdit **confirmation,
                                    QButtonGroup **kind, QLabel **error, QProgressBar **spinner);
    QWidget *buildEncryptionKeyView(const QString &prefix, QLineEdit **key, QLabel **error);
    void buildDisconnectView();
    QWidget *brandConfigurationView() const;
    QWidget *brandEncryptionKeyView() const;
    void setCurrentView(QWidget *view);
    void setUserName(const QString &name, const QString &password);
    void showFailure(const QString &error);
    bool isUserExists(const QString &userName);
    void writeEncType(const QString &type, const QString &user);
    void setLoginButtonTitle(const QString &title);
    void mapODXReply(const QVariantMap &reply, const QString &encodedPassword, const QString &encodedKey,
                     const QString &keyText);
    void mapLegacyReply(const QVariantMap &reply);
    void insertHostEntry(const QString &key, const QVariant &value);
    void finishLogin();
    // Encodes the texts off the main thread; done gets them in order, on the
    // main thread, unless another login attempt has started meanwhile.
    void encodeTexts(const QStringList &texts, std::function<void(const QStringList &)> done);
    bool isMonitorRunning() const;
    void startMonitorWithWord(const QString &word);
    QWidget *anchorWidget() const;
    void measureFailure();
    int loginFormHeight() const;

    LoginViewControllerDelegateProtocol *mDelegate = nullptr;
    std::unique_ptr<LoginValidator> mValidator;
    QVariantMap mUserDetails;
    QVariantMap mAccountDetails;
    QString mUserType;
    QPointer<QWidget> mainWindow;
    QPointer<KVAttachedWindow> mAttachedWindow;
    QPointer<KVAttachedWindow> mDisconnectWindow;
    QPointer<ProxyControllerWindow> mProxySetting;
    QPointer<QWidget> mCurrentView;
    bool shouldDisplayError = false;
    bool mIsDisconnected = false;
    bool mIsFirstTimeLogin = false;
    int mAttempt = 0;
    int mLoginViewHeight = 0;
    std::unique_ptr<ScriptURLConnection> getAccessTokenConnection;
    QList<QPointer<QWidget>> mViews;
};
