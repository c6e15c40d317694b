/*
 * Builds the main window as a header row above one exchangeable content view, and turns raw Qt
 * events into calls and signals for the window's owner. A close request goes to the delegate,
 * which can refuse it; a resize is emitted after Qt has handled it. Mouse presses are seen through
 * a filter on the whole application, because a press on a child widget does not reach the window's
 * own handlers when the child accepts it.
 */
#include "app/shell/KVMainWindow.h"

#include "foundation/SVUtility.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

KVMainWindow::KVMainWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    auto *frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("mainWindowFrame"));
    mLayout = new QVBoxLayout(frame);
    mLayout->setContentsMargins(0, 0, 0, 0);
    mLayout->setSpacing(0);

    mHeader = new QWidget(frame);
    mHeader->setObjectName(QStringLiteral("titleBarRow"));
    mHeaderLayout = new QHBoxLayout(mHeader);
    mHeaderLayout->setContentsMargins(10, 6, 10, 6);
    auto *name = new QLabel(SVUtility::applicationName(), mHeader);
    name->setObjectName(QStringLiteral("titleBarName"));
    QFont bold = name->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    name->setFont(bold);
    mHeaderLayout->addWidget(name);
    mHeaderLayout->addStretch(1);
    mLayout->addWidget(mHeader);
    setCentralWidget(frame);

    // Installed on the application, so the filter sees the events of other windows too;
    // eventFilter() sorts those out.
    qApp->installEventFilter(this);
}

KVMainWindow::~KVMainWindow()
{
    qApp->removeEventFilter(this);
}

void KVMainWindow::addViewToTitleBar(QWidget *view, int)
{
    if (view)
        mHeaderLayout->addWidget(view);
}

void KVMainWindow::setContentView(QWidget *view)
{
    if (view == mContent)
        return;
    // The previous content is only taken out of the layout and hidden, not deleted, so it can be
    // set again later.
    if (mContent) {
        mLayout->removeWidget(mContent);
        mContent->hide();
    }
    mContent = view;
    if (view)
        mLayout->addWidget(view, 1);
}

void KVMainWindow::closeEvent(QCloseEvent *event)
{
    if (mDelegate && !mDelegate->windowShouldClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void KVMainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    emit windowDidResize();
}

bool KVMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        const auto *press = static_cast<QMouseEvent *>(event);
        // Presses inside the floating windows are theirs.
        bool inFloating = false;
        for (QWidget *w = widget; w && !inFloating; w = w->parentWidget())
            inFloating = w->property("kvFloatingWindow").toBool();
        // A press that a widget ignores is passed on to its parent and filtered again there, so
        // one click can emit the signal several times; slots must tolerate repeats.
        if (widget->window() == this && !inFloating &&
            (press->button() == Qt::LeftButton || press->button() == Qt::RightButton))
            emit mouseDownInWindow();
    }
    return QMainWindow::eventFilter(watched, event);
}
