#include "foundation/KVUserDefaults.h"

#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"

#include <QDir>
#include <QFileInfo>

KVUserDefaults &KVUserDefaults::standardUserDefaults()
{
    static KVUserDefaults defaults;
    return defaults;
}

KVUserDefaults::KVUserDefaults(const QString &path)
    : mPath(path)
{
}

QString KVUserDefaults::path() const
{
    if (!mPath.isEmpty())
        return mPath;
    const QString key = QStringLiteral("UserDefaultsPath");
    const QString value = SVLocalizedString(key);
    return value == key ? QString() : value;
}

QVariant KVUserDefaults::objectForKey(const QString &key) const
{
    QMutexLocker locker(&mLock);
    const QString file = path();
    if (file.isEmpty())
        return {};
    return KVPlist::read(file).toMap().value(key);
}

bool KVUserDefaults::boolForKey(const QString &key) const
{
    return objectForKey(key).toBool();
}

bool KVUserDefaults::setObject(const QVariant &value, const QString &key)
{
    QMutexLocker locker(&mLock);
    const QString file = path();
    if (file.isEmpty())
        return false;
    QVariantMap all = KVPlist::read(file).toMap();
    all.insert(key, value);
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return KVPlist::write(file, all);
}

bool KVUserDefaults::setBool(bool value, const QString &key)
{
    return setObject(value, key);
}
