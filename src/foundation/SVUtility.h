#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

class QWidget;

// Class-level helpers that every part of the three programs calls: the
// branding, file tests and partial reads, sizes (with the user's
// exclusions), the texts of sizes, rates, times and dates, string and e-mail
// tests, processes, the system's identity, mounted volumes and Time Machine
// folders, and the listing lines of rsync accounts. Keeps no state apart
// from the remote check-lists (locked); every operation may run on any
// thread.
//
// Results that may be "nothing": a null QString, an invalid QDateTime, an
// empty std::optional, an empty QVariantMap.
class SVUtility
{
public:
    SVUtility() = delete;

    // A reference to an existing file or folder.
    struct FSRef
    {
        QString path;
    };
    // A reference to the item at path; none when nothing is there.
    static std::optional<FSRef> fsRefForPath(const QString &path);

    // --- Branding ---------------------------------------------------------
    // The main application answers YES only for the product name
    // "Kavrin Wanderly"; the monitor and the uninstaller for any name that
    // begins with "Kavrin".
    static bool isKavrinApplication();
    static QString applicationName();

    // Switches of the monitor's preferences file ("enableExcludeHiddenFilesKey",
    // "ShowHiddenFilesKey "); NO when the file or the switch is missing.
    static bool EnableExcludeHiddenFiles();
    static bool ShowHiddenFilesKey();
    // The monitor's preferences dictionary; empty when it cannot be read.
    static QVariantMap monitorPreferences();

    // The storage utility's port argument, "--port=<port file>" or
    // "--port=443" when there is no port file.
    static QString portParam();
    static void writePort(const QString &port);
    // The user's preferences folder, with a closing "/".
    static QString userPreferencePath();

    // --- File tests -------------------------------------------------------
    static bool isFileExists(const QString &path);
    static bool isDirectory(const QString &path);
    // YES for an existing item that is not a folder.
    static bool isMacDirectory(const QString &path);
    static bool isWritableFileAtPath(const QString &path);
    // NO when the item or one of the folders on its way cannot be read.
    static bool hasReadPermissionForFile(const QString &path);
    // YES when the folder cannot be listed or holds nothing.
    static bool isEmptyFolder(const QString &path);
    // YES for a path that is not a folder; for a folder, whether any item
    // below it is not a folder (".DS_Store" files aside).
    static bool doesContainsFile(const QString &path);
    // NO only when nothing is at the path.
    static bool isFileExistsForAutoSync(const QString &path);
    // The path of a reference; null for no reference.
    static QString stringWithFSRef(const FSRef *ref);

    // --- Reading and removing files ---------------------------------------
    // The bytes from offset to the end; nothing when the file cannot be read.
    static std::optional<QByteArray> dataWithContentsOfFile(const QString &path, qint64 atOffset);
    // The first withSize bytes.
    static std::optional<QByteArray> dataWithContentsOfFileWithSize(const QString &path, quint32 withSize);
    // withSize bytes from offset (fewer when the file ends first).
    static std::optional<QByteArray> dataWithContentsOfFile(const QString &path, qint64 atOffset, quint32 withSize);
    // Removes the item at the path (a folder with all it holds, a link as a
    // link). Refuses "", "/", "." and "..".
    static void removeFile(const QString &path);
    static void removeFolder(const QString &path);

