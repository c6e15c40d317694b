/*
 * Converts between QVariant trees and libplist node trees, and moves them to and from bytes and
 * files. Reading goes from read to fromData, which vets binary input, has libplist parse it and
 * lets fromNode copy the nodes into Qt values. Writing goes from write to toXml (toBinary runs
 * parallel to it), where toNode and mapToNode build the nodes recursively before libplist
 * serialises them. A PlistPtr holds a tree while it is in use, so early returns free it. Failures
 * travel up as a false, null, invalid or empty result, with the reason passed through setError.
 */
#include "platform/KVPlist.h"

#include "platform/KVNumberTypes.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <plist/plist.h>

namespace {

// Seconds between the Unix epoch and the property-list epoch (2001-01-01 UTC).
constexpr qint64 kPlistEpoch = 978307200;
// Bounds the recursion of fromNode and toNode, so extreme nesting gives an error instead of
// exhausting the stack. The root is depth 0, so depth 512 still passes and 513 fails.
constexpr int kMaxDepth = 512;

// Frees a node with everything below it, so a PlistPtr may hold only a root: a node already placed
// in an array or dictionary belongs to that container.
struct PlistDeleter
{
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// The error pointer may be null when a caller does not want the reason.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Copies one node and, by recursion, its children. *out is assigned only once the whole node has
// been converted, so a failure deep inside a container leaves the caller's value as it was.
bool fromNode(plist_t node, QVariant *out, int depth, QString *error)
{
    if (!node) {
        setError(error, QStringLiteral("missing value"));
        return false;
    }
    if (depth > kMaxDepth) {
        setError(error, QStringLiteral("nested too deeply"));
        return false;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        *out = bool(v);
        return true;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        // Integers come back signed, as the same 64 bits: toNode passes -1 on as
        // 18446744073709551615, and the cast below turns that into -1 again.
        plist_get_uint_val(node, &v);
        *out = qlonglong(v);
        return true;
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        *out = v;
        return true;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        // The pointer refers to the node's own buffer, so the text is copied before the tree is
        // freed.
        const char *p = plist_get_string_ptr(node, &length);
        *out = QString::fromUtf8(p ? p : "", p ? qsizetype(length) : 0);
        return true;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Kept within what the writer can store again (whole int32 seconds).
        const qint64 lowest = qint64(std::numeric_limits<int32_t>::min()) * 1000;
        const qint64 highest = qint64(std::numeric_limits<int32_t>::max()) * 1000 + 999;
        // The node counts from 2001 and QDateTime from 1970, hence the added offset. With sec = 1
        // and usec = 500000 the sum is 1500 ms, which gives 2001-01-01 00:00:01.500 UTC.
        const qint64 ms = std::clamp(qint64(sec) * 1000 + usec / 1000, lowest, highest) + kPlistEpoch * 1000;
        *out = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
        return true;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *p = plist_get_data_ptr(node, &length);
        *out = QByteArray(p, p ? qsizetype(length) : 0);
        return true;
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        *out = QVariant::fromValue(KVPlistUid{v});
        return true;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        list.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            QVariant item;
            if (!fromNode(plist_array_get_item(node, i), &item, depth + 1, error))
                return false;
            list.append(item);
        }
        *out = list;
        return true;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        // The iterator and the keys must be freed here, so an error clears ok and leaves the loop
        // instead of returning at once. A null key marks the end of the dictionary.
        bool ok = true;
        while (it) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!key)
                break;
            QVariant item;
            if (!value) {
                setError(error, QStringLiteral("key \"%1\" has no value").arg(QString::fromUtf8(key)));
                ok = false;
            } else if (!fromNode(value, &item, depth + 1, error)) {
                ok = false;
            } else {
                map.insert(QString::fromUtf8(key), item);
            }
            std::free(key);
            if (!ok)
                break;
        }
        std::free(it);
        // The UID test that follows relies on integers arriving as qlonglong. A dictionary with a
        // second key, or with text under CF$UID, stays an ordinary map.
        if (!ok)
            return false;
        // The XML spelling of a UID.
        if (map.size() == 1 && map.contains(QStringLiteral("CF$UID"))
            && map.first().typeId() == QMetaType::LongLong) {
            *out = QVariant::fromValue(KVPlistUid{quint64(map.first().toLongLong())});
            return true;
        }
        *out = map;
        return true;
    }
    default:
        setError(error, QStringLiteral("unknown value type"));
        return false;
    }
}

