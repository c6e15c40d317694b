#pragma once

#include <QMutex>
#include <QString>
#include <QVariant>

// The running program's user defaults: a property-list dictionary at the
// configuration value "UserDefaultsPath", written whole (atomically, owner
// only) at every change and read again at every lookup, so two programs of
// the same user see each other's changes.
class KVUserDefaults
{
public:
    static KVUserDefaults &standardUserDefaults();

    // An explicit file (tests).
    explicit KVUserDefaults(const QString &path = QString());

    QVariant objectForKey(const QString &key) const;
    bool boolForKey(const QString &key) const; // NO when absent
    // False when the file cannot be written.
    bool setObject(const QVariant &value, const QString &key);
    bool setBool(bool value, const QString &key);

private:
    QString path() const;

    QString mPath;
    mutable QMutex mLock;
};