    // --- Sizes (bytes) ----------------------------------------------------
    // "/" and mounted volumes measure their used space; a folder the sizes of
    // everything below it (pausing "SizeWalkEntryPause" after each entry); a
    // file its size.
    static quint64 calculateSizeOfFile(const QString &path);
    // "/" and mounted volumes: their used space; otherwise the fast walk of
    // the folder (0 for a file); nothing for a missing path.
    static std::optional<quint64> getFolderSize(const QString &path);
    static quint64 fastFolderSizeAtFSRef(const FSRef &ref);
    static quint64 calculateTotalSizeInArray(const QStringList &paths);
    // The sizes of the user's exclusions ("User specified Exclusion",
    // "Default Exclusion" of the user's dictionary in the preferences).
    static quint64 totalSizeOfUserExclusionForUser(const QString &user, const QVariantMap &preferences);
    static quint64 totalSizeOfDefaultExclusionForUser(const QString &user, const QVariantMap &preferences);
    // The system's own folders, which a backup leaves out unless the user
    // chooses otherwise; the users' folders are never among them.
    static QStringList defaultExclusionPaths();
    // YES when one of the user's excluded paths is the path or a folder
    // that holds it.
    static bool shouldExcludeUserFile(const QString &path, const QVariantMap &userDictionary);
    // YES when hidden files are excluded and the path has a hidden component.
    static bool shouldExcludeHiddenFile(const QString &path, const QVariantMap &preferences);
    // The size text of a path with the user's exclusions left out; for "/"
    // the used space less both exclusion totals (never below 0).
    static QString calculateSizeOfFile(const QString &path, const QString &user, const QVariantMap &preferences);
    // The used space of the volume holding path; 0 when it cannot be read.
    static quint64 volumeUsedSpace(const QString &path);

    // --- Texts of sizes, rates, times and dates ---------------------------
    // A null QVariant stands for no number.
    static QString formatedFileSizeAsString(const QVariant &bytes);
    // Which text formatedFileSizeAsString gives a whole number of bytes
    // below 2^50 (a double): two such numbers of the same step have the same
    // text. kNoSizeTextStep for any other number.
    static constexpr quint64 kNoSizeTextStep = ~0ULL;
    static quint64 fileSizeTextStep(double bytes);
    // formatedFileSizeAsString of a whole number of bytes, read as it stands.
    static QString formatedWholeFileSize(quint64 bytes);
    static QString formatedFileSizeInBits(const QVariant &bytes);
    static QString formatedFileSizeAsStringWithDecimalTruncated(const QVariant &bytes);
    static QString formatedFileSizeForOutlineView(const QVariant &bytes);
    static quint64 formatedFileSize(const QVariant &number);
    // "hh:mm:ss" with at least two digits each.
    static QString timeDisplayFormatHour(int hour, int minute, int seconds);
    // "MM/dd/yyyy HH:mm:ss AM" and "MM-dd-yyyy-HH-mm-ss" of the local time.
    static QString getSessionLogTime(const QDateTime &at = QDateTime::currentDateTime());
    static QString getLogTime(const QDateTime &at = QDateTime::currentDateTime());
    // "yyyy-MM-dd HH:mm:ss" read by position, local time / UTC; invalid
    // for a text shorter than 19 characters.
    static QDateTime dateFromString(const QString &text);
    static QDateTime serverDateFromString(const QString &text);
    // -1, 0 or 1 as the text's date is earlier than, equal to or later than
    // the file's modification time; 0 for a short text or a missing file.
    static int compareDate(const QString &dateText, const QString &withLMDOfFile);

    // --- Strings, e-mail addresses, image names ---------------------------
    static bool isStringContainsKeyString(const QString &string, const QString &key);
    static int LocateCharecter(const QString &string, QChar inChar);
    // Equal texts; with caseSensitive 0, ASCII letters match in either case.
    static bool CompareString(const QString &a, const QString &withString, int caseSensitive);
    // Shell wildcards, ignoring case; "*" and "?" match "/" and a leading ".".
    static bool isStringMatchesPattern(const QString &string, const QString &pattern);
    static bool isEmailID(const QString &text);
    static bool isValidEmailID(const QString &text);
    static bool isSupportedImage(const QString &path);
    static bool isSupportedImageFile(const QString &path, const QStringList &withExtensions);

