/*
 * Lists, reads and writes extended attributes through the system's xattr calls. Both readers first
 * ask for the size, then fetch into a buffer of that size, and start over when the data has grown
 * in between. The bulk methods loop over the single ones, so one attribute that fails does not
 * stop the others.
 */
#include "platform/KVXattrWrapper.h"

#include <QFile>

#include <cerrno>
#include <sys/xattr.h>

namespace {

// A value or a name list may grow between the size query and the read; the
// read is then tried again with the new size a few times.
constexpr int kTries = 4;

ssize_t listNames(const QByteArray &path, bool follow, char *buffer, size_t size)
{
    return follow ? ::listxattr(path.constData(), buffer, size)
                  : ::llistxattr(path.constData(), buffer, size);
}

ssize_t readValue(const QByteArray &path, const QByteArray &name, bool follow, void *buffer, size_t size)
{
    return follow ? ::getxattr(path.constData(), name.constData(), buffer, size)
                  : ::lgetxattr(path.constData(), name.constData(), buffer, size);
}

} // namespace

bool KVXattrWrapper::isWritableName(const QString &name)
{
    // "user." itself has five characters: "user." is refused and "user.a" accepted.
    return name.size() > 5 && name.startsWith(QLatin1String("user."));
}

QStringList KVXattrWrapper::allKeysAtPath(const QString &path, bool traverseLink)
{
    const QByteArray fsPath = QFile::encodeName(path);
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const ssize_t size = listNames(fsPath, traverseLink, nullptr, 0);
        // Zero means no attributes and a negative size an error; both answer the empty list.
        if (size <= 0)
            return {};
        QByteArray buffer(size, '\0');
        const ssize_t got = listNames(fsPath, traverseLink, buffer.data(), size_t(buffer.size()));
        if (got < 0) {
            if (errno == ERANGE)
                continue;
            return {};
        }
        QStringList names;
        qsizetype start = 0;
        // The system ends each name with a zero byte: "user.a" and "user.b" come as 14 bytes, cut
        // at 6 and 13.
        for (qsizetype i = 0; i < got; ++i) {
            if (buffer[i] != '\0')
                continue;
            if (i > start)
                names << QString::fromUtf8(buffer.constData() + start, i - start);
            start = i + 1;
        }
        return names;
    }
    return {};
}

std::optional<QByteArray> KVXattrWrapper::dataForKey(const QString &key, const QString &atPath,
                                                     bool traverseLink)
{
    if (key.isEmpty())
        return std::nullopt;
    const QByteArray fsPath = QFile::encodeName(atPath);
    const QByteArray name = key.toUtf8();
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const ssize_t size = readValue(fsPath, name, traverseLink, nullptr, 0);
        if (size < 0)
            return std::nullopt;
        QByteArray value(size, '\0');
        // Answered here because a second call with size 0 would only ask for the size again; the
        // result is empty but present, unlike a failed read.
        if (size == 0)
            return QByteArray("");
        const ssize_t got = readValue(fsPath, name, traverseLink, value.data(), size_t(value.size()));
        if (got < 0) {
            // ERANGE says the value outgrew the buffer, so the next attempt asks for the new size.
            if (errno == ERANGE)
                continue;
            return std::nullopt;
        }
        // A value that shrank after the size query would otherwise keep zero bytes at its end.
        value.truncate(got);
        return value;
    }
    return std::nullopt;
}

bool KVXattrWrapper::setData(const QByteArray &data, const QString &forKey, const QString &atPath,
                             bool traverseLink)
{
    (void)traverseLink; // writes never go through a link
    if (!isWritableName(forKey))
        return false;
    const QByteArray fsPath = QFile::encodeName(atPath);
    const QByteArray name = forKey.toUtf8();
    // Flags of 0 create the attribute or replace it; the "l" call acts on a link itself, not on
    // its target.
    return ::lsetxattr(fsPath.constData(), name.constData(), data.constData(), size_t(data.size()), 0) == 0;
}

QVariantMap KVXattrWrapper::allXattributes(const QString &path, bool traverseLink)
{
    QVariantMap attributes;
    for (const QString &name : allKeysAtPath(path, traverseLink)) {
        // A name removed since the listing gives no value and is skipped.
        if (const std::optional<QByteArray> value = dataForKey(name, path, traverseLink))
            attributes.insert(name, *value);
    }
    return attributes;
}

QStringList KVXattrWrapper::setAllXattributes(const QVariantMap &attributes, const QString &atPath,
                                              bool traverseLink)
{
    QStringList failed;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        if (!setData(it.value().toByteArray(), it.key(), atPath, traverseLink))
            failed << it.key();
    }
    return failed;
}
