#pragma once

#include <QStringList>
#include <QVariantList>
#include <optional>

// Helpers on arrays.
class KVArrayExtensions
{
public:
    // The elements that begin with prefix (case-sensitive), in order; no
    // array when the prefix is null or the list is empty.
    static std::optional<QStringList> objectsWithPrefix(const QStringList &list, const QString &prefix);

    // Writes the list as a keyed archive under key, atomically, readable and
    // writable by its owner only (the lists kept this way carry account
    // details). False when the list cannot be archived or the file cannot be
    // written; an old file is then left as it was.
    static bool writeToArchivedFile(const QVariantList &list, const QString &path, const QString &key);

    // The list stored under key in the keyed-archive file: empty when the key
    // holds nothing; no list when the file cannot be read or decoded, or the
    // key holds something other than a list.
    static std::optional<QVariantList> initWithContentsOfArchivedFile(const QString &path, const QString &key);
};
