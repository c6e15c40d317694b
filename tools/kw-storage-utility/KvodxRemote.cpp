/*
 * Splits a location around the "::solvane" marker into user, server and path, and brings user and
 * path to one spelling: "//a//b/" becomes "/a/b".
 */
#include "KvodxRemote.h"

namespace {
const QLatin1String kModule("::solvane");
}

bool KvodxRemote::isRemote(const QString &argument)
{
    return argument.contains(QLatin1String("::"));
}

bool KvodxRemote::parse(const QString &argument, KvodxRemote *remote, QString *error)
{
    const qsizetype module = argument.indexOf(kModule);
    const qsizetype at = argument.lastIndexOf(QLatin1Char('@'), module);
    if (module < 0 || at <= 0 || at + 1 >= module) {
        *error = QStringLiteral("not a remote location: %1").arg(argument);
        return false;
    }
    remote->user = argument.left(at).toLower();
    remote->server = argument.mid(at + 1, module - at - 1);
    QString path = argument.mid(module + kModule.size());
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    QString clean;
    clean.reserve(path.size());
    for (const QChar c : path) {
        if (c == QLatin1Char('/') && clean.endsWith(QLatin1Char('/')))
            continue;
        clean += c;
    }
    if (clean.size() > 1 && clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    remote->path = clean;
    return true;
}
