/*
 * Runs the login window: builds its forms, starts a login and turns the validator's reply into the
 * details map that the delegate receives. An attempt goes from performLoginWith to the validator,
 * whose callbacks map the reply, show a failure or ask for an encryption key. Passwords and keys
 * are encoded by an external program on a worker thread, and an attempt counter drops results that
 * a newer attempt has overtaken. The mapping, set-up and key steps share mUserDetails and
 * mAccountDetails, which every attempt clears first. initializers must run before the forms are
 * used, and mCurrentView decides what displayFloatingWindow shows.
 */
#include "app/shell/LoginViewController.h"

#include "foundation/KVMonitorHandOver.h"

#include "app/shell/KVAttachedWindow.h"
#include "app/shell/KVTabViewController.h"
#include "app/shell/LoginValidator.h"
#include "app/shell/LoginViewControllerDelegateProtocol.h"
#include "catalogue/DataTransferRateController.h"
#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/KVAccountKeys.h"
#include "foundation/KVSecretStore.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/KVAccountWebPage.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "foundation/views/KVDrawing.h"
#include "foundation/views/ProxyControllerWindow.h"
#include "platform/KVPlist.h"
#include "platform/KVProcesses.h"
#include "platform/KVTiming.h"
#include "platform/KVURLRequest.h"
#include "platform/KVWholeFile.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QThread>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <unistd.h>

namespace {

// These numbers are the ids that fileFor hands to the support file manager, so an entry can't be
// renumbered here alone.
enum FileId {
    ApplicationRootFolderPath = 0,
    LoginDetailsFilePath = 19,
    LastUserLoginDetailsFilePath = 31,
    RootUserFolder = 33,
    DefaultKeyPath = 59,
    EncPrefKeyPath = 66,
    EncKeyPath = 67,
};

// Both the fixed width of the forms and the width loginFormHeight measures at; the two must agree
// or a wrapped error text would get the wrong height.
constexpr int kFormWidth = 360;
// Both key limits are inclusive, and the messages in keyLengthError spell the numbers out, so
// change them together.
constexpr int kMinimumKeyLength = 4;
constexpr int kMaximumKeyLength = 255;
// The longest user name or password the form takes.
constexpr int kMaximumFieldLength = 255;

// showFailure compares the start of an error with this text and, on a match, puts up its own
// branded wording with a link instead.
const QString kEmptyNameStart = QStringLiteral("Enter your Kavrin username/email address.");
// Put back on the tab's login button when a login fails, when the account is disconnected and when
// the last user is not remembered.
const QString kLoginButtonTitle = QStringLiteral("Login to your account ");

// The keys of the login details that a host entry (keyed by a name or
// address from the reply) must never replace.
const QStringList kFixedKeys = {
    QStringLiteral("KavrinUsername"), QStringLiteral("Username"),        QStringLiteral("SolvaneUserName"),
    QStringLiteral("KavrinPassword"), QStringLiteral("Password"),        QStringLiteral("EncodedPassword"),
    QStringLiteral("EmailID"),        QStringLiteral("isEmailID"),       QStringLiteral("serverName"),
    QStringLiteral("webServerName"),  QStringLiteral("quotaServername"), QStringLiteral("KavrinQuota"),
    QStringLiteral("SSL"),            QStringLiteral("RememberDetails"), QStringLiteral("UserAtServer"),
    QStringLiteral("EncodedKey"),     QStringLiteral("pvtkey")};

// The result can be empty, which the callers that write or create files test for. isUserExists
// gives the file manager its user name before it asks for the login details path, so keep that
// order when adding look-ups.
QString fileFor(int id)
{
    return KVSupportFileManager::kvFileManager()->pathForApplicationFile(id);
}

bool isKavrin()
{
    return SVUtility::isKavrinApplication();
}

QString brandWord()
{
    return isKavrin() ? QStringLiteral("Kavrin") : QStringLiteral("Solvane");
}

// The web hosts and the path of the encoding program are looked up through this, so none of them
// is spelled out in the code below.
QString setting(const char *key)
{
    return SVLocalizedString(QLatin1String(key));
}

// The passwords and private keys put into mUserDetails pass through here. unscrambled is the way
// back, used on the last user's file and on a stored private key, so the two must stay a matching
// pair.
QString scrambled(const QString &text)
{
    return KVStringExtensions::encryptedString(text);
}

QString unscrambled(const QString &text)
{
    return KVStringExtensions::decryptedString(text);
}

// For values placed in a form body. Without it a password such as "a&b" would end its field after
// "a" and start a new field named "b".
QString escaped(const QString &text)
{
    return KVStringExtensions::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(text);
}

// A small bold heading with the close button at its right.
QHBoxLayout *headingRow(const QString &text, QWidget *parent, QToolButton **close, const QString &prefix)
{
    // The row has no parent until the caller adds it to a layout. The close button comes back
    // through the out-parameter unconnected, so each form wires it itself.
    auto *row = new QHBoxLayout;
    auto *heading = new QLabel(text, parent);
    heading->setObjectName(prefix + QStringLiteral("Heading"));
    QFont bold = heading->font();
    bold.setBold(true);
    // Scaled from the widget's own font, so the heading follows the user's font size: 10 points
    // become 11.5.
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    heading->setFont(bold);
    // The stretch of 1 gives the heading all spare width and so pushes the close button to the
    // right edge.
    row->addWidget(heading, 1);
    *close = new QToolButton(parent);
    (*close)->setObjectName(prefix + QStringLiteral("CloseButton"));
    (*close)->setText(QStringLiteral("\u2715"));
    (*close)->setToolTip(QStringLiteral("Close"));
    (*close)->setAutoRaise(true);
    row->addWidget(*close);
    return row;
}

QLabel *errorLine(QWidget *parent, const QString &name)
{
    // Word wrap makes the label grow in height at the fixed form width; loginFormHeight relies on
    // that to make room for long messages.
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(KVDrawing::readable(parent->palette(), QColor(0xb0, 0x00, 0x20)).name()));
    // The label doesn't open links by itself. A click emits linkActivated, which buildLoginView
    // connects for the login form's error label.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    return label;
}

QProgressBar *spinner(QWidget *parent, const QString &name)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(name);
    // An empty range from 0 to 0 turns the bar into a busy indicator without a percentage, as the
    // length of a request is not known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(8);
    // Starts hidden; the code that begins a request shows it and the callbacks that end the
    // request hide it.
    bar->hide();
    return bar;
}

QPushButton *linkButton(const QString &text, QWidget *parent, const QString &name)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 2px; "
                                         "text-decoration: underline; }")
                              .arg(KVDrawing::readable(parent->palette(), QColor(19, 90, 172)).name()));
    return button;
}

QLineEdit *field(QWidget *parent, const QString &name, bool secret)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    if (secret)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// A form of the login window: the view named prefix + "View", its column,
// and the heading with its close button on top.
QVBoxLayout *formColumn(QWidget *view, const QString &prefix, const QString &heading, QToolButton **close)
{
    // The prefix keeps the object names of the two brands' copies of a form apart. The returned
    // layout already belongs to the view.
    view->setObjectName(prefix + QStringLiteral("View"));
    view->setFixedWidth(kFormWidth);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->addLayout(headingRow(heading, view, close, prefix));
    return layout;
}

// The form's default button "Continue", alone at the right of the last row.
QPushButton *continueRow(QWidget *view, QVBoxLayout *layout, const QString &prefix)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *go = new QPushButton(QStringLiteral("Continue"), view);
    go->setObjectName(prefix + QStringLiteral("ContinueButton"));
    go->setDefault(true);
    buttons->addWidget(go);
    layout->addLayout(buttons);
    return go;
}

QString keyLengthError(const QString &key)
{
    // A null result means the key fits. Lengths count QString's 16-bit units: 3 gives the first
    // message, 4 and 255 pass, 256 gives the second. An empty key counts as too short, so a caller
    // that wants another text for it must test first.
    if (key.size() < kMinimumKeyLength)
        return QStringLiteral("Encryption key must contain 4 or more characters");
    if (key.size() > kMaximumKeyLength)
        return QStringLiteral("Encryption key can contain up to 255 characters");
    return QString();
}

// The private folder of the encoding's command files.
QString encodingFolder()
{
    // Returns an empty text when the application folder is unknown; executeEncodeCmd then reports
    // a failure without writing anything.
    const QString root = fileFor(ApplicationRootFolderPath);
    if (root.isEmpty())
        return QString();
    const QString folder = root + QStringLiteral("/.encode");
    QDir().mkpath(folder);
    // The command files in here hold passwords and keys in plain form, so only the owner may
    // enter, list or write the folder. Setting this on every call also narrows a folder that
    // existed before with wider rights.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

} // namespace

// Builds nothing. The validator and the forms come from initializers, and methods such as
// setUserName and performLogin use them unchecked.
LoginViewController::LoginViewController(QObject *parent) : QObject(parent) {}

