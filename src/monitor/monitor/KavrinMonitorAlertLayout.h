#pragma once

#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// What the monitor's alert windows share: the window's pattern background,
// the product's icon at the top left beside a bold title over the wrapping
// text, and the buttons at the right under them.
namespace KavrinMonitorAlertLayout {

// Lays the window out; buttons go left to right in the given order.
void layOut(QWidget *window, QLabel *icon, QLabel *title, QLabel *text, const QList<QPushButton *> &buttons);

// Fills the window (the title also as the window's title) and brings it to
// the front.
void present(QWidget *window, QLabel *icon, QLabel *title, QLabel *text, const QString &titleText,
             const QString &iconName, const QString &message);

} // namespace KavrinMonitorAlertLayout
