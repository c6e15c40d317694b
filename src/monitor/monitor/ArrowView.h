#pragma once

#include <QPixmap>
#include <QWidget>

// Paints the first-run picture that points to the tray item.
class ArrowView : public QWidget
{
    Q_OBJECT

public:
    explicit ArrowView(QWidget *parent = nullptr);
    QPixmap arrowImage() const { return mArrowImage; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap mArrowImage;
};