LoginViewController::~LoginViewController()
{
    // The windows show views owned by this controller, so they are closed and deleted before the
    // views are.
    if (mAttachedWindow)
        mAttachedWindow->closeWindow();
    if (mDisconnectWindow)
        mDisconnectWindow->closeWindow();
    delete mAttachedWindow.data();
    delete mDisconnectWindow.data();
    // The forms are created without a parent, so they are deleted here. The list holds QPointers:
    // a view that already went with its window reads null, and deleting null does nothing.
    for (const QPointer<QWidget> &view : std::as_const(mViews))
        delete view.data();
}

void LoginViewController::initializers()
{
    // The validator doubles as the mark of a finished set-up. A second call returns here and
    // leaves the forms, the typed text and a running login alone.
    if (mValidator)
        return;
    mValidator = std::make_unique<LoginValidator>();
    // The callbacks arrive through this link, so it is set before anything can start a validation.
    mValidator->setDelegate(this);
    mUserDetails.clear();
    mAccountDetails.clear();
    buildLoginView();
    // The set-up and key forms are built once for each brand, with separate fields. Code that uses
    // them picks the pair with isKavrin at that moment, so a new field needs a member for both
    // brands.
    mConfigurationView = buildConfigurationView(QStringLiteral("configuration"), &mPrivateKey,
                                                &mConfirmationPrivateKey, &mKeyButton,
                                                &mEncryptionConfigurationErrorText, &mConfigurationProgressIndicator);
    mSVConfigurationView = buildConfigurationView(QStringLiteral("svConfiguration"), &mSVPrivateKey,
                                                  &mSVConfirmationPrivateKey, &mSVKeyButton,
                                                  &mSVEncryptionConfigurationErrorText,
                                                  &mSVConfigurationProgressIndicator);
    mEncryptionKeyView = buildEncryptionKeyView(QStringLiteral("encryptionKey"), &mPrivateKeyAcceptanceText,
                                                &mEncryptionAcceptanceErrorText);
    mSVEncryptionKeyView = buildEncryptionKeyView(QStringLiteral("svEncryptionKey"), &mSVPrivateKeyAcceptanceText,
                                                  &mSVEncryptionAcceptanceErrorText);
    buildDisconnectView();
    // The destructor deletes just the views in this list; a form added later must be listed too or
    // it leaks.
    mViews = {mLoginView, mConfigurationView, mSVConfigurationView, mEncryptionKeyView, mSVEncryptionKeyView,
              mDiconnectView};
    mCurrentView = mLoginView;
    getAccessTokenConnection.reset();
    shouldDisplayError = false;
    mIsFirstTimeLogin = false;
}

// --- The forms ---------------------------------------------------------------

