/*
 * Builds a page's path from the configured folder and the running branding, and gives it out only
 * when a regular file is there, so opening a missing page fails before the desktop is asked.
 */
#include "foundation/KVHelpBook.h"

#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"

#include <QFileInfo>

QString KVHelpBook::pathForPage(Page page)
{
    const QString key = QStringLiteral("HelpBookFolderPath");
    const QString folder = SVLocalizedString(key);
    // A lookup that hands back the key itself counts as no setting, like an empty one.
    if (folder.isEmpty() || folder == key)
        return QString();
    const bool kavrin = SVUtility::isKavrinApplication();
    QString relative;
    switch (page) {
    case Page::Index:
        relative = kavrin ? QStringLiteral("KavrinHelp/index.html") : QStringLiteral("SolvaneHelp/index.html");
        break;
    case Page::Proxy:
        // The two books keep this page in differently named subfolders, so both paths are written
        // out.
        relative = kavrin ? QStringLiteral("KavrinHelp/html/proxy.htm") : QStringLiteral("SolvaneHelp/pages/proxy.htm");
        break;
    }
    const QString path = folder + QLatin1Char('/') + relative;
    return QFileInfo(path).isFile() ? path : QString();
}

bool KVHelpBook::openPage(Page page)
{
    const QString path = pathForPage(page);
    return !path.isEmpty() && KVWorkspaceExtensions::openFile(path);
}
