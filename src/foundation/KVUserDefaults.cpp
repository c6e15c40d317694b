/*
 * Looks up and changes single settings in a dictionary file, keeping no copy in memory.
 * boolForKey() and setBool() go through objectForKey() and setObject(), which take the mutex; it
 * is not recursive, so the two wrappers must not take it as well. A change holds the mutex against
 * threads sharing the object and then the file lock against other programs, both until the write
 * has ended.
 */
#include "foundation/KVUserDefaults.h"

#include "foundation/SVLocalizedString.h"
#include "platform/KVFileLock.h"
#include "platform/KVPlist.h"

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
    // A value equal to its key counts as not configured: lookups then find nothing and changes
    // fail.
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
    // An absent key gives an invalid value and so false. Of stored texts, "", "0" and "false" are
    // false and others true.
    return objectForKey(key).toBool();
}

bool KVUserDefaults::setObject(const QVariant &value, const QString &key, QString *error)
{
    QMutexLocker locker(&mLock);
    const QString file = path();
    if (file.isEmpty()) {
        if (error)
            *error = QStringLiteral("no user defaults file is configured");
        return false;
    }
    // Other programs of the user change the file too: the lock makes this
    // read, change and write one step for all of them.
    KVFileLock lock(file);
    if (!lock.isLocked()) {
        if (error)
            *error = QStringLiteral("cannot lock %1").arg(file);
        return false;
    }
    QVariantMap all;
    if (QFileInfo::exists(file)) {
        QString why;
        const QVariant stored = KVPlist::read(file, &why);
        // The type is tested because toMap() would turn a failed read into an empty map, and the
        // write below would then drop the other settings.
        if (stored.typeId() != QMetaType::QVariantMap) {
            // A damaged file keeps the other settings: it is left as it is.
            const QString message = QStringLiteral("the user defaults %1 cannot be read (%2); %3 was not saved")
                                        .arg(file, why.isEmpty() ? QStringLiteral("not a dictionary") : why, key);
            qWarning("%s", qUtf8Printable(message));
            if (error)
                *error = message;
            return false;
        }
        all = stored.toMap();
    }
    all.insert(key, value);
    QString why;
    if (!KVPlist::write(file, all, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &why)) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(file, why);
        return false;
    }
    return true;
}

bool KVUserDefaults::setBool(bool value, const QString &key, QString *error)
{
    return setObject(value, key, error);
}