void LoginViewController::buildLoginView()
{
    // The hidden state of several widgets built here is read later as state: the e-mail list
    // decides which name is used, and the error line and the link buttons decide the form's
    // height.
    mLoginView = new QWidget;
    mLoginView->setObjectName(QStringLiteral("loginView"));
    mLoginView->setFixedWidth(kFormWidth);
    auto *layout = new QVBoxLayout(mLoginView);
    layout->setContentsMargins(6, 4, 6, 4);
    QToolButton *close = nullptr;
    layout->addLayout(
        headingRow(QStringLiteral("Log in to your %1 account").arg(brandWord()), mLoginView, &close, "login"));

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    auto *nameLabel = new QLabel(QStringLiteral("User name or e-mail:"), mLoginView);
    mUserNameTextField = field(mLoginView, QStringLiteral("userNameField"), false);
    mEmailListBox = new QComboBox(mLoginView);
    mEmailListBox->setObjectName(QStringLiteral("emailListBox"));
    // performLoginWith takes the name from this list as soon as it is no longer hidden, so it must
    // start hidden for a typed name to count.
    mEmailListBox->hide();
    nameLabel->setBuddy(mUserNameTextField);
    auto *passwordLabel = new QLabel(QStringLiteral("Password:"), mLoginView);
    mSecureTextField = field(mLoginView, QStringLiteral("passwordField"), true);
    passwordLabel->setBuddy(mSecureTextField);
    grid->addWidget(nameLabel, 0, 0, Qt::AlignRight);
    grid->addWidget(mUserNameTextField, 0, 1);
    // The list shares the cell of the name field. loginFoundAssociatedAccounts hides the field
    // when it shows the list, so the two don't overlap.
    grid->addWidget(mEmailListBox, 0, 1);
    grid->addWidget(passwordLabel, 1, 0, Qt::AlignRight);
    grid->addWidget(mSecureTextField, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    auto *checks = new QHBoxLayout;
    mRememberMeCheckBox = new QCheckBox(QStringLiteral("Remember me"), mLoginView);
    mRememberMeCheckBox->setObjectName(QStringLiteral("rememberMeCheckBox"));
    SSLCheckBox = new QCheckBox(QStringLiteral("Use SSL"), mLoginView);
    SSLCheckBox->setObjectName(QStringLiteral("sslCheckBox"));
    SSLCheckBox->setToolTip(QStringLiteral("Send the files of server accounts through an encrypted tunnel"));
    checks->addWidget(mRememberMeCheckBox);
    checks->addWidget(SSLCheckBox);
    checks->addStretch(1);
    mLoginButton = new QPushButton(QStringLiteral("Login"), mLoginView);
    mLoginButton->setObjectName(QStringLiteral("performLoginButton"));
    mLoginButton->setDefault(true);
    checks->addWidget(mLoginButton);
    layout->addLayout(checks);

    mLoginAnimation = spinner(mLoginView, QStringLiteral("loginAnimation"));
    layout->addWidget(mLoginAnimation);
    mErrorLabel = errorLine(mLoginView, QStringLiteral("errorLabel"));
    // Hidden rather than just empty, so that the line takes no space until showFailure gives it a
    // text.
    mErrorLabel->hide();
    layout->addWidget(mErrorLabel);
    mPreferencesButton = linkButton(QStringLiteral("Preferences"), mLoginView, QStringLiteral("preferencesLink"));
    mPreferencesButton->setCursor(Qt::OpenHandCursor);
    // This link and the proxy link below it appear only when measureFailure finds their word in
    // the failure text.
    mPreferencesButton->hide();
    mProxySettingsButton = linkButton(QStringLiteral("Proxy Settings"), mLoginView, QStringLiteral("proxySettingsLink"));
    mProxySettingsButton->setCursor(Qt::OpenHandCursor);
    mProxySettingsButton->hide();
    auto *failureLinks = new QHBoxLayout;
    failureLinks->addWidget(mPreferencesButton);
    failureLinks->addWidget(mProxySettingsButton);
    failureLinks->addStretch(1);
    layout->addLayout(failureLinks);
    // Takes up spare height, so the links below stay at the bottom edge of the form.
    layout->addStretch(1);

    auto *links = new QHBoxLayout;
    QPushButton *signUp = linkButton(QStringLiteral("Sign up"), mLoginView, QStringLiteral("signUpLink"));
    QPushButton *forgot =
        linkButton(QStringLiteral("Forgot password?"), mLoginView, QStringLiteral("forgotPasswordLink"));
    QPushButton *help = linkButton(QStringLiteral("Help"), mLoginView, QStringLiteral("loginHelpLink"));
    links->addWidget(signUp);
    links->addWidget(forgot);
    links->addStretch(1);
    links->addWidget(help);
    layout->addLayout(links);

    connect(close, &QToolButton::clicked, this, &LoginViewController::closeButtonClicked);
    connect(mLoginButton, &QPushButton::clicked, this, &LoginViewController::performLogin);
    connect(mSecureTextField, &QLineEdit::returnPressed, this, &LoginViewController::performLogin);
    // clicked answers only the user, so the setChecked call in setUserName ticks the box without
    // telling the delegate.
    connect(mRememberMeCheckBox, &QCheckBox::clicked, this, &LoginViewController::rememberMe);
    // activated fires only when the user picks an entry. Filling the list and setting its current
    // text in loginFoundAssociatedAccounts therefore doesn't start a login, as an index-changed
    // signal would.
    connect(mEmailListBox, &QComboBox::activated, this, &LoginViewController::onEmailBoxClick);
    connect(mPreferencesButton, &QPushButton::clicked, this, [this] { openPreferences(true); });
    connect(mProxySettingsButton, &QPushButton::clicked, this, &LoginViewController::showProxySettings);
    connect(signUp, &QPushButton::clicked, this, &LoginViewController::signupForm);
    connect(forgot, &QPushButton::clicked, this, &LoginViewController::forgotPasswordHandling);
    connect(help, &QPushButton::clicked, this, &LoginViewController::DisplayHelp);
    // The link in a failure text opens in the browser. Only the branded texts built by showFailure
    // contain links.
    connect(mErrorLabel, &QLabel::linkActivated, this,
            [](const QString &link) { KVWorkspaceExtensions::openURL(QUrl(link)); });
}

QWidget *LoginViewController::buildConfigurationView(const QString &prefix, QLineEdit **key, QLineEdit **confirmation,
                                                     QButtonGroup **kind, QLabel **error, QProgressBar **busy)
{
    // Creates one brand's copy of the set-up form and hands its widgets back through the
    // out-parameters, which must all be valid pointers to members. configureAccount and
    // setAccountType later use these members.
    auto *view = new QWidget;
    QToolButton *close = nullptr;
    QVBoxLayout *layout = formColumn(view, prefix, QStringLiteral("Set up the encryption of your backup"), &close);
    auto *text = new QLabel(QStringLiteral("Choose the key your files are encrypted with. A private key is known "
                                           "only to you: keep it safe, it cannot be recovered."),
                            view);
    text->setWordWrap(true);
    layout->addWidget(text);

    *kind = new QButtonGroup(view);
    // The button ids are 1 for the default key and 2 for the private key. setAccountType and
    // configureAccount test these numbers, so they must change together.
    auto *defaultKey = new QRadioButton(QStringLiteral("Default key"), view);
    defaultKey->setObjectName(prefix + QStringLiteral("DefaultKeyRadio"));
    auto *privateKey = new QRadioButton(QStringLiteral("Private key"), view);
    privateKey->setObjectName(prefix + QStringLiteral("PrivateKeyRadio"));
    (*kind)->addButton(defaultKey, 1);
    (*kind)->addButton(privateKey, 2);
    // Checking the button in code doesn't emit idClicked, so setAccountType is not run for this
    // first choice. That is why both key fields are disabled by hand further down.
    defaultKey->setChecked(true);
    auto *radios = new QHBoxLayout;
    radios->addWidget(defaultKey);
    radios->addWidget(privateKey);
    radios->addStretch(1);
    layout->addLayout(radios);

    auto *grid = new QGridLayout;
    // Both fields take 256 characters, one more than allowed. A limit of 255 would silently cut a
    // longer pasted key and accept the rest; with one extra, keyLengthError sees that the key is
    // too long and says so.
    auto *keyLabel = new QLabel(QStringLiteral("Private key:"), view);
    *key = field(view, prefix + QStringLiteral("PrivateKeyField"), true);
    (*key)->setMaxLength(kMaximumKeyLength + 1);
    keyLabel->setBuddy(*key);
    auto *confirmLabel = new QLabel(QStringLiteral("Confirm key:"), view);
    *confirmation = field(view, prefix + QStringLiteral("ConfirmKeyField"), true);
    (*confirmation)->setMaxLength(kMaximumKeyLength + 1);
    confirmLabel->setBuddy(*confirmation);
    grid->addWidget(keyLabel, 0, 0, Qt::AlignRight);
    grid->addWidget(*key, 0, 1);
    grid->addWidget(confirmLabel, 1, 0, Qt::AlignRight);
    grid->addWidget(*confirmation, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    (*key)->setEnabled(false);
    (*confirmation)->setEnabled(false);

    *error = errorLine(view, prefix + QStringLiteral("ErrorText"));
    layout->addWidget(*error);
    *busy = spinner(view, prefix + QStringLiteral("ProgressIndicator"));
    layout->addWidget(*busy);
    QPushButton *go = continueRow(view, layout, prefix);

    connect(close, &QToolButton::clicked, this, &LoginViewController::closeButtonClicked);
    connect(*kind, &QButtonGroup::idClicked, this, &LoginViewController::setAccountType);
    connect(go, &QPushButton::clicked, this, &LoginViewController::configureAccount);
    return view;
}

QWidget *LoginViewController::buildEncryptionKeyView(const QString &prefix, QLineEdit **key, QLabel **error)
{
    // Has a single field and no confirmation, because the key already exists and is only entered
    // again. An empty or short key is caught in privatekeyAcceptanceValidation, not while typing.
    auto *view = new QWidget;
    QToolButton *close = nullptr;
    QVBoxLayout *layout = formColumn(view, prefix, QStringLiteral("Enter your private key"), &close);
    auto *text = new QLabel(
        QStringLiteral("The backup of this account is encrypted with a private key. Enter the key to continue."),
        view);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("Private key:"), view);
    *key = field(view, prefix + QStringLiteral("Field"), true);
    (*key)->setMaxLength(kMaximumKeyLength + 1);
    label->setBuddy(*key);
    row->addWidget(label);
    row->addWidget(*key, 1);
    layout->addLayout(row);
    *error = errorLine(view, prefix + QStringLiteral("ErrorText"));
    layout->addWidget(*error);
    QPushButton *go = continueRow(view, layout, prefix);
    connect(close, &QToolButton::clicked, this, &LoginViewController::closeButtonClicked);
    connect(go, &QPushButton::clicked, this, &LoginViewController::privatekeyAcceptanceValidation);
    // Return in the field does the same as the Continue button.
    connect(*key, &QLineEdit::returnPressed, this, &LoginViewController::privatekeyAcceptanceValidation);
    return view;
}

void LoginViewController::buildDisconnectView()
{
    // The label stays empty here; showDisconnectWindow fills in the user each time the window
    // opens.
    mDiconnectView = new QWidget;
    mDiconnectView->setObjectName(QStringLiteral("disconnectView"));
    mDiconnectView->setFixedWidth(300);
    auto *layout = new QVBoxLayout(mDiconnectView);
    layout->setContentsMargins(6, 4, 6, 4);
    mDisconnectUserLabel = new QLabel(mDiconnectView);
    mDisconnectUserLabel->setObjectName(QStringLiteral("disconnectUserLabel"));
    mDisconnectUserLabel->setWordWrap(true);
    layout->addWidget(mDisconnectUserLabel);

    // Adds each button to the column as it is created, so the order of the calls below is the
    // order on screen.
    auto button = [this, layout](const QString &text, const QString &name) {
        auto *b = new QPushButton(text, mDiconnectView);
        b->setObjectName(name);
        layout->addWidget(b);
        return b;
    };
    QPushButton *disconnect = button(QStringLiteral("Disconnect"), QStringLiteral("disconnectButton"));
    QPushButton *settings = button(QStringLiteral("Account settings"), QStringLiteral("accountSettingsButton"));
    QPushButton *preferences = button(QStringLiteral("Preferences"), QStringLiteral("preferencesButton"));
    QPushButton *report = button(QStringLiteral("Send error report"), QStringLiteral("sendErrorReportButton"));
    QPushButton *bandwidth = button(QStringLiteral("Bandwidth test"), QStringLiteral("bandwidthTestButton"));
    auto *speeds = new QHBoxLayout;
    mDownloadSpeedButton = new QPushButton(QStringLiteral("Download speed"), mDiconnectView);
    mDownloadSpeedButton->setObjectName(QStringLiteral("downloadSpeedButton"));
    mUploadSpeedButton = new QPushButton(QStringLiteral("Upload speed"), mDiconnectView);
    mUploadSpeedButton->setObjectName(QStringLiteral("uploadSpeedButton"));
    // Both buttons start disabled and hidden. toggleBandwithTestButton flips the two states
    // separately, so they have to start out matching or a visible button could stay disabled.
    for (QPushButton *b : {mDownloadSpeedButton, mUploadSpeedButton}) {
        b->setEnabled(false);
        b->hide();
        speeds->addWidget(b);
    }
    layout->addLayout(speeds);
    QPushButton *help = linkButton(QStringLiteral("Help"), mDiconnectView, QStringLiteral("disconnectHelpLink"));
    layout->addWidget(help, 0, Qt::AlignRight);

    connect(disconnect, &QPushButton::clicked, this, &LoginViewController::DisconnectAccount);
    connect(settings, &QPushButton::clicked, this, &LoginViewController::showAccountSettings);
    connect(preferences, &QPushButton::clicked, this, [this] { openPreferences(false); });
    connect(report, &QPushButton::clicked, this, &LoginViewController::sendErrorReport);
    connect(bandwidth, &QPushButton::clicked, this, &LoginViewController::toggleBandwithTestButton);
    connect(mDownloadSpeedButton, &QPushButton::clicked, this, &LoginViewController::DownloadSpeed);
    connect(mUploadSpeedButton, &QPushButton::clicked, this, &LoginViewController::UploadSpeed);
    connect(help, &QPushButton::clicked, this, &LoginViewController::DisplayHelp);
}

QWidget *LoginViewController::brandConfigurationView() const
{
    // Both brands' forms exist, so the choice is made at each call and neither result is null
    // after initializers.
    return isKavrin() ? mConfigurationView : mSVConfigurationView;
}

QWidget *LoginViewController::brandEncryptionKeyView() const
{
    return isKavrin() ? mEncryptionKeyView : mSVEncryptionKeyView;
}

void LoginViewController::setCurrentView(QWidget *view)
{
    // Only records the choice. What is on screen stays as it is until displayFloatingWindow opens
    // a window for the new view.
    mCurrentView = view;
}

void LoginViewController::setUserName(const QString &name, const QString &password)
{
    // Also ticks "Remember me", even when both texts are empty as on a first start.
    mUserNameTextField->setText(name);
    mSecureTextField->setText(password);
    mRememberMeCheckBox->setChecked(true);
}

void LoginViewController::setLoginButtonTitle(const QString &title)
{
    // The delegate, its tab controller and the button may each be missing; the title is then left
    // as it is.
    KVTabViewController *tabs = mDelegate ? mDelegate->tabViewController() : nullptr;
    if (tabs && tabs->loginButton())
        tabs->loginButton()->setText(title);
}

// --- Automatic login and the login attempt -------------------------------------

void LoginViewController::autoLogin()
{
    // There are three ways on from here: no file of a last user means a first start with the
    // guide, a user who is not remembered gets the empty form, and a remembered one is logged in
    // at once without the form being shown.
    const QString lastUser = fileFor(LastUserLoginDetailsFilePath);
    if (lastUser.isEmpty() || !QFileInfo::exists(lastUser)) {
        mIsFirstTimeLogin = true;
        if (mDelegate)
            mDelegate->willLoginForFirstTime(QString());
        setUserName(QString(), QString());
        displayFloatingWindow();
        if (mDelegate)
            mDelegate->displayGuide(true);
        return;
    }
    const QVariantMap details = KVSecretStore::readDetailsFile(lastUser);
    // A missing entry converts to 0 and so counts as not remembered.
    if (details.value(QStringLiteral("RememberDetails")).toInt() == 0) {
        setLoginButtonTitle(kLoginButtonTitle);
        setUserName(QString(), QString());
        displayFloatingWindow();
        if (mDelegate)
            mDelegate->displayGuide(true);
        return;
    }
    // Takes the first key unless it is missing or empty. The order matters for accounts mapped by
    // mapLegacyReply: there "Username" and "Password" hold the mapped server login, while the
    // "Kavrin" keys hold what the user logs in with.
    const auto pick = [&details](const char *first, const char *second) {
        const QString value = details.value(QLatin1String(first)).toString();
        return value.isEmpty() ? details.value(QLatin1String(second)).toString() : value;
    };
    const QString name = pick("KavrinUsername", "Username");
    const QString password = unscrambled(pick("KavrinPassword", "Password"));
    // The fields are filled although the form is not open, so the user finds name and password in
    // place if this login fails.
    setUserName(name, password);
    setLoginButtonTitle(QStringLiteral("Connecting %1").arg(name));
    performLoginWith(name, password);
}

void LoginViewController::performLogin()
{
    performLoginWith(mUserNameTextField->text(), mSecureTextField->text());
}

void LoginViewController::performLoginWith(const QString &typedName, const QString &password)
{
    // A new attempt: nothing of an earlier one may reach this account's files.
    ++mAttempt;
    // The counter raised above makes encodeTexts drop the result of a worker that is still
    // running. Clearing the maps here removes what an earlier reply had already put in, since the
    // mapping only inserts and wouldn't take out old host entries.
    mUserDetails.clear();
    mAccountDetails.clear();
    mUserType.clear();
    if (mDelegate)
        mDelegate->setPvtKeyValidatedcalledOnce(false);

    QString userName = typedName;
    shouldDisplayError = false;
    mPreferencesButton->hide();
    mProxySettingsButton->hide();
    mErrorLabel->clear();
    mErrorLabel->hide();
    // Measured after the error line and the two links are hidden; done earlier, their rows would
    // still be counted.
    mLoginViewHeight = loginFormHeight();
    if (mAttachedWindow)
        mAttachedWindow->setViewHeight(mLoginViewHeight);

    // A visible e-mail list overrides the name passed in, because the name field is hidden then.
    // isHidden is used since isVisible would also be false while the whole form is closed.
    if (!mEmailListBox->isHidden())
        userName = mEmailListBox->currentText();
    // Nothing this long is a user name or password of the service.
    if (userName.size() > kMaximumFieldLength || password.size() > kMaximumFieldLength) {
        // 255 characters pass and 256 end here. The message takes the same path as a failure from
        // the validator, so the maps are cleared and the delegate learns that the attempt is over.
        loginValidationFailedWithError(
            QStringLiteral("The user name and the password can each hold at most %1 characters.")
                .arg(kMaximumFieldLength));
        return;
    }

    // This test also sets the file manager's user name, so it has to come before the validator
    // starts and the reply's mapping asks for file paths.
    if (!isUserExists(userName)) {
        mIsFirstTimeLogin = true;
        if (mDelegate)
            mDelegate->willLoginForFirstTime(userName);
    } else {
        mIsFirstTimeLogin = false;
    }
    // Returns at once. The attempt goes on in userValidationDidStart, then in
    // loginValidationSuccessful, loginFoundAssociatedAccounts or loginValidationFailedWithError.
    mValidator->validateLogin(userName, password);
}

bool LoginViewController::isUserExists(const QString &userName)
{
    // Only a name that can be a folder of its own becomes the registry's user.
    if (!KVSupportFileManager::isSinglePathComponent(userName.trimmed()) || userName != userName.trimmed())
        return false;
    // A lasting side effect: the name stays set after the call, also when the user turns out to
    // have no details yet.
    KVSupportFileManager::kvFileManager()->setKavrinUserName(userName);
    const QString path = fileFor(LoginDetailsFilePath);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    // Content that is not a map converts to an empty one, so such a file, or one without any name
    // in it, counts as an unknown user.
    const QVariantMap details = KVPlist::read(path).toMap();
    return !details.value(QStringLiteral("KavrinUsername")).toString().isEmpty() ||
           !details.value(QStringLiteral("Username")).toString().isEmpty();
}

void LoginViewController::userValidationDidStart()
{
    // Stays visible while the password is encoded too; the mapping methods, the found-accounts
    // callback and the failure callback hide it.
    mLoginAnimation->show();
}

void LoginViewController::rememberMe()
{
    if (mDelegate)
        mDelegate->rememberMe(mRememberMeCheckBox->isChecked() ? 1 : 0);
}

void LoginViewController::loginFoundAssociatedAccounts(const QStringList &accounts, const QString &)
{
    mLoginAnimation->hide();
    mUserNameTextField->clear();
    mUserNameTextField->hide();
    // A single account needs no choice. Its name replaces the typed address and the login starts
    // again with the same password.
    if (accounts.size() == 1) {
        mUserNameTextField->setText(accounts.first());
        mUserNameTextField->show();
        performLogin();
        return;
    }
    mEmailListBox->show();
    for (const QString &name : accounts)
        if (mEmailListBox->findText(name) < 0)
            mEmailListBox->addItem(name);
    // value(0) yields an empty text for an empty list, where first() would read past its end.
    mEmailListBox->setCurrentText(accounts.value(0));
    // Nothing went wrong, but this attempt ends here: the next one starts when the user picks a
    // name in the list.
    if (mDelegate)
        mDelegate->loginFailed();
}

void LoginViewController::onEmailBoxClick()
{
    // Picking a name logs in right away with the password already typed. The name is copied to the
    // hidden field as well, so both hold the same account.
    mUserNameTextField->setText(mEmailListBox->currentText());
    performLoginWith(mEmailListBox->currentText(), mSecureTextField->text());
}

// --- Encoding ------------------------------------------------------------------

QString LoginViewController::executeEncodeCmd(const QString &text)
{
    // Every failure comes back as a single blank, and the callers compare with exactly that text.
    // The method blocks while the program runs and is called on a worker thread, so it must not
    // touch widgets or members.
    const QString failed = QStringLiteral(" ");
    // One line of the command file each: a line break would add a command.
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        return failed;
    const QString folder = encodingFolder();
    if (folder.isEmpty())
        return failed;
    // The X's are replaced to give a unique name, so two encodings can't share a file. The command
    // file disappears with this object on every return path.
    QTemporaryFile command(folder + QStringLiteral("/cmdFile.XXXXXX"));
    if (!command.open())
        return failed;
    // Built from the unique name, for example cmdFile.aB3dE9 and cmdFile.aB3dE9.out. The temporary
    // file object doesn't know this second file, so it is removed by hand below.
    const QString outFile = command.fileName() + QStringLiteral(".out");
    command.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The text travels inside the file, so the program's argument list shows only a file name and
    // not the password. For the text "abc" the first line is --string-encode=abc and the second
    // names the output file.
    command.write(QStringLiteral("--string-encode=%1\n--out-file=%2").arg(text, outFile).toUtf8());
    // The file stays open while the program reads it; without the flush the text could still sit
    // in the buffer and the program would find an empty file.
    command.flush();

    QProcess utility;
    utility.setProgram(setting("ExecuterPathODX"));
    utility.setArguments({QStringLiteral("--utf8-cmd=%1").arg(command.fileName())});
    utility.setStandardOutputFile(QProcess::nullDevice());
    utility.setStandardErrorFile(QProcess::nullDevice());
    utility.start();
    // Both waits have a limit, so a program that doesn't start or never ends can't hold the worker
    // for good.
    const bool ended = utility.waitForStarted(KVTiming::milliseconds("EncodeStartTimeout", 10)) &&
                       utility.waitForFinished(KVTiming::milliseconds("EncodeTimeout", 30));
    if (!ended) {
        // The program is stopped and waited for before the output file is removed, so it doesn't
        // go on writing and the process object is not destroyed while it runs.
        utility.kill();
        utility.waitForFinished(1000);
    }
    QString encoded;
    QFile out(outFile);
    // Output counts only after a normal exit with code 0, since a program that failed or was
    // killed may leave a partial file.
    if (ended && utility.exitStatus() == QProcess::NormalExit && utility.exitCode() == 0 &&
        out.open(QIODevice::ReadOnly))
        encoded = QString::fromUtf8(out.readAll());
    out.close();
    // Removed after success and failure alike, because the file holds the encoded password or key.
    QFile::remove(outFile);
    // An empty result is turned into the failure blank, so the callers never receive an empty
    // encoded text.
    return encoded.isEmpty() ? failed : encoded;
}

void LoginViewController::encodeTexts(const QStringList &texts, std::function<void(const QStringList &)> done)
{
    // Remembers the attempt this work belongs to. If performLoginWith raises the counter before
    // the worker ends, done is not called at all, not even with a failure.
    const int attempt = mAttempt;
    // Shared by the worker, which fills the list, and the finished handler, which reads it only
    // after the worker's loop has ended, so no lock is needed. Results keep the order of the
    // texts: entry 0 belongs to text 0.
    auto results = std::make_shared<QStringList>();
    QThread *worker = QThread::create([texts, results] {
        for (const QString &text : texts)
            results->append(executeEncodeCmd(text));
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // With this object as the context, the handler runs on the controller's thread, where done may
    // use the forms, and is disconnected if the controller is destroyed first.
    connect(worker, &QThread::finished, this, [this, attempt, results, done] {
        if (attempt == mAttempt)
            done(*results);
    });
    worker->start();
}

// --- The reply -------------------------------------------------------------------

void LoginViewController::insertHostEntry(const QString &key, const QVariant &value)
{
    // The key comes from the server's reply and shares the map with the fixed entries. For a user
    // named "SSL", the entry "SSL" to its server would replace the 0 or 1 stored there; such a key
    // is skipped. The comparison is case-sensitive.
    if (key.isEmpty() || kFixedKeys.contains(key))
        return;
    mUserDetails.insert(key, value);
}

QString LoginViewController::currentSolvaneUserAtServer() const
{
    // Reads the name, the server and the SSL flag from mUserDetails and the type from mUserType,
    // so call it after they are set. User "u1" on "srv1" gives "u1@srv1::solvane"; with SSL on and
    // a type other than SVSYNC it gives "u1@localhost::solvane".
    QString server = mUserDetails.value(QStringLiteral("serverName")).toString();
    if (mUserDetails.value(QStringLiteral("SSL")).toInt() != 0 && mUserType != QLatin1String("SVSYNC"))
        server = QStringLiteral("localhost");
    return QStringLiteral("%1@%2::%3")
        .arg(mUserDetails.value(QStringLiteral("SolvaneUserName")).toString(), server, QStringLiteral("solvane"));
}

void LoginViewController::loginValidationSuccessful(const QVariantMap &reply)
{
    // The account type picks one of two mappings. Only SVSYNC accounts need encoded texts, so only
    // they wait for a worker; the others are mapped and finished within this call.
    const QString type = reply.value(QStringLiteral("acctype")).toString();
    if (type != QLatin1String("SVSYNC")) {
        mapLegacyReply(reply);
        return;
    }
    mAccountDetails.insert(QStringLiteral("IsODX"), true);
    mAccountDetails.insert(QStringLiteral("AccountStatus"), reply.value(QStringLiteral("accstat")));
    mAccountDetails.insert(QStringLiteral("EncType"), reply.value(QStringLiteral("enctype")));
    if (isKavrin())
        mAccountDetails.insert(QStringLiteral("AccountPlan"), reply.value(QStringLiteral("plan")));
    // Set before the mapping, because currentSolvaneUserAtServer must see SVSYNC to keep the real
    // server name when SSL is on.
    mUserType = type;

    // The key to encode with the password: the default key's word, or the
    // private key stored for this user.
    const QString user = reply.value(QStringLiteral("Username")).toString();
    // haveKey stays false in two cases: the account's encryption is not set up yet, or it has a
    // private key that is not stored on this machine. mapODXReply tells them apart by the
    // "cnfgstat" value.
    QString keyText;
    bool haveKey = false;
    if (reply.value(QStringLiteral("cnfgstat")).toString() == QLatin1String("SET")) {
        if (reply.value(QStringLiteral("enctype")).toString() == QLatin1String("DEFAULT")) {
            keyText = QStringLiteral("pvtKey");
            haveKey = true;
        } else {
            if (const std::optional<QString> kept =
                    KVAccountKeys::load(user, fileFor(EncKeyPath), fileFor(EncPrefKeyPath))) {
                keyText = *kept;
                haveKey = true;
            }
        }
    }
    // The password is always text 0 and the key, if there is one, text 1; the handler below reads
    // the results by these positions.
    QStringList texts{reply.value(QStringLiteral("Password")).toString()};
    if (haveKey) {
        const bool isDefault = keyText == QLatin1String("pvtKey");
        texts << (isDefault ? keyText : unscrambled(keyText));
    }
    // The reply and the key are captured as copies, since this method has returned by the time the
    // handler runs.
    encodeTexts(texts, [this, reply, haveKey, keyText](const QStringList &encoded) {
        // The key's result is checked only when a key was sent. One failed text fails the whole
        // login, so no half-filled details reach the delegate.
        if (encoded.value(0) == QLatin1String(" ") || (haveKey && encoded.value(1) == QLatin1String(" "))) {
            mUserDetails.clear();
            mAccountDetails.clear();
            loginValidationFailedWithError(
                QStringLiteral("The login details could not be prepared for the storage service. Try again."));
            return;
        }
        // An empty encoded key tells mapODXReply that no key is at hand. This is unambiguous,
        // because executeEncodeCmd never returns an empty text for a key that was encoded.
        mapODXReply(reply, encoded.value(0), haveKey ? encoded.value(1) : QString(), haveKey ? keyText : QString());
    });
}

void LoginViewController::mapODXReply(const QVariantMap &reply, const QString &encodedPassword,
                                      const QString &encodedKey, const QString &keyText)
{
    // Fills the details first and then ends in one of three ways: the set-up form for an account
    // without encryption, the key form when its private key is missing here, or finishLogin. Reply
    // entries that are absent read as empty texts.
    const auto value = [&reply](const char *key) { return reply.value(QLatin1String(key)).toString(); };
    const QString user = value("Username");
    const QString serverName = value("odxsrvrip");

    mUserDetails.insert(QStringLiteral("EncodedPassword"), encodedPassword);
    mUserDetails.insert(QStringLiteral("KavrinUsername"), user);
    mUserDetails.insert(QStringLiteral("Username"), user);
    if (reply.contains(QStringLiteral("EmailId")))
        mUserDetails.insert(QStringLiteral("EmailID"), value("EmailId"));
    mUserDetails.insert(QStringLiteral("isEmailID"),
                        reply.contains(QStringLiteral("EmailId")) ? QStringLiteral("YES") : QStringLiteral("NO"));
    mUserDetails.insert(QStringLiteral("SolvaneUserName"), user);
    mUserDetails.insert(QStringLiteral("KavrinPassword"), scrambled(value("Password")));
    mUserDetails.insert(QStringLiteral("serverName"), serverName);
    mUserDetails.insert(QStringLiteral("Password"), scrambled(value("Password")));
    // Stored as the numbers 0 and 1, which readers get back with toInt.
    mUserDetails.insert(QStringLiteral("SSL"), qlonglong(SSLCheckBox->isChecked() ? 1 : 0));
    mUserDetails.insert(QStringLiteral("RememberDetails"), qlonglong(mRememberMeCheckBox->isChecked() ? 1 : 0));
    mUserDetails.insert(QStringLiteral("KavrinQuota"), value("quota"));
    mUserDetails.insert(QStringLiteral("quotaServername"), value("odxwebsrvrip"));
    // The host entries form a small look-up table inside the details: the user leads to the
    // server's address, and the two addresses lead to the host names.
    insertHostEntry(user, serverName);
    mUserDetails.insert(QStringLiteral("webServerName"), value("odxwebsrvrip"));
    // configureAccount follows this entry to find the host for its request: "webServerName" gives
    // the address, and the address used as a key gives the name.
    insertHostEntry(value("odxwebsrvrip"), value("odxwebsrvr"));
    insertHostEntry(serverName, value("odxsrvr"));
    // Must follow the "SolvaneUserName", "serverName" and "SSL" entries, which the text is built
    // from.
    mUserDetails.insert(QStringLiteral("UserAtServer"), currentSolvaneUserAtServer());
    mLoginAnimation->hide();

    // The login pauses here with the details kept. The delegate brings up the form, and
    // accountConfigurationSuccessful later completes the login.
    if (value("cnfgstat") == QLatin1String("NOT SET")) {
        QWidget *form = brandConfigurationView();
        setCurrentView(form);
        if (mDelegate)
            mDelegate->willNeedToConfigureAccountForUser(user);
        return;
    }
    if (value("cnfgstat") == QLatin1String("SET")) {
        if (value("enctype") == QLatin1String("DEFAULT")) {
            mUserDetails.insert(QStringLiteral("EncodedKey"), encodedKey);
        } else if (!encodedKey.isEmpty()) {
            // encodedKey goes to the storage service; keyText is the stored key, still scrambled,
            // as readers of "pvtkey" expect.
            mUserDetails.insert(QStringLiteral("EncodedKey"), encodedKey);
            mUserDetails.insert(QStringLiteral("pvtkey"), keyText);
        } else {
            // Clears the message of an earlier try before the form opens. From here the login
            // continues in privatekeyAcceptanceValidation and not in finishLogin.
            setKeyvalidateError(QString());
            setEncryptionAcceptanceView();
            return;
        }
    }
    // Any type other than PRIVATE is recorded as DEFAULT. An account still waiting for its set-up
    // or its key has returned above and is not recorded here.
    writeEncType(value("enctype") == QLatin1String("PRIVATE") ? QStringLiteral("PRIVATE") : QStringLiteral("DEFAULT"),
                 user);
    if (reply.contains(QStringLiteral("jspsrvr"))) {
        const QString folder = fileFor(RootUserFolder);
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            KVWholeFile::writeText(folder + QStringLiteral("/jspserver"), value("jspsrvr"));
        }
    }
    finishLogin();
}

void LoginViewController::mapLegacyReply(const QVariantMap &reply)
{
    // Needs no encoding and no key form, so it always runs through to finishLogin.
    const auto value = [&reply](const char *key) { return reply.value(QLatin1String(key)).toString(); };
    mAccountDetails.insert(QStringLiteral("IsODX"), false);
    mAccountDetails.insert(QStringLiteral("AccountStatus"), reply.value(QStringLiteral("accstat")));
    if (isKavrin())
        mAccountDetails.insert(QStringLiteral("AccountPlan"), reply.value(QStringLiteral("plan")));
    mUserType = value("acctype");

    // These accounts have two logins: the one the user types, kept under the "Kavrin" keys, and
    // the mapped one for the server, kept under "Username", "SolvaneUserName" and "Password".
    const QString mapped = value("mappeduser");
    mUserDetails.insert(QStringLiteral("KavrinUsername"), value("Username"));
    mUserDetails.insert(QStringLiteral("Username"), mapped);
    if (reply.contains(QStringLiteral("EmailId")))
        mUserDetails.insert(QStringLiteral("EmailID"), value("EmailId"));
    mUserDetails.insert(QStringLiteral("isEmailID"),
                        reply.contains(QStringLiteral("EmailId")) ? QStringLiteral("YES") : QStringLiteral("NO"));
    mUserDetails.insert(QStringLiteral("SolvaneUserName"), mapped);
    // The entries form a chain. With mapped user "m", server1 "a", server2 "b" and server5 "c" the
    // map gets m to a, a to b and b to c. Each link is added only if the reply has its target.
    if (reply.contains(QStringLiteral("server1")))
        insertHostEntry(mapped, value("server1"));
    if (reply.contains(QStringLiteral("server2")))
        insertHostEntry(value("server1"), value("server2"));
    if (reply.contains(QStringLiteral("server5")))
        insertHostEntry(value("server2"), value("server5"));
    // Runs after the chain on purpose: its key equals server2, so on a match it replaces the link
    // from server2 to server5.
    const QString webDAV = setting("RSyncWebDAVHost");
    if (!webDAV.isEmpty() && value("server2") == webDAV)
        insertHostEntry(webDAV, setting("SolvaneWebHost"));
    mUserDetails.insert(QStringLiteral("KavrinPassword"), scrambled(value("Password")));
    mUserDetails.insert(QStringLiteral("serverName"), value("server2"));
    mUserDetails.insert(QStringLiteral("Password"), scrambled(value("mappedpassword")));
    mUserDetails.insert(QStringLiteral("SSL"), qlonglong(SSLCheckBox->isChecked() ? 1 : 0));
    mUserDetails.insert(QStringLiteral("RememberDetails"), qlonglong(mRememberMeCheckBox->isChecked() ? 1 : 0));
    mUserDetails.insert(QStringLiteral("UserAtServer"), currentSolvaneUserAtServer());
    mUserDetails.insert(QStringLiteral("KavrinQuota"), value("quota"));
    mUserDetails.insert(QStringLiteral("quotaServername"), value("server5"));
    mLoginAnimation->hide();
    finishLogin();
}

void LoginViewController::finishLogin()
{
    // The shared end of both mappings and of the encryption set-up. The key form doesn't come
    // through here; it hands its details over with quotaCall.
    mErrorLabel->hide();
    shouldDisplayError = false;
    if (mDelegate)
        mDelegate->loginSuccessfulWithDetails(mUserDetails, mAccountDetails);
}

void LoginViewController::writeEncType(const QString &type, const QString &user)
{
    const QString path = fileFor(DefaultKeyPath);
    if (path.isEmpty() || user.isEmpty())
        return;
    // One file holds the types of all users. It is read first and only this user's entry is
    // changed, so the others survive the write.
    QVariantMap types = KVPlist::read(path).toMap();
    types.insert(user, type);
    QDir().mkpath(QFileInfo(path).absolutePath());
    KVPlist::write(path, types);
}

// --- Failures ----------------------------------------------------------------------

void LoginViewController::loginValidationFailedWithError(const QString &error)
{
    // Besides the validator, performLoginWith and the encoding step call this for their own
    // failures, so all of them clean up in the same way.
    mLoginAnimation->hide();
    // A failed attempt leaves nothing for the next one.
    mUserDetails.clear();
    mAccountDetails.clear();
    // A null text cleans up silently. An empty text that is not null goes on and resets the form,
    // though it gives showFailure nothing new to say.
    if (!mDelegate || error.isNull())
        return;
    showFailure(error);
    // Lets measureFailure look for the "preferences" and "proxy" words the next time the form
    // opens. This method doesn't open the form itself; it only selects it and tells the delegate.
    shouldDisplayError = true;
    setCurrentView(mLoginView);
    setLoginButtonTitle(kLoginButtonTitle);
    mDelegate->loginFailed();
}

void LoginViewController::showFailure(const QString &error)
{
    // Escapes both parts, so a host setting can't break out of the link's markup.
    const auto link = [](const QString &url, const QString &text) {
        return QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), text.toHtmlEscaped());
    };
    // Two errors are recognised and reworded: one by how it starts, the other by being exactly the
    // key "oldAccountErrorMsg". Everything else is shown as it came.
    if (error.startsWith(kEmptyNameStart)) {
        const QString host = isKavrin() ? setting("KavrinWebHost") : setting("SolvaneWebHost");
        mErrorLabel->setTextFormat(Qt::RichText);
        mErrorLabel->setText(
            QStringLiteral("Enter your %1 username/email address. If you do not have an account, visit ")
                .arg(brandWord())
                .toHtmlEscaped() +
            link(QStringLiteral("https://%1/").arg(host), host) + QStringLiteral(" to subscribe."));
    } else if (error == QLatin1String("oldAccountErrorMsg")) {
        if (isKavrin()) {
            mErrorLabel->setTextFormat(Qt::RichText);
            mErrorLabel->setText(
                QStringLiteral("This account has been created prior to 11-23-2011. ") +
                link(QStringLiteral("https://%1/wanderly/downloads/KavrinWanderlyforMac.zip").arg(setting("KavrinWebHost")),
                     QStringLiteral("Click here")) +
                QStringLiteral(" to download the compatible version of the application"));
        } else {
            mErrorLabel->setTextFormat(Qt::PlainText);
            mErrorLabel->setText(QStringLiteral("This application supports only accounts created after 08-10-2011."));
        }
    } else if (!error.isEmpty()) {
        // Set explicitly, because an earlier failure may have left the label in rich text, and the
        // label must show angle brackets in a message as they are.
        mErrorLabel->setTextFormat(Qt::PlainText);
        mErrorLabel->setText(error);
    }
    mErrorLabel->setVisible(!mErrorLabel->text().isEmpty());
}

