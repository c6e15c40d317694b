/*
 * Keeps size lists in step with a process-wide total, and reads stored values as booleans. Both
 * forms of setSizeObject() raise the total only when they enter a new key, and
 * filterUnselectedEntries() drops entries by what boolValue() says.
 */
#include "foundation/KVDictionaryExtensions.h"

#include "platform/KVNumberTypes.h"

void KVDictionaryExtensions::setTotalSizeValue(double value)
{
    gTotalSize.store(value);
}

double KVDictionaryExtensions::totalSizeValue()
{
    return gTotalSize.load();
}

void KVDictionaryExtensions::setSizeObject(QVariantMap &map, const QVariant &size, const QString &key)
{
    if (map.contains(key))
        return;
    map.insert(key, size);
    // A value that does not convert to a number adds 0, though its entry is kept.
    gTotalSize.fetch_add(size.toDouble());
}

void KVDictionaryExtensions::setSizeObject(QHash<QString, double> &map, double size, const QString &key)
{
    // One look-up: a key already there keeps its size.
    const qsizetype before = map.size();
    // The [] operator enters a 0 for a missing key, so the map's growth tells a new key from one
    // already there, even one whose size is 0.
    double &value = map[key];
    if (map.size() == before)
        return;
    value = size;
    gTotalSize.fetch_add(size);
}

void KVDictionaryExtensions::filterUnselectedEntries(QVariantMap &map)
{
    for (auto it = map.begin(); it != map.end();) {
        // erase() returns the entry after the removed one, so the iterator is advanced by hand
        // only past a kept entry.
        if (!boolValue(it.value()))
            it = map.erase(it);
        else
            ++it;
    }
}

bool KVDictionaryExtensions::boolValue(const QVariant &value)
{
    if (KVNumberTypes::isInteger(value))
        return value.toLongLong() != 0;
    if (KVNumberTypes::isReal(value))
        return value.toDouble() != 0.0;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString: {
        const QString s = value.toString();
        qsizetype i = 0;
        while (i < s.size() && s.at(i).isSpace())
            ++i;
        if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
            ++i;
        while (i < s.size() && s.at(i) == QLatin1Char('0'))
            ++i;
        if (i >= s.size())
            return false;
        // "-007" is true, as 7 is left after the sign and zeros; "0.5" is false, as the point is
        // left.
        const QChar c = s.at(i);
        return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T')
            || c == QLatin1Char('t') || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    }
    default:
        return false;
    }
}
