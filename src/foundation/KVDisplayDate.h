#pragma once

#include <QDateTime>
#include <QString>

// Dates as the user reads them: one form in every list, tree and window, the
// short date and time of the user's locale, in local time. Files and peers
// keep their own fixed forms; these texts are only shown.
class KVDisplayDate
{
public:
    static QString text(const QDateTime &at);
    // A date written in one of the fixed forms the programs keep
    // ("MM/dd/yyyy HH:mm:ss", "MM-dd-yyyy HH:mm:ss", "yyyy-MM-dd HH:mm:ss",
    // the last with a "+hhmm" offset or not, "yyyy/MM/dd HH:mm:ss"), shown as
    // text() shows it; anything else is returned as it stands.
    static QString fromStored(const QString &stored);
    static QDateTime parseStored(const QString &stored);
};
