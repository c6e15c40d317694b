#pragma once

#include <QWidget>

// The uninstaller's one window: a titled window with the product's
// background pattern (when the images folder has it), scaled to the window.
class SVUninstallerWindow : public QWidget
{
    Q_OBJECT

public:
    explicit SVUninstallerWindow(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap mBackground;
};
