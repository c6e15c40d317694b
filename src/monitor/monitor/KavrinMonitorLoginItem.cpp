#include "monitor/monitor/KavrinMonitorLoginItem.h"

#include "platform/KVWholeFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

QString KavrinMonitorLoginItem::autostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString KavrinMonitorLoginItem::executableOfEntry(const QString &entryPath)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (!inEntry || eq < 0 || line.left(eq).trimmed() != QLatin1String("Exec"))
            continue;
        const QString value = line.mid(eq + 1).trimmed();
        if (!value.startsWith(QLatin1Char('"')))
            return value.section(QLatin1Char(' '), 0, 0);
        QString word;
        for (int i = 1; i < value.size(); ++i) {
            if (value[i] == QLatin1Char('\\') && i + 1 < value.size())
                word += value[++i];
            else if (value[i] == QLatin1Char('"'))
                return word;
            else
                word += value[i];
        }
        return {};
    }
    return {};
}

bool KavrinMonitorLoginItem::addLoginItem(const QString &executablePath, const QString &entryName, const QString &title,
                                          QString *why)
{
    const QDir folder(autostartFolder());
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
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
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
