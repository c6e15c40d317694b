#pragma once

#include <QPixmap>
#include <QTableView>

// A table that paints its selected row with a blue picture while it has the
// focus and a grey one otherwise.
class SVGradientSelectionTableView : public QTableView
{
    Q_OBJECT

public:
    explicit SVGradientSelectionTableView(QWidget *parent = nullptr);
    QPixmap selectionPicture() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap mGradientBlueImage;
    QPixmap mGradientGreyImage;
};
