/*
 * Fills the uninstaller window's background on each paint, from an image loaded once in the
 * constructor.
 */
#include "uninstaller/SVUninstallerWindow.h"

#include "foundation/KVImages.h"

#include <QPainter>

SVUninstallerWindow::SVUninstallerWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      mBackground(KVImages::imageNamed(QStringLiteral("wanderly_uninstaller.png")))
{
}

void SVUninstallerWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A missing image leaves the plain window colour; a present one is stretched to the window
    // without keeping its proportions.
    if (mBackground.isNull())
        painter.fillRect(rect(), palette().window());
    else
        painter.drawPixmap(rect(), mBackground);
}
