#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// Extended attributes of files and folders. An attribute set maps attribute
// names (UTF-8 on disk) to raw values (QByteArray in the map).
//
// Reading follows a symbolic link when traverseLink is true and reads the
// link itself when it is false. Writing always acts on the path itself and
// never through a link, whatever traverseLink says, so a set read from
// outside (a list file on a drive) cannot be steered to another file; and
// only names in the "user." namespace are written.
//
// Keeps no state; callable from any thread.
class KVXattrWrapper
{
public:
    KVXattrWrapper() = delete;

    // Sets every attribute of the set, in the set's key order; names already
    // on the path and not in the set stay. Answers the names that could not
    // be set (empty when all were).
    static QStringList setAllXattributes(const QVariantMap &attributes, const QString &atPath,
                                         bool traverseLink);

    // Every attribute of the path with its value; a name whose value cannot
    // be read is left out. Empty when there are none or they cannot be read.
    static QVariantMap allXattributes(const QString &path, bool traverseLink);

    // Creates or replaces one attribute. False when it could not be set: a
    // name outside "user.", a path that vanished, a read-only volume, a value
    // too large for the file system, an entry (a link) that takes no user
    // attributes. The attribute is then as it was.
    static bool setData(const QByteArray &data, const QString &forKey, const QString &atPath,
                        bool traverseLink);

    // The value of one attribute (empty data for an empty value); nothing
    // when the attribute does not exist or cannot be read.
    static std::optional<QByteArray> dataForKey(const QString &key, const QString &atPath,
                                                bool traverseLink);

    // The attribute names of the path in the system's order; empty when there
    // are none or the list cannot be read.
    static QStringList allKeysAtPath(const QString &path, bool traverseLink);

    // Names this wrapper writes: "user." followed by at least one character.
    static bool isWritableName(const QString &name);
};
