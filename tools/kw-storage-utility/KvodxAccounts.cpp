#include "KvodxAccounts.h"

#include "platform/KVFileDescriptor.h"

#include "platform/KVPlist.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QVariantMap>

#include <cerrno>
#include <openssl/evp.h>
#include <cstring>
#include <dlfcn.h>
#include <optional>
#include <fcntl.h>
#include <linux/keyctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QLatin1String kFolder("Folder");
const QLatin1String kKey("Key");
const QLatin1String kDefaultKey("default");

QString folderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/kavrin-wanderly/storage-utility");
}

// Holds the registry's lock for as long as it lives.
class RegistryLock
{
public:
    RegistryLock()
    {
        const QString dir = folderPath();
        const QByteArray path = QFile::encodeName(dir);
        // Made private once: a mode set again on every run is a write to
        // the folder's inode each time.
        struct stat st {};
        if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            QDir().mkpath(dir);
            st.st_mode = 0;
        }
        if ((st.st_mode & 07777) != 0700)
            ::chmod(path.constData(), 0700);
        mFd = ::open(QFile::encodeName(dir + QStringLiteral("/accounts.lock")).constData(),
                     O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (mFd >= 0)
            ::flock(mFd, LOCK_EX);
    }
    ~RegistryLock()
    {
        if (mFd >= 0)
            ::close(mFd);
    }

private:
    int mFd = -1;
};

// The accounts; false with the reason when the file is there but cannot be
// read as a dictionary (a missing file is an empty registry).
bool readRegistry(QVariantMap *all, QString *error)
{
    all->clear();
    const QString path = KvodxAccounts::registryPath();
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT)
        return true;
    QString why;
    const QVariant value = KVPlist::read(path, &why);
    if (value.typeId() != QMetaType::QVariantMap) {
        if (why.isEmpty())
            why = QStringLiteral("it holds no dictionary of accounts");
        if (error)
            *error = QStringLiteral("the accounts file %1 cannot be read (%2); it is kept as it is, and nothing "
                                    "is done until it is mended or removed")
                         .arg(path, why);
        return false;
    }
    *all = value.toMap();
    return true;
}

const QLatin1String kHashPrefix("pbkdf2-sha256:");
constexpr int kHashRounds = 10000;

// libcrypto's PBKDF2, opened when a key is first derived: most runs derive
// none (the key was admitted a moment before, see checkcache below), and
// loading the library with the program would cost every run about a
// millisecond. Its headers serve at build time only.
struct Pbkdf2Calls
{
    int (*pbkdf2)(const char *, int, const unsigned char *, int, int, const EVP_MD *, int, unsigned char *);
    const EVP_MD *(*sha256)();
};

const Pbkdf2Calls *pbkdf2Calls()
{
    static const std::optional<Pbkdf2Calls> calls = []() -> std::optional<Pbkdf2Calls> {
        void *library = ::dlopen(KVODX_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return std::nullopt;
        const Pbkdf2Calls c{reinterpret_cast<int (*)(const char *, int, const unsigned char *, int, int, const EVP_MD *,
                                                     int, unsigned char *)>(::dlsym(library, "PKCS5_PBKDF2_HMAC")),
                            reinterpret_cast<const EVP_MD *(*)()>(::dlsym(library, "EVP_sha256"))};
        if (!c.pbkdf2 || !c.sha256)
            return std::nullopt;
        return c;
    }();
    return calls ? &*calls : nullptr;
}

// PBKDF2 with HMAC-SHA-256, 32 bytes (one block), through Qt's HMAC. Only
// where libcrypto cannot be opened (Qt's own PBKDF2 lives in its network
// library, which a run of this program does not load otherwise).
QByteArray pbkdf2Sha256Portable(const QByteArray &secret, const QByteArray &salt, int rounds)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, secret);
    mac.addData(salt);
    mac.addData("\0\0\0\1", 4);
    QByteArray u = mac.result();
    QByteArray t = u;
    for (int r = 1; r < rounds; ++r) {
        mac.reset();
        mac.addData(u);
        u = mac.result();
        for (qsizetype i = 0; i < t.size(); ++i)
            t[i] = char(t[i] ^ u[i]);
    }
    return t;
}

