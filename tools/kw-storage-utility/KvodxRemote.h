#pragma once

#include <QString>

// A remote location "<user>@<server>::solvane<path>".
class KvodxRemote
{
public:
    static bool isRemote(const QString &argument);
    // False (with a reason) when the argument is not of that form.
    static bool parse(const QString &argument, KvodxRemote *remote, QString *error);

    QString user;   // lower case
    QString server;
    QString path;   // absolute, duplicate separators removed, no trailing "/" (except "/")

    // "user@server", the key of the account's record.
    QString account() const { return user + QLatin1Char('@') + server; }
};
