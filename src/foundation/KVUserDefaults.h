#pragma once

#include <QMutex>
#include <QString>
#include <QVariant>

// The running program's user defaults: a property-list dictionary at the
// configuration value "UserDefaultsPath", written whole (atomically, owner
// only) at every change and read again at every lookup, so two programs of
// the same user see each other's changes. A change takes the file's lock
// (KVFileLock) and reads the file again before writing it, so changes made
// at once by several programs are all kept; a file that exists but cannot
// be read is left untouched and the change fails.
class KVUserDefaults
{
public:
    static KVUserDefaults &standardUserDefaults();

    // An explicit file (tests).
    explicit KVUserDefaults(const QString &path = QString());

    QVariant objectForKey(const QString &key) const;
    bool boolForKey(const QString &key) const; // NO when absent
    // False, with the reason in *error, when the file cannot be read, locked
    // or written.
    bool setObject(const QVariant &value, const QString &key, QString *error = nullptr);
    bool setBool(bool value, const QString &key, QString *error = nullptr);

private:
    QString path() const;

    QString mPath;
    mutable QMutex mLock;
};