    // --- Processes --------------------------------------------------------
    // Information of a process of this user: "pid", "CFBundleName" (the
    // executable's file name), "CFBundleExecutable" (its path); empty for
    // another user's process or none.
    static QVariantMap infoForPID(int pid);
    // The executable names of this user's processes, one per process.
    static QStringList getBSDProcessList();
    // Stops the process (see KVProcesses::stop); 0 when signalled, -1 when
    // not; ids below 1 give 0 and send nothing.
    static int killProcess(int pid);
    // YES when a process of the user runs the application: its executable is
    // exactly the given path or, for a bare name, has exactly that file name.
    // YES when the process table cannot be read.
    static bool isApplicationRunningForUser(const QString &application, const QString &user);

    // --- Users and the system's identity ----------------------------------
    static QString currentConsoleUserName();
    static QString lastConsoleUserName();
    static QString getConsoleUserPathForUser(const QString &user);
    static QString machineID();
    // The computer's name with everything but letters and digits removed;
    // the host name when nothing is left, "Computer" when that fails too.
    static QString machineName();
    static QString machineNameFrom(const QString &computerName, const QString &hostName);
    static QString MacOSVersion();

    // --- Volumes and Time Machine folders ---------------------------------
    // "/" for the boot volume, the drive folders of the other volumes.
    static QStringList listMountedVolumesPaths();
    // Folders named exactly "Backups.backupdb" at the top of a mounted
    // volume; the boot volume's as "/Backups.backupdb".
    static QStringList timeMachineFolders();
    static bool isTimeMachineFolderPresent();
    static bool isTimeMachineFolderPresentLocallyAndInBackupSet(const QStringList &paths);

    // --- Snapshot lists of rsync accounts ---------------------------------
    // Entries whose "filePath" ends with "_MAC" first, the rest after, each in
    // its former order.
    static QVariantList &sortMacFoldersInSnapshots(QVariantList &list);
    // "BackUp_nightly..." entries, then "..._MAC", then the rest.
    static void moveSnapshotFoldersToTop(QVariantList &list);

    // --- Listing replies of rsync accounts --------------------------------
    // The listing script's reply: records separated by "||", each
    // "<anything>//name|size|date|type" (text after a second "//" ignored).
    // One dictionary per item, in the reply's order: "FileName" (the last
    // path component of the name), "FileSize", "FileModificationDate" and
    // "FileType" ("D" when the type begins with "4", else "F"). Records of
    // other than four fields, names that are no single path component and
    // the service's own files are left out; hidden items too, unless the
    // user default "ShowHiddenFilesKey " is on.
    static QVariantList parseOutput(const QString &reply);

    // The same reply in check-list form: records "filePath" (last path
    // component), "fileSize" and "fileModificationDate"; each item's size
    // and folder state go into the check-lists under "/" + name. The records
    // replace the server file list. The user name is not used.
    static QVariantList collectServerFiles(const QString &reply, const QString &forUser);

    // --- Bracketed listing lines of the storage utility -------------------
    // Each field is written "[value]"; the last field (the name) may itself
    // hold "]". Out values are set only where a place is given, and only
    // when the line has enough fields.
    //
    // Fields: modification time, size, version, in-trash flag, name.
    static void parsedEntriesForOutputInfoSearch1(const QString &line, QString *fileSize, QString *filePath,
                                                  QString *fileModifiedDate, QString *Version1);
    // With forODXUser: permissions, size, version, modification time, one
    // field not read, name (no name when the sixth field is missing);
    // without: permissions, size, modification time, name. Version2 is
    // never set. A size and a name that both came out also go into the size
    // check-list under the name.
    static void parsedEntriesForOutputInfoSearch(const QString &line, QString *fileSize, QString *filePath,
                                                 QString *fileModifiedDate, QString *Version1,
                                                 QString *filePermission, QString *Version2, bool forODXUser);
    // The third field of an error line: the file whose verification failed.
    static void parseError(const QString &line, QString *forVerificationFailedFile);
    // One record per line of output ("\n"-separated; fields permissions,
    // size, version, modification time, name) whose permissions begin with
    // "d" or "-": "Version", "filePath", "fileSize" and, for lines longer
    // than 23 characters, "fileModificationDate". A name holding "/" stands
    // for its second "/"-separated piece. Hidden names, the service's own
    // files and names that are no single path component are left out. Each
    // kept item's folder state and size go into the check-lists under its
    // full path below inFile.
    static QVariantList collectODXServerFiles(const QString &output, const QString &inFile);