// --- Encryption set-up --------------------------------------------------------------

void LoginViewController::setAccountType(int tag)
{
    // Switching back to the default key only disables the fields and keeps their text;
    // configureAccount ignores that text unless the private key is chosen.
    const bool enabled = tag != 1;
    QLineEdit *key = isKavrin() ? mPrivateKey : mSVPrivateKey;
    QLineEdit *confirmation = isKavrin() ? mConfirmationPrivateKey : mSVConfirmationPrivateKey;
    key->setEnabled(enabled);
    confirmation->setEnabled(enabled);
}

void LoginViewController::configureAccount()
{
    const bool kavrin = isKavrin();
    QButtonGroup *kindGroup = kavrin ? mKeyButton : mSVKeyButton;
    QLineEdit *keyField = kavrin ? mPrivateKey : mSVPrivateKey;
    QLineEdit *confirmation = kavrin ? mConfirmationPrivateKey : mSVConfirmationPrivateKey;
    QLabel *error = kavrin ? mEncryptionConfigurationErrorText : mSVEncryptionConfigurationErrorText;
    QProgressBar *busy = kavrin ? mConfigurationProgressIndicator : mSVConfigurationProgressIndicator;

    // Anything but id 2 counts as the default key, and the key text is then left out of the
    // request.
    const bool isPrivate = kindGroup->checkedId() == 2;
    const QString kind = isPrivate ? QStringLiteral("Private") : QStringLiteral("Default");
    const QString key = isPrivate ? keyField->text() : QString();
    error->clear();
    // The first problem wins. "abc" typed twice passes the first three checks and fails on its
    // length; "abcd" against "abce" is reported as a mismatch.
    if (isPrivate) {
        QString problem;
        if (key.isEmpty())
            problem = QStringLiteral("Enter private encryption key");
        else if (confirmation->text().isEmpty())
            problem = QStringLiteral("Confirm private encryption key");
        else if (key != confirmation->text())
            problem = QStringLiteral("Encryption key and Confirm encryption key must be the same");
        else
            problem = keyLengthError(key);
        if (!problem.isEmpty()) {
            error->setText(problem);
            return;
        }
    }
    // A default account still needs an encoded key, so a fixed word is encoded in place of a typed
    // one.
    const QString keyText = isPrivate ? key : QStringLiteral("pvtkey");
    busy->show();
    // The captured widgets belong to forms that live as long as the controller, and the handler no
    // longer runs once the controller is gone, so the pointers stay valid.
    encodeTexts({keyText}, [this, kind, key, keyText, busy, error](const QStringList &encoded) {
        if (encoded.value(0) == QLatin1String(" ")) {
            busy->hide();
            error->setText(QStringLiteral("Encryption could not be configured. Try again."));
            return;
        }
        mUserDetails.insert(QStringLiteral("EncodedKey"), encoded.value(0));
        mUserDetails.insert(QStringLiteral("pvtkey"), scrambled(keyText));
        // Two look-ups: if "webServerName" is "w1" and the entry "w1" holds "web1", the request
        // goes to "web1". The progress bar keeps running until one of the configuration callbacks
        // hides it.
        const QString webServer = mUserDetails.value(QStringLiteral("webServerName")).toString();
        mValidator->configureAccountOnServer(mUserDetails.value(webServer).toString(), kind, key);
    });
}

