/*
 * Mirrors the controller's menu model in a tray icon and its context menu. The constructor builds
 * the actions once and indexes them by item name; after that the model's changed signal runs
 * update(), which copies title, enabled, visible and checked state onto the existing actions.
 * Clicks travel the other way: the item's name goes to the controller, and the model's state is
 * then copied back.
 */
#include "monitor/monitor/KavrinMonitorStatusItem.h"

#include "foundation/KVImages.h"
#include "monitor/monitor/KavrinMonitorController.h"
#include "monitor/monitor/KavrinMonitorMessageWindow.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

KavrinMonitorStatusItem::KavrinMonitorStatusItem(KavrinMonitorController *controller, QObject *parent)
    : QObject(parent), mController(controller), mMenu(new QMenu), mTray(new QSystemTrayIcon(this))
{
    mMenu->setObjectName(QStringLiteral("svMenu"));
    build(mMenu, controller->menuModel()->items());
    connect(mMenu, &QMenu::aboutToShow, controller, &KavrinMonitorController::menuWillOpen);
    connect(controller->menuModel(), &KavrinMonitorMenuModel::changed, this, &KavrinMonitorStatusItem::update);
    connect(controller->menuModel(), &KavrinMonitorMenuModel::iconChanged, this, &KavrinMonitorStatusItem::updateIcon);
    mTray->setContextMenu(mMenu);
    // The signals report later changes only, so the first state is copied by hand.
    update();
    updateIcon();
}

KavrinMonitorStatusItem::~KavrinMonitorStatusItem()
{
    // The tray goes first because it still points at the menu. Neither setContextMenu() nor
    // addMenu() takes ownership of a menu, so the main menu and the submenus collected by build()
    // are freed here.
    delete mTray;
    qDeleteAll(mSubmenus);
    delete mMenu;
}

void KavrinMonitorStatusItem::build(QMenu *menu, const QList<KavrinMonitorMenuEntry> &items)
{
    for (const KavrinMonitorMenuEntry &item : items) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = nullptr;
        if (!item.submenu.isEmpty()) {
            auto *sub = new QMenu(item.title);
            sub->setObjectName(item.tag == KavrinMonitorController::SchedulerMenuTag ? QStringLiteral("schedulerSubMenu")
                                                                                     : item.name + QStringLiteral("Menu"));
            mSubmenus << sub;
            // The recursion fills the same hash, so names must be unique across all levels: a
            // later item of the same name would replace the earlier one and leave it without
            // updates.
            build(sub, item.submenu);
            action = menu->addMenu(sub);
        } else {
            action = menu->addAction(item.title);
            action->setCheckable(item.checkable);
            action->setChecked(item.checked);
            // Copied for the lambda, since item refers to a list entry that need not outlive this
            // call.
            const QString name = item.name;
            connect(action, &QAction::triggered, mController, [this, name] {
                mController->menuItemSelected(name);
                update(); // a switch shows the model's state, not the click's
            });
        }
        action->setObjectName(item.name);
        action->setData(item.tag);
        mActions.insert(item.name, action);
    }
}

void KavrinMonitorStatusItem::update()
{
    const KavrinMonitorMenuModel *model = mController->menuModel();
    for (auto it = mActions.cbegin(); it != mActions.cend(); ++it) {
        const KavrinMonitorMenuEntry *entry = model->entry(it.key());
        // An action whose item has left the model keeps its last state.
        if (!entry || !it.value())
            continue;
        QAction *action = it.value();
        if (action->text() != entry->title)
            action->setText(entry->title);
        if (action->isEnabled() != entry->enabled)
            action->setEnabled(entry->enabled);
        if (action->isVisible() != entry->visible)
            action->setVisible(entry->visible);
        // setChecked() emits toggled but not triggered, so copying the state cannot send a command
        // back to the controller.
        if (action->isChecked() != entry->checked)
            action->setChecked(entry->checked);
    }
    if (mTray->toolTip() != model->toolTip())
        mTray->setToolTip(model->toolTip());
}

void KavrinMonitorStatusItem::updateIcon()
{
    const QPixmap image = KVImages::imageNamed(mController->menuModel()->iconName());
    // A missing image clears the icon instead of leaving the previous one standing.
    mTray->setIcon(image.isNull() ? QIcon() : QIcon(image));
}

bool KavrinMonitorStatusItem::show()
{
    // Asked before the item is shown (the question itself makes a passing
    // tray item); the item is shown in any case, so that a tray that starts
    // later (a panel after the monitor) still gets it.
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    mTray->show();
    if (!available)
        mController->reportNoStatusArea();
    return available;
}
