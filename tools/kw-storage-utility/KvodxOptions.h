#pragma once

#include <QString>
#include <QStringList>

// The command line of one run. Options may come in any order; unknown
// options are ignored; "--name=value" and bare "--flag" forms. Arguments
// that do not begin with "--" are the positionals: source and target, or
// the remote location alone.
class KvodxOptions
{
public:
    static KvodxOptions parse(const QStringList &arguments);

    QStringList positionals;

    QString outFile;        // --o=
    QString errorFile;      // --e=
    QString bandwidthFile;  // --bw-file=
    QString cancelFile;     // --chk-cancel=
    QString tempFolder;     // --temp=
    QString filesFrom;      // --files-from=
    QString errlogFrom;     // --errlog-from=
    QString passwordFile;   // --password-file=  (a private file holding the password)
    QString keyFile;        // --pvt-key=        (a private file holding the key, or the default-key word)
    QString proxy;          // --proxy=          (accepted, unused: the drive is local)
    QString port;           // --port=           (trimmed; unused)
    QString commandFile;    // --utf8-cmd=
    int timeout = 0;        // --timeout=

    bool hasPasswordFile = false;
    bool hasKey = false;

    bool encode = false;
    bool wanderly = false;
    bool addProgress = false;
    bool xmlOutput = false;
    bool relative = false;
    bool noRelative = false;
    bool thumbnail = false;
    bool backupLog = false;
    bool attribOrnt2 = false;

    bool getQuota = false;
    bool quotaFromFile = false;
    bool versionInfo = false;
    bool properties = false;
    bool moveToOriginal = false;
    bool moveAside = false;
    bool downRate = false;
    bool upRate = false;
};
