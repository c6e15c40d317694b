#pragma once

#include <QStringList>
#include <optional>

// Helpers on arrays.
class KVArrayExtensions
{
public:
    // The elements that begin with prefix (case-sensitive), in order; no
    // array when the prefix is null or the list is empty.
    static std::optional<QStringList> objectsWithPrefix(const QStringList &list, const QString &prefix);
};
