#pragma once

#include <QPointer>
#include <QWidget>

// A floating pop-up window with an arrow, attached to a point of the main
// window: it hangs below the point and extends to its left, and lives inside
// the main window, so it moves with it. It shows another widget (the view)
// without owning it: closing the window hands the view back, hidden.
class KVAttachedWindow : public QWidget
{
    Q_OBJECT
public:
    // The window hangs from the middle of the anchor widget's lower edge and
    // follows it when the main window is laid out again. The disconnect
    // window sits a little closer to its anchor than the login window.
    KVAttachedWindow(QWidget *view, QWidget *mainWindow, QWidget *anchorWidget, double distance,
                     bool isDisconnectWindow);
    ~KVAttachedWindow() override;

    QWidget *view() const { return mView; }
    bool isDisconnectWindow() const { return mIsDisconnectWindow; }
    // In the coordinates of the main window.
    QPoint anchor() const;
    // The height the view asks for (at least its own size hint).
    void setViewHeight(int height);
    // Gives the view back (hidden, without parent) and closes.
    void closeWindow();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QPointer<QWidget> mView;
    QPointer<QWidget> mAnchorWidget;
    double mDistance;
    bool mIsDisconnectWindow;
    int mViewHeight = 0;
};
