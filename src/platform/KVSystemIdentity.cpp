/*
 * Answers questions about users and the computer from the account database, small system text
 * files and the login history. Account lookups run through withPasswd(), which owns the buffer and
 * lends the entry to a callback; machine-info and os-release go through valueInEnvironmentFile().
 * The class keeps no results between calls, so each call asks its source again. A missing file or
 * entry mostly shows as an empty string.
 */
#include "platform/KVSystemIdentity.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

namespace {

QString entryText(const char *v)
{
    return v ? QString::fromLocal8Bit(v) : QString();
}

// Hands the account entry that a reentrant lookup (getpwuid_r, getpwnam_r)
// finds to use(); false when there is none.
template <typename Lookup, typename Use>
bool withPasswd(Lookup lookup, Use use)
{
    // sysconf() gives -1 when the system names no limit; that and other values below 1024 are
    // replaced by 16384.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size < 1024)
        size = 16384;
    std::vector<char> buf(static_cast<size_t>(size));
    struct passwd pw;
    struct passwd *found = nullptr;
    // The reentrant lookups return 0 with a null result when the account does not exist, so both
    // have to be tested.
    if (lookup(&pw, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    // The entry's strings point into buf, which is freed on return; use() must copy what it wants
    // to keep.
    use(*found);
    return true;
}

template <typename Use>
bool withPasswdOfUser(const QString &userName, Use use)
{
    if (userName.isEmpty())
        return false;
    const QByteArray name = userName.toLocal8Bit();
    return withPasswd([&name](struct passwd *pw, char *b, size_t n, struct passwd **r) {
        return ::getpwnam_r(name.constData(), pw, b, n, r);
    }, use);
}

// A terminal line of a console login: a virtual terminal, an X display, the
// graphical seat or the console itself.
bool isConsoleLine(const QByteArray &line)
{
    // The pattern covers the whole line: "tty2", ":0", ":0.1" and "seat0" match, while "pts/0" and
    // "ttyS0" do not.
    static const QRegularExpression re(QStringLiteral("^(console|tty[0-9]+|:[0-9]+(\\.[0-9]+)?|seat[0-9]+)$"));
    return re.match(QString::fromLatin1(line)).hasMatch();
}

// Login record fields carry no terminating zero when the text fills them, so the length is bounded
// by the field's size.
QByteArray fixedField(const char *data, size_t size)
{
    return QByteArray(data, static_cast<int>(strnlen(data, size)));
}

} // namespace

QString KVSystemIdentity::currentUserName()
{
    // The real user id, so a process running with another effective user still reports who started
    // it.
    const uid_t uid = ::getuid();
    QString name;
    withPasswd([uid](struct passwd *pw, char *b, size_t n, struct passwd **r) {
        return ::getpwuid_r(uid, pw, b, n, r);
    }, [&name](const struct passwd &pw) { name = entryText(pw.pw_name); });
    return name;
}

QString KVSystemIdentity::homeFolderOfUser(const QString &userName)
{
    QString home;
    withPasswdOfUser(userName, [&home](const struct passwd &pw) { home = entryText(pw.pw_dir); });
    return home;
}

bool KVSystemIdentity::uidOfUser(const QString &userName, uid_t *uid)
{
    // The answer is true for a known user even when uid is null; for an unknown user *uid stays
    // untouched.
    return withPasswdOfUser(userName, [uid](const struct passwd &pw) {
        if (uid)
            *uid = pw.pw_uid;
    });
}

QString KVSystemIdentity::computerName()
{
    const QString pretty = prettyHostName();
    return pretty.isEmpty() ? hostName() : pretty;
}

QString KVSystemIdentity::prettyHostName(const QString &machineInfoPath)
{
    return valueInEnvironmentFile(machineInfoPath, QStringLiteral("PRETTY_HOSTNAME"));
}

QString KVSystemIdentity::hostName()
{
    // The call gets one byte less than the zeroed buffer holds, so a name cut to fit still ends in
    // a zero.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return QSysInfo::machineHostName();
    return QString::fromLocal8Bit(buf);
}

QString KVSystemIdentity::machineId(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.read(4096)).trimmed();
}

QString KVSystemIdentity::systemVersion(const QString &osReleasePath)
{
    const QString v = valueInEnvironmentFile(osReleasePath, QStringLiteral("VERSION_ID"));
    // Text after the second number is ignored and both parts pass through toInt(): "12.3.1" gives
    // "12.3" and "22.04" gives "22.4". A value that does not start with a digit gives "".
    static const QRegularExpression re(QStringLiteral("^(\\d+)(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = re.match(v);
    if (!m.hasMatch())
        return QString();
    const QString minor = m.captured(2).isEmpty() ? QStringLiteral("0") : m.captured(2);
    return QStringLiteral("%1.%2").arg(m.captured(1).toInt()).arg(minor.toInt());
}

QString KVSystemIdentity::lastConsoleUserName(const QString &wtmpPath)
{
    QFile f(wtmpPath);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QString last;
    struct utmp rec;
    // A short read, at the end of the file or in a partly written record, ends the loop.
    while (f.read(reinterpret_cast<char *>(&rec), sizeof rec) == static_cast<qint64>(sizeof rec)) {
        if (rec.ut_type != USER_PROCESS)
            continue;
        if (!isConsoleLine(fixedField(rec.ut_line, sizeof rec.ut_line)))
            continue;
        const QByteArray user = fixedField(rec.ut_user, sizeof rec.ut_user);
        // Records are appended as logins happen, so the last match is the newest.
        if (!user.isEmpty())
            last = QString::fromLocal8Bit(user);
    }
    return last;
}

QString KVSystemIdentity::valueInEnvironmentFile(const QString &path, const QString &key)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    // The "=" belongs to the prefix, so looking for VERSION does not stop at a VERSION_ID line.
    // The first matching line wins.
    const QByteArray prefix = key.toUtf8() + '=';
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (!line.startsWith(prefix))
            continue;
        QByteArray v = line.mid(prefix.size());
        // The size test keeps a lone quote character from counting as both the opening and the
        // closing one.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            const char q = v.front();
            v = v.mid(1, v.size() - 2);
            // As in a shell, a backslash escapes only within double quotes: "a\"b" gives a"b,
            // while 'a\b' keeps its backslash.
            if (q == '"') {
                QByteArray out;
                for (int i = 0; i < v.size(); ++i) {
                    if (v[i] == '\\' && i + 1 < v.size())
                        ++i;
                    out.append(v[i]);
                }
                v = out;
            }
        }
        return QString::fromUtf8(v);
    }
    return QString();
}
