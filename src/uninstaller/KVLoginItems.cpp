/*
 * Finds and deletes the autostart entries that start a given program, leaving the reading of
 * entries to KVAutostartEntries.
 */
#include "uninstaller/KVLoginItems.h"

#include "foundation/KVAutostartEntries.h"

#include <QDir>
#include <QFile>

QString KVLoginItems::autostartFolder()
{
    return KVAutostartEntries::folder();
}

QString KVLoginItems::executableOfEntry(const QString &entryPath)
{
    return KVAutostartEntries::executableOfEntry(entryPath);
}

bool KVLoginItems::removeLoginItem(const QString &executablePath, QStringList *failed)
{
    // An entry without a program reads as empty, so an empty path would match and delete such
    // entries.
    if (executablePath.isEmpty())
        return true;
    const QDir folder(autostartFolder());
    bool allGone = true;
    for (const QString &name : folder.entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::System)) {
        const QString entry = folder.filePath(name);
        if (executableOfEntry(entry) != executablePath)
            continue;
        // A failed removal does not end the loop, so the remaining entries are still tried.
        if (!QFile::remove(entry)) {
            allGone = false;
            if (failed)
                failed->append(entry);
        }
    }
    return allGone;
}
