#pragma once

#include <QTableView>

// A white table that paints its selected row with a blue picture while its
// window is the active one and a grey one otherwise.
class SVGradientTableView : public QTableView
{
    Q_OBJECT

public:
    explicit SVGradientTableView(QWidget *parent = nullptr);
    // Looked up at every drawing.
    QPixmap selectionPicture() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
