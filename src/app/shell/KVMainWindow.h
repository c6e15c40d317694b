#pragma once

#include <QMainWindow>

class QHBoxLayout;
class QVBoxLayout;

// What the main window asks of its owner.
class KVMainWindowDelegate
{
public:
    virtual ~KVMainWindowDelegate() = default;
    // False keeps the window open.
    virtual bool windowShouldClose() = 0;
};

// The main window: a header row (the place of the title-bar controls, which a
// window of this desktop cannot hold: the login button) above the content,
// the frame of the tab controller. It tells its owner when it is resized, when
// the user presses a mouse button anywhere in it, and asks before it closes.
class KVMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit KVMainWindow(QWidget *parent = nullptr);
    ~KVMainWindow() override;

    void setWindowDelegate(KVMainWindowDelegate *delegate) { mDelegate = delegate; }

    // Puts the view into the header row. The title bar's x position has no
    // counterpart here: the views line up at the row's right end, in the
    // order they are added.
    void addViewToTitleBar(QWidget *view, int xPosition);
    QWidget *headerRow() const { return mHeader; }

    // The content below the header row (the tab controller's frame).
    void setContentView(QWidget *view);
    QWidget *contentView() const { return mContent; }

signals:
    void windowDidResize();
    // A left or right mouse button went down somewhere in the window.
    void mouseDownInWindow();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    KVMainWindowDelegate *mDelegate = nullptr;
    QWidget *mHeader = nullptr;
    QHBoxLayout *mHeaderLayout = nullptr;
    QVBoxLayout *mLayout = nullptr;
    QWidget *mContent = nullptr;
};
