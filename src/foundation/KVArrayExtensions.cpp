#include "foundation/KVArrayExtensions.h"

std::optional<QStringList> KVArrayExtensions::objectsWithPrefix(const QStringList &list, const QString &prefix)
{
    if (prefix.isNull() || list.isEmpty())
        return std::nullopt;
    QStringList out;
    for (const QString &s : list)
        if (s.startsWith(prefix))
            out << s;
    return out;
}
