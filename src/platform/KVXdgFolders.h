#pragma once

#include <QString>

// The user's XDG base folders: $XDG_CONFIG_HOME, $XDG_DATA_HOME,
// $XDG_STATE_HOME and $XDG_CACHE_HOME, each with its usual default below
// the home folder when the variable is unset, empty or not absolute.
class KVXdgFolders
{
public:
    static QString configHome();
    static QString dataHome();
    static QString stateHome();
    static QString cacheHome();

    // A path written below the home folder ("~/.config/…", "~/.local/share/…",
    // "~/.local/state/…", "~/.cache/…" or any other "~/…"), made absolute
    // through the XDG folders. The product's own folders that a build before
    // the variables were honoured left at the default place, while the
    // variable's place has none, are used where they are, so that nothing
    // the user had is lost.
    static QString resolveHomePath(const QString &value);
};
