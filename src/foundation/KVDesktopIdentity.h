#pragma once

#include "foundation/SVLocalizedString.h"

#include <QString>

class QIcon;

// How the desktop knows a program: its application id (the name of its
// desktop entry, its bus name, its icon) and the icon of its windows.
class KVDesktopIdentity
{
public:
    // "org.kavrin.wanderly", "org.kavrin.wanderly.monitor",
    // "org.kavrin.wanderly.uninstaller"; "org.solvane.…" in the second branding.
    static QString applicationId(SVConfigurationTable::Application app);
    // The icon of the application id: from the icon theme, else the
    // pictures installed beside the program (<prefix>/share/icons/hicolor).
    static QIcon applicationIcon(const QString &applicationId);
    // Names the desktop entry of the running program and sets the icon of
    // its windows. Call after the application object and its table exist.
    static void apply(SVConfigurationTable::Application app);
};