void LoginViewController::accountConfigurationSuccessful(const QString &)
{
    // Both brands' bars are hidden without asking which one ran; hiding a hidden bar changes
    // nothing.
    mConfigurationProgressIndicator->hide();
    mSVConfigurationProgressIndicator->hide();
    setCurrentView(mLoginView);
    const QString user = mUserDetails.value(QStringLiteral("KavrinUsername")).toString();
    const bool isPrivate = (isKavrin() ? mKeyButton : mSVKeyButton)->checkedId() == 2;
    writeEncType(isPrivate ? QStringLiteral("PRIVATE") : QStringLiteral("DEFAULT"), user);
    // The reply's value dates from before the set-up, so it is replaced before finishLogin passes
    // the map on.
    mAccountDetails.insert(QStringLiteral("EncType"), isPrivate ? QStringLiteral("PRIVATE") : QStringLiteral("DEFAULT"));
    finishLogin();
}

void LoginViewController::accountConfigurationDidFailWithError(const QString &error, const QString &)
{
    // Unlike a failed login, this keeps the details and the current form, so the user can press
    // Continue again.
    mLoginAnimation->hide();
    mConfigurationProgressIndicator->hide();
    mSVConfigurationProgressIndicator->hide();
    if (!error.isEmpty())
        (isKavrin() ? mEncryptionConfigurationErrorText : mSVEncryptionConfigurationErrorText)->setText(error);
}

