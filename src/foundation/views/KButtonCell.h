#pragma once

#include <QPushButton>

// A borderless button that shows a white rounded bezel only while pressed.
class KButtonCell : public QPushButton
{
    Q_OBJECT

public:
    explicit KButtonCell(QWidget *parent = nullptr);
    explicit KButtonCell(const QString &text, QWidget *parent = nullptr);

    bool mouseIn() const { return mMouseIn; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool mMouseIn = false;
};
