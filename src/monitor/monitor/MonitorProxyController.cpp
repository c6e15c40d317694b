/*
 * Builds the proxy form and keeps its widgets, the enable-state file and the saved settings in
 * step. A change of mode runs EnableProxy and a click on the authentication box runs
 * EnableProxyAuth; both set which fields can be used, write the state and then call SaveSetting.
 * Return and Apply go straight to SaveSetting, which hands the four texts to
 * ProxyController::saveFields and shows a refusal in the message label. In system mode
 * GetProxySetting fills in address and port, or falls back to no proxy when the system has none.
 */
#include "monitor/monitor/MonitorProxyController.h"
#include "foundation/views/KVDrawing.h"

#include "foundation/ProxyController.h"
#include "foundation/SVLogger.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {

QLineEdit *field(QWidget *parent, const char *name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

} // namespace

MonitorProxyController::MonitorProxyController(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("proxySection"));
    mProxyEnable = new QButtonGroup(this);
    auto *none = new QRadioButton(QStringLiteral("No proxy"), this);
    none->setObjectName(QStringLiteral("proxyNoneRadio"));
    auto *manual = new QRadioButton(QStringLiteral("Manual proxy:"), this);
    manual->setObjectName(QStringLiteral("proxyManualRadio"));
    auto *system = new QRadioButton(QStringLiteral("Use the system's proxy settings"), this);
    system->setObjectName(QStringLiteral("proxySystemRadio"));
    // The button ids are the Mode values, so checkedId can serve as the mode and a saved mode
    // finds its button directly.
    mProxyEnable->addButton(none, NoProxy);
    mProxyEnable->addButton(manual, ManualProxy);
    mProxyEnable->addButton(system, SystemProxy);
    // This choice stands if the loaded mode matches no button.
    none->setChecked(true);

    mProxyAddress = field(this, "proxyAddressField");
    mProxyAddress->setPlaceholderText(QStringLiteral("Address"));
    mProxyPort = field(this, "proxyPortField");
    mProxyPort->setPlaceholderText(QStringLiteral("Port"));
    // With a validator, QLineEdit emits returnPressed only for acceptable input, so Return in an
    // empty port field saves nothing, while Apply still calls SaveSetting. Text set by code is not
    // held back by the validator.
    mProxyPort->setValidator(new QIntValidator(1, 65535, mProxyPort));
    mProxyPort->setMaximumWidth(70);
    mProxyAuthEnable = new QCheckBox(QStringLiteral("The proxy needs a user name and password"), this);
    mProxyAuthEnable->setObjectName(QStringLiteral("proxyAuthCheckBox"));
    mProxyUserName = field(this, "proxyUserNameField");
    mProxyUserName->setPlaceholderText(QStringLiteral("User name"));
    mProxyPassword = field(this, "proxyPasswordField");
    mProxyPassword->setPlaceholderText(QStringLiteral("Password"));
    mProxyPassword->setEchoMode(QLineEdit::Password);
    getProxySettingsButton = new QPushButton(QStringLiteral("Apply"), this);
    getProxySettingsButton->setObjectName(QStringLiteral("proxyApplyButton"));
    mHelpButton = new QPushButton(QStringLiteral("Help"), this);
    mHelpButton->setObjectName(QStringLiteral("proxyHelpButton"));
    mMessage = new QLabel(this);
    mMessage->setObjectName(QStringLiteral("proxyMessageLabel"));
    mMessage->setWordWrap(true);
    mMessage->setStyleSheet(QStringLiteral("color: %1;").arg(KVDrawing::readable(palette(), QColor(0xa0, 0x20, 0x20)).name()));
    mMessage->hide();

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    grid->addWidget(none, 0, 0, 1, 4);
    grid->addWidget(manual, 1, 0);
    grid->addWidget(mProxyAddress, 1, 1, 1, 2);
    grid->addWidget(mProxyPort, 1, 3);
    grid->addWidget(system, 2, 0, 1, 4);
    grid->addWidget(mProxyAuthEnable, 3, 0, 1, 4);
    grid->addWidget(mProxyUserName, 4, 1);
    grid->addWidget(mProxyPassword, 4, 2, 1, 2);
    grid->addWidget(mMessage, 5, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    // The grid's two spacings differ, so it has none to hand down.
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(mHelpButton);
    buttons->addWidget(getProxySettingsButton);
    grid->addLayout(buttons, 5, 2, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);

    // idClicked follows user clicks and not setChecked, which is why setMode has to call
    // EnableProxy itself.
    connect(mProxyEnable, &QButtonGroup::idClicked, this, [this](int) { EnableProxy(); });
    connect(mProxyAuthEnable, &QCheckBox::clicked, this, &MonitorProxyController::EnableProxyAuth);
    connect(getProxySettingsButton, &QPushButton::clicked, this, [this] { SaveSetting(); });
    connect(mHelpButton, &QPushButton::clicked, this, &MonitorProxyController::launchProxyHelp);
    for (QLineEdit *edit : {mProxyAddress, mProxyPort, mProxyUserName, mProxyPassword}) {
        connect(edit, &QLineEdit::returnPressed, this, [this] { SaveSetting(); });
        // textEdited is not emitted by setText, so filling the fields from code leaves a shown
        // message alone, while typing removes it.
        connect(edit, &QLineEdit::textEdited, this, [this] { setMessage(QString()); });
    }

    // Loading comes first because EnableProxy works from the checked button and, through
    // SaveSetting, saves what the fields hold. Called on the empty form, it would save blanks over
    // the stored settings.
    loadProxySettings();
    EnableProxy();
}

