#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The monitor's message window: the product's icon, its name as the title
// and one message, with an OK button that closes it. A newer message
// replaces the one shown.
class KavrinMonitorMessageWindow : public QWidget
{
    Q_OBJECT
public:
    explicit KavrinMonitorMessageWindow(QWidget *parent = nullptr);

    // Fills the window and brings it to the front.
    void displayMessage(const QString &title, const QString &iconName, const QString &text);
    QString title() const;
    QString text() const;

    QLabel *const mApplicationIcon;
    QLabel *const mAlertMessageTitleField;
    QLabel *const mAlertMessageTextField;
    QPushButton *const mOkButton;

public slots:
    void onInProgressAlertOk();
};
