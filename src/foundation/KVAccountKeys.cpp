#include "foundation/KVAccountKeys.h"

#include "foundation/KVSecretStore.h"
#include "foundation/KVStringExtensions.h"
#include "platform/KVFileLock.h"
#include "platform/KVPlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// The keyring entries' field names ("<user>/<field>").
const QString kKeyField = QStringLiteral("EncKey");
const QString kUploaderField = QStringLiteral("SVKey");

const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString readText(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Written whole, owner only, in a folder only the owner enters.
bool writePrivate(const QString &path, const QString &text)
{
    if (path.isEmpty())
        return false;
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    QFile::setPermissions(folder, kOwnerOnly | QFileDevice::ExeOwner);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(kOwnerOnly);
    file.write(text.toUtf8());
    return file.commit();
}

// The scrambled key a file holds goes into the entry; the file goes once the
// keyring took it (an empty file holds no key and just goes).
void moveFile(const QString &entry, const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    const QString text = readText(path);
    if (text.isEmpty() || KVSecretStore::write(entry, KVStringExtensions::decryptedString(text)))
        QFile::remove(path);
}

// Every user's key in the map goes into the keyring; the map keeps the users
// whose key the keyring did not take, and goes when none is left.
void moveMap(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    KVFileLock lock(path);
    const QVariantMap stored = KVPlist::read(path).toMap();
    QVariantMap left = stored;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        const QString key = it.value().toString();
        if (it.key().isEmpty())
            continue;
        if (key.isEmpty()
            || KVSecretStore::write(KVSecretStore::nameFor(it.key(), kKeyField),
                                    KVStringExtensions::decryptedString(key)))
            left.remove(it.key());
    }
    if (left.isEmpty())
        QFile::remove(path);
    else if (left.size() != stored.size())
        KVPlist::write(path, left, kOwnerOnly);
}

std::optional<QString> fromKeyring(const QString &entry)
{
    const std::optional<QString> kept = KVSecretStore::read(entry);
    if (!kept || kept->isEmpty())
        return std::nullopt;
    return KVStringExtensions::encryptedString(*kept);
}

} // namespace

void KVAccountKeys::store(const QString &user, const QString &key, const QString &keyFile, const QString &mapFile)
{
    if (!user.isEmpty() && KVSecretStore::available()) {
        // What older runs left goes first: the new key is the one that stays.
        moveFile(KVSecretStore::nameFor(user, kKeyField), keyFile);
        moveMap(mapFile);
        if (KVSecretStore::write(KVSecretStore::nameFor(user, kKeyField), KVStringExtensions::decryptedString(key))) {
            QFile::remove(keyFile);
            return;
        }
    }
    writePrivate(keyFile, key);
    if (mapFile.isEmpty())
        return;
    QDir().mkpath(QFileInfo(mapFile).absolutePath());
    KVFileLock lock(mapFile);
    QVariantMap keys = KVPlist::read(mapFile).toMap();
    keys.insert(user, key);
    KVPlist::write(mapFile, keys, kOwnerOnly);
}

std::optional<QString> KVAccountKeys::load(const QString &user, const QString &keyFile, const QString &mapFile)
{
    if (!user.isEmpty() && KVSecretStore::available()) {
        moveFile(KVSecretStore::nameFor(user, kKeyField), keyFile);
        moveMap(mapFile);
        if (const std::optional<QString> kept = fromKeyring(KVSecretStore::nameFor(user, kKeyField)))
            return kept;
    }
    // Without the keyring (or what it could not take): the user's key file,
    // made from the map's entry when it is missing.
    if (!keyFile.isEmpty() && !QFileInfo::exists(keyFile) && QFileInfo::exists(mapFile)) {
        const QVariantMap keys = KVPlist::read(mapFile).toMap();
        if (keys.contains(user))
            writePrivate(keyFile, keys.value(user).toString());
    }
    if (keyFile.isEmpty() || QFileInfo(keyFile).size() <= 0)
        return std::nullopt;
    return readText(keyFile);
}

void KVAccountKeys::storeUploaderKey(const QString &user, const QString &key, const QString &file)
{
    if (!user.isEmpty() && KVSecretStore::available()
        && KVSecretStore::write(KVSecretStore::nameFor(user, kUploaderField), KVStringExtensions::decryptedString(key))) {
        QFile::remove(file);
        return;
    }
    writePrivate(file, key);
}

std::optional<QString> KVAccountKeys::uploaderKey(const QString &user, const QString &file)
{
    if (!user.isEmpty() && KVSecretStore::available()) {
        moveFile(KVSecretStore::nameFor(user, kUploaderField), file);
        if (const std::optional<QString> kept = fromKeyring(KVSecretStore::nameFor(user, kUploaderField)))
            return kept;
    }
    const QString text = readText(file);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}