// PBKDF2 with HMAC-SHA-256, 32 bytes (one block).
QByteArray pbkdf2Sha256(const QByteArray &secret, const QByteArray &salt, int rounds)
{
    const Pbkdf2Calls *crypto = pbkdf2Calls();
    if (!crypto)
        return pbkdf2Sha256Portable(secret, salt, rounds);
    unsigned char out[32];
    if (crypto->pbkdf2(secret.constData(), int(secret.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                       int(salt.size()), rounds, crypto->sha256(), int(sizeof out), out)
        != 1)
        return pbkdf2Sha256Portable(secret, salt, rounds);
    QByteArray derived(reinterpret_cast<const char *>(out), sizeof out);
    ::explicit_bzero(out, sizeof out);
    return derived;
}

QByteArray derive(const QString &encodedKey, const QByteArray &salt, int rounds)
{
    return pbkdf2Sha256(encodedKey.toUtf8(), salt, rounds);
}

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool isLegacyValue(const QString &stored) { return !stored.startsWith(kHashPrefix) && stored != kDefaultKey; }

// A session's runs come one after another, each checking the same key
// against the same check value. Once the slow check has admitted a key,
// the user's kernel keyring remembers for a few minutes that this key
// matches this check value, and the runs that follow skip the derivation.
// What it keeps is an HMAC of the check value under the key: never on disk,
// readable only by the user's own processes (which can read the key file of
// a run anyway), gone when it expires. The accounts file keeps only the
// salted slow hash. Where the keyring cannot be used every run checks slowly.
namespace checkcache {

constexpr unsigned kLifetimeSeconds = 600;

QByteArray description(const QString &stored)
{
    return "kvodx-key-check:"
           + QCryptographicHash::hash(stored.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
}

QByteArray proof(const QString &stored, const QString &encodedKey)
{
    return QMessageAuthenticationCode::hash("kvodx-key-check-1\n" + stored.toUtf8(), encodedKey.toUtf8(),
                                            QCryptographicHash::Sha256);
}

bool holds(const QString &stored, const QString &encodedKey)
{
    const QByteArray name = description(stored);
    const long id = ::syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_USER_KEYRING, "user", name.constData(), 0);
    if (id < 0)
        return false;
    char kept[64];
    const long n = ::syscall(SYS_keyctl, KEYCTL_READ, id, kept, sizeof kept);
    if (n <= 0 || n > long(sizeof kept))
        return false;
    return sameBytes(QByteArray(kept, int(n)), proof(stored, encodedKey));
}

void remember(const QString &stored, const QString &encodedKey)
{
    // The lifetime is set before the proof goes in, so no proof is ever
    // kept without one.
    const QByteArray name = description(stored);
    const long id = ::syscall(SYS_add_key, "user", name.constData(), "-", size_t(1), KEY_SPEC_USER_KEYRING);
    if (id < 0)
        return;
    if (::syscall(SYS_keyctl, KEYCTL_SET_TIMEOUT, id, kLifetimeSeconds) != 0) {
        ::syscall(SYS_keyctl, KEYCTL_INVALIDATE, id);
        return;
    }
    const QByteArray p = proof(stored, encodedKey);
    ::syscall(SYS_keyctl, KEYCTL_UPDATE, id, p.constData(), size_t(p.size()));
}

} // namespace checkcache

} // namespace

QString KvodxAccounts::keyCheckValue(const QString &encodedKey)
{
    QByteArray salt(16, '\0');
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    return kHashPrefix + QString::number(kHashRounds) + QLatin1Char(':') + QString::fromLatin1(salt.toHex())
           + QLatin1Char(':') + QString::fromLatin1(derive(encodedKey, salt, kHashRounds).toHex());
}

bool KvodxAccounts::keyMatches(const QString &stored, const QString &encodedKey)
{
    if (stored.startsWith(kHashPrefix)) {
        const QStringList parts = stored.mid(kHashPrefix.size()).split(QLatin1Char(':'));
        bool ok = false;
        const int rounds = parts.value(0).toInt(&ok);
        if (parts.size() != 3 || !ok || rounds < 1 || rounds > 10000000)
            return false;
        const QByteArray salt = QByteArray::fromHex(parts[1].toLatin1());
        return !salt.isEmpty()
               && sameBytes(derive(encodedKey, salt, rounds), QByteArray::fromHex(parts[2].toLatin1()));
    }
    // A bare SHA-256, as older runs kept it.
    return sameBytes(QCryptographicHash::hash(encodedKey.toUtf8(), QCryptographicHash::Sha256).toHex(),
                     stored.toLatin1());
}