// The binary reader of libplist aborts the process on a dictionary key that
// is not a string, so binary input is checked for that first. Reads the
// trailer, the offset table and every dictionary's key references.
bool binaryKeysAreStrings(const QByteArray &data, QString *why)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData());
    const quint64 size = quint64(data.size());
    // Reads a big-endian number of 1 to 8 bytes; 01 02 with width 2 gives 258. The bounds test
    // subtracts because at + width could wrap around for a huge offset.
    auto readBE = [&](quint64 at, unsigned width, quint64 *out) {
        if (width == 0 || width > 8 || at > size || width > size - at)
            return false;
        quint64 v = 0;
        for (unsigned i = 0; i < width; ++i)
            v = (v << 8) | p[at + i];
        *out = v;
        return true;
    };
    // Room for the 8-byte header and the 32-byte trailer; with less than 32 bytes the subtraction
    // below would wrap around.
    if (size < 8 + 32) {
        *why = QStringLiteral("binary property list too short");
        return false;
    }
    const quint64 trailer = size - 32;
    const unsigned offsetSize = p[trailer + 6];
    const unsigned refSize = p[trailer + 7];
    quint64 count = 0, tableAt = 0;
    // Dividing the table's room by the entry size keeps count * offsetSize from overflowing: with
    // 100 bytes between table and trailer and 2-byte offsets, at most 50 objects pass.
    if (!readBE(trailer + 8, 8, &count) || !readBE(trailer + 24, 8, &tableAt) || offsetSize == 0 || offsetSize > 8
        || refSize == 0 || refSize > 8 || tableAt > trailer || count > (trailer - tableAt) / offsetSize) {
        *why = QStringLiteral("damaged binary property list trailer");
        return false;
    }
    // Finds an object by its number through the offset table and answers its first byte, or -1
    // when the number or the offset is out of range. Objects must lie before the table, which
    // keeps the read inside the data.
    auto objectMarker = [&](quint64 index, quint64 *offset) -> int {
        if (index >= count || !readBE(tableAt + index * offsetSize, offsetSize, offset) || *offset >= tableAt)
            return -1;
        return p[*offset];
    };
    // Walks the whole offset table instead of following references from the root, so nesting and
    // reference cycles play no part.
    for (quint64 i = 0; i < count; ++i) {
        quint64 at = 0;
        const int marker = objectMarker(i, &at);
        if (marker < 0) {
            *why = QStringLiteral("damaged binary property list offsets");
            return false;
        }
        // The high half of a marker is the kind of object, 0xD0 being a dictionary; the low half
        // is its entry count.
        if ((marker & 0xF0) != 0xD0)
            continue;
        quint64 entries = marker & 0x0F;
        quint64 refsAt = at + 1;
        // A low half of 15 means that the count follows as an integer object, whose low half is
        // the exponent of its width. The bytes 11 01 00 mean width 2 and 256 entries, and refsAt
        // moves on by 3. Exponents above 3 would exceed the 8 bytes readBE can take.
        if (entries == 0x0F) {
            if (refsAt >= size || (p[refsAt] & 0xF0) != 0x10 || (p[refsAt] & 0x0F) > 3
                || !readBE(refsAt + 1, 1u << (p[refsAt] & 0x0F), &entries)) {
                *why = QStringLiteral("damaged binary property list dictionary");
                return false;
            }
            refsAt += 1 + (1u << (p[refsAt] & 0x0F));
        }
        // The std::min keeps the subtraction from wrapping when refsAt lies past the end. The test
        // also limits how long the loop below can run on an invented count.
        if (entries > (size - std::min(size, refsAt)) / refSize) {
            *why = QStringLiteral("damaged binary property list dictionary");
            return false;
        }
        // Key references come before the value references, so reading this many from refsAt covers
        // the keys alone.
        for (quint64 k = 0; k < entries; ++k) {
            quint64 ref = 0, keyAt = 0;
            if (!readBE(refsAt + k * refSize, refSize, &ref)) {
                *why = QStringLiteral("damaged binary property list dictionary");
                return false;
            }
            const int keyMarker = objectMarker(ref, &keyAt);
            // 0x50 marks ASCII text and 0x60 UTF-16 text.
            if (keyMarker < 0 || ((keyMarker & 0xF0) != 0x50 && (keyMarker & 0xF0) != 0x60)) {
                *why = QStringLiteral("binary property list with a key that is not text");
                return false;
            }
            // A NUL inside a key aborts the reader as well.
            quint64 length = keyMarker & 0x0F;
            quint64 textAt = keyAt + 1;
            if (length == 0x0F) {
                if (textAt >= size || (p[textAt] & 0xF0) != 0x10 || (p[textAt] & 0x0F) > 3
                    || !readBE(textAt + 1, 1u << (p[textAt] & 0x0F), &length)) {
                    *why = QStringLiteral("damaged binary property list key");
                    return false;
                }
                textAt += 1 + (1u << (p[textAt] & 0x0F));
            }
            // Lengths count units, which are two bytes wide in UTF-16. A single zero byte is
            // normal there ('A' is 00 41), so only a pair of zeros is a NUL.
            const unsigned unit = (keyMarker & 0xF0) == 0x60 ? 2 : 1;
            if (textAt > size || length > (size - textAt) / unit) {
                *why = QStringLiteral("damaged binary property list key");
                return false;
            }
            for (quint64 c = 0; c < length; ++c) {
                if (p[textAt + c * unit] == 0 && (unit == 1 || p[textAt + c * unit + 1] == 0)) {
                    *why = QStringLiteral("binary property list with a NUL in a key");
                    return false;
                }
            }
        }
    }
    return true;
}

