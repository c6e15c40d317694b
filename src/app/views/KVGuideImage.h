#pragma once

#include <QLabel>

#include <functional>

// A first-use guide laid over a view: a small drawn note with a pointer on
// one of its edges, holding the text that says what to do there. Drawn in
// the desktop's tooltip colours, at the opacity the view gives it.
class KVGuideImage : public QLabel
{
    Q_OBJECT
public:
    // Where the pointer sits: the note points up at a control above it, or
    // left at the view beside it.
    enum class Pointer { Up, Left };

    KVGuideImage(const QString &text, Pointer pointer, QWidget *parent = nullptr);

    Pointer pointer() const { return mPointer; }
    void setOpacity(qreal opacity);
    qreal opacity() const { return mOpacity; }

    // Where the guide's top left goes in its view, for the view's size and
    // the guide's own.
    using Placement = std::function<QPoint(const QSize &view, const QSize &guide)>;
    // Shows the guide over the view at its place, kept inside the view and
    // placed again whenever the view changes its size.
    void showIn(QWidget *view, Placement placement);

    // Each line of the text on one line, up to the widest a guide gets.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    Pointer mPointer;
    qreal mOpacity = 0.9;
    Placement mPlacement;
};
