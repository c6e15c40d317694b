#include "foundation/ProxyController.h"

#include "foundation/KVStringExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"

#include <QDir>
#include <QFileInfo>

ProxyController::ProxyController() = default;

ProxyController::ProxyController(const QString &proxyDetailsFilePath)
    : mSettingFilePath(proxyDetailsFilePath)
{
    mProxyData.setUserName("");
    mProxyData.setPassword("");
    mProxyData.setIpaddress("");
    mProxyData.setPort("");
    const std::optional<QVariantMap> settings = ProxySetting();
    if (!settings)
        return;
    const int mode = settings->value("ProxyEnable").toInt();
    if (mode != 1 && mode != 2)
        return;
    mProxyData.setIpaddress(settings->value("ProxyAddress").toString());
    mProxyData.setPort(settings->value("ProxyPort").toString());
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
    return QStringLiteral("--proxy=%1:%2@%3:%4").arg(user, mProxyData.password(), address, mProxyData.port());
}

std::optional<QVariantMap> ProxyController::ProxySetting() const
{
    if (mSettingFilePath.isEmpty())
        return std::nullopt;
    const QVariant value = KVPlist::read(mSettingFilePath);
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
    const QString statePath = SVLocalizedString(QStringLiteral("ProxyEnableCheck"));
    if (statePath.isEmpty() || !QFileInfo::exists(statePath))
        return -1;
    const QVariantMap state = KVPlist::read(statePath).toMap();
    const int enable = state.value(QStringLiteral("ProxyEnable")).toInt();
    const int authenticate = state.value(QStringLiteral("ProxyAuthEnable")).toInt();
    if (enable != 0 && (mProxyData.ipaddress().isEmpty() || mProxyData.port().isEmpty()))
        return 0;
    if (enable != 0 && authenticate != 0 && (mProxyData.userName().isEmpty() || mProxyData.password().isEmpty()))
        return 0;

    QVariantMap settings{{QStringLiteral("ProxyEnable"), qlonglong(enable)},
                         {QStringLiteral("ProxyAuthEnable"), qlonglong(authenticate)}};
    if (enable == 1 || enable == 2) {
        settings.insert(QStringLiteral("ProxyAddress"), mProxyData.ipaddress());
        settings.insert(QStringLiteral("ProxyPort"), mProxyData.port());
    }
    if (authenticate != 0) {
        settings.insert(QStringLiteral("ProxyUserName"), mProxyData.userName());
        settings.insert(QStringLiteral("ProxyPassword"), KVStringExtensions::encryptedString(mProxyData.password()));
    }
    if (mSettingFilePath.isEmpty())
        return 0;
    QDir().mkpath(QFileInfo(mSettingFilePath).absolutePath());
    return KVPlist::write(mSettingFilePath, settings) ? 1 : 0;
}
