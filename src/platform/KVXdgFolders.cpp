/*
 * Finds the XDG base folders and turns "~" paths into absolute ones. resolveHomePath() matches the
 * path against the defaults in kBases and puts the chosen base in place of the matching one. It
 * looks at the disk only for a product folder below a base that was moved.
 */
#include "platform/KVXdgFolders.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString baseFolder(const char *variable, const char *fallback)
{
    const QString value = qEnvironmentVariable(variable);
    // cleanPath() drops a trailing slash, so the result can be compared with the default base as
    // text.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback);
}

struct Base
{
    const char *homeRelative; // the default, below the home folder
    const char *variable;
};

constexpr Base kBases[] = {
    {".config", "XDG_CONFIG_HOME"},
    {".local/share", "XDG_DATA_HOME"},
    {".local/state", "XDG_STATE_HOME"},
    {".cache", "XDG_CACHE_HOME"},
};

bool isProductFolder(const QString &name)
{
    return name == QLatin1String("kavrin-wanderly") || name == QLatin1String("solvane-wanderly");
}

} // namespace

QString KVXdgFolders::configHome() { return baseFolder("XDG_CONFIG_HOME", ".config"); }
QString KVXdgFolders::dataHome() { return baseFolder("XDG_DATA_HOME", ".local/share"); }
QString KVXdgFolders::stateHome() { return baseFolder("XDG_STATE_HOME", ".local/state"); }
QString KVXdgFolders::cacheHome() { return baseFolder("XDG_CACHE_HOME", ".cache"); }

QString KVXdgFolders::resolveHomePath(const QString &value)
{
    if (value == QLatin1String("~"))
        return QDir::homePath();
    if (!value.startsWith(QLatin1String("~/")))
        return value;
    const QString relative = value.mid(2);
    for (const Base &base : kBases) {
        const QString prefix = QLatin1String(base.homeRelative) + QLatin1Char('/');
        // The slash in the prefix keeps ".configs/x" from matching ".config"; the bare base is
        // compared separately and leaves rest empty.
        if (!relative.startsWith(prefix) && relative != QLatin1String(base.homeRelative))
            continue;
        const QString rest = relative.mid(prefix.size());
        const QString defaultBase = QDir::homePath() + QLatin1Char('/') + QLatin1String(base.homeRelative);
        const QString chosenBase = baseFolder(base.variable, base.homeRelative);
        if (chosenBase != defaultBase) {
            const QString first = rest.section(QLatin1Char('/'), 0, 0);
            // With data moved to /data, "~/.local/share/kavrin-wanderly/x" stays below the home
            // folder while /data has no such folder and the default place does.
            if (isProductFolder(first) && !QFileInfo::exists(chosenBase + QLatin1Char('/') + first)
                && QFileInfo(defaultBase + QLatin1Char('/') + first).isDir())
                return rest.isEmpty() ? defaultBase : defaultBase + QLatin1Char('/') + rest;
        }
        return rest.isEmpty() ? chosenBase : chosenBase + QLatin1Char('/') + rest;
    }
    // mid(1) keeps the slash: "~/Music/a" becomes the home folder plus "/Music/a".
    return QDir::homePath() + value.mid(1);
}
