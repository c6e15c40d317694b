/*
 * Finds the autostart folder and reads a desktop entry line by line, up to the first Exec line in
 * its main group, whose program it returns.
 */
#include "foundation/KVAutostartEntries.h"

#include <QFile>
#include <QStandardPaths>

namespace KVAutostartEntries {

QString folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString executableOfEntry(const QString &entryPath)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Each group header sets the flag anew, so an Exec line in another group, such as an
            // action's, is passed over.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (!inEntry || eq < 0 || line.left(eq).trimmed() != QLatin1String("Exec"))
            continue;
        const QString value = line.mid(eq + 1).trimmed();
        if (!value.startsWith(QLatin1Char('"')))
            return value.section(QLatin1Char(' '), 0, 0);
        // "/opt/my app/run" --quiet gives /opt/my app/run: a backslash takes the next character as
        // it is, and the closing quote ends the word.
        QString word;
        for (int i = 1; i < value.size(); ++i) {
            if (value[i] == QLatin1Char('\\') && i + 1 < value.size())
                word += value[++i];
            else if (value[i] == QLatin1Char('"'))
                return word;
            else
                word += value[i];
        }
        // The closing quote is missing, so no program is named.
        return {};
    }
    return {};
}

} // namespace KVAutostartEntries
