#pragma once

#include <QPixmap>
#include <QString>

class QPalette;
class QWidget;

// The images of the windows (product icons, background patterns, panel
// pictures), looked up by name in the folder that the configuration key
// "ImagesFolderPath" names. A name may carry the extension its window was
// drawn with ("Kavrin_Wanderly.icns") or none ("bandwidthtest"); the folder
// holds PNG files, so the name is tried as written and then with ".png" in
// place of its extension.
class KVImages
{
public:
    KVImages() = delete;

    // The file for the name; a null string when the folder has none.
    static QString pathForImageNamed(const QString &name);

    // The image; a null pixmap when there is no file or it cannot be read.
    // Main thread only (pixmaps belong to the interface).
    static QPixmap imageNamed(const QString &name);

    // The image tiled as the widget's background; nothing changes when there
    // is no such image.
    static void setPatternBackground(QWidget *widget, const QString &name);

    // The windows' own background ("windBG.png"): a small tile of fine
    // diagonal hatching, drawn from the palette's window colour so that a
    // dark palette gives a dark pattern and text on it stays readable.
    static QPixmap windowPatternTile(const QPalette &palette);
    // Tiles the window's background with it, and draws the tile again when
    // the application's palette changes.
    static void setWindowPattern(QWidget *window);
};
