#include "engine/KVXattrBackupManager.h"

#include "foundation/SVLogger.h"
#include "platform/KVPlist.h"
#include "platform/KVXattrWrapper.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

const QLatin1String kListSuffix(".idxlist");

// The names of a folder's entries, hidden ones included; empty when the
// folder cannot be listed.
QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

bool lstatOf(const QString &path, struct stat *st)
{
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
    if (!lstatOf(path, &st) || !S_ISREG(st.st_mode))
        return {};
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
        if (KVXattrWrapper::isWritableName(it.key()) && it.value().typeId() == QMetaType::QByteArray)
            allowed.insert(it.key(), it.value());
        else
            refused << it.key();
    }
    refused << KVXattrWrapper::setAllXattributes(allowed, path, false);
    if (!refused.isEmpty())
        SVLogger::logInteractiveTrace(QStringLiteral("Extended attributes not applied to %1: %2")
                                          .arg(path, refused.join(QStringLiteral(", "))));
}

} // namespace

KVXattrBackupManager *KVXattrBackupManager::SharedKVXattrBackupManager()
{
    static KVXattrBackupManager *const shared = new KVXattrBackupManager();
    return shared;
}

QString KVXattrBackupManager::listFileName(const QString &entry)
{
    return QStringLiteral(".__%1.idxlist").arg(entry);
}

void KVXattrBackupManager::storeXattributesForTimeMachine(const QString &folder, const QString &listFolder)
{
    for (const QString &entry : folderEntries(folder)) {
        if (entry == QLatin1String(".DS_Store"))
            continue;
        const QString entryPath = folder + QLatin1Char('/') + entry;
        QVariantMap list;
        list.insert(entry, KVXattrWrapper::allXattributes(entryPath, false));
        // The children of a link to a folder are not the entry's own.
        if (isRealFolder(entryPath)) {
            for (const QString &child : folderEntries(entryPath))
                list.insert(child, KVXattrWrapper::allXattributes(entryPath + QLatin1Char('/') + child, false));
        }
        const QString listPath = listFolder + QLatin1Char('/') + listFileName(entry);
        QString error;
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
        if (!lstatOf(listPath, &st))
            continue;
        const QVariantMap list = readListFile(listPath);
        QFile::remove(listPath);
        if (list.isEmpty())
            continue;
        const QString entryPath = folder + QLatin1Char('/') + entry;
        applySet(list.value(entry), entryPath);
        // Nothing is applied through a link: the children of a linked
        // folder lie outside the restored tree.
        if (!isRealFolder(entryPath))
            continue;
        for (const QString &child : folderEntries(entryPath)) {
            if (list.contains(child))
                applySet(list.value(child), entryPath + QLatin1Char('/') + child);
        }
    }
}
