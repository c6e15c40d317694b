#pragma once

#include <QReadWriteLock>
#include <QString>

// The support-file registry of the main application: turns a file id (0 to
// 70) into its configuration key, fills the key's path template with the
// current user name or the destination drive, and hands back the path.
//
// A user or drive name that fills a template must be a single path
// component (not empty, not "." or "..", no "/", NUL or line break);
// otherwise the path is "" and the caller's operation fails, rather than
// naming a file outside its folder. Where a template takes the drive, its
// "%@" receives the drive's folder (KVVolumes::pathForDrive), so templates
// never spell out the volumes folder.
class KVSupportFileManager
{
public:
    // The shared registry of the process, created on first use.
    static KVSupportFileManager *kvFileManager();

    KVSupportFileManager();

    // "" for ids without a key (54, 55), outside 0 to 70, or when a name
    // that the template takes is not a single path component.
    QString pathForApplicationFile(int fileId) const;

    // The value under key in the last-user login-details plist (id 31), read
    // at each call; "" when the file or the key is missing.
    QString loginDetailForKey(const QString &key) const;

    // YES when ApplicationName begins with "Kavrin".
    bool isKavrinApplication() const;
    QString applicationName() const;

    // *isChanged: whether the name differs from the stored one.
    void setDestinationDrive(const QString &name, bool *isChanged);
    // Second-brand user name only.
    void setUserName(const QString &name);
    // Both user names.
    void setKavrinUserName(const QString &name);

    static bool isSinglePathComponent(const QString &name);
    // Tilde expansion and lexical clean-up: no empty, "." or ".." components
    // and no trailing separator.
    static QString standardizedPath(const QString &path);

private:
    mutable QReadWriteLock mLock;
    QString gKavrinUserName;
    QString guserName;
    QString gDestinationDrive;
};
