#pragma once

#include "KWTestSupport.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"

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

} // namespace kwtest
