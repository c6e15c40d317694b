/*
 * Moves proxy settings between property lists, the ProxyData held in memory and the "--proxy="
 * argument. Saving draws on two sources: the mode and the authentication choice come from the
 * enable-state file, the four texts from the object's own ProxyData. The enable-state file must
 * therefore be written, through writeEnableState, before saveFields or SaveSetting is called. The
 * password is encrypted on its way into the settings file and decrypted on its way out, so
 * ProxyData and Fields hold it in plain form.
 */
#include "foundation/ProxyController.h"

#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"

#include <QDir>
#include <QFileInfo>

ProxyController::ProxyController() = default;

ProxyController::ProxyController(const QString &proxyDetailsFilePath)
    : mSettingFilePath(proxyDetailsFilePath)
{
    // The early returns below leave these four empty, which proxyArgument turns into a bare
    // "--proxy=".
    mProxyData.setUserName("");
    mProxyData.setPassword("");
    mProxyData.setIpaddress("");
    mProxyData.setPort("");
    const std::optional<QVariantMap> settings = ProxySetting();
    if (!settings)
        return;
    // toInt gives 0 for a missing or non-numeric value, so such a file counts as having no proxy.
    const int mode = settings->value("ProxyEnable").toInt();
    if (mode != 1 && mode != 2)
        return;
    mProxyData.setIpaddress(settings->value("ProxyAddress").toString());
    mProxyData.setPort(settings->value("ProxyPort").toString());
    // A user name and password left in the file are ignored unless this is exactly 1.
    if (settings->value("ProxyAuthEnable").toInt() == 1) {
        mProxyData.setUserName(settings->value("ProxyUserName").toString());
        mProxyData.setPassword(KVStringExtensions::decryptedString(settings->value("ProxyPassword").toString()));
    }
}

ProxyController::ProxyController(const QString &proxySettingFilePath, SettingFileOnly)
    : mSettingFilePath(proxySettingFilePath)
{
}

ProxyController &ProxyController::sharedProxyControllerForPath(const QString &path)
{
    static ProxyController shared(path, SettingFileOnly{});
    return shared;
}

QString ProxyController::proxyArgument() const
{
    const QString user = mProxyData.userName();
    const QString address = mProxyData.ipaddress();
    if (user.isEmpty() && address.isEmpty())
        return QStringLiteral("--proxy=");
    if (user.isEmpty())
        return QStringLiteral("--proxy=:@%1:%2").arg(address, mProxyData.port());
    // The arg call with four texts fills all markers in one pass, so a "%3" inside a password is
    // kept as typed. User "ann", password "pw", address "host" and port "8080" give
    // "--proxy=ann:pw@host:8080".
    return QStringLiteral("--proxy=%1:%2@%3:%4").arg(user, mProxyData.password(), address, mProxyData.port());
}

