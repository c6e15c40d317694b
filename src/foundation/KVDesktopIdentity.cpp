/*
 * Forms an application id from a base chosen by branding and a suffix chosen by program; the main
 * program has none. In the second branding the monitor gets org.solvane.wanderly.monitor, while
 * the uninstaller keeps org.kavrin.wanderly.uninstaller.
 */
#include "foundation/KVDesktopIdentity.h"

#include "foundation/SVUtility.h"

QString KVDesktopIdentity::applicationId(SVConfigurationTable::Application app)
{
    // The uninstaller removes both brandings: it has one id.
    const QString base = SVUtility::isKavrinApplication() || app == SVConfigurationTable::Application::Uninstaller
                             ? QStringLiteral("org.kavrin.wanderly")
                             : QStringLiteral("org.solvane.wanderly");
    switch (app) {
    case SVConfigurationTable::Application::Monitor:
        return base + QStringLiteral(".monitor");
    case SVConfigurationTable::Application::Uninstaller:
        return base + QStringLiteral(".uninstaller");
    case SVConfigurationTable::Application::Main:
        break;
    }
    return base;
}
