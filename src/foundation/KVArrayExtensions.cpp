/*
 * Filters string lists by prefix and keeps variant lists in keyed archives that only the owner may
 * read or write.
 */
#include "foundation/KVArrayExtensions.h"

#include "platform/KVKeyedArchive.h"

std::optional<QStringList> KVArrayExtensions::objectsWithPrefix(const QStringList &list, const QString &prefix)
{
    // A null prefix gives no result, while an empty but non-null one matches every string.
    if (prefix.isNull() || list.isEmpty())
        return std::nullopt;
    QStringList out;
    for (const QString &s : list)
        if (s.startsWith(prefix))
            out << s;
    return out;
}

bool KVArrayExtensions::writeToArchivedFile(const QVariantList &list, const QString &path, const QString &key)
{
    return KVKeyedArchive::writeToFile(path, list, key, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

std::optional<QVariantList> KVArrayExtensions::initWithContentsOfArchivedFile(const QString &path, const QString &key)
{
    QVariant value;
    if (!KVKeyedArchive::readFile(path, key, &value))
        return std::nullopt;
    // An archive that was read but yields no valid value counts as an empty list; nullopt is left
    // for a failed read or another type.
    if (!value.isValid())
        return QVariantList();
    if (value.typeId() == QMetaType::QVariantList)
        return value.toList();
    if (value.typeId() == QMetaType::QStringList) {
        QVariantList out;
        for (const QString &s : value.toStringList())
            out << s;
        return out;
    }
    return std::nullopt;
}
