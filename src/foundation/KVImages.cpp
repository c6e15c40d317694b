#include "foundation/KVImages.h"

#include "foundation/SVLocalizedString.h"

#include <QFileInfo>
#include <QPalette>
#include <QWidget>

QString KVImages::pathForImageNamed(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return QString();
    const QString folder = SVLocalizedString(QStringLiteral("ImagesFolderPath"));
    if (folder.isEmpty() || folder == QLatin1String("ImagesFolderPath"))
        return QString();
    const QString asWritten = folder + QLatin1Char('/') + name;
    if (QFileInfo(asWritten).isFile())
        return asWritten;
    const QString base = QFileInfo(name).completeBaseName();
    const QString png = folder + QLatin1Char('/') + (base.isEmpty() ? name : base) + QStringLiteral(".png");
    if (QFileInfo(png).isFile())
        return png;
    return QString();
}

QPixmap KVImages::imageNamed(const QString &name)
{
    const QString path = pathForImageNamed(name);
    if (path.isEmpty())
        return QPixmap();
    return QPixmap(path);
}

void KVImages::setPatternBackground(QWidget *widget, const QString &name)
{
    const QPixmap pattern = imageNamed(name);
    if (pattern.isNull())
        return;
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::Window, QBrush(pattern));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}
