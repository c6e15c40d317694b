#pragma once

#include <QString>

// The user's XDG autostart entries (*.desktop): the programs the desktop
// starts at login.
namespace KVAutostartEntries {

// The autostart folder of the user's configuration folder.
QString folder();

// The program an entry starts: the first word of the Exec line of its
// [Desktop Entry] group, quotes and escapes taken off; empty when it has none.
QString executableOfEntry(const QString &entryPath);

} // namespace KVAutostartEntries
