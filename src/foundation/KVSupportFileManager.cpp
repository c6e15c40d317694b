/*
 * Maps a small integer to a path: the id indexes a constant table that gives a configuration key,
 * the way its template is filled and whether the result is tidied. pathForApplicationFile() looks
 * the key up, copies the current names under a read lock, checks the ones it needs and fills the
 * template. The setters change those names under the write lock, so a path reflects the names at
 * the time of the call and one kept from earlier does not follow a change. loginDetailForKey()
 * finds its file through the same table.
 */
#include "foundation/KVSupportFileManager.h"

#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"
#include "platform/KVVolumes.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <iterator>

namespace {

// How the "%@" slots of a template are served. None uses the configured text untouched, without
// even turning "%%" into "%"; User gives the user name; DriveUser gives the drive's folder and
// then the user name, in that order; UserPercentD gives the user name and then the text "%d".
enum class Fill { None, User, DriveUser, UserPercentD };

// The position of a row in the table is its file id, so a row can be changed in place, but
// inserting or removing one shifts the ids after it. The keyless rows 54 and 55 hold the later ids
// in their places.
struct FileRow
{
    const char *key; // nullptr: no file
    Fill fill;
    // Whether the finished path goes through standardizedPath(); without it a leading "~" or a
    // doubled slash in the configured text stays.
    bool standardise;
};

// Indexed by file id.
constexpr FileRow kFiles[] = {
    {"ApplicationRootFolderPath", Fill::None, false},               // 0
    {"ApplicationUserFolderPath", Fill::None, true},                // 1
    {"DeamonPreferencePath", Fill::None, false},                    // 2
    {"ShortcutPreferencePath", Fill::None, true},                   // 3
    {"ShortcutPath", Fill::None, true},                             // 4
    {"SourceAFilePath", Fill::User, true},                          // 5
    {"SourceBFilePath", Fill::User, true},                          // 6
    {"Engine1ErrorPath", Fill::User, true},                         // 7
    {"Engine2ErrorPath", Fill::User, true},                         // 8
    {"NodeChecklistPath", Fill::User, false},                       // 9
    {"BackupsetPath", Fill::User, false},                           // 10
    {"ApplicationStatusPath", Fill::None, false},                   // 11
    {"MultiplePCStateFilePath", Fill::None, false},                 // 12
    {"InteractiveTraceFilePath", Fill::None, false},                // 13
    {"MonitorTraceFilePath", Fill::None, false},                    // 14
    {"DaemonTraceFilePath", Fill::None, false},                     // 15
    {"InteractiveSessionLog", Fill::None, false},                   // 16
    {"ScheduledBackupLog", Fill::None, false},                      // 17
    {"UserDetailsPath", Fill::User, false},                         // 18
    {"LoginDetailsFilePath", Fill::User, true},                     // 19
    {"LogsFolderPath", Fill::None, false},                          // 20
    {"SessionLogsFolderPath", Fill::None, false},                   // 21
    {"InteractiveBackupFolderPath", Fill::User, true},              // 22
    {"InteractiveBackupProgressFilePath", Fill::UserPercentD, true}, // 23
    {"InteractiveBackupRequestListA", Fill::User, true},            // 24
    {"InteractiveBackupRequestListB", Fill::User, true},            // 25
    {"InteractiveBackupRequestIncrementListA", Fill::User, true},   // 26
    {"InteractiveBackupRequestIncrementListB", Fill::User, true},   // 27
    {"InteractiveBackupRequestSizeA", Fill::User, true},            // 28
    {"InteractiveBackupRequestSizeB", Fill::User, true},            // 29
    {"LoginCheckilePath", Fill::User, true},                        // 30
    {"LastUserLoginDetailsFilePath", Fill::None, true},             // 31
    {"UserFolder", Fill::User, true},                               // 32
    {"RootUserFolder", Fill::User, false},                          // 33
    {"LoginInfo", Fill::None, true},                                // 34
    {"STunnelRelativePath", Fill::None, false},                     // 35
    {"STunnelPath", Fill::None, true},                              // 36
    {"STunnelConfName", Fill::None, true},                          // 37
    {"STunnelPIDName", Fill::None, true},                           // 38
    {"BandwidthThrottleFilePath", Fill::User, true},                // 39
    {"BandwidthThrottleFilePathForOdx", Fill::User, true},          // 40
    {"SchedulerSettingsFile", Fill::None, false},                   // 41
    {"SchedulerState", Fill::None, false},                          // 42
    {"RemoteEnumerationFileListPath", Fill::None, true},            // 43
    {"LDBFolder", Fill::DriveUser, false},                          // 44
    {"LDBDetailsFilePath", Fill::User, false},                      // 45
    {"LDBTempFolderPath", Fill::User, false},                       // 46
    {"BGFilePath", Fill::None, true},                               // 47
    {"BackupsetSizePath", Fill::User, true},                        // 48
    {"BackupsetSizeFlagPath", Fill::User, true},                    // 49
    {"SyncErrorFile", Fill::User, true},                            // 50
    {"SyncCommandOutput", Fill::User, true},                        // 51
    {"TempFile", Fill::User, true},                                 // 52
    {"TempFileOne", Fill::User, true},                              // 53
    {nullptr, Fill::None, false},                                   // 54
    {nullptr, Fill::None, false},                                   // 55
    {"ProxySetting", Fill::None, true},                             // 56
    {"LoggedInUserNamesListPath", Fill::None, false},               // 57
    {"EncryptionKeyPath", Fill::User, true},                        // 58
    {"DefaultKeyPath", Fill::User, true},                           // 59
    {"TempEncryptionKeyPath", Fill::User, true},                    // 60
    {"DecryptionKeyPath", Fill::User, true},                        // 61
    {"OdxUserDetails", Fill::User, true},                           // 62
    {"RSyncCancelFilePath", Fill::None, true},                      // 63
    {"WebManagementLogFilePath", Fill::None, false},                // 64
    {"ApplicationBandwidthThrottleForRestore", Fill::User, false},  // 65
    {"EncPrefKeyPath", Fill::None, true},                           // 66
    {"EncKeyPath", Fill::User, true},                               // 67
    {"CDPFilePath", Fill::User, false},                             // 68
    {"ExcludeInfoPath", Fill::None, true},                          // 69
    {"DestinationDrivePath", Fill::User, true},                     // 70
};
// Notices a row too many or too few, but not two rows exchanged.
static_assert(std::size(kFiles) == 71);

// One pass over the template: each "%@" takes the next argument, "%%" is a
// percent sign, anything else stays. Arguments are never scanned again, so a
// "%@" inside a name is just text.
QString fillTemplate(const QString &format, const QStringList &args)
{
    // With the argument "bob", "100%%/%@/%d" gives "100%/bob/%d".
    QString out;
    out.reserve(format.size() + 64);
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'%' && i + 1 < format.size()) {
            const QChar d = format.at(i + 1);
            if (d == u'@') {
                // A slot with no argument left for it vanishes from the text.
                if (next < args.size())
                    out += args.at(next);
                ++next;
                ++i;
                continue;
            }
            if (d == u'%') {
                out += u'%';
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace

KVSupportFileManager *KVSupportFileManager::kvFileManager()
{
    // Made once, even when several threads ask first at the same moment, and never deleted, so it
    // can still be used while static objects are destroyed at exit. An object made with the public
    // constructor has names of its own.
    static KVSupportFileManager *const shared = new KVSupportFileManager();
    return shared;
}

KVSupportFileManager::KVSupportFileManager()
    : gKavrinUserName(QStringLiteral("")), guserName(QStringLiteral("")), gDestinationDrive(QStringLiteral(""))
{
}

bool KVSupportFileManager::isSinglePathComponent(const QString &name)
{
    // User names follow the same rule as drive names, so a change to isValidDriveName() also
    // changes which users get paths.
    return KVVolumes::isValidDriveName(name);
}

QString KVSupportFileManager::standardizedPath(const QString &path)
{
    if (path.isEmpty())
        return path;
    QString p = path;
    // Only the current user's home is expanded; "~bob/x" stays as written. mid(1) keeps the slash:
    // with the home /home/u, "~/a/../b/" becomes /home/u/a/../b/ and then /home/u/b.
    if (p == QLatin1String("~"))
        p = QDir::homePath();
    else if (p.startsWith(QLatin1String("~/")))
        p = QDir::homePath() + p.mid(1);
    // This works on the text alone, so ".." removes the component before it even where that is a
    // symbolic link.
    return QDir::cleanPath(p);
}

QString KVSupportFileManager::pathForApplicationFile(int fileId) const
{
    if (fileId < 0 || fileId >= int(std::size(kFiles)))
        return QStringLiteral("");
    const FileRow &row = kFiles[fileId];
    if (!row.key)
        return QStringLiteral("");

    const QString value = SVLocalizedString(QString::fromLatin1(row.key));
    const bool kavrin = isKavrinApplication();
    QString user, drive;
    {
        // Both names are copied under one lock, so they belong to the same moment, and the filling
        // works on the copies after its release. The brand picks the user name: after
        // setKavrinUserName("bob") and then setUserName("ann"), a Kavrin application uses "bob"
        // and another one "ann".
        QReadLocker locker(&mLock);
        user = kavrin ? gKavrinUserName : guserName;
        drive = gDestinationDrive;
    }

    QString path;
    // A new Fill value needs a case of its own here, or path stays empty.
    switch (row.fill) {
    case Fill::None:
        path = value;
        break;
    case Fill::User:
        // The check has to come before the filling: in a template such as "/x/%@/f" the name ".."
        // would let standardizedPath() shorten the path to "/f".
        if (!isSinglePathComponent(user))
            return QStringLiteral("");
        path = fillTemplate(value, {user});
        break;
    case Fill::DriveUser:
        if (!isSinglePathComponent(drive) || !isSinglePathComponent(user))
            return QStringLiteral("");
        // The drive slot takes the drive's folder in the volumes folder.
        path = fillTemplate(value, {KVVolumes::pathForDrive(drive), user});
        break;
    case Fill::UserPercentD:
        if (!isSinglePathComponent(user))
            return QStringLiteral("");
        // The second slot receives "%d" as plain text, so the path handed back still contains that
        // placeholder.
        path = fillTemplate(value, {user, QStringLiteral("%d")});
        break;
    }
    return row.standardise ? standardizedPath(path) : path;
}

QString KVSupportFileManager::loginDetailForKey(const QString &key) const
{
    // Row 31 takes no name, so this works before a user is set.
    const QString path = pathForApplicationFile(31);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return QStringLiteral("");
    // A read that gives no dictionary becomes an empty map, and a missing key an invalid value,
    // which ends in the default branch.
    const QVariant value = KVPlist::read(path).toMap().value(key);
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        // QVariant's own text for a boolean would be "true" or "false".
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toString();
    // Dates, lists and other types have no text form here and count as missing.
    default:
        return QStringLiteral("");
    }
}

// Compares the beginning only, with case, and looks the name up at each call; the answer decides
// which user name fills the templates.
bool KVSupportFileManager::isKavrinApplication() const
{
    return applicationName().startsWith(QLatin1String("Kavrin"));
}

QString KVSupportFileManager::applicationName() const { return SVLocalizedString(QStringLiteral("ApplicationName")); }

void KVSupportFileManager::setDestinationDrive(const QString &name, bool *isChanged)
{
    QWriteLocker locker(&mLock);
    // Compared before the new name is stored and under the same lock, so of two threads setting
    // the same new name only one is told of a change. The name is not checked here but when a path
    // is built from it.
    if (isChanged)
        *isChanged = gDestinationDrive != name;
    gDestinationDrive = name;
}

void KVSupportFileManager::setUserName(const QString &name)
{
    QWriteLocker locker(&mLock);
    guserName = name;
}

void KVSupportFileManager::setKavrinUserName(const QString &name)
{
    QWriteLocker locker(&mLock);
    gKavrinUserName = name;
    guserName = name;
}
