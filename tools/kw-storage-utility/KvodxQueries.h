#pragma once

#include <QString>

class KvodxFaultScript;
class KvodxOptions;
class KvodxRemote;
class KvodxReporter;

// The account queries (records on standard output, "kvodx error:" lines on
// standard error), the photo-metadata upload and the encoding of a secret.
// Paths of the queries are inside the account: its folder on the drive is
// the one its backups wrote into. Each answers the exit status.
class KvodxQueries
{
public:
    KvodxQueries(const KvodxOptions &options, KvodxReporter &reporter, const KvodxFaultScript &faults);

    int quota(const KvodxRemote &remote);
    int versionInfo(const KvodxRemote &remote);
    int properties(const KvodxRemote &remote);
    // --moveto-original (back) and --move-aside: the items of the
    // --files-from list, paths inside the account.
    int moveItems(const KvodxRemote &remote, bool back);
    int transferRate(const KvodxRemote &remote, bool upload);
    int photoMetadata(const KvodxRemote &remote);

    // --utf8-cmd: "--string-encode=<text>" and "--out-file=<path>" lines in
    // a private file; the encoding goes to the out file (mode 0600).
    static int encodeCommand(const QString &commandFile, KvodxReporter &reporter);

    static QString dateText(qint64 seconds);

private:
    int fail(const QString &message);
    QString accountFolder(const KvodxRemote &remote, QString *error) const;

    const KvodxOptions &mOptions;
    KvodxReporter &mReporter;
    const KvodxFaultScript &mFaults;
};
