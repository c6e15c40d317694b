#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

class KavrinMonitorController;
#include <QAction>
class QMenu;
class QSystemTrayIcon;
struct KavrinMonitorMenuEntry;

// The status item in the tray: a tray icon whose menu, tooltip and image
// follow the controller's menu model. Each action carries its item's name as
// object name and its tag as data; choosing one sends the item's command to
// the controller.
class KavrinMonitorStatusItem : public QObject
{
    Q_OBJECT
public:
    explicit KavrinMonitorStatusItem(KavrinMonitorController *controller, QObject *parent = nullptr);
    ~KavrinMonitorStatusItem() override;

    // The menu as the tray shows it (also without a tray).
    QMenu *menu() const { return mMenu; }
    QSystemTrayIcon *trayIcon() const { return mTray; }
    QAction *action(const QString &name) const { return mActions.value(name); }

    // Shows the icon in the tray; false (and the controller is told) when
    // the desktop has no tray yet.
    bool show();

private:
    void build(QMenu *menu, const QList<KavrinMonitorMenuEntry> &items);
    void update();
    void updateIcon();

    KavrinMonitorController *mController;
    QMenu *mMenu;
    QSystemTrayIcon *mTray;
    QHash<QString, QPointer<QAction>> mActions;
    QList<QMenu *> mSubmenus;
};
