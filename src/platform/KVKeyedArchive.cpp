/*
 * Turns QVariant trees into keyed archives and back: property lists whose values sit in one flat
 * $objects list and refer to each other by index. Writing goes from archivedValue through
 * Encoder::encode, which walks the value recursively and fills the list. Reading checks the
 * archive's outer keys in unarchiveValue, then Decoder::decodeRef follows references from the
 * entry that $top holds under the caller's key. Lists, string-keyed maps, dates and string sets
 * are handled here; other types need a coder given to registerClass before the value is encoded or
 * decoded. The coder registry is shared by the whole process and guarded by its mutex, while an
 * Encoder or Decoder lives for one call.
 */
#include "platform/KVKeyedArchive.h"

#include "platform/KVNumberTypes.h"
#include "platform/KVPlist.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTimeZone>
#include <cmath>
#include <optional>

namespace {

constexpr qint64 kArchiveEpochMs = 978307200LL * 1000; // 2001-01-01 UTC
// Bounds the recursion in both directions, so deep nesting ends in an error instead of an
// exhausted stack. The root has depth 0 and the test is "greater than", so encode accepts a value
// at depth 512 and refuses one at 513.
constexpr int kMaxDepth = 512;

const QString kArchiver = QStringLiteral("NSKeyedArchiver");
const QString kNull = QStringLiteral("$null");
const QString kClass = QStringLiteral("$class");
const QString kObjects = QStringLiteral("NS.objects");
const QString kKeys = QStringLiteral("NS.keys");
const QString kTime = QStringLiteral("NS.time");

// byName holds the coders; byType leads from a metatype id to the class name that finds one there.
// The lock covers both, so a reader does not meet a type whose name has no coder yet.
struct Registry
{
    QMutex lock;
    QHash<QString, KVKeyedArchive::ClassCoder> byName;
    QHash<int, QString> byType;
};

// Built on first use, so a static initialiser elsewhere may register a class whatever order the
// files are initialised in.
Registry &registry()
{
    static Registry r;
    return r;
}

// Returns a copy of the coder, so the lock is free again before the coder's own functions run.
// QMutex is not recursive: a coder that registered a class or archived something itself would
// otherwise block on it.
std::optional<KVKeyedArchive::ClassCoder> coderForType(QMetaType type)
{
    Registry &r = registry();
    QMutexLocker locker(&r.lock);
    const auto it = r.byType.constFind(type.id());
    if (it == r.byType.cend())
        return std::nullopt;
    return r.byName.value(*it);
}

std::optional<KVKeyedArchive::ClassCoder> coderForName(const QString &name)
{
    Registry &r = registry();
    QMutexLocker locker(&r.lock);
    const auto it = r.byName.constFind(name);
    if (it == r.byName.cend())
        return std::nullopt;
    return *it;
}

// Numbers and booleans stand in an object's fields as they are; characters
// are not archived.
bool isInlineScalar(const QVariant &v)
{
    // Asked first, so that a character is refused here even if it would also count as an integer.
    // In encode it then needs a registered coder or fails.
    if (KVNumberTypes::isCharacter(v))
        return false;
    return v.typeId() == QMetaType::Bool || KVNumberTypes::isInteger(v) || KVNumberTypes::isReal(v);
}

QVariant uid(qsizetype index) { return QVariant::fromValue(KVPlistUid{quint64(index)}); }

// Builds $objects while it walks a value. Success is a valid reference and failure an invalid
// QVariant, with the reason in error. After a failure the list may still hold reserved slots that
// were never filled, so it must not be used.
class Encoder
{
public:
    QVariantList objects{kNull};
    QString error;

