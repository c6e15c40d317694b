#pragma once

#include <QPushButton>

// A button that shows the pointing-hand cursor over itself.
class NSButtonHover : public QPushButton
{
    Q_OBJECT

public:
    explicit NSButtonHover(QWidget *parent = nullptr);
    explicit NSButtonHover(const QString &text, QWidget *parent = nullptr);
};