plist_t toNode(const QVariant &value, int depth, QString *error);

// Serves QVariantMap and QVariantHash alike. The dictionary takes over each item set in it, so if
// a later item fails, freeing the dictionary frees the earlier ones too.
plist_t mapToNode(const auto &map, int depth, QString *error)
{
    PlistPtr dict(plist_new_dict());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        plist_t item = toNode(it.value(), depth + 1, error);
        if (!item)
            return nullptr;
        plist_dict_set_item(static_cast<plist_t>(dict.get()), it.key().toUtf8().constData(), item);
    }
    return static_cast<plist_t>(dict.release());
}

// Builds a node that the caller owns, or returns null with the reason in *error. Numbers are
// tested before the switch so that it need not list their types; a bool is no number to
// KVNumberTypes and has its own case.
plist_t toNode(const QVariant &value, int depth, QString *error)
{
    if (depth > kMaxDepth) {
        setError(error, QStringLiteral("nested too deeply"));
        return nullptr;
    }
    if (value.metaType() == QMetaType::fromType<KVPlistUid>())
        return plist_new_uid(value.value<KVPlistUid>().value);
    if (KVNumberTypes::isSignedInteger(value))
        return plist_new_uint(uint64_t(value.toLongLong()));
    if (KVNumberTypes::isUnsignedInteger(value))
        return plist_new_uint(uint64_t(value.toULongLong()));
    if (KVNumberTypes::isReal(value))
        return plist_new_real(value.toDouble());
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), uint64_t(data.size()));
    }
    case QMetaType::QDateTime: {
        const QDateTime when = value.toDateTime();
        if (!when.isValid()) {
            setError(error, QStringLiteral("invalid date"));
            return nullptr;
        }
        const qint64 ms = when.toMSecsSinceEpoch() - kPlistEpoch * 1000;
        qint64 sec = ms / 1000;
        qint64 msRest = ms % 1000;
        // Division truncates towards zero, so a fraction before 2001 leaves a negative rest. For
        // ms = -1, sec 0 and rest -1 become sec -1 and rest 999, from which fromNode gets back
        // -1000 + 999 = -1.
        if (msRest < 0) {
            msRest += 1000;
            --sec;
        }
        if (sec < std::numeric_limits<int32_t>::min() || sec > std::numeric_limits<int32_t>::max()) {
            setError(error, QStringLiteral("date out of range: %1").arg(when.toString(Qt::ISODate)));
            return nullptr;
        }
        return plist_new_date(int32_t(sec), int32_t(msRest * 1000));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        // toList also turns a QStringList into variants, so both types share this loop. The array
        // owns what is appended to it until release hands it to the caller.
        PlistPtr array(plist_new_array());
        for (const QVariant &item : value.toList()) {
            plist_t node = toNode(item, depth + 1, error);
            if (!node)
                return nullptr;
            plist_array_append_item(static_cast<plist_t>(array.get()), node);
        }
        return static_cast<plist_t>(array.release());
    }
    case QMetaType::QVariantMap:
        return mapToNode(value.toMap(), depth, error);
    case QMetaType::QVariantHash:
        return mapToNode(value.toHash(), depth, error);
    default:
        setError(error, value.isValid()
                            ? QStringLiteral("cannot store a value of type %1").arg(QString::fromLatin1(value.typeName()))
                            : QStringLiteral("cannot store an empty value"));
        return nullptr;
    }
}

} // namespace

