#pragma once

#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"

#include "KWTestSupport.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QVariantMap>

namespace kwtest {

// Makes the program read the build tree's main table with some values
// replaced; the table is written into folder.
inline bool useTableWith(const QString &folder, const QVariantMap &overrides)
{
    QVariantMap table = KVPlist::read(shareDir() + "/main/Localizable.plist").toMap();
    if (table.isEmpty())
        return false;
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        table.insert(it.key(), it.value());
    const QString path = folder + "/Localizable.plist";
    if (!KVPlist::write(path, table))
        return false;
    SVConfigurationTable::setTablePath(path);
    return true;
}

// Writes an executable shell script.
inline bool writeScript(const QString &path, const QByteArray &body)
{
    if (!writeFile(path, "#!/bin/sh\n" + body))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace kwtest
