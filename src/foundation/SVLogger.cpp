#include "foundation/SVLogger.h"

#include "foundation/KVApplicationDelegateProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVFileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kTailCharacters = 20480;
const char *const kMask = "*****";

bool appendTo(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::flock(fd, LOCK_EX);
    KVFileDescriptor::writeAll(fd, bytes);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return true;
}

// Writes a new file whole under a temporary name and links it into place, so
// a reader never sees half of it and a file that another writer created in
// the meantime is never replaced. False when the file exists after all.
bool createWhole(const QByteArray &path, const QByteArray &bytes)
{
    QByteArray temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return true; // folder missing or not writable: the text is lost
    ::fchmod(fd, 0600);
    const bool written = KVFileDescriptor::writeAll(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    bool created = true;
    if (written && ::link(temp.constData(), path.constData()) != 0 && errno == EEXIST)
        created = false;
    ::unlink(temp.constData());
    return created;
}

QString logPath(const char *key, bool standardise)
{
    const QString path = SVLocalizedString(QString::fromLatin1(key));
    return standardise ? KVSupportFileManager::standardizedPath(path) : path;
}

const int kAllRewrites = SVLogger::RewriteSolvaneRemote | SVLogger::RewriteInSolvane | SVLogger::RewriteUserName
                       | SVLogger::RewriteBrand;
const int kDirectTraceRewrites = SVLogger::RewriteSolvaneRemote | SVLogger::RewriteUserName | SVLogger::RewriteBrand;

void writeDirectTrace(const char *key, bool standardise, const QString &message)
{
    if (message.isNull())
        return;
    SVLogger::writeToFile(logPath(key, standardise),
                          SVLogger::rewriteLine(SVLogger::directTraceLine(message), kDirectTraceRewrites));
}

// The line date of this second, made once a second on each thread that
// logs: a line costs no conversion to local time of its own.
QString nowLineDate()
{
    thread_local qint64 second = -1;
    thread_local QString text;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        text = SVLogger::lineDate(QDateTime::fromSecsSinceEpoch(now));
        second = now;
    }
    return text;
}

} // namespace

const QStringList &SVLogger::messageStrings()
{
    static const QStringList strings{"Information", "Success", "Error", "Warning"};
    return strings;
}

QString SVLogger::lineDate(const QDateTime &when)
{
    return QLocale::c().toString(when, QStringLiteral("ddd MMM d yyyy h:m:s AP"));
}

QString SVLogger::sessionFileDate(const QDateTime &when)
{
    return QLocale::c().toString(when, QStringLiteral("MM-d-yyyy-H-m-s"));
}

QString SVLogger::typedLine(int type, const QString &message)
{
    return QStringLiteral("%1 : %2 : %3 \n")
        .arg(messageStrings().value(type), nowLineDate(), message);
}

QString SVLogger::bufferedTraceLine(const QString &message)
{
    return QStringLiteral("%1 : %2 \n").arg(nowLineDate(), message);
}

QString SVLogger::directTraceLine(const QString &message)
{
    return QStringLiteral("%1 : %2 \n").arg(nowLineDate(), message);
}

QString SVLogger::maskSecrets(const QString &text)
{
    static const QRegularExpression keyOrPassword(QStringLiteral("(--(?:pvt-key|password-file)=)\\S*"));
    // The proxy's user name stays; everything from the first ":" to the
    // last "@" of the argument is the password.
    static const QRegularExpression proxyCredentials(QStringLiteral("(--proxy=[^\\s:@]*:)\\S+@"));
    // Each expression begins with its argument's name: text without the
    // name is left as it is, without running the expression over it.
    QString out = text;
    if (out.contains(QLatin1String("--pvt-key=")) || out.contains(QLatin1String("--password-file=")))
        out.replace(keyOrPassword, QStringLiteral("\\1") + kMask);
    if (out.contains(QLatin1String("--proxy=")))
        out.replace(proxyCredentials, QStringLiteral("\\1") + kMask + "@");
    return out;
}