// --- The enter-your-key form --------------------------------------------------------

void LoginViewController::setEncryptionAcceptanceView()
{
    // The view is chosen before the window opens, because displayFloatingWindow shows whatever is
    // current. The error line is left to the caller, which sets or clears it first.
    shouldDisplayError = false;
    (isKavrin() ? mPrivateKeyAcceptanceText : mSVPrivateKeyAcceptanceText)->clear();
    setCurrentView(brandEncryptionKeyView());
    displayFloatingWindow();
}

void LoginViewController::setKeyvalidateError(const QString &error)
{
    (isKavrin() ? mEncryptionAcceptanceErrorText : mSVEncryptionAcceptanceErrorText)->setText(error);
}

void LoginViewController::privatekeyAcceptanceValidation()
{
    QLineEdit *keyField = isKavrin() ? mPrivateKeyAcceptanceText : mSVPrivateKeyAcceptanceText;
    const QString key = keyField->text();
    const QString problem = keyLengthError(key);
    // Called with a null text as well, which removes the message of the previous try.
    setKeyvalidateError(problem);
    if (!problem.isEmpty())
        return;
    encodeTexts({key}, [this, key](const QStringList &encoded) {
        if (encoded.value(0) == QLatin1String(" ")) {
            setKeyvalidateError(QStringLiteral("The key could not be checked. Try again."));
            return;
        }
        // Stored only after the encoding worked. Only the length has been checked by then; the
        // delegate carries on with the details through quotaCall.
        mUserDetails.insert(QStringLiteral("pvtkey"), scrambled(key));
        mUserDetails.insert(QStringLiteral("EncodedKey"), encoded.value(0));
        hideFloatingWindow();
        if (mDelegate)
            mDelegate->quotaCall(mUserDetails);
    });
}

