#pragma once

#include "RsyncAdapterPlan.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One run of the adapter: starts Debian's rsync with the plan's arguments,
// converts its output while it runs, copies its error lines into the error
// log, stops it when the cancel file says so or when the adapter is asked to
// end, and writes the size files of a dry run.
//
// The rsync child dies with the adapter: it gets SIGKILL when the adapter
// dies (parent-death signal), and SIGTERM, then SIGKILL, when the adapter is
// asked to end by SIGTERM, SIGINT or SIGHUP.
//
// SIGTSTP holds the transfer: rsync is stopped (SIGSTOP to its process
// group) with its connection open, and SIGCONT lets it go on from where it
// was. A held run still ends on the cancel file or an end signal.
//
// Environment read:
//   KW_RSYNC_PROGRAM       the rsync program (default /usr/bin/rsync)
//   KW_RSYNC_LIST_A/_B     full-transfer list of engine 1 / 2
//   KW_RSYNC_INCLIST_A/_B  incremental list of engine 1 / 2
//   KW_RSYNC_SIZE_A/_B     byte size of engine 1 / 2
//   RSYNC_PASSWORD         passed on to rsync
// Delays: "RsyncAdapterCancelPoll" (how often the cancel file is read),
// "RsyncAdapterStopGrace" (from SIGTERM to SIGKILL).
class RsyncAdapter
{
public:
    static int run(const QList<QByteArray> &args);

    // Paths of the size files of engine 'A' or 'B'.
    static QString fullListPath(char engine);
    static QString incrementalListPath(char engine);
    static QString sizePath(char engine);

    // Exit status when the run was stopped through the cancel file.
    static constexpr int kCancelledStatus = 20;
    // Exit status of a dry run whose size files could not be written (rsync's
    // own code for a file I/O error).
    static constexpr int kSizeFilesStatus = 11;
};
