#pragma once

#include <QMultiMap>
#include <QString>
#include <QStringList>

// Faults a run acts out, for testing how callers cope. The environment
// variable KVODX_FAULTS names a small text file, one directive a line:
//
//   runs N                  act only in the first N runs that read this file
//                           (counted in "<file>.runs" beside it)
//   emit TEXT               write TEXT as an error line when the run starts
//   emit-after N TEXT       write TEXT as an error line after the Nth file
//   stall SECONDS           wait this long before each file
//   stall-within SECONDS    wait this long once a file is partly written
//                           (after its first chunk, with a progress line)
//   fail-after N [STATUS] [TEXT]
//                           stop after N files with TEXT (default
//                           "kvodx error: connection lost") and STATUS (1)
//   exit STATUS             end with this status (a line "kvodx error: ..."
//                           is written when nothing else was)
//   silent [STATUS]         end at once, writing nothing, with STATUS (1)
//   rate TEXT               the transfer rate reported on progress lines and
//                           answered by the rate tests
//   quota BYTES             the run may store at most BYTES; further files
//                           are skipped as over the limit
//
// Lines starting with "#" and blank lines are ignored.
class KvodxFaultScript
{
public:
    static KvodxFaultScript fromEnvironment();
    static KvodxFaultScript parse(const QString &text);

    bool active = false;
    QStringList emitAtStart;
    QMultiMap<int, QString> emitAfter;
    double stallSeconds = 0;
    double stallWithinSeconds = 0;
    int failAfter = -1;
    int failStatus = 1;
    QString failText;
    int exitStatus = -1;
    bool silent = false;
    int silentStatus = 1;
    QString rate;
    qint64 quotaBytes = -1;
};
