#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// A window of the monitor that asks one question: the product's icon, a
// title, the question, and Yes and No buttons. It does not wait: the
// buttons' signals carry the answer. The software-update window and the two
// continuous-protection windows are of this kind.
class KavrinMonitorQuestionWindow : public QWidget
{
    Q_OBJECT
public:
    // objectName names the window; its buttons are "<objectName>Yes" and
    // "<objectName>No".
    explicit KavrinMonitorQuestionWindow(const QString &objectName, QWidget *parent = nullptr);

    // Fills the window and brings it to the front.
    void ask(const QString &title, const QString &iconName, const QString &text);
    QString title() const;
    QString text() const;

    QLabel *const mIcon;
    QLabel *const mTitleField;
    QLabel *const mTextField;
    QPushButton *const mYesButton;
    QPushButton *const mNoButton;

signals:
    void yesClicked();
    void noClicked();
};
