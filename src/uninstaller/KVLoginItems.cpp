#include "uninstaller/KVLoginItems.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

QString KVLoginItems::autostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString KVLoginItems::executableOfEntry(const QString &entryPath)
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
        if (!inEntry || !line.startsWith(QLatin1String("Exec")))
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.left(eq).trimmed() != QLatin1String("Exec"))
            continue;
        const QString value = line.mid(eq + 1).trimmed();
        if (value.startsWith(QLatin1Char('"'))) {
            QString word;
            for (int i = 1; i < value.size(); ++i) {
                if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
                    word += value[++i];
                } else if (value[i] == QLatin1Char('"')) {
                    return word;
                } else {
                    word += value[i];
                }
            }
            return {};
        }
        return value.section(QLatin1Char(' '), 0, 0);
    }
    return {};
}

bool KVLoginItems::removeLoginItem(const QString &executablePath, QStringList *failed)
{
    if (executablePath.isEmpty())
        return true;
    const QDir folder(autostartFolder());
    bool allGone = true;
    for (const QString &name : folder.entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::System)) {
        const QString entry = folder.filePath(name);
        if (executableOfEntry(entry) != executablePath)
            continue;
        if (!QFile::remove(entry)) {
            allGone = false;
            if (failed)
                failed->append(entry);
        }
    }
    return allGone;
}
