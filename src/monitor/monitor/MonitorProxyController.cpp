#include "monitor/monitor/MonitorProxyController.h"
#include "foundation/views/KVDrawing.h"

#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/ProxyController.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"
#include "platform/KVSystemProxy.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {

QString configuredPath(const char *key)
{
    const QString k = QString::fromLatin1(key);
    const QString value = SVLocalizedString(k);
    return value == k ? QString() : KVSupportFileManager::standardizedPath(value);
}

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
    mProxyEnable->addButton(none, NoProxy);
    mProxyEnable->addButton(manual, ManualProxy);
    mProxyEnable->addButton(system, SystemProxy);
    none->setChecked(true);

    mProxyAddress = field(this, "proxyAddressField");
    mProxyAddress->setPlaceholderText(QStringLiteral("Address"));
    mProxyPort = field(this, "proxyPortField");
    mProxyPort->setPlaceholderText(QStringLiteral("Port"));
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
    grid->addWidget(mMessage, 5, 0, 1, 3);
    grid->addWidget(getProxySettingsButton, 5, 3, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);

    connect(mProxyEnable, &QButtonGroup::idClicked, this, [this](int) { EnableProxy(); });
    connect(mProxyAuthEnable, &QCheckBox::clicked, this, &MonitorProxyController::EnableProxyAuth);
    connect(getProxySettingsButton, &QPushButton::clicked, this, [this] { SaveSetting(); });
    for (QLineEdit *edit : {mProxyAddress, mProxyPort, mProxyUserName, mProxyPassword}) {
        connect(edit, &QLineEdit::returnPressed, this, [this] { SaveSetting(); });
        connect(edit, &QLineEdit::textEdited, this, [this] { setMessage(QString()); });
    }

    loadProxySettings();
    EnableProxy();
}

QString MonitorProxyController::settingsPath()
{
    return configuredPath("ProxySetting");
}

QString MonitorProxyController::enableStatePath()
{
    return configuredPath("ProxyEnableCheck");
}

int MonitorProxyController::mode() const
{
    return mProxyEnable->checkedId() < 0 ? NoProxy : mProxyEnable->checkedId();
}

void MonitorProxyController::setMode(int mode)
{
    if (QAbstractButton *button = mProxyEnable->button(mode)) {
        button->setChecked(true);
        EnableProxy();
    }
}

QString MonitorProxyController::messageText() const
{
    return mMessage->isHidden() ? QString() : mMessage->text();
}

void MonitorProxyController::setMessage(const QString &text)
{
    mMessage->setText(text);
    mMessage->setVisible(!text.isEmpty());
}

void MonitorProxyController::loadProxySettings()
{
    const QVariantMap settings = KVPlist::read(settingsPath()).toMap();
    const int enable = settings.value(QStringLiteral("ProxyEnable")).toInt();
    const bool auth = settings.value(QStringLiteral("ProxyAuthEnable")).toInt() != 0;
    if (QAbstractButton *button = mProxyEnable->button(enable))
        button->setChecked(true);
    mProxyAuthEnable->setChecked(auth);
    mProxyUserName->setEnabled(auth && enable != NoProxy);
    mProxyPassword->setEnabled(auth && enable != NoProxy);
    mProxyAddress->setEnabled(enable != NoProxy);
    mProxyPort->setEnabled(enable != NoProxy);
    if (settings.isEmpty())
        return;
    if (settings.contains(QStringLiteral("ProxyAddress")) && settings.contains(QStringLiteral("ProxyPort"))) {
        mProxyAddress->setText(settings.value(QStringLiteral("ProxyAddress")).toString());
        mProxyPort->setText(settings.value(QStringLiteral("ProxyPort")).toString());
    }
    if (settings.contains(QStringLiteral("ProxyUserName")) && settings.contains(QStringLiteral("ProxyPassword"))) {
        mProxyUserName->setText(settings.value(QStringLiteral("ProxyUserName")).toString());
        mProxyPassword->setText(KVStringExtensions::decryptedString(settings.value(QStringLiteral("ProxyPassword")).toString()));
    }
}

