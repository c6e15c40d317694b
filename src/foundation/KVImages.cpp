#include "foundation/KVImages.h"
#include "foundation/views/KVDrawing.h"

#include "foundation/SVLocalizedString.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QPainter>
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
    // The patterns are light: under a dark theme's light text the window
    // keeps its own colour.
    if (pattern.isNull() || KVDrawing::isDark(widget->palette()))
        return;
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::Window, QBrush(palette.color(QPalette::Window), pattern));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

namespace {

constexpr int kTileSize = 8;

// Tiles the window with the pattern of the application's palette, and draws
// it again whenever that palette's window colour is not the one the tile
// was drawn from: when the desktop changes the palette, and when the window
// comes up (a window that was not on the screen may have missed the
// change).
class WindowPatternFollower : public QObject
{
public:
    explicit WindowPatternFollower(QWidget *window) : QObject(window) { window->installEventFilter(this); }

    void paint(QWidget *window)
    {
        const QPalette application = QApplication::palette(window);
        const QColor ground = application.color(QPalette::Active, QPalette::Window);
        if (ground == mGround)
            return;
        mGround = ground; // first: setting the palette comes back here
        window->setAutoFillBackground(true);
        QPalette palette = window->palette();
        // The brush keeps the ground as its colour: styles that fill with the
        // window's colour (tool bars, menus) would otherwise take black.
        palette.setBrush(QPalette::Window, QBrush(ground, KVImages::windowPatternTile(application)));
        window->setPalette(palette);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::ApplicationPaletteChange:
        case QEvent::PaletteChange:
        case QEvent::Show:
            if (watched == parent())
                paint(static_cast<QWidget *>(watched));
            break;
        default:
            break;
        }
        return false;
    }

private:
    QColor mGround;
};

} // namespace

QPixmap KVImages::windowPatternTile(const QPalette &palette)
{
    const QColor base = palette.color(QPalette::Active, QPalette::Window);
    // A line a shade away from the ground: darker on a light ground,
    // lighter on a dark one.
    const QColor line = base.lightness() >= 128 ? base.darker(106) : base.lighter(125);
    QPixmap tile(kTileSize, kTileSize);
    tile.fill(base);
    QPainter painter(&tile);
    painter.setPen(QPen(line, 1.0));
    painter.drawLine(0, kTileSize - 1, kTileSize - 1, 0);
    painter.end();
    return tile;
}

void KVImages::setWindowPattern(QWidget *window)
{
    if (!window)
        return;
    // (No meta-object of its own, so looked for by its C++ type.)
    WindowPatternFollower *follower = nullptr;
    for (QObject *child : window->children())
        if ((follower = dynamic_cast<WindowPatternFollower *>(child)))
            break;
    if (!follower)
        follower = new WindowPatternFollower(window);
    follower->paint(window);
}