QString SVLogger::rewriteLine(const QString &line, int rewrites)
{
    QString out = line;
    if (rewrites & RewriteSolvaneRemote)
        out.replace(QStringLiteral("::solvane"), QStringLiteral("::kavrin"), Qt::CaseInsensitive);
    if (rewrites & RewriteInSolvane)
        out.replace(QStringLiteral("in solvane"), QStringLiteral("in kavrin"), Qt::CaseInsensitive);
    if (rewrites & RewriteUserName) {
        // With no names there is nothing to swap (replacing an empty text
        // would put the other between every character).
        const QString mapped = mappedUserName();
        if (!mapped.isEmpty())
            out.replace(mapped, actualUserName(), Qt::CaseInsensitive);
    }
    if ((rewrites & RewriteBrand) && SVLocalizedString(QStringLiteral("ApplicationName")) == "Solvane for Mac")
        out.replace(QStringLiteral("kavrin"), QStringLiteral("solvane"), Qt::CaseInsensitive);
    return maskSecrets(out);
}

QString SVLogger::commandLineForLog(const QStringList &arguments)
{
    QStringList kept;
    for (const QString &arg : arguments) {
        if (arg.startsWith(QLatin1String("--pvt-key=")) || arg.startsWith(QLatin1String("--password-file="))
            || arg.startsWith(QLatin1String("--proxy=")))
            continue;
        kept << arg;
    }
    return maskSecrets(kept.join(' '));
}

void SVLogger::writeToFile(const QString &path, const QString &text)
{
    if (path.isEmpty() || text.isEmpty())
        return;
    const QByteArray file = QFile::encodeName(path);
    const QByteArray bytes = text.toUtf8();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (appendTo(file, bytes))
            return;
        if (errno != ENOENT)
            return;
        // The first line of a log whose folder does not exist yet makes it.
        const QString folder = QFileInfo(path).absolutePath();
        if (!QFileInfo(folder).isDir()) {
            if (!QDir().mkpath(folder))
                return;
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        if (createWhole(file, bytes))
            return;
    }
}

void SVLogger::logMsg(const QString &message, int type, const QString &path)
{
    if (type < Information || type > Warning)
        return;
    writeToFile(path, rewriteLine(typedLine(type, message), kAllRewrites));
}

void SVLogger::logInfoToFile(const QString &path, const QString &message) { logMsg(message, Information, path); }
void SVLogger::logSuccessToFile(const QString &path, const QString &message) { logMsg(message, Success, path); }
void SVLogger::logErrorToFile(const QString &path, const QString &message) { logMsg(message, Error, path); }
void SVLogger::logWarningToFile(const QString &path, const QString &message) { logMsg(message, Warning, path); }

void SVLogger::writeSessionLog(const QString &message, const QString &path)
{
    logMsg(message, Information, path);
}

void SVLogger::logSolvaneSession(const QString &message)
{
    if (!message.isNull())
        logMsg(message, Information, logPath("InteractiveSessionLog", false));
}

void SVLogger::logDaemonSession(const QString &message)
{
    if (!message.isNull())
        logMsg(message, Information, logPath("ScheduledBackupLog", false));
}

void SVLogger::logInteractiveTrace(const QString &message)
{
    writeDirectTrace("InteractiveTraceFilePath", true, message);
}

void SVLogger::logMonitorTrace(const QString &message)
{
    writeDirectTrace("MonitorTraceFilePath", false, message);
}

void SVLogger::logDaemonTrace(const QString &message)
{
    writeDirectTrace("DaemonTraceFilePath", false, message);
}

QString SVLogger::getUTT8StringFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // A character takes at most four bytes, so this many bytes from the end
    // hold the tail (a character cut at the start falls outside it).
    const qint64 window = qint64(kTailCharacters) * 4;
    const qint64 size = file.size();
    if (size > window && !file.seek(size - window))
        return QString();
    const QString text = QString::fromUtf8(file.readAll());
    return text.size() > kTailCharacters ? text.right(kTailCharacters) : text;
}

QString SVLogger::constructSessionFileNameforOperarion(int kind)
{
    static const char *const words[] = {
        nullptr,          "Backup",           "Restore",  "Rename",      "Delete",
        "Automatic_Sync", "VersionRestore",   "Put_Back", "Empty_Trash", "Rename",
        "Delete_Forever", "Continuous_Backup", "Create_Directory",
    };
    if (kind < 1 || kind > 12)
        return QString("");
    return QString::fromLatin1(words[kind]) + sessionFileDate(QDateTime::currentDateTime());
}

QString SVLogger::actualUserName()
{
    KVApplicationDelegateProtocol *delegate = KVApplicationDelegateProtocol::shared();
    return delegate ? delegate->currentkavrinUserName() : QString("");
}

QString SVLogger::mappedUserName()
{
    KVApplicationDelegateProtocol *delegate = KVApplicationDelegateProtocol::shared();
    return delegate ? delegate->currentsolvaneUserName() : QString("");
}
