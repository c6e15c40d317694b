#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// Trace and session logs, written one line at a time.
//
// Trace logs record what the program is doing, one file per process kind
// (InteractiveTraceFilePath, MonitorTraceFilePath, DaemonTraceFilePath);
// session logs record for the user what an operation did, each line with a
// type word and a date. Every path comes from the configuration table.
//
// Before a line is written the brand and user-name rewrites are made, and the
// values of secret arguments ("--pvt-key=", "--password-file=", the
// credentials of "--proxy=") are masked, so that no secret reaches a file
// even when a caller hands one over.
class SVLogger
{
public:
    enum MessageType { Information = 0, Success = 1, Error = 2, Warning = 3 };

    // "Information", "Success", "Error", "Warning".
    static const QStringList &messageStrings();

    // --- Direct writes -------------------------------------------------
    // "type : date : message \n" to the given file; nothing for a type
    // outside 0 to 3.
    static void logMsg(const QString &message, int type, const QString &path);
    static void logInfoToFile(const QString &path, const QString &message);
    static void logSuccessToFile(const QString &path, const QString &message);
    static void logErrorToFile(const QString &path, const QString &message);
    static void logWarningToFile(const QString &path, const QString &message);
    static void writeSessionLog(const QString &message, const QString &path);
    // Information lines to InteractiveSessionLog / ScheduledBackupLog.
    static void logSolvaneSession(const QString &message);
    static void logDaemonSession(const QString &message);
    // "date : message \n" to the trace log of each kind.
    static void logInteractiveTrace(const QString &message);
    static void logMonitorTrace(const QString &message);
    static void logDaemonTrace(const QString &message);

    // --- Reading and naming --------------------------------------------
    // The file as UTF-8 text, only its last 20480 characters when it is
    // longer; "" when it cannot be read.
    static QString getUTT8StringFromFile(const QString &path);
    // The operation word of kind 1 to 12 followed by the current date
    // ("Backup03-5-2024-13-7-9"); "" for any other kind.
    static QString constructSessionFileNameforOperarion(int kind);

    // The application delegate's first-brand and second-brand user names,
    // "" when there is none.
    static QString actualUserName();
    static QString mappedUserName();

    // --- Shared with the buffered logger -------------------------------
    // Appends the text's UTF-8 bytes to the file in one write, under an
    // advisory lock; a missing file is created whole and atomically (mode
    // 0600), its folder too (mode 0700) when missing. Nothing for an empty
    // path or text.
    static void writeToFile(const QString &path, const QString &text);

    // Line dates, "EEE LLL d yyyy h:m:s a" ("Tue Mar 5 2024 1:7:9 PM"), and
    // session-file dates, "LL-d-yyyy-H-m-s" ("03-5-2024-13-7-9").
    static QString lineDate(const QDateTime &when);
    static QString sessionFileDate(const QDateTime &when);

    // The rewrites of a formatted line, by number: 1 "::solvane" -> "::kavrin",
    // 2 "in solvane" -> "in kavrin", 3 mapped -> actual user name, 4 (only
    // when ApplicationName is "Solvane for Mac") "kavrin" -> "solvane"; case
    // is ignored. Secrets are masked in every case.
    enum Rewrite { RewriteSolvaneRemote = 1, RewriteInSolvane = 2, RewriteUserName = 4, RewriteBrand = 8 };
    static QString rewriteLine(const QString &line, int rewrites);

    // A command line for the trace log: the arguments joined with single
    // blanks, without the key, password-file and proxy arguments.
    static QString commandLineForLog(const QStringList &arguments);
    // Masks the values of secret arguments in free text.
    static QString maskSecrets(const QString &text);

    // "type : date : message \n", "date : message \n", "date : message \n".
    static QString typedLine(int type, const QString &message);
    static QString bufferedTraceLine(const QString &message);
    static QString directTraceLine(const QString &message);
};
