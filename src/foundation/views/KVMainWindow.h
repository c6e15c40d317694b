#pragma once

#include <QMainWindow>

class KVMainWindowDelegate;
class QHBoxLayout;
class QVBoxLayout;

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

    // The header row above the content holds what a title bar would (the
    // login button): the views line up at the row's right end in the order
    // they are added; the title bar's x position has no counterpart here.
    void addViewToTitleBar(QWidget *view, int xPosition);
    QWidget *headerRow();
    // The content below the header row.
    void setContentView(QWidget *view);
    QWidget *contentView() const { return mContent; }

    // The window's size and place are kept under this name in the user's
    // defaults when it closes, and given back here (when they still fit on a
    // screen) at the next start.
    void setFrameAutosaveName(const QString &name);
    void saveFrame() const;

signals:
    void windowDidResize();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void makeFrame();
    QWidget *mHeader = nullptr;
    QHBoxLayout *mHeaderLayout = nullptr;
    QVBoxLayout *mFrameLayout = nullptr;
    QWidget *mContent = nullptr;

    KVMainWindowDelegate *mDelegate = nullptr;
    quint64 mLastPressTime = 0;
    Qt::MouseButton mLastPressButton = Qt::NoButton;
    QString mFrameName;
};
