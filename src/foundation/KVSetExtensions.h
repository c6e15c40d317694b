#pragma once

#include <QSet>
#include <QString>

// Helpers on sets of texts.
class KVSetExtensions
{
public:
    KVSetExtensions() = delete;

    // True when some member begins with the prefix (an empty prefix: any
    // member at all). The search stops at the first such member.
    static bool hasPrefix(const QSet<QString> &set, const QString &prefix);
};