    // Appends the value to $objects and returns its UID, or an invalid
    // QVariant on failure.
    QVariant encode(const QVariant &value, int depth)
    {
        if (depth > kMaxDepth)
            return fail(QStringLiteral("nested too deeply"));
        // An absent value is the reference to slot 0, where $null stands. That reference is itself
        // valid, so callers don't take it for a failure.
        if (!value.isValid())
            return uid(0);
        if (isInlineScalar(value) || value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray)
            return add(value);
        switch (value.typeId()) {
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            // The slot is taken before the items are encoded, so a container comes ahead of its
            // contents. For the root list "a", "b": the list gets 1, the strings 2 and 3, the
            // NSArray class entry 4, and slot 1 becomes $class 4 with NS.objects 2, 3.
            const qsizetype self = reserve();
            QVariantList refs;
            for (const QVariant &item : value.toList()) {
                const QVariant ref = encode(item, depth + 1);
                if (!ref.isValid())
                    return {};
                refs.append(ref);
            }
            // classRef may append to objects and move its storage. The right side of an assignment
            // is evaluated first, so objects[self] is looked up only after that; don't keep a
            // reference to the slot across such calls.
            objects[self] = QVariantMap{{kClass, classRef("NSArray", {"NSObject"})}, {kObjects, refs}};
            return uid(self);
        }
        case QMetaType::QVariantMap: {
            const qsizetype self = reserve();
            const QVariantMap map = value.toMap();
            QVariantList keys, refs;
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                // Keys and values are matched by position alone, so each pass must append one to
                // both lists. QVariantMap iterates in key order, which keeps the output the same
                // for equal maps.
                keys.append(add(it.key()));
                const QVariant ref = encode(it.value(), depth + 1);
                if (!ref.isValid())
                    return {};
                refs.append(ref);
            }
            objects[self] = QVariantMap{
                {kClass, classRef("NSDictionary", {"NSObject"})}, {kKeys, keys}, {kObjects, refs}};
            return uid(self);
        }
        case QMetaType::QDateTime: {
            // No date is stored as no object.
            const QDateTime when = value.toDateTime();
            if (!when.isValid())
                return uid(0);
            // Seconds from the archive epoch, with milliseconds as the fraction: half a second
            // past 2001-01-01 00:00:01 UTC is 978307201500 ms, which gives 1.5. Earlier dates come
            // out negative.
            const double seconds = double(when.toMSecsSinceEpoch() - kArchiveEpochMs) / 1000.0;
            return add(QVariantMap{{kClass, classRef("NSDate", {"NSObject"})}, {kTime, seconds}});
        }
        default:
            break;
        }
        // The metatype id of this set is assigned at run time, so it cannot be a case label above.
        if (value.metaType() == QMetaType::fromType<QSet<QString>>()) {
            const qsizetype self = reserve();
            QStringList members(value.value<QSet<QString>>().cbegin(), value.value<QSet<QString>>().cend());
            // The iteration order of a QSet is unspecified; sorting makes equal sets give equal
            // archives.
            members.sort();
            QVariantList refs;
            for (const QString &m : members)
                refs.append(add(m));
            objects[self] = QVariantMap{{kClass, classRef("NSSet", {"NSObject"})}, {kObjects, refs}};
            return uid(self);
        }
        if (const auto coder = coderForType(value.metaType())) {
            const qsizetype self = reserve();
            QVariantMap object;
            const QVariantMap fields = coder->encode(value);
            for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
                // Fields share one map with $class, so a name beginning with $ could collide with
                // the archive's own keys.
                if (it.key().startsWith('$'))
                    return fail(QStringLiteral("field name \"%1\" is reserved").arg(it.key()));
                // Scalars stay in the object itself; strings, containers, nulls and the rest
                // become references. The decoder tells the two apart by whether the field holds a
                // KVPlistUid.
                if (isInlineScalar(it.value())) {
                    object.insert(it.key(), it.value());
                    continue;
                }
                const QVariant ref = encode(it.value(), depth + 1);
                if (!ref.isValid())
                    return {};
                object.insert(it.key(), ref);
            }
            object.insert(kClass, classRef(coder->className, coder->superclasses));
            objects[self] = object;
            return uid(self);
        }
        return fail(QStringLiteral("cannot archive a value of type %1").arg(QString::fromLatin1(value.typeName())));
    }