QVariant KVPlist::fromData(const QByteArray &data, QString *error)
{
    if (data.isEmpty()) {
        setError(error, QStringLiteral("empty property list"));
        return {};
    }
    // libplist takes the length as 32 bits, and the casts below would cut a larger size.
    if (data.size() > qsizetype(std::numeric_limits<uint32_t>::max())) {
        setError(error, QStringLiteral("property list too large"));
        return {};
    }
    QString why;
    // This check must come before plist_from_memory; XML input skips it.
    if (plist_is_binary(data.constData(), uint32_t(data.size())) && !binaryKeysAreStrings(data, &why)) {
        setError(error, QStringLiteral("corrupt property list: %1").arg(why));
        return {};
    }
    plist_t root = nullptr;
    plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    PlistPtr owner(root);
    if (!root) {
        setError(error, QStringLiteral("not a readable property list"));
        return {};
    }
    QVariant out;
    if (!fromNode(root, &out, 0, &why)) {
        setError(error, QStringLiteral("corrupt property list: %1").arg(why));
        return {};
    }
    return out;
}

QVariant KVPlist::read(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return {};
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        setError(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return {};
    }
    QString why;
    QVariant out = fromData(data, &why);
    // Validity is the test, not emptiness: an empty string or dictionary is a proper result.
    if (!out.isValid())
        setError(error, QStringLiteral("%1: %2").arg(path, why));
    return out;
}

QByteArray KVPlist::toXml(const QVariant &value, QString *error)
{
    PlistPtr root(toNode(value, 0, error));
    if (!root)
        return {};
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(root.get()), &xml, &length);
    // Copied first, because the buffer belongs to libplist and goes back to it on the next line.
    QByteArray out(xml, qsizetype(length));
    plist_to_xml_free(xml);
    if (out.isEmpty())
        setError(error, QStringLiteral("cannot write the property list"));
    return out;
}

QByteArray KVPlist::toBinary(const QVariant &value, QString *error)
{
    PlistPtr root(toNode(value, 0, error));
    if (!root)
        return {};
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(root.get()), &bin, &length);
    QByteArray out(bin, qsizetype(length));
    plist_to_bin_free(bin);
    if (out.isEmpty())
        setError(error, QStringLiteral("cannot write the property list"));
    return out;
}

bool KVPlist::write(const QString &path, const QVariant &value, QFileDevice::Permissions perms, QString *error)
{
    QString why;
    // Serialising before opening the file means that a value which cannot be stored leaves the
    // disk alone.
    const QByteArray xml = toXml(value, &why);
    if (xml.isEmpty()) {
        setError(error, QStringLiteral("%1: %2").arg(path, why));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return false;
    }
    // The mode is set on the temporary file, before commit renames it, so the new content does not
    // appear under the target name with other permissions.
    if (file.write(xml) != xml.size() || !file.setPermissions(perms)) {
        setError(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        setError(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}