// --- Floating windows ----------------------------------------------------------------

QWidget *LoginViewController::anchorWidget() const
{
    KVTabViewController *tabs = mDelegate ? mDelegate->tabViewController() : nullptr;
    return tabs ? tabs->loginButton() : nullptr;
}

int LoginViewController::loginFormHeight() const
{
    // The form's layout knows what its rows need at the form's fixed width,
    // a wrapped failure text with its lines included.
    QLayout *layout = mLoginView->layout();
    // Applies pending changes first, so that rows just shown or hidden are counted correctly.
    layout->activate();
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(kFormWidth) : layout->totalSizeHint().height();
}

void LoginViewController::measureFailure()
{
    if (shouldDisplayError) {
        // Tags are removed before the search, so a word inside a link's address doesn't bring up a
        // button; only text the user can read counts.
        const QString plain = mErrorLabel->textFormat() == Qt::RichText
                                  ? QString(mErrorLabel->text()).remove(QRegularExpression(QStringLiteral("<[^>]*>")))
                                  : mErrorLabel->text();
        mPreferencesButton->setVisible(plain.toLower().contains(QLatin1String("preferences")));
        mProxySettingsButton->setVisible(plain.toLower().contains(QLatin1String("proxy")));
    }
    // Comes last, because the buttons shown above add a row to the form.
    mLoginViewHeight = loginFormHeight();
}

void LoginViewController::displayFloatingWindow()
{
    // Always opens a fresh window for the current view. Without a main window or a view it does
    // nothing, so it can be called early.
    if (!mainWindow || !mCurrentView)
        return;
    // The failure is measured before the window is created, since its height is passed on below.
    if (mCurrentView == mLoginView)
        measureFailure();
    if (mAttachedWindow) {
        mAttachedWindow->closeWindow();
        // Deleted later rather than at once, because the call may come from a click on a button
        // inside the old window.
        mAttachedWindow->deleteLater();
        mAttachedWindow = nullptr;
    }
    if (mDisconnectWindow)
        closeDisconnectWindow();
    mAttachedWindow = new KVAttachedWindow(mCurrentView, mainWindow, anchorWidget(), 10.0, false);
    // Only the login form has a measured height; the other forms pass 0.
    mAttachedWindow->setViewHeight(mCurrentView == mLoginView ? mLoginViewHeight : 0);
    mAttachedWindow->show();
    mAttachedWindow->raise();
    mAttachedWindow->activateWindow();
    // With the e-mail list shown, the name field is hidden and can't take the focus, so the
    // password field gets it.
    if (mCurrentView == mLoginView)
        (mUserNameTextField->isHidden() ? static_cast<QWidget *>(mSecureTextField) : mUserNameTextField)
            ->setFocus();
}

void LoginViewController::hideFloatingWindow()
{
    if (!mAttachedWindow)
        return;
    mAttachedWindow->closeWindow();
    mAttachedWindow->deleteLater();
    // Cleared at once, so isLoginWindowVisible answers false although the window object is deleted
    // only later.
    mAttachedWindow = nullptr;
}

bool LoginViewController::isLoginWindowVisible() const
{
    // True for whichever form is floating, so also for the set-up and key forms, not just for the
    // login form.
    return mAttachedWindow && !mAttachedWindow->isHidden();
}

bool LoginViewController::isDisconnectWindowVisible() const
{
    return mDisconnectWindow && !mDisconnectWindow->isHidden();
}

bool LoginViewController::isDisconnectView() const
{
    return mCurrentView == mDiconnectView;
}

void LoginViewController::showDisconnectWindow()
{
    // Not opened while a login form is floating. displayFloatingWindow closes the disconnect
    // window in turn, so the two are not open together.
    if (isLoginWindowVisible() || !mainWindow)
        return;
    if (mDelegate)
        mDelegate->setshouldDisplayQuotaMessageOnce(true);
    if (mDisconnectWindow) {
        mDisconnectWindow->closeWindow();
        mDisconnectWindow->deleteLater();
        mDisconnectWindow = nullptr;
    }
    const QString user = mUserDetails.value(QStringLiteral("KavrinUsername")).toString();
    mDisconnectUserLabel->setText(user.isEmpty() ? QString() : QStringLiteral("Logged in as %1").arg(user));
    mDisconnectWindow = new KVAttachedWindow(mDiconnectView, mainWindow, anchorWidget(), 6.0, true);
    mDisconnectWindow->show();
    mDisconnectWindow->raise();
}

