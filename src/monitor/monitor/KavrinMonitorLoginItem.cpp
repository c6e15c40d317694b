/*
 * Makes a program start at login: it scans the autostart folder for an entry that already runs the
 * program and writes a new one only when none does. KVAutostartEntries supplies the folder and
 * reads entries back, and KVWholeFile writes the text.
 */
#include "monitor/monitor/KavrinMonitorLoginItem.h"

#include "foundation/KVAutostartEntries.h"
#include "platform/KVWholeFile.h"

#include <QDir>

QString KavrinMonitorLoginItem::autostartFolder()
{
    return KVAutostartEntries::folder();
}

QString KavrinMonitorLoginItem::executableOfEntry(const QString &entryPath)
{
    return KVAutostartEntries::executableOfEntry(entryPath);
}

bool KavrinMonitorLoginItem::addLoginItem(const QString &executablePath, const QString &entryName, const QString &title,
                                          QString *why)
{
    const QDir folder(autostartFolder());
    // Paths are compared as exact strings. A folder that does not exist yet lists no entries, and
    // the code goes on to create it.
    for (const QString &name : folder.entryList({QStringLiteral("*.desktop")}, QDir::Files)) {
        if (executableOfEntry(folder.filePath(name)) == executablePath)
            return true;
    }
    if (!QDir().mkpath(folder.path())) {
        if (why)
            *why = QStringLiteral("cannot make ") + folder.path();
        return false;
    }
    QString quoted = executablePath;
    // Backslashes are doubled first; the other order would also double the one added before a
    // quote. The path /opt/a"b becomes /opt/a\"b.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    // The two-string arg() fills both markers in one pass, so a "%2" inside the title stays plain
    // text.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=\"%2\"\n"
                                         "Terminal=false\n"
                                         "Hidden=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(title, quoted);
    const QString path = folder.filePath(entryName + QStringLiteral(".desktop"));
    if (!KVWholeFile::writeText(path, entry)) {
        if (why)
            *why = QStringLiteral("cannot write ") + path;
        return false;
    }
    return true;
}
