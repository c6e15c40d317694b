#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What one run of the adapter does: which of its own options it took out of
// the command line, in which mode it runs rsync and with which arguments.
//
// The adapter's own options:
//   --errlog-from=FILE  rsync's error lines are also written into FILE
//   --chk-cancel=FILE   the run stops when FILE holds "3"
//   -j / -J             dry run of engine 1 / engine 2: the lists of files
//                       that would be sent and their size go into the size
//                       files of that engine; nothing is transferred
// Every other argument goes to rsync as it stands, except "--inplace" of a
// transfer: files are written under a temporary name and renamed when whole,
// so that a stopped run never leaves a partly written file in their place.
struct RsyncAdapterPlan
{
    enum class Mode {
        Transfer, // a backup or restore block: progress lines on stdout
        DryRun,   // -j / -J: size files
        Listing,  // one remote argument only: listing lines on stdout
    };

    Mode mode = Mode::Transfer;
    QList<QByteArray> rsyncArguments; // without the program
    QString errorLogPath;
    QString cancelPath;
    char engine = 0;        // 'A' for -j, 'B' for -J, else 0
    QByteArray sourceRoot;  // DryRun: the local source folder ("/")
    QByteArray itemMarker;  // prefix of rsync's per-item lines in this run
    QString error;          // non-empty: the command line is refused

    // Builds the plan from the adapter's arguments (without argv[0]).
    // marker: the per-run prefix that tells rsync's item lines apart from
    // anything else on its standard output (a server's greeting included).
    static RsyncAdapterPlan fromArguments(const QList<QByteArray> &args, const QByteArray &marker);

    // The --out-format value the adapter gives rsync: marker, item flags,
    // size and name, separated by "|".
    static QByteArray outFormat(const QByteArray &marker);
};
