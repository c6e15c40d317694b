#pragma once

#include <QString>
#include <QStringList>

// The user's login items: XDG autostart entries (*.desktop) in the
// autostart folder of the user's configuration folder.
class KVLoginItems
{
public:
    static QString autostartFolder();

    // The program an entry starts: the first word of its Exec line (quotes
    // taken off); empty when it has none.
    static QString executableOfEntry(const QString &entryPath);

    // Removes every entry that starts exactly this executable. YES when none
    // is left; *failed gets the entries that could not be removed.
    static bool removeLoginItem(const QString &executablePath, QStringList *failed = nullptr);
};