void MonitorProxyController::writeEnableState()
{
    const QString path = enableStatePath();
    if (path.isEmpty())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    KVPlist::write(path, mWorking);
}

void MonitorProxyController::EnableProxy()
{
    setMessage(QString());
    switch (mode()) {
    case SystemProxy:
        GetProxySetting();
        break;
    case NoProxy:
        mProxyAuthEnable->setChecked(false);
        for (QLineEdit *edit : {mProxyUserName, mProxyPassword, mProxyAddress, mProxyPort}) {
            edit->clear();
            edit->setEnabled(false);
        }
        mProxyAuthEnable->setEnabled(false);
        getProxySettingsButton->setEnabled(false);
        mWorking.insert(QStringLiteral("ProxyAuthEnable"), QStringLiteral("0"));
        break;
    default:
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
    mWorking.insert(QStringLiteral("ProxyEnable"), QString::number(mode()));
    mWorking.insert(QStringLiteral("ProxyAuthEnable"), QString::number(mProxyAuthEnable->isChecked() ? 1 : 0));
    writeEnableState();
    SaveSetting();
}

void MonitorProxyController::EnableProxyAuth()
{
    mWorking.insert(QStringLiteral("ProxyAuthEnable"), QString::number(mProxyAuthEnable->isChecked() ? 1 : 0));
    writeEnableState();
    mProxyUserName->setEnabled(mProxyAuthEnable->isChecked());
    mProxyPassword->setEnabled(mProxyAuthEnable->isChecked());
    if (isVisible())
        mProxyUserName->setFocus();
    SaveSetting();
}

void MonitorProxyController::GetProxySetting()
{
    const KVSystemProxy::Settings system = KVSystemProxy::query();
    const KVSystemProxy::Proxy *proxy = system.https.enabled ? &system.https : system.http.enabled ? &system.http : nullptr;
    if (proxy) {
        mProxyAddress->setText(proxy->host);
        mProxyPort->setText(QString::number(proxy->port));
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
    AlertPaneWindowController pane(QStringLiteral("OK"), QString(), QString(), nullptr);
    pane.displayMessage(QStringLiteral("Internet proxy settings are currently disabled."),
                        SVLocalizedString(QStringLiteral("ApplicationName")), true);
    QTimer::singleShot(0, this, &MonitorProxyController::selectFirstMatrixRow);
}

void MonitorProxyController::selectFirstMatrixRow()
{
    setMode(NoProxy);
}

void MonitorProxyController::EnableNetworkPrefrences()
{
    EnableProxy();
}

void MonitorProxyController::DisableNetworkPrefrences()
{
    // The proxy can be set while nobody is logged in.
    for (QAbstractButton *button : mProxyEnable->buttons())
        button->setEnabled(true);
    mProxyAddress->setEnabled(true);
    mProxyPort->setEnabled(true);
    setEnabled(true);
}

int MonitorProxyController::SaveSetting()
{
    ProxyController proxy(settingsPath(), ProxyController::SettingFileOnly{});
    proxy.setIpaddress(mProxyAddress->text().trimmed());
    proxy.setPort(mProxyPort->text().trimmed());
    proxy.setUserName(mProxyUserName->text());
    proxy.setPassword(mProxyPassword->text());
    const int saved = proxy.SaveSetting();
    if (saved == 0) {
        const QVariantMap state = KVPlist::read(enableStatePath()).toMap();
        const bool needAddress = mProxyAddress->text().trimmed().isEmpty() || mProxyPort->text().trimmed().isEmpty();
        if (state.value(QStringLiteral("ProxyEnable")).toInt() != NoProxy)
            setMessage(needAddress ? QStringLiteral("Enter the proxy's address and port; the proxy settings are not saved yet.")
                                   : QStringLiteral("Enter the proxy's user name and password; the proxy settings are not saved yet."));
    } else if (saved == 1) {
        setMessage(QString());
    }
    return saved;
}
