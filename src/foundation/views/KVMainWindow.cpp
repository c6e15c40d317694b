/*
 * Runs the application's main window: a header row above one exchangeable content view, a
 * remembered size and place, and a delegate that hears of mouse presses and can refuse a close.
 * The frame is built on first use by whichever of headerRow, addViewToTitleBar or setContentView
 * comes first. Presses are caught by a filter on the whole application, so eventFilter sorts out
 * those that belong to this window. The saved frame is read once a name is set, and written on an
 * accepted close and again on destruction.
 */
#include "foundation/views/KVMainWindow.h"

#include "foundation/KVUserDefaults.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/views/KVMainWindowDelegate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>

KVMainWindow::KVMainWindow(QWidget *parent) : QMainWindow(parent)
{
    setMouseTracking(true);
    qApp->installEventFilter(this);
}

KVMainWindow::~KVMainWindow()
{
    qApp->removeEventFilter(this);
    // Covers a window destroyed without a close event; after a normal close it writes the frame
    // once more.
    saveFrame();
}

namespace {
QString frameKey(const QString &name) { return QStringLiteral("NSWindow Frame %1").arg(name); }
} // namespace

void KVMainWindow::setFrameAutosaveName(const QString &name)
{
    // Stored before any of the checks below, so saving works even when there is no usable frame to
    // restore.
    mFrameName = name;
    if (name.isEmpty())
        return;
    const QString frame = KVUserDefaults::standardUserDefaults().objectForKey(frameKey(name)).toString();
    const QStringList parts = frame.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return;
    // The order matches saveFrame: "40 60 900 600" means x 40, y 60, width 900, height 600. A part
    // that is no number becomes 0, which as a width or height fails the size check below.
    const QRect kept(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    const QSize least = minimumSizeHint().expandedTo(minimumSize());
    if (kept.width() < std::max(least.width(), 100) || kept.height() < std::max(least.height(), 100))
        return;
    // A place on no screen (a screen since taken away) keeps only the size.
    bool onScreen = false;
    for (const QScreen *screen : QGuiApplication::screens())
        onScreen = onScreen || screen->availableGeometry().intersects(kept);
    resize(kept.size());
    if (onScreen)
        move(kept.topLeft());
}

void KVMainWindow::saveFrame() const
{
    if (mFrameName.isEmpty())
        return;
    // A maximised window stores its normal size, so the next start does not take the maximised one
    // for it. pos() counts the window's border, as move() does when the place is given back.
    const QRect frame(pos(), normalGeometry().isValid() ? normalGeometry().size() : size());
    KVUserDefaults::standardUserDefaults().setObject(
        QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()),
        frameKey(mFrameName));
}

bool KVMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Presses inside a floating window over this one (a widget marked
    // "kvFloatingWindow") are that window's own.
    bool inFloating = false;
    // The filter also sees objects that are not widgets, such as QWindow, so the type is checked
    // before the cast. The walk goes up through the parents because the press may land on a child
    // of the marked widget.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType())
        for (auto *w = static_cast<QWidget *>(watched); w && !inFloating; w = w->parentWidget())
            inFloating = w->property("kvFloatingWindow").toBool();
    if (event->type() == QEvent::MouseButtonPress && mDelegate && watched->isWidgetType() && !inFloating
        && static_cast<QWidget *>(watched)->window() == this) {
        // A press that no widget takes travels up to the parents as copies
        // with the same time stamp: it is told once.
        const auto *press = static_cast<QMouseEvent *>(event);
        const bool told = press->timestamp() == mLastPressTime && press->button() == mLastPressButton;
        if (!told && (press->button() == Qt::LeftButton || press->button() == Qt::RightButton)) {
            mLastPressTime = press->timestamp();
            mLastPressButton = press->button();
            mDelegate->hideDisconnectView();
        }
    }
    // The base class lets the event go on, so the pressed widget still gets its click after the
    // delegate was told.
    return QMainWindow::eventFilter(watched, event);
}

void KVMainWindow::makeFrame()
{
    // A second run would set a new central widget, and QMainWindow would delete the old frame with
    // the header and content in it.
    if (mFrameLayout)
        return;
    auto *frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("mainWindowFrame"));
    mFrameLayout = new QVBoxLayout(frame);
    mFrameLayout->setContentsMargins(0, 0, 0, 0);
    mFrameLayout->setSpacing(0);
    mHeader = new QWidget(frame);
    mHeader->setObjectName(QStringLiteral("titleBarRow"));
    mHeaderLayout = new QHBoxLayout(mHeader);
    mHeaderLayout->setContentsMargins(10, 6, 10, 6);
    auto *name = new QLabel(SVLocalizedString(QStringLiteral("ApplicationName")), mHeader);
    name->setObjectName(QStringLiteral("titleBarName"));
    QFont bold = name->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    name->setFont(bold);
    mHeaderLayout->addWidget(name);
    // The stretch sits after the name, so views added later are pushed to the right end.
    mHeaderLayout->addStretch(1);
    mFrameLayout->addWidget(mHeader);
    setCentralWidget(frame);
}

QWidget *KVMainWindow::headerRow()
{
    makeFrame();
    return mHeader;
}

void KVMainWindow::addViewToTitleBar(QWidget *view, int)
{
    makeFrame();
    if (view)
        mHeaderLayout->addWidget(view);
}

void KVMainWindow::setContentView(QWidget *view)
{
    makeFrame();
    if (view == mContent)
        return;
    if (mContent) {
        mFrameLayout->removeWidget(mContent);
        // Out of the layout the old view is still a child of the frame, and unless hidden it would
        // stay visible at its last place.
        mContent->hide();
    }
    mContent = view;
    // The stretch of 1 gives the spare height to the content; the header row has none.
    if (view)
        mFrameLayout->addWidget(view, 1);
}

void KVMainWindow::closeEvent(QCloseEvent *event)
{
    // The delegate is asked first, so a refused close saves nothing.
    if (mDelegate && !mDelegate->windowShouldClose()) {
        event->ignore();
        return;
    }
    saveFrame();
    QMainWindow::closeEvent(event);
}

void KVMainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    emit windowDidResize();
}