private:
    QHash<QString, qsizetype> mClassIndex;

    // Keeps the first reason. Callers further up pass the invalid result on, so the message names
    // the innermost cause.
    QVariant fail(const QString &why)
    {
        if (error.isEmpty())
            error = why;
        return {};
    }
    // Appends a placeholder and returns its index; the caller must fill that slot before it
    // returns success.
    qsizetype reserve()
    {
        objects.append(QVariant());
        return objects.size() - 1;
    }
    QVariant add(const QVariant &v)
    {
        objects.append(v);
        return uid(objects.size() - 1);
    }
    // One class entry serves all objects of the same name, and its index is remembered in
    // mClassIndex. The superclasses count only at the first use of a name. $classes starts with
    // the class itself, as in NSArray, NSObject.
    QVariant classRef(const QString &name, const QStringList &supers)
    {
        const auto it = mClassIndex.constFind(name);
        if (it != mClassIndex.cend())
            return uid(*it);
        QVariantList chain{name};
        for (const QString &s : supers)
            chain.append(s);
        objects.append(QVariantMap{{QStringLiteral("$classname"), name}, {QStringLiteral("$classes"), chain}});
        mClassIndex.insert(name, objects.size() - 1);
        return uid(objects.size() - 1);
    }
};

// Follows references through mutual recursion: decodeRef checks the reference, decodeObject
// rebuilds the entry and calls decodeRef for what it holds. The object list is kept by reference
// and must outlive the decoder.
class Decoder
{
public:
    explicit Decoder(const QVariantList &objects) : mObjects(objects) {}
    QString error;

    bool decodeRef(const QVariant &ref, QVariant *out, int depth)
    {
        if (ref.metaType() != QMetaType::fromType<KVPlistUid>())
            return fail(QStringLiteral("expected an object reference"));
        const quint64 index = ref.value<KVPlistUid>().value;
        // Comes before the test for 0, so even a null reference needs a list with at least one
        // entry.
        if (index >= quint64(mObjects.size()))
            return fail(QStringLiteral("object reference %1 out of range").arg(index));
        if (index == 0) {
            *out = QVariant();
            return true;
        }
        if (depth > kMaxDepth)
            return fail(QStringLiteral("nested too deeply"));
        // mVisiting holds just the objects on the current path. An array at index 1 that lists
        // reference 1 is refused on the second visit, while an object used by two siblings is
        // decoded for each of them, since its index is removed after the first.
        if (mVisiting.contains(index))
            return fail(QStringLiteral("object %1 contains itself").arg(index));
        mVisiting.insert(index);
        const bool ok = decodeObject(mObjects.at(qsizetype(index)), out, depth);
        mVisiting.remove(index);
        return ok;
    }

private:
    const QVariantList &mObjects;
    QSet<quint64> mVisiting;

    bool fail(const QString &why)
    {
        if (error.isEmpty())
            error = why;
        return false;
    }

    // Decodes a list of references in order. Null references become invalid items, so positions
    // still line up; an empty list is fine, a missing one is an error.
    bool refList(const QVariantMap &object, const QString &key, QVariantList *out, int depth)
    {
        const QVariant list = object.value(key);
        if (list.typeId() != QMetaType::QVariantList)
            return fail(QStringLiteral("missing %1").arg(key));
        for (const QVariant &ref : list.toList()) {
            QVariant item;
            if (!decodeRef(ref, &item, depth + 1))
                return false;
            out->append(item);
        }
        return true;
    }

