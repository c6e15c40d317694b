/*
 * Gives the running program its desktop file name and window icon. apply() passes the id from
 * applicationId() to applicationIcon(), which gathers the installed pictures as the fallback for
 * the icon theme.
 */
#include "foundation/KVDesktopIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>

QIcon KVDesktopIdentity::applicationIcon(const QString &applicationId)
{
    QIcon icon;
    // bin/ and libexec/kavrin-wanderly/ both lie below the prefix.
    QString prefix = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    // From libexec/kavrin-wanderly the prefix is two steps up, from bin one.
    if (QCoreApplication::applicationDirPath().endsWith(QLatin1String("/libexec/kavrin-wanderly")))
        prefix += QStringLiteral("/..");
    const QString hicolor = QDir::cleanPath(prefix + QStringLiteral("/share/icons/hicolor"));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString png = QStringLiteral("%1/%2x%2/apps/%3.png").arg(hicolor).arg(size).arg(applicationId);
        if (QFileInfo::exists(png))
            icon.addFile(png, QSize(size, size));
    }
    // The gathered pictures are used only when the theme has no icon of this name.
    return QIcon::fromTheme(applicationId, icon);
}

void KVDesktopIdentity::apply(SVConfigurationTable::Application app)
{
    const QString id = applicationId(app);
    QGuiApplication::setDesktopFileName(id);
    const QIcon icon = applicationIcon(id);
    // With no picture found, the window icon stays as it was.
    if (!icon.isNull())
        QGuiApplication::setWindowIcon(icon);
}