std::optional<QVariantMap> ProxyController::ProxySetting() const
{
    if (mSettingFilePath.isEmpty())
        return std::nullopt;
    const QVariant value = KVPlist::read(mSettingFilePath);
    // toMap would turn any other type into an empty map; this check keeps "no dictionary" apart
    // from "an empty dictionary".
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

QString ProxyController::applicationName() const
{
    return SVLocalizedString(QStringLiteral("ApplicationName"));
}

bool ProxyController::isKavrinApplication() const
{
    return applicationName() == QLatin1String("Kavrin Wanderly");
}

int ProxyController::SaveSetting() const
{
    const QString statePath = enableStatePath();
    if (statePath.isEmpty() || !QFileInfo::exists(statePath))
        return -1;
    // If the content is not a dictionary, both states become 0 and the save goes ahead as "no
    // proxy".
    const QVariantMap state = KVPlist::read(statePath).toMap();
    const int enable = state.value(QStringLiteral("ProxyEnable")).toInt();
    const int authenticate = state.value(QStringLiteral("ProxyAuthEnable")).toInt();
    if (enable != 0 && (mProxyData.ipaddress().isEmpty() || mProxyData.port().isEmpty()))
        return 0;
    if (enable != 0 && authenticate != 0 && (mProxyData.userName().isEmpty() || mProxyData.password().isEmpty()))
        return 0;

    // The states are stored here as integers, while writeEnableState stores them as texts; the
    // readers use toInt, which takes both. The map starts afresh, so an address saved earlier
    // disappears from the file when the mode is 0.
    QVariantMap settings{{QStringLiteral("ProxyEnable"), qlonglong(enable)},
                         {QStringLiteral("ProxyAuthEnable"), qlonglong(authenticate)}};
    if (enable == 1 || enable == 2) {
        settings.insert(QStringLiteral("ProxyAddress"), mProxyData.ipaddress());
        settings.insert(QStringLiteral("ProxyPort"), mProxyData.port());
    }
    // This does not depend on the mode: with mode 0 and authentication 1 the user name and
    // password are still written, without an address.
    if (authenticate != 0) {
        settings.insert(QStringLiteral("ProxyUserName"), mProxyData.userName());
        settings.insert(QStringLiteral("ProxyPassword"), KVStringExtensions::encryptedString(mProxyData.password()));
    }
    if (mSettingFilePath.isEmpty())
        return 0;
    // The result is not checked here; a folder that could not be made shows up as a failed write,
    // which returns 0.
    QDir().mkpath(QFileInfo(mSettingFilePath).absolutePath());
    return KVPlist::write(mSettingFilePath, settings) ? 1 : 0;
}

namespace {

QString configuredPath(const QString &key)
{
    // A text equal to its own key counts as not configured, just like an empty one. Callers get an
    // empty path for both and test for that.
    const QString value = SVLocalizedString(key);
    return value.isEmpty() || value == key ? QString() : KVSupportFileManager::standardizedPath(value);
}

} // namespace

QString ProxyController::settingsPath()
{
    return configuredPath(QStringLiteral("ProxySetting"));
}

QString ProxyController::enableStatePath()
{
    return configuredPath(QStringLiteral("ProxyEnableCheck"));
}

ProxyController::Fields ProxyController::loadProxySettings()
{
    Fields fields;
    const QVariantMap settings = KVPlist::read(settingsPath()).toMap();
    fields.mode = settings.value(QStringLiteral("ProxyEnable")).toInt();
    // Brings a value outside 0 to 2, such as 5, back to NoProxy, so callers can treat the mode as
    // one of the enum's values.
    if (fields.mode < NoProxy || fields.mode > SystemProxy)
        fields.mode = NoProxy;
    fields.auth = settings.value(QStringLiteral("ProxyAuthEnable")).toInt() != 0;
    // Address and port count only as a pair; with one key missing, both fields stay empty. The
    // user name and password below follow the same rule.
    fields.hasAddress = settings.contains(QStringLiteral("ProxyAddress")) && settings.contains(QStringLiteral("ProxyPort"));
    if (fields.hasAddress) {
        fields.address = settings.value(QStringLiteral("ProxyAddress")).toString();
        fields.port = settings.value(QStringLiteral("ProxyPort")).toString();
    }
    fields.hasCredentials =
        settings.contains(QStringLiteral("ProxyUserName")) && settings.contains(QStringLiteral("ProxyPassword"));
    if (fields.hasCredentials) {
        fields.userName = settings.value(QStringLiteral("ProxyUserName")).toString();
        fields.password = KVStringExtensions::decryptedString(settings.value(QStringLiteral("ProxyPassword")).toString());
    }
    return fields;
}

bool ProxyController::writeEnableState(int mode, bool auth)
{
    const QString path = enableStatePath();
    if (path.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return KVPlist::write(path, QVariantMap{{QStringLiteral("ProxyEnable"), QString::number(mode)},
                                            {QStringLiteral("ProxyAuthEnable"), QString::number(auth ? 1 : 0)}});
}

void ProxyController::restoreEnableState()
{
    // With no saved settings the defaults apply, so the enable-state file is put back to "0" and
    // "0".
    const Fields saved = loadProxySettings();
    writeEnableState(saved.mode, saved.auth);
}

int ProxyController::saveFields(const QString &address, const QString &port, const QString &userName,
                                const QString &password, QString *refusal)
{
    // SettingFileOnly skips reading the old settings, so the values saved come from the arguments
    // alone.
    ProxyController proxy(settingsPath(), SettingFileOnly{});
    // Address and port lose surrounding spaces, while the user name and password are kept exactly
    // as given, since spaces may belong to them.
    proxy.setIpaddress(address.trimmed());
    proxy.setPort(port.trimmed());
    proxy.setUserName(userName);
    proxy.setPassword(password);
    const int saved = proxy.SaveSetting();
    if (refusal) {
        refusal->clear();
        // SaveSetting returns only a number, so the mode is read again to choose the text. The
        // refusal stays empty when the result is -1 or 1.
        const int mode = KVPlist::read(enableStatePath()).toMap().value(QStringLiteral("ProxyEnable")).toInt();
        if (saved == 0 && mode != NoProxy)
            *refusal = address.trimmed().isEmpty() || port.trimmed().isEmpty()
                           ? QStringLiteral("Enter the proxy's address and port; the proxy settings are not saved yet.")
                           : QStringLiteral("Enter the proxy's user name and password; the proxy settings are not saved yet.");
    }
    return saved;
}
