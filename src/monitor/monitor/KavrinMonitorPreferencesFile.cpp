/*
 * Rewrites preference dictionaries by reading, changing and writing a plist under one file lock,
 * so a caller's change lands on the contents as they are at that moment.
 */
#include "monitor/monitor/KavrinMonitorPreferencesFile.h"

#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVFileLock.h"
#include "platform/KVPlist.h"

#include <QDir>
#include <QFileInfo>

QString KavrinMonitorPreferencesFile::path()
{
    const QString key = QStringLiteral("MonitorPreferencesFilePath");
    // A lookup that gives back its own key means no path is configured; read() then yields an
    // empty map and update() false.
    const QString value = SVLocalizedString(key);
    return value == key ? QString() : KVSupportFileManager::standardizedPath(value);
}

QVariantMap KavrinMonitorPreferencesFile::read()
{
    const QString file = path();
    return file.isEmpty() ? QVariantMap() : KVPlist::read(file).toMap();
}

bool KavrinMonitorPreferencesFile::update(const std::function<void(QVariantMap &)> &change)
{
    return updatePlist(path(), change);
}

bool KavrinMonitorPreferencesFile::updatePlist(const QString &file, const std::function<void(QVariantMap &)> &change)
{
    if (file.isEmpty())
        return false;
    // The folder comes first, because the lock file is created beside the plist.
    QDir().mkpath(QFileInfo(file).absolutePath());
    KVFileLock lock(file);
    QVariantMap map = KVPlist::read(file).toMap();
    change(map);
    return KVPlist::write(file, map);
}
