#pragma once

#include <QWidget>

class DisplayWindowDelegate;
class QLabel;
class QPushButton;
class ProgressView;
class RoundedCornersView;
class customBox;

// A small borderless window that floats near the top right corner of the
// screen with the outcome of a backup: logo, title, message, up to three
// detail lines, the next scheduled job, the quota bar, a close button and,
// when the quota is exceeded, an upgrade button.
class DisplayWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 428;
    static constexpr int kHeight = 264;

    explicit DisplayWindow(QWidget *parent = nullptr);

    void setDisplayController(DisplayWindowDelegate *controller) { mWindowController = controller; }
    DisplayWindowDelegate *displayController() const { return mWindowController; }

    void setTitle(const QString &text);
    void setIcon(const QPixmap &image);
    void setMessage(const QString &text);
    void setSubField1Title(const QString &text);
    void setSubField2Title(const QString &text);
    void setSubField3Title(const QString &text);
    // The fourth line was never part of the window: ignored.
    void setSubField4Title(const QString &) {}
    void setProgressValue(int percent);

    // Shows the window at full opacity without taking the focus; a message
    // about an exceeded quota is centred and offers the upgrade.
    void showMessage();
    void closeNotificationWindow();
    void myTimerFireMethod();
    void viewLogs();
    void upgradeAccount();

    QLabel *appIcon = nullptr;
    QLabel *titleField = nullptr;
    QLabel *messageField = nullptr;
    QLabel *subField1Title = nullptr;
    QLabel *subField2Title = nullptr;
    QLabel *subField3Title = nullptr;
    QLabel *nextJobField = nullptr;
    QPushButton *closeButton = nullptr;
    QPushButton *upgradeButton = nullptr;
    ProgressView *progressView = nullptr;
    customBox *lineView = nullptr;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    RoundedCornersView *mContent = nullptr;
    DisplayWindowDelegate *mWindowController = nullptr;
};
