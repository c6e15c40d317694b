#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <atomic>

// The running total of transfer sizes (bytes) for the whole process: set to
// a start value when a backup starts, raised by setSizeObject() as sizes are
// entered into a size list, read by the progress code. Atomic, since several
// engine threads add to it.
inline std::atomic<double> gTotalSize{0.0};

// Helpers on dictionaries (QVariantMap).
class KVDictionaryExtensions
{
public:
    static void setTotalSizeValue(double value);
    static double totalSizeValue();

    // When the map has no entry for key: stores size under it and adds its
    // value to gTotalSize. An existing key is left as it is and nothing is
    // added, so every key counts once.
    static void setSizeObject(QVariantMap &map, const QVariant &size, const QString &key);
    // The same for a list of plain sizes.
    static void setSizeObject(QHash<QString, double> &map, double size, const QString &key);

    // Removes every entry whose value reads as false (see boolValue()).
    static void filterUnselectedEntries(QVariantMap &map);

    // How a stored value reads as a boolean: a boolean as it is; a number
    // true when not 0; a text true when, after leading blanks, an optional
    // sign and leading zeros, it begins with "Y", "y", "T", "t" or a digit
    // 1 to 9; everything else false.
    static bool boolValue(const QVariant &value);
};
