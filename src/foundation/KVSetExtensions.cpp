/*
 * Scans the set member by member, since hashing cannot answer a prefix question.
 */
#include "foundation/KVSetExtensions.h"

#include <algorithm>

bool KVSetExtensions::hasPrefix(const QSet<QString> &set, const QString &prefix)
{
    return std::any_of(set.cbegin(), set.cend(),
                       [&prefix](const QString &member) { return member.startsWith(prefix); });
}
