#include "KvodxAccounts.h"

#include "platform/KVPlist.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QStandardPaths>
#include <QVariantMap>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
        QDir().mkpath(dir);
        ::chmod(QFile::encodeName(dir).constData(), 0700);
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

QVariantMap readRegistry()
{
    return KVPlist::read(KvodxAccounts::registryPath()).toMap();
}

QString keyCheckValue(const QString &encodedKey)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(encodedKey.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

QString KvodxAccounts::encode(const QString &text)
{
    const QByteArray derived = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, text.toUtf8(), QByteArrayLiteral("kvodx-encode-1"), 10000, 32);
    return QStringLiteral("kve1:") + QString::fromLatin1(derived.toHex());
}

bool KvodxAccounts::isDefaultKey(const QString &value, bool encoded)
{
    if (!encoded)
        return value.compare(QLatin1String("pvtkey"), Qt::CaseInsensitive) == 0;
    if (!value.startsWith(QLatin1String("kve1:")))
        return false;
    static const QString lower = encode(QStringLiteral("pvtkey"));
    static const QString mixed = encode(QStringLiteral("pvtKey"));
    return value == lower || value == mixed;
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
    QByteArray data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, n);
        if (data.size() > 1 << 20)
            break;
    }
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

QString KvodxAccounts::accountFolder(const QString &account) const
{
    RegistryLock lock;
    return readRegistry().value(account).toMap().value(kFolder).toString();
}

bool KvodxAccounts::setAccountFolder(const QString &account, const QString &folder)
{
    RegistryLock lock;
    QVariantMap all = readRegistry();
    QVariantMap entry = all.value(account).toMap();
    if (entry.value(kFolder).toString() == folder)
        return true;
    entry.insert(kFolder, folder);
    all.insert(account, entry);
    return KVPlist::write(registryPath(), all);
}

KvodxAccounts::KeyCheck KvodxAccounts::checkKey(const QString &account, const QString &encodedKey,
                                                bool record)
{
    const QString value = encodedKey.isEmpty() || isDefaultKey(encodedKey, true) ? QString(kDefaultKey)
                                                                                  : keyCheckValue(encodedKey);
    RegistryLock lock;
    QVariantMap all = readRegistry();
    QVariantMap entry = all.value(account).toMap();
    const QString stored = entry.value(kKey).toString();
    if (!stored.isEmpty())
        return stored == value ? KeyCheck::Accepted : KeyCheck::Mismatch;
    if (record) {
        entry.insert(kKey, value);
        all.insert(account, entry);
        KVPlist::write(registryPath(), all);
    }
    return KeyCheck::Accepted;
}
