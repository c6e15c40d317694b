/*
 * Edits the proxy settings in a dialog whose values live in ProxyController. show() loads the
 * saved fields each time. The two check boxes write their state at once, when clicked, while
 * address, port, user name and password are written only by SaveSetting. Closing without saving
 * therefore has to go through Cancel, which puts the enable state back. The enabled state of the
 * fields follows the check boxes through EnableProxy and EnableProxyAuth.
 */
#include "foundation/views/ProxyControllerWindow.h"

#include "foundation/KVImages.h"
#include "foundation/ProxyController.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLineEdit *field(QWidget *parent, const char *name, const char *placeholder)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(QString::fromLatin1(placeholder));
    return edit;
}

QPushButton *button(QWidget *parent, const char *name, const char *title)
{
    auto *b = new QPushButton(QString::fromLatin1(title), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Buttons in a QDialog are auto-default, so Enter would press whichever has the focus. Turning
    // that off leaves Enter to Save, the explicit default.
    b->setAutoDefault(false);
    return b;
}

} // namespace

ProxyControllerWindow::ProxyControllerWindow(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("proxySettingWindow"));
    setWindowTitle(QStringLiteral("Proxy Settings"));
    KVImages::setWindowPattern(this);

    auto *intro = new QLabel(
        QStringLiteral("If this computer reaches the internet through a proxy server, give its address here. "
                       "The monitor's preferences show the same settings."),
        this);
    intro->setObjectName(QStringLiteral("proxyIntroLabel"));
    intro->setWordWrap(true);
    mProxyEnable = new QCheckBox(QStringLiteral("Use a proxy server"), this);
    mProxyEnable->setObjectName(QStringLiteral("proxyEnableCheckBox"));
    mProxyAddress = field(this, "proxyAddressField", "Address");
    mProxyPort = field(this, "proxyPortField", "Port");
    // Restricts what can be typed; text set by code, from the saved or the system settings, does
    // not pass through it.
    mProxyPort->setValidator(new QIntValidator(1, 65535, mProxyPort));
    mProxyPort->setMaximumWidth(80);
    getProxySettingsButton = button(this, "proxySystemSettingsButton", "Use System Settings");
    mProxyAuthEnable = new QCheckBox(QStringLiteral("The proxy needs a user name and password"), this);
    mProxyAuthEnable->setObjectName(QStringLiteral("proxyAuthCheckBox"));
    mProxyUserName = field(this, "proxyUserNameField", "User name");
    mProxyPassword = field(this, "proxyPasswordField", "Password");
    mProxyPassword->setEchoMode(QLineEdit::Password);
    mMessage = new QLabel(this);
    mMessage->setObjectName(QStringLiteral("proxyMessageLabel"));
    mMessage->setWordWrap(true);
    mMessage->hide();
    mHelpButton = button(this, "proxyHelpButton", "Help");
    mCancelButton = button(this, "proxyCancelButton", "Cancel");
    mSaveButton = button(this, "proxySaveButton", "Save");
    mSaveButton->setDefault(true);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    grid->setColumnMinimumWidth(0, 18);
    grid->addWidget(mProxyEnable, 0, 0, 1, 4, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Address:"), this), 1, 1);
    auto *addressRow = new QHBoxLayout;
    addressRow->addWidget(mProxyAddress, 1);
    addressRow->addWidget(new QLabel(QStringLiteral("Port:"), this));
    addressRow->addWidget(mProxyPort);
    grid->addLayout(addressRow, 1, 2, 1, 2);
    grid->addWidget(getProxySettingsButton, 2, 2, 1, 2, Qt::AlignRight);
    grid->addWidget(mProxyAuthEnable, 3, 0, 1, 4, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("User name:"), this), 4, 1);
    grid->addWidget(mProxyUserName, 4, 2, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Password:"), this), 5, 1);
    grid->addWidget(mProxyPassword, 5, 2, 1, 2);
    grid->setColumnStretch(2, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(mHelpButton);
    buttons->addStretch(1);
    buttons->addWidget(mCancelButton);
    buttons->addWidget(mSaveButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->addWidget(intro);
    layout->addSpacing(4);
    layout->addLayout(grid);
    layout->addWidget(mMessage);
    layout->addStretch(1);
    layout->addLayout(buttons);
    resize(480, sizeHint().height());

    // clicked is emitted for the user's clicks and not for setChecked, so filling in the boxes
    // from saved settings writes nothing back. Code that calls setChecked must call EnableProxy
    // itself to apply the change.
    connect(mProxyEnable, &QCheckBox::clicked, this, &ProxyControllerWindow::EnableProxy);
    connect(mProxyAuthEnable, &QCheckBox::clicked, this, &ProxyControllerWindow::EnableProxyAuth);
    connect(getProxySettingsButton, &QPushButton::clicked, this, &ProxyControllerWindow::GetProxySetting);
    connect(mSaveButton, &QPushButton::clicked, this, [this] { SaveSetting(); });
    connect(mCancelButton, &QPushButton::clicked, this, &ProxyControllerWindow::Cancel);
    connect(mHelpButton, &QPushButton::clicked, this, &ProxyControllerWindow::launchProxyHelp);
    // textEdited likewise ignores setText, so a message disappears when the user starts correcting
    // a field.
    for (QLineEdit *edit : {mProxyAddress, mProxyPort, mProxyUserName, mProxyPassword})
        connect(edit, &QLineEdit::textEdited, this, [this] { setMessage(QString()); });
}

// The fields are loaded first because EnableProxy works from the check boxes. It runs while the
// window is normally still hidden, so it does not move the focus. QWidget::show is not virtual: a
// call through a base pointer would skip the loading.
void ProxyControllerWindow::show()
{
    loadProxySettings();
    EnableProxy();
    QDialog::show();
    raise();
    activateWindow();
}

QString ProxyControllerWindow::messageText() const
{
    // isHidden reports the label's own state, so a message counts even while the window around it
    // is not on screen.
    return mMessage->isHidden() ? QString() : mMessage->text();
}

void ProxyControllerWindow::setMessage(const QString &text)
{
    mMessage->setText(text);
    mMessage->setVisible(!text.isEmpty());
}

void ProxyControllerWindow::loadProxySettings()
{
    setMessage(QString());
    const ProxyController::Fields saved = ProxyController::loadProxySettings();
    // Any mode other than NoProxy ticks the box. Fields without saved values are emptied, which
    // also discards text left from a cancelled edit.
    const bool on = saved.mode != ProxyController::NoProxy;
    mProxyEnable->setChecked(on);
    mProxyAuthEnable->setChecked(saved.auth);
    mProxyAddress->setEnabled(on);
    mProxyPort->setEnabled(on);
    getProxySettingsButton->setEnabled(on);
    mProxyUserName->setEnabled(on && saved.auth);
    mProxyPassword->setEnabled(on && saved.auth);
    mProxyAddress->setText(saved.hasAddress ? saved.address : QString());
    mProxyPort->setText(saved.hasAddress ? saved.port : QString());
    mProxyUserName->setText(saved.hasCredentials ? saved.userName : QString());
    mProxyPassword->setText(saved.hasCredentials ? saved.password : QString());
}

void ProxyControllerWindow::EnableProxy()
{
    const bool on = mProxyEnable->isChecked();
    // Turning the proxy off also unticks authentication before the state is written, so NoProxy is
    // stored together with false. Turning it on again does not bring the tick back.
    if (!on)
        mProxyAuthEnable->setChecked(false);
    ProxyController::writeEnableState(on ? ProxyController::ManualProxy : ProxyController::NoProxy,
                                      mProxyAuthEnable->isChecked());
    mProxyAddress->setEnabled(on);
    mProxyPort->setEnabled(on);
    mProxyAuthEnable->setEnabled(on);
    mProxyUserName->setEnabled(on && mProxyAuthEnable->isChecked());
    mProxyPassword->setEnabled(on && mProxyAuthEnable->isChecked());
    getProxySettingsButton->setEnabled(on);
    if (on && isVisible())
        mProxyAddress->setFocus();
}

// The check box is enabled only while the proxy is on, so its own state is enough to decide about
// the two fields.
void ProxyControllerWindow::EnableProxyAuth()
{
    const bool auth = mProxyAuthEnable->isChecked();
    ProxyController::writeEnableState(mProxyEnable->isChecked() ? ProxyController::ManualProxy : ProxyController::NoProxy,
                                      auth);
    mProxyUserName->setEnabled(auth);
    mProxyPassword->setEnabled(auth);
    if (auth && isVisible())
        mProxyUserName->setFocus();
}

// Copies the system's address and port into the fields, or empties them and switches the proxy off
// when there is none. User name and password are left as they are. Nothing but the enable state is
// stored until SaveSetting.
void ProxyControllerWindow::GetProxySetting()
{
    if (const auto proxy = ProxyController::systemProxy()) {
        mProxyAddress->setText(proxy->first);
        mProxyPort->setText(proxy->second);
        mProxyEnable->setChecked(true);
    } else {
        mProxyAddress->clear();
        mProxyPort->clear();
        mProxyEnable->setChecked(false);
        ProxyController::showSystemProxyDisabled(this);
    }
    // setChecked emitted no clicked signal, so this call stores the new state and adjusts the
    // fields. In the case without a system proxy it also unticks authentication.
    EnableProxy();
}

int ProxyControllerWindow::SaveSetting()
{
    QString refusal;
    // Only the four texts are passed; the check box states were already written as they changed.
    const int saved = ProxyController::saveFields(mProxyAddress->text(), mProxyPort->text(), mProxyUserName->text(),
                                                  mProxyPassword->text(), &refusal);
    // 1 means saved and closes the window. 0 is a refusal whose reason comes back in refusal, and
    // other values are a failed save; in both cases the window stays open with the input intact.
    if (saved == 1) {
        setMessage(QString());
        hide();
    } else if (saved == 0) {
        setMessage(refusal);
    } else {
        setMessage(QStringLiteral("The proxy settings could not be saved."));
    }
    return saved;
}

void ProxyControllerWindow::Cancel()
{
    // The check boxes wrote their states as they changed: put back what the
    // saved settings say, so that a later save elsewhere does not take them.
    ProxyController::restoreEnableState();
    setMessage(QString());
    hide();
}

// Escape and the window's close button end up here in a QDialog, so they restore the enable state
// just as the Cancel button does. Because the window is only hidden, finished and rejected are not
// emitted.
void ProxyControllerWindow::reject()
{
    Cancel();
}

void ProxyControllerWindow::launchProxyHelp()
{
    // A failure to open the page is only logged; the dialog shows no message for it.
    if (!ProxyController::launchProxyHelp())
        SVLogger::logInteractiveTrace(QStringLiteral("Unable to open the help page of the proxy settings"));
}
