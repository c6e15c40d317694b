/*
 * Turns shell commands into a program file that a test can start by its path.
 */
#pragma once

#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"

#include "KWTestSupport.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QVariantMap>

#include "KWConfigTable.h"

namespace kwtest {

// Writes an executable shell script.
inline bool writeScript(const QString &path, const QByteArray &body)
{
    // The interpreter line is added here, so body holds only commands.
    if (!writeFile(path, "#!/bin/sh\n" + body))
        return false;
    // Replaces the whole mode: group and others get no access.
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace kwtest