QString KvodxAccounts::encode(const QString &text)
{
    const QByteArray derived = pbkdf2Sha256(text.toUtf8(), QByteArrayLiteral("kvodx-encode-1"), 10000);
    return QStringLiteral("kve1:") + QString::fromLatin1(derived.toHex());
}

bool KvodxAccounts::isDefaultKey(const QString &value, bool encoded)
{
    if (!encoded)
        return value.compare(QLatin1String("pvtkey"), Qt::CaseInsensitive) == 0;
    // encode("pvtkey") and encode("pvtKey"): the two forms the applications
    // write for the default key. Fixed values, as encode() is; worked out
    // here they would cost two slow derivations on every run.
    return value == QLatin1String("kve1:c26ade063370bc77aa2a6971c5c3bc5004eb03e4d086db306673648d99fc6dc6")
           || value == QLatin1String("kve1:c7e572cbbfcb4324e2b133677ff255e7ae589db731df842cb1005d110c85a50f");
}

bool KvodxAccounts::readPrivateFile(const QString &path, QString *text, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 077) != 0) {
        ::close(fd);
        *error = QStringLiteral("%1 must be a file of your own that only you can read (mode 0600)").arg(path);
        return false;
    }
    QByteArray data = KVFileDescriptor::readAll(fd, 1 << 20);
    ::close(fd);
    if (data.endsWith('\n'))
        data.chop(1);
    if (data.endsWith('\r'))
        data.chop(1);
    *text = QString::fromUtf8(data);
    return true;
}

QString KvodxAccounts::registryPath()
{
    return folderPath() + QStringLiteral("/accounts.plist");
}

QString KvodxAccounts::accountFolder(const QString &account, QString *error) const
{
    RegistryLock lock;
    QVariantMap all;
    if (!readRegistry(&all, error))
        return QString();
    return all.value(account).toMap().value(kFolder).toString();
}

bool KvodxAccounts::setAccountFolder(const QString &account, const QString &folder, QString *error)
{
    RegistryLock lock;
    QVariantMap all;
    if (!readRegistry(&all, error))
        return false;
    QVariantMap entry = all.value(account).toMap();
    if (entry.value(kFolder).toString() == folder)
        return true;
    entry.insert(kFolder, folder);
    all.insert(account, entry);
    return KVPlist::write(registryPath(), all, QFileDevice::ReadOwner | QFileDevice::WriteOwner, error);
}

KvodxAccounts::KeyCheck KvodxAccounts::checkKey(const QString &account, const QString &encodedKey,
                                                bool record, QString *error, QString *folder)
{
    const bool isDefault = encodedKey.isEmpty() || isDefaultKey(encodedKey, true);
    RegistryLock lock;
    QVariantMap all;
    if (!readRegistry(&all, error))
        return KeyCheck::Unreadable;
    QVariantMap entry = all.value(account).toMap();
    if (folder)
        *folder = entry.value(kFolder).toString();
    const QString stored = entry.value(kKey).toString();
    if (!stored.isEmpty()) {
        if (stored == kDefaultKey || isDefault)
            return stored == kDefaultKey && isDefault ? KeyCheck::Accepted : KeyCheck::Mismatch;
        if (!isLegacyValue(stored) && checkcache::holds(stored, encodedKey))
            return KeyCheck::Accepted;
        if (!keyMatches(stored, encodedKey))
            return KeyCheck::Mismatch;
        if (isLegacyValue(stored)) { // the bare hash gives way to a salted one
            const QString salted = keyCheckValue(encodedKey);
            entry.insert(kKey, salted);
            all.insert(account, entry);
            if (KVPlist::write(registryPath(), all))
                checkcache::remember(salted, encodedKey);
        } else {
            checkcache::remember(stored, encodedKey);
        }
        return KeyCheck::Accepted;
    }
    if (record) {
        const QString value = isDefault ? QString(kDefaultKey) : keyCheckValue(encodedKey);
        entry.insert(kKey, value);
        all.insert(account, entry);
        if (KVPlist::write(registryPath(), all) && !isDefault)
            checkcache::remember(value, encodedKey);
    }
    return KeyCheck::Accepted;
}