    bool decodeObject(const QVariant &entry, QVariant *out, int depth)
    {
        if (entry.typeId() != QMetaType::QVariantMap) {
            // A bare reference or array has no place as an entry of $objects; containers are
            // expected as maps with a $class.
            if (entry.metaType() == QMetaType::fromType<KVPlistUid>() || entry.typeId() == QMetaType::QVariantList)
                return fail(QStringLiteral("malformed object"));
            *out = entry; // string, number, boolean, data
            return true;
        }
        const QVariantMap object = entry.toMap();
        const QVariant classRef = object.value(kClass);
        if (classRef.metaType() != QMetaType::fromType<KVPlistUid>()
            || classRef.value<KVPlistUid>().value >= quint64(mObjects.size()))
            return fail(QStringLiteral("object without a class"));
        // If the class entry is not a map, toMap gives an empty one and the name is empty, which
        // ends at the unknown class error below unless a coder has that name. Only $classname
        // decides; $classes is not consulted.
        const QVariantMap classInfo = mObjects.at(qsizetype(classRef.value<KVPlistUid>().value)).toMap();
        const QString name = classInfo.value(QStringLiteral("$classname")).toString();

        // Built-in names are tested before the registry, so a coder registered under one of them
        // is not used for reading. Mutable variants decode to the same Qt types.
        if (name == "NSArray" || name == "NSMutableArray") {
            QVariantList items;
            if (!refList(object, kObjects, &items, depth))
                return false;
            *out = items;
            return true;
        }
        if (name == "NSSet" || name == "NSMutableSet") {
            QVariantList items;
            if (!refList(object, kObjects, &items, depth))
                return false;
            QSet<QString> set;
            for (const QVariant &item : items) {
                // A null member is refused here too, as its item has no string type.
                if (item.typeId() != QMetaType::QString)
                    return fail(QStringLiteral("only sets of strings are read"));
                set.insert(item.toString());
            }
            *out = QVariant::fromValue(set);
            return true;
        }
        if (name == "NSDictionary" || name == "NSMutableDictionary") {
            QVariantList keys, values;
            if (!refList(object, kKeys, &keys, depth) || !refList(object, kObjects, &values, depth))
                return false;
            if (keys.size() != values.size())
                return fail(QStringLiteral("dictionary keys and values differ in number"));
            QVariantMap map;
            for (qsizetype i = 0; i < keys.size(); ++i) {
                if (keys[i].typeId() != QMetaType::QString)
                    return fail(QStringLiteral("only string keys are read"));
                // If a key occurs twice, the later value wins.
                map.insert(keys[i].toString(), values[i]);
            }
            *out = map;
            return true;
        }
        if (name == "NSDate") {
            const QVariant time = object.value(kTime);
            // A whole number of seconds may come as an integer.
            if (time.typeId() != QMetaType::Double && time.typeId() != QMetaType::LongLong)
                return fail(QStringLiteral("date without a time"));
            const double ms = time.toDouble() * 1000.0;
            // Checked before llround, whose result is unspecified for values that do not fit. Up
            // to 1e17 ms there is ample room in 64 bits to add the epoch. A time of 1.5 becomes
            // 1500 and then 978307201500.
            if (!std::isfinite(ms) || std::fabs(ms) > 1e17)
                return fail(QStringLiteral("date out of range"));
            *out = QDateTime::fromMSecsSinceEpoch(kArchiveEpochMs + qint64(std::llround(ms)), QTimeZone::utc());
            return true;
        }
        // Encoder stores text and bytes as bare entries; this and the next case read the form
        // wrapped in an object.
        if (name == "NSString" || name == "NSMutableString") {
            const QVariant text = object.value(QStringLiteral("NS.string"));
            if (text.typeId() != QMetaType::QString)
                return fail(QStringLiteral("string object without text"));
            *out = text;
            return true;
        }
        if (name == "NSData" || name == "NSMutableData") {
            const QVariant data = object.value(QStringLiteral("NS.data"));
            if (data.typeId() != QMetaType::QByteArray)
                return fail(QStringLiteral("data object without bytes"));
            *out = data;
            return true;
        }
        const auto coder = coderForName(name);
        if (!coder)
            return fail(QStringLiteral("unknown class \"%1\"").arg(name));
        QVariantMap fields;
        for (auto it = object.cbegin(); it != object.cend(); ++it) {
            if (it.key() == kClass)
                continue;
            // Undoes the encoder's split: references are decoded, inline scalars are handed over
            // unchanged. A null reference leaves the field present with an invalid value.
            if (it.value().metaType() == QMetaType::fromType<KVPlistUid>()) {
                QVariant field;
                if (!decodeRef(it.value(), &field, depth + 1))
                    return false;
                fields.insert(it.key(), field);
            } else {
                fields.insert(it.key(), it.value());
            }
        }
        *out = coder->decode(fields);
        // An invalid result is how a coder reports failure, so it cannot stand for a legitimately
        // empty object.
        if (!out->isValid())
            return fail(QStringLiteral("cannot decode an object of class \"%1\"").arg(name));
        return true;
    }
};

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

