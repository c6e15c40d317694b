#pragma once

#include <QMainWindow>

class KVMainWindowDelegate;

// The main window: tells its delegate of each left or right mouse press in
// any of its widgets, before the widget gets it.
class KVMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit KVMainWindow(QWidget *parent = nullptr);
    ~KVMainWindow() override;

    // Not owned; must outlive the window or be cleared.
    void setWindowDelegate(KVMainWindowDelegate *delegate) { mDelegate = delegate; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    KVMainWindowDelegate *mDelegate = nullptr;
    quint64 mLastPressTime = 0;
    Qt::MouseButton mLastPressButton = Qt::NoButton;
};
