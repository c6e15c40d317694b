/*
 * Sets the pointing-hand cursor in both constructors and otherwise leaves the button unchanged.
 */
#include "foundation/views/NSButtonHover.h"

NSButtonHover::NSButtonHover(QWidget *parent) : QPushButton(parent)
{
    setCursor(Qt::PointingHandCursor);
}

NSButtonHover::NSButtonHover(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    setCursor(Qt::PointingHandCursor);
}
