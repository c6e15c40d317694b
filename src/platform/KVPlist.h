#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QMetaType>
#include <QString>
#include <QVariant>

// A reference to an object in a keyed archive (a property-list UID). Written
// as a UID; the XML form {"CF$UID": n} reads back as a KVPlistUid too.
struct KVPlistUid
{
    quint64 value = 0;
    bool operator==(const KVPlistUid &other) const { return value == other.value; }
};
Q_DECLARE_METATYPE(KVPlistUid)

// Property lists as QVariant values:
//   dictionary  QVariantMap (also QVariantHash on writing)
//   array       QVariantList (also QStringList on writing)
//   string      QString
//   integer     qlonglong (any integral QVariant on writing)
//   real        double (float on writing)
//   boolean     bool
//   date        QDateTime (UTC; whole seconds survive the XML form)
//   data        QByteArray
//   UID         KVPlistUid
// Reads XML and binary property lists, writes XML. Writing goes through a
// temporary file in the target's folder and a rename, so a reader sees either
// the old or the new file, never half of one.
class KVPlist
{
public:
    // An invalid QVariant on failure, with the reason in *error. A file that
    // cannot be parsed is an error; it is left as it is.
    static QVariant read(const QString &path, QString *error = nullptr);
    static QVariant fromData(const QByteArray &data, QString *error = nullptr);

    // The XML form; empty when the value holds something a property list
    // cannot (a null value, an unknown type, a date out of range).
    static QByteArray toXml(const QVariant &value, QString *error = nullptr);
    // The binary form (used where a peer expects one, and by tests).
    static QByteArray toBinary(const QVariant &value, QString *error = nullptr);

    // Writes the XML form with the given file mode. On failure the old file,
    // if any, is untouched.
    static bool write(const QString &path, const QVariant &value,
                      QFileDevice::Permissions perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner,
                      QString *error = nullptr);
};
