#pragma once

#include "foundation/SVUtility.h"

#include <QDir>
#include <QString>

#include <pwd.h>
#include <unistd.h>

namespace kwtest {

// A folder for test homes and backup sets that the local tree lists and the
// default exclusions leave in: below the build tree, or, where the build tree
// lies in one of the system's folders the defaults leave out (a checkout
// under /tmp), in the user's own home, which they never leave out.
inline QString listedRoot(const QString &name)
{
    QString base = QStringLiteral(KW_BUILD_DIR);
    for (const QString &excluded : SVUtility::defaultExclusionPaths())
        if (base == excluded || base.startsWith(excluded + '/'))
            base = QString::fromLocal8Bit(::getpwuid(::getuid())->pw_dir) + QStringLiteral("/kavrin-wanderly-tests");
    const QString folder = base + '/' + name;
    QDir().mkpath(folder);
    return folder;
}

} // namespace kwtest