    // --- Blank-separated rsync listing lines ------------------------------
    // "permissions size date time name": the second non-empty piece is the
    // size, the name everything after the fourth (blanks inside it kept).
    static void parsedEntriesForInfo(const QString &line, QString *fileSize, QString *filePath);
    // The same form: the size, the date (third piece) and the name from the
    // fifth piece on.
    static void parsedEntriesForOutputInfoSearch(const QString &line, QString *fileSize, QString *filePath,
                                                 QString *fileModifiedDate);

    // --- Fixed-column rsync listing lines ---------------------------------
    // The listing of the folder parent, as a property-list array of lines
    // in the file inFile ("rsync --list-only --no-h" form: size in columns
    // 11 to 21, date and time in 23 to 41, the name from 43). Lines that name
    // a "/BackUp_nightly." folder give snapshot folder records. Records
    // "filePath", "fileSize" and "fileModificationDate" (sizes without
    // blanks); folder states and sizes go into the check-lists. The records
    // replace the server file list. The flag is not used.
    static QVariantList collectServerFiles(const QString &parent, const QString &inFile, bool isSnapshotEnabled);

    // --- Remote check-lists -----------------------------------------------
    // Two process-wide lists, full remote path -> "directory" or
    // "not directory", and full remote path -> size text. They come into
    // being with the first collection or setDirNode() and last until exit;
    // the setters below do nothing before that. Safe on any thread.
    // A full path is "/name" below "/", otherwise "parent/name".
    static void setDirNode(const QString &state, const QString &size, const QString &forFile,
                           const QString &withParentFile);
    static void setRemoteDirectoryState(const QString &state, const QString &forFile);
    static void setRemoteSize(const QString &size, const QString &forFile);
    // The size text last stored for the path; null when none.
    static QString remoteFileSize(const QString &forFile);
    static bool isRemoteDirectory(const QString &path);
    // Nothing to do: the lists are neither printed nor reset.
    static void printRemoteDirectoryCheckList() {}
    static void resetRemoteFileSize() {}
    // No list is handed out: always empty.
    static QVariantList serverFiles() { return {}; }

    // --- Snapshot paths and deletes of rsync accounts ---------------------
    // A path whose first component is a snapshot folder "BackUp_nightly.N"
    // (N digits; a leading "/" allowed): the version is N, the path is "/"
    // followed by the components after the snapshot folder (dots and "_"
    // in them are kept). Any other path has the version "" and the path
    // "/" + path.
    static QString snapshotVersion(const QString &path);
    // { version, path }.
    static QStringList parentFolderAndFilePath(const QString &path);
    // Removes every path that holds ";", "=", "..", "./" or "././"; the rest
    // keep their order.
    static void filterUndeletableFiles(QStringList &paths);

    // --- The desktop ------------------------------------------------------
    // Makes the icon file the folder's icon (in the folder's .directory
    // file); NO when the folder or the icon file does not exist.
    static bool setAsCustomIconForDirectory(const QString &folder, const QString &familyHandle);
    static void setIcon(const QString &iconFile, const QString &forDirectory);
    // Removes the "KavrinSync" bookmarks of the file manager's side bar.
    static void removeFolderFromSideBar();
    // File managers here follow changes themselves: nothing to ask.
    static void refreshWindow(const QString &path);
    static void refreshWindow();
    static bool isFrontWindow(const QWidget *window);
};
