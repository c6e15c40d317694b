/*
 * Saves the extended attributes of a folder's entries in list files, uploads the lists and applies
 * them again after a restore. storeXattributesForTimeMachine() must write the lists before
 * backupFile() is called, since prepareUpload() picks up what lies in the folder at that moment.
 * Each list maps names to attribute sets, for the entry itself and, if it is a real folder, its
 * direct children. resetXattributesForTimeMachine() finds a list by the name listFileName()
 * builds, so changing that format orphans lists already uploaded.
 */
#include "engine/KVXattrBackupManager.h"

#include "engine/Backup.h"
#include "foundation/KVMainControllerProtocol.h"
#include "foundation/KavrinDBManagerProtocol.h"
#include "foundation/SVLogger.h"
#include "platform/KVPlist.h"
#include "platform/KVXattrWrapper.h"
#include "platform/KVWholeFile.h"

#include <QDir>
#include <QFile>

#include <thread>

#include <sys/stat.h>

namespace {

const QLatin1String kListSuffix(".idxlist");
constexpr int kUploadTries = 5;

// "a//b/" -> "a/b/": the destination path comes with a doubled slash.
QString collapseSlashes(const QString &path)
{
    QString clean;
    clean.reserve(path.size());
    for (const QChar c : path) {
        // Compares with what was kept, so a run of any length shrinks to one slash.
        if (c == QLatin1Char('/') && clean.endsWith(QLatin1Char('/')))
            continue;
        clean += c;
    }
    return clean;
}

// The names of a folder's entries, hidden ones included; empty when the
// folder cannot be listed.
QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

bool lstatOf(const QString &path, struct stat *st)
{
    // lstat() describes a link itself, not its target; the link checks below rest on that.
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// A real folder, not a link to one: its children are reached without going
// through a link.
bool isRealFolder(const QString &path)
{
    struct stat st {};
    return lstatOf(path, &st) && S_ISDIR(st.st_mode);
}

bool isLink(const QString &path)
{
    struct stat st {};
    return lstatOf(path, &st) && S_ISLNK(st.st_mode);
}

// A list file as read back from a restore: only a regular file (not a link,
// not a pipe) is read.
QVariantMap readListFile(const QString &path)
{
    struct stat st {};
    // Opening a pipe could block until something writes to it, so the type is checked before the
    // read.
    if (!lstatOf(path, &st) || !S_ISREG(st.st_mode))
        return {};
    // Content that is not a dictionary becomes an empty map, which the caller treats as nothing to
    // apply.
    return KVPlist::read(path).toMap();
}

// Applies the "user." attributes of one set to one entry, never to or
// through a link; logs what was left out.
void applySet(const QVariant &stored, const QString &path)
{
    const QVariantMap set = stored.toMap();
    if (set.isEmpty())
        return;
    if (isLink(path)) {
        SVLogger::logInteractiveTrace(
            QStringLiteral("Extended attributes not applied to %1: it is a symbolic link").arg(path));
        return;
    }
    QVariantMap allowed;
    QStringList refused;
    for (auto it = set.cbegin(); it != set.cend(); ++it) {
        // Both must hold: a writable name and a byte-array value. The rest is only logged, and the
        // remaining attributes are still applied.
        if (KVXattrWrapper::isWritableName(it.key()) && it.value().typeId() == QMetaType::QByteArray)
            allowed.insert(it.key(), it.value());
        else
            refused << it.key();
    }
    // Whatever names setAllXattributes() returns join the refused ones in a single log line.
    refused << KVXattrWrapper::setAllXattributes(allowed, path, false);
    if (!refused.isEmpty())
        SVLogger::logInteractiveTrace(QStringLiteral("Extended attributes not applied to %1: %2")
                                          .arg(path, refused.join(QStringLiteral(", "))));
}

} // namespace

KVXattrBackupManager *KVXattrBackupManager::SharedKVXattrBackupManager()
{
    // Created on first use and never deleted, so detached upload threads can still use it while
    // the program exits.
    static KVXattrBackupManager *const shared = new KVXattrBackupManager();
    return shared;
}

QString KVXattrBackupManager::listFileName(const QString &entry)
{
    // "photo.jpg" becomes ".__photo.jpg.idxlist". The leading dot hides the file, which is why
    // folderEntries() must include hidden names.
    return QStringLiteral(".__%1.idxlist").arg(entry);
}

KVXattrBackupManager::UploadRequest KVXattrBackupManager::prepareUpload(const QString &listFolder,
                                                                      const QString &to)
{
    UploadRequest request;
    QStringList names;
    for (const QString &entry : folderEntries(listFolder)) {
        // Also passes over source.txt and error.rtf, which are written to this same folder.
        if (!entry.endsWith(kListSuffix))
            continue;
        // One name a line: a name with a line break cannot be listed.
        if (entry.contains(QLatin1Char('\n')) || entry.contains(QLatin1Char('\r'))) {
            SVLogger::logInteractiveTrace(
                QStringLiteral("Extended-attribute list not backed up, its name holds a line break: %1").arg(entry));
            continue;
        }
        names << entry;
        // The path the catalogue will record: "/vol/" and ".__a.idxlist" give "/vol/.__a.idxlist".
        request.catalogueEntries << collapseSlashes(to + QLatin1Char('/') + entry);
    }
    request.sourceFile = listFolder + QStringLiteral("/source.txt");
    if (!KVWholeFile::writeText(request.sourceFile, names.join(QLatin1Char('\n'))))
        SVLogger::logInteractiveTrace(QStringLiteral("Cannot write %1").arg(request.sourceFile));
    request.destinationPath = to;
    request.relativePath = listFolder;
    // Copies the account part of this object, so the upload thread does not read the shared
    // manager's fields.
    request.account = *this;
    // Without a controller no catalogue is set, and the upload runs without recording its files.
    if (mMainControllerObject)
        request.catalogue = mMainControllerObject->dbManager();
    return request;
}

void KVXattrBackupManager::backupFile(const QString &listFolder, const QString &to)
{
    // The capture runs prepareUpload() on the caller's thread, so the folder is listed and the
    // account copied before backupFile() returns. The detached thread works on the request alone,
    // and its result reaches no caller.
    std::thread([request = prepareUpload(listFolder, to)] {
        SharedKVXattrBackupManager()->backupXattributeList(request);
    }).detach();
}

int KVXattrBackupManager::backupXattributeList(const UploadRequest &request)
{
    const QString errorList = request.relativePath + QStringLiteral("/error.rtf");
    // Any value but 0 lets the loop begin; it ends at the first success or after the fifth try.
    int result = -1;
    for (int attempt = 0; attempt < kUploadTries && result != 0; ++attempt) {
        // Emptied before each try, so messages of an earlier one do not remain.
        KVWholeFile::writeText(errorList, QString());
        const KVUploadAccount &account = request.account;
        Backup backup(account.exePath(), account.UserName(), account.Password(), account.portString(),
                      account.ServerIP(), errorList, request.relativePath + QLatin1Char('/'),
                      request.destinationPath, false, account.isODXUser(), account.isDefaultKey(),
                      account.privateKeyPath());
        backup.setUploadLogFlag(false);
        backup.setThumbnailUploadFlag(false);
        backup.setshouldUpdateIMD(false);
        backup.setTimeMachineBackup(true);
        result = backup.BackupData(request.sourceFile, request.destinationPath);
    }
    if (result != 0) {
        SVLogger::logInteractiveTrace(QStringLiteral("Extended-attribute lists of %1 not uploaded after %2 tries")
                                          .arg(request.relativePath)
                                          .arg(kUploadTries));
        return -1;
    }
    // Only lists that reached the server are claimed by the catalogue.
    if (request.catalogue) {
        for (const QString &path : request.catalogueEntries)
            request.catalogue->addBackedUpFile(path);
    }
    return 0;
}

void KVXattrBackupManager::storeXattributesForTimeMachine(const QString &folder, const QString &listFolder)
{
    for (const QString &entry : folderEntries(folder)) {
        if (entry == QLatin1String(".DS_Store"))
            continue;
        const QString entryPath = folder + QLatin1Char('/') + entry;
        QVariantMap list;
        // For a folder "docs" holding "a.txt", the list ".__docs.idxlist" gets the keys "docs" and
        // "a.txt". Deeper levels are not covered by this call.
        list.insert(entry, KVXattrWrapper::allXattributes(entryPath, false));
        // The children of a link to a folder are not the entry's own.
        if (isRealFolder(entryPath)) {
            for (const QString &child : folderEntries(entryPath))
                list.insert(child, KVXattrWrapper::allXattributes(entryPath + QLatin1Char('/') + child, false));
        }
        const QString listPath = listFolder + QLatin1Char('/') + listFileName(entry);
        QString error;
        // Readable and writable by the owner only. A failed write is logged and the loop goes on,
        // so one entry does not stop the rest.
        if (!KVPlist::write(listPath, list, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error))
            SVLogger::logInteractiveTrace(
                QStringLiteral("Extended attributes of %1 not saved: %2").arg(entryPath, error));
    }
}

void KVXattrBackupManager::resetXattributesForTimeMachine(const QString &folder)
{
    for (const QString &entry : folderEntries(folder)) {
        if (entry.endsWith(kListSuffix))
            continue;
        const QString listPath = folder + QLatin1Char('/') + listFileName(entry);
        struct stat st {};
        // Being lstat(), this also finds a link in the list's place; readListFile() then refuses
        // it and it is removed below.
        if (!lstatOf(listPath, &st))
            continue;
        const QVariantMap list = readListFile(listPath);
        // Removed even when it could not be read, so no list stays among the restored files. A
        // second call therefore finds nothing to apply.
        QFile::remove(listPath);
        if (list.isEmpty())
            continue;
        const QString entryPath = folder + QLatin1Char('/') + entry;
        applySet(list.value(entry), entryPath);
        // Nothing is applied through a link: the children of a linked
        // folder lie outside the restored tree.
        if (!isRealFolder(entryPath))
            continue;
        // Walks the folder and not the list, so paths are built only from names that exist there;
        // listed children that were not restored are passed over.
        for (const QString &child : folderEntries(entryPath)) {
            if (list.contains(child))
                applySet(list.value(child), entryPath + QLatin1Char('/') + child);
        }
    }
}
