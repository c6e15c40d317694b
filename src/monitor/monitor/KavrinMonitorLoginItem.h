#pragma once

#include <QString>

// The monitor's login item: an XDG autostart entry in the user's
// configuration folder that starts the program at login.
class KavrinMonitorLoginItem
{
public:
    KavrinMonitorLoginItem() = delete;

    static QString autostartFolder();

    // Adds "<entryName>.desktop" starting executablePath, unless an entry of
    // the folder starts that program already (then nothing changes). False,
    // with the reason, when the entry could not be written.
    static bool addLoginItem(const QString &executablePath, const QString &entryName, const QString &title,
                             QString *why = nullptr);

    // The program an entry's Exec line starts (quotes taken off).
    static QString executableOfEntry(const QString &entryPath);
};