void LoginViewController::closeDisconnectWindow()
{
    if (!mDisconnectWindow)
        return;
    // Several buttons of this window call this method from their own click, so the window must
    // outlive the call; deleteLater removes it from the event loop.
    mDisconnectWindow->closeWindow();
    mDisconnectWindow->deleteLater();
    mDisconnectWindow = nullptr;
}

void LoginViewController::closeButtonClicked()
{
    // Closing the login form ends the whole application, while closing a set-up form only gives up
    // that login.
    if (mCurrentView == mLoginView) {
        QCoreApplication::quit();
        return;
    }
    if (mCurrentView == mConfigurationView || mCurrentView == mSVConfigurationView) {
        // Switched before the delegate is told, so a window it opens in response shows the login
        // form.
        setCurrentView(mLoginView);
        if (mDelegate)
            mDelegate->configureAccountFailed(QStringLiteral("WindowClosed"),
                                              mUserDetails.value(QStringLiteral("Username")).toString());
    }
}

// --- Disconnect ---------------------------------------------------------------------

void LoginViewController::DisconnectAccount()
{
    KVDistributedNotificationCenter::defaultCenter()->postNotificationName(
        QStringLiteral("SolvaneWanderlyDisablePreferencesNotification"));
    setLoginButtonTitle(kLoginButtonTitle);
    mIsDisconnected = true;
    closeDisconnectWindow();
    setCurrentView(mLoginView);
    shouldDisplayError = false;
    mErrorLabel->clear();
    mErrorLabel->hide();

    const QString lastUser = fileFor(LastUserLoginDetailsFilePath);
    // Without the file the fields keep their present text. With it they are either refilled for a
    // remembered user or emptied.
    if (QFileInfo::exists(lastUser)) {
        const QVariantMap details = KVSecretStore::readDetailsFile(lastUser);
        if (details.value(QStringLiteral("RememberDetails")).toInt() != 0) {
            // The same preference as in autoLogin: the login the user types comes before the
            // mapped one.
            const auto pick = [&details](const char *first, const char *second) {
                const QString value = details.value(QLatin1String(first)).toString();
                return value.isEmpty() ? details.value(QLatin1String(second)).toString() : value;
            };
            setUserName(pick("KavrinUsername", "Username"), unscrambled(pick("KavrinPassword", "Password")));
        } else {
            setUserName(QString(), QString());
        }
    }
    // The form is up before the delegate stops the running work, and it appears even when there is
    // no delegate.
    displayFloatingWindow();
    if (!mDelegate)
        return;
    mDelegate->displayBackupView();
    mDelegate->setEnableViews(false);
    mDelegate->stopOperationsForDisconnect();
    mDelegate->onDisconnect();
}

// --- Web pages ----------------------------------------------------------------------

void LoginViewController::signupForm()
{
    const QString url = isKavrin()
                            ? QStringLiteral("https://%1/kavrin/signup").arg(setting("KavrinWebHost"))
                            : QStringLiteral("https://%1/qmanager/jsp/SignUp_new.jsp").arg(setting("SolvaneWebHost"));
    KVWorkspaceExtensions::openURL(QUrl(url));
    // The login form uses this method too. No disconnect window is open then and the call does
    // nothing.
    closeDisconnectWindow();
}

void LoginViewController::forgotPasswordHandling()
{
    const QString url =
        isKavrin() ? QStringLiteral("https://%1/kavrin/forgotPassword/redirectPassword").arg(setting("KavrinWebHost"))
                   : QStringLiteral("https://%1/forgotpass_new.htm").arg(setting("SolvaneWebHost"));
    KVWorkspaceExtensions::openURL(QUrl(url));
}

void LoginViewController::DisplayHelp()
{
    const QString url = isKavrin()
                            ? QStringLiteral("https://%1/wanderly/help/mac/default.htm").arg(setting("KavrinWebHost"))
                            : QStringLiteral("https://%1/help/Mac/default.htm").arg(setting("SolvaneWebHost"));
    KVWorkspaceExtensions::openURL(QUrl(url));
    closeDisconnectWindow();
}

void LoginViewController::showAccountSettings()
{
    // Works in two steps: this request asks for a token with the last user's name and password,
    // and ConnectionDidReceivedData opens the page when the reply arrives. The values come from
    // the stored file, not from mUserDetails.
    const QVariantMap details = KVSecretStore::readDetailsFile(fileFor(LastUserLoginDetailsFilePath));
    const QString user = details.value(QStringLiteral("KavrinUsername")).toString();
    const QString password = unscrambled(details.value(QStringLiteral("KavrinPassword")).toString());
    const QString body =
        QStringLiteral("uid=%1&pwd=%2&op_type=account").arg(escaped(user), escaped(password));
    // Replaces a request that is still waiting, so of two quick clicks only the second can open a
    // page.
    getAccessTokenConnection.reset(ScriptURLConnection::startFormPost(
        KVAccountWebPage::tokenRequestURL(setting("AccountWebHost")), body, this));
    closeDisconnectWindow();
}

void LoginViewController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    // Only the request now held is answered; a reply from any other connection is ignored.
    if (!connection || connection != getAccessTokenConnection.get())
        return;
    // An empty address means the reply gave no page to open, and nothing is shown to the user
    // then.
    const QUrl page = KVAccountWebPage::signedInPage(data, setting("AccountWebHost"));
    if (!page.isEmpty())
        KVWorkspaceExtensions::openURL(page);
    // The connection is in the middle of calling this method, so it is let go and deleted later; a
    // plain reset would destroy it during its own call.
    getAccessTokenConnection.release()->deleteLater();
}

void LoginViewController::connectionFailedWithError(const KVWebError &, ScriptURLConnection *connection)
{
    // Released in the same way as after a reply. The user gets no message; the next click simply
    // starts a new request.
    if (connection && connection == getAccessTokenConnection.get())
        getAccessTokenConnection.release()->deleteLater();
}

// --- Bandwidth test -----------------------------------------------------------------

void LoginViewController::toggleBandwithTestButton()
{
    // Flips each state by itself, so a second click hides and disables the buttons again. isHidden
    // reads the button's own flag, whether or not the window is showing.
    for (QPushButton *b : {mDownloadSpeedButton, mUploadSpeedButton}) {
        b->setEnabled(!b->isEnabled());
        b->setHidden(!b->isHidden());
    }
    // The column has gained or lost a row, so the open window is given its height anew.
    if (mDisconnectWindow)
        mDisconnectWindow->setViewHeight(0);
}

void LoginViewController::DownloadSpeed()
{
    DataTransferRateController::sharedController()->getDownloadTransferRate(nullptr);
}

void LoginViewController::UploadSpeed()
{
    DataTransferRateController::sharedController()->getUploadTransferRate(nullptr);
}

// --- Monitor hand-over --------------------------------------------------------------

bool LoginViewController::isMonitorRunning() const
{
    return KVMonitorHandOver::isMonitorRunning();
}

// The word is in place before the monitor starts, so it finds it at once.
void LoginViewController::startMonitorWithWord(const QString &word)
{
    KVMonitorHandOver::startMonitorWithWord(word);
}

ProxyControllerWindow *LoginViewController::proxySettingWindow() const
{
    return mProxySetting;
}

void LoginViewController::showProxySettings()
{
    // Built on first use and then kept, so later calls show the same window again.
    if (!mProxySetting)
        mProxySetting = new ProxyControllerWindow(mainWindow);
    mProxySetting->show();
}

void LoginViewController::openPreferences(bool fromLoginForm)
{
    // The monitor learns of the request in two ways: one that has to be started gets a word left
    // for it, and the notifications below reach one that is already running.
    if (!isMonitorRunning())
        startMonitorWithWord(fromLoginForm ? QStringLiteral("DisablePreferencesNotification") : QString());
    KVDistributedNotificationCenter *center = KVDistributedNotificationCenter::defaultCenter();
    // From the login form the disable message goes out before the open message, so the monitor
    // hears the restriction first.
    if (fromLoginForm)
        center->postNotificationName(QStringLiteral("SolvaneWanderlyDisablePreferencesNotification"));
    center->postNotificationName(QStringLiteral("SolvaneWanderlyOpenPreferencesNotification"));
    closeDisconnectWindow();
}

void LoginViewController::sendErrorReport()
{
    // As in openPreferences, the word serves a monitor that is only starting and the notification
    // one that runs. The text sent along tells this request from a plain opening of the
    // preferences.
    if (!isMonitorRunning())
        startMonitorWithWord(QStringLiteral("sendErrorReport"));
    KVDistributedNotificationCenter::defaultCenter()->postNotificationName(
        QStringLiteral("SolvaneWanderlyOpenPreferencesNotification"), QStringLiteral("sendErrorReport"));
    closeDisconnectWindow();
}