int MonitorProxyController::mode() const
{
    // checkedId is -1 when no button is checked, which counts as no proxy.
    return mProxyEnable->checkedId() < 0 ? NoProxy : mProxyEnable->checkedId();
}

void MonitorProxyController::setMode(int mode)
{
    // A number without a button changes nothing and saves nothing.
    if (QAbstractButton *button = mProxyEnable->button(mode)) {
        button->setChecked(true);
        EnableProxy();
    }
}

QString MonitorProxyController::messageText() const
{
    // isHidden tells whether the label itself was hidden; isVisible would also be false while the
    // surrounding pane is not shown, and the text would be lost to the caller.
    return mMessage->isHidden() ? QString() : mMessage->text();
}

void MonitorProxyController::setMessage(const QString &text)
{
    mMessage->setText(text);
    mMessage->setVisible(!text.isEmpty());
}

void MonitorProxyController::loadProxySettings()
{
    const ProxyController::Fields saved = ProxyController::loadProxySettings();
    if (QAbstractButton *button = mProxyEnable->button(saved.mode))
        button->setChecked(true);
    mProxyAuthEnable->setChecked(saved.auth);
    mProxyUserName->setEnabled(saved.auth && saved.mode != NoProxy);
    mProxyPassword->setEnabled(saved.auth && saved.mode != NoProxy);
    mProxyAddress->setEnabled(saved.mode != NoProxy);
    mProxyPort->setEnabled(saved.mode != NoProxy);
    // Without a saved address or saved credentials the fields keep the text they have.
    if (saved.hasAddress) {
        mProxyAddress->setText(saved.address);
        mProxyPort->setText(saved.port);
    }
    if (saved.hasCredentials) {
        mProxyUserName->setText(saved.userName);
        mProxyPassword->setText(saved.password);
    }
}

