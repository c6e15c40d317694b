#pragma once

#include <QFileDevice>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

// Keyed archives: the "$archiver" / "$version" / "$top" / "$objects" object
// graph stored as a property list. Written as XML, read from XML or binary.
//
// Values map as follows:
//   QString, integers, double, bool, QByteArray   stored as they are
//   QVariantList / QStringList                    NSArray
//   QVariantMap                                   NSDictionary (string keys)
//   QSet<QString>                                 NSSet
//   QDateTime                                     NSDate
//   QVariant(), an invalid QDateTime              $null
//   a registered class                            its own fields
// Reading decodes only these classes; anything else makes the archive
// unreadable rather than guessed at.
class KVKeyedArchive
{
public:
    // A class of the caller's own, held in a QVariant as `type`. `encode`
    // gives its fields (any archivable values); `decode` builds it back from
    // them and returns an invalid QVariant when they do not fit. Fields that
    // hold integers, reals or booleans are stored inline; every other field
    // is a reference to an object.
    struct ClassCoder
    {
        QString className;
        QStringList superclasses = {QStringLiteral("NSObject")};
        QMetaType type;
        std::function<QVariantMap(const QVariant &)> encode;
        std::function<QVariant(const QVariantMap &)> decode;
    };
    static void registerClass(const ClassCoder &coder);

    static QString defaultKey() { return QStringLiteral("root"); }

    // The archive as a property-list value and as XML bytes. Fails (invalid
    // value, empty bytes, with *error) when something cannot be archived.
    static QVariant archivedValue(const QVariant &root, const QString &key = defaultKey(), QString *error = nullptr);
    static QByteArray archivedData(const QVariant &root, const QString &key = defaultKey(), QString *error = nullptr);

    // Decodes the object under `key` into *out. A well-formed archive without
    // that key succeeds with an invalid *out. Returns false with *error for
    // data that is not a readable archive or holds an unknown class.
    static bool unarchive(const QByteArray &data, const QString &key, QVariant *out, QString *error = nullptr);
    static bool unarchiveValue(const QVariant &plist, const QString &key, QVariant *out, QString *error = nullptr);

    // File forms: written atomically (KVPlist::write) with the given mode.
    static bool writeToFile(const QString &path, const QVariant &root, const QString &key,
                            QFileDevice::Permissions perms, QString *error = nullptr);
    static bool readFile(const QString &path, const QString &key, QVariant *out, QString *error = nullptr);
};