// Registering a class name or type again replaces the earlier entry. Both tables change under one
// lock.
void KVKeyedArchive::registerClass(const ClassCoder &coder)
{
    Registry &r = registry();
    QMutexLocker locker(&r.lock);
    r.byName.insert(coder.className, coder);
    r.byType.insert(coder.type.id(), coder.className);
}

// An invalid root is not an error: it gives an archive whose $top entry refers to slot 0. An
// invalid result therefore always means failure.
QVariant KVKeyedArchive::archivedValue(const QVariant &root, const QString &key, QString *error)
{
    Encoder encoder;
    const QVariant top = encoder.encode(root, 0);
    if (!top.isValid()) {
        setError(error, encoder.error);
        return {};
    }
    return QVariantMap{
        {QStringLiteral("$archiver"), kArchiver},
        {QStringLiteral("$version"), qlonglong(100000)},
        {QStringLiteral("$top"), QVariantMap{{key, top}}},
        {QStringLiteral("$objects"), encoder.objects},
    };
}

QByteArray KVKeyedArchive::archivedData(const QVariant &root, const QString &key, QString *error)
{
    const QVariant value = archivedValue(root, key, error);
    if (!value.isValid())
        return {};
    return KVPlist::toXml(value, error);
}

bool KVKeyedArchive::unarchiveValue(const QVariant &plist, const QString &key, QVariant *out, QString *error)
{
    *out = QVariant();
    const QVariantMap archive = plist.toMap();
    if (plist.typeId() != QMetaType::QVariantMap || archive.value(QStringLiteral("$archiver")).toString() != kArchiver
        || archive.value(QStringLiteral("$top")).typeId() != QMetaType::QVariantMap
        || archive.value(QStringLiteral("$objects")).typeId() != QMetaType::QVariantList) {
        setError(error, QStringLiteral("not a keyed archive"));
        return false;
    }
    const QVariantMap top = archive.value(QStringLiteral("$top")).toMap();
    // A missing key counts as success and leaves out invalid, just as an archived null does;
    // callers cannot tell the two apart from the result.
    if (!top.contains(key))
        return true;
    const QVariantList objects = archive.value(QStringLiteral("$objects")).toList();
    Decoder decoder(objects);
    QVariant value;
    // Decodes into a local value, so that out stays invalid when the archive turns out to be
    // damaged halfway.
    if (!decoder.decodeRef(top.value(key), &value, 0)) {
        setError(error, QStringLiteral("damaged keyed archive: %1").arg(decoder.error));
        return false;
    }
    *out = value;
    return true;
}

bool KVKeyedArchive::unarchive(const QByteArray &data, const QString &key, QVariant *out, QString *error)
{
    *out = QVariant();
    const QVariant plist = KVPlist::fromData(data, error);
    if (!plist.isValid())
        return false;
    return unarchiveValue(plist, key, out, error);
}

bool KVKeyedArchive::writeToFile(const QString &path, const QVariant &root, const QString &key,
                                 QFileDevice::Permissions perms, QString *error)
{
    // The archive is complete before KVPlist::write is called, so a value that cannot be encoded
    // leaves the file at path untouched.
    const QVariant value = archivedValue(root, key, error);
    if (!value.isValid())
        return false;
    return KVPlist::write(path, value, perms, error);
}

bool KVKeyedArchive::readFile(const QString &path, const QString &key, QVariant *out, QString *error)
{
    *out = QVariant();
    const QVariant plist = KVPlist::read(path, error);
    if (!plist.isValid())
        return false;
    QString why;
    if (!unarchiveValue(plist, key, out, &why)) {
        // Only archive errors get the path added here. Passing both strings to one arg call keeps
        // a percent sign in the path from being taken for a placeholder.
        setError(error, QStringLiteral("%1: %2").arg(path, why));
        return false;
    }
    return true;
}