void MonitorProxyController::EnableProxy()
{
    // The old message goes before the save at the end, which may set a new one.
    setMessage(QString());
    switch (mode()) {
    case SystemProxy:
        GetProxySetting();
        break;
    case NoProxy:
        // setChecked does not emit clicked, so EnableProxyAuth does not run from here. The fields
        // are emptied as well as disabled: the save below gets four empty texts, and going back to
        // the manual proxy starts with blank fields.
        mProxyAuthEnable->setChecked(false);
        for (QLineEdit *edit : {mProxyUserName, mProxyPassword, mProxyAddress, mProxyPort}) {
            edit->clear();
            edit->setEnabled(false);
        }
        mProxyAuthEnable->setEnabled(false);
        getProxySettingsButton->setEnabled(false);
        break;
    default:
        // ManualProxy is the one mode left for this branch. The credentials follow the
        // authentication box, and the focus moves only in a visible form, so the constructor's
        // call does not take it.
        mProxyAddress->setEnabled(true);
        mProxyPort->setEnabled(true);
        mProxyAuthEnable->setEnabled(true);
        mProxyUserName->setEnabled(mProxyAuthEnable->isChecked());
        mProxyPassword->setEnabled(mProxyAuthEnable->isChecked());
        getProxySettingsButton->setEnabled(true);
        if (isVisible())
            mProxyAddress->setFocus();
        break;
    }
    // This must come before SaveSetting, which passes the four texts but neither the mode nor the
    // switch; the save reads those from the enable-state file.
    ProxyController::writeEnableState(mode(), mProxyAuthEnable->isChecked());
    SaveSetting();
}

void MonitorProxyController::EnableProxyAuth()
{
    ProxyController::writeEnableState(mode(), mProxyAuthEnable->isChecked());
    // Switching authentication off disables the two fields but keeps their text, so switching it
    // on again brings the same credentials back.
    mProxyUserName->setEnabled(mProxyAuthEnable->isChecked());
    mProxyPassword->setEnabled(mProxyAuthEnable->isChecked());
    if (isVisible())
        mProxyUserName->setFocus();
    SaveSetting();
}

void MonitorProxyController::GetProxySetting()
{
    // The system's address and port replace what was typed, but both fields stay editable and the
    // user name and password are left as they are.
    if (const auto proxy = ProxyController::systemProxy()) {
        mProxyAddress->setText(proxy->first);
        mProxyPort->setText(proxy->second);
        mProxyAddress->setEnabled(true);
        mProxyPort->setEnabled(true);
        mProxyAuthEnable->setEnabled(true);
        mProxyUserName->setEnabled(mProxyAuthEnable->isChecked());
        mProxyPassword->setEnabled(mProxyAuthEnable->isChecked());
        getProxySettingsButton->setEnabled(true);
        return;
    }
    mProxyAddress->clear();
    mProxyPort->clear();
    ProxyController::showSystemProxyDisabled(nullptr);
    // The timer delays the change to no proxy until control is back in the event loop. A direct
    // call would run EnableProxy inside the EnableProxy that led here, before the outer one had
    // written its state.
    QTimer::singleShot(0, this, &MonitorProxyController::selectFirstMatrixRow);
}

void MonitorProxyController::selectFirstMatrixRow()
{
    setMode(NoProxy);
}

void MonitorProxyController::EnableNetworkPrefrences()
{
    // This also writes the state and saves, as a click on the current mode's button would.
    EnableProxy();
}

void MonitorProxyController::DisableNetworkPrefrences()
{
    // The proxy can be set while nobody is logged in.
    for (QAbstractButton *button : mProxyEnable->buttons())
        button->setEnabled(true);
    // Address and port become usable whatever the mode; the credential fields, the authentication
    // box and Apply keep their own state, and nothing is saved.
    mProxyAddress->setEnabled(true);
    mProxyPort->setEnabled(true);
    setEnabled(true);
}

int MonitorProxyController::SaveSetting()
{
    QString refusal;
    const int saved = ProxyController::saveFields(mProxyAddress->text(), mProxyPort->text(), mProxyUserName->text(),
                                                  mProxyPassword->text(), &refusal);
    // A negative result leaves the message untouched. Otherwise refusal is shown, and if it is
    // still empty the label is hidden.
    if (saved >= 0)
        setMessage(refusal);
    return saved;
}

void MonitorProxyController::launchProxyHelp()
{
    if (!ProxyController::launchProxyHelp())
        SVLogger::logMonitorTrace(QStringLiteral("Unable to register the help book"));
}
