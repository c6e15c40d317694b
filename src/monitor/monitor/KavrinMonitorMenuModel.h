#pragma once

#include <QList>
#include <QObject>
#include <QString>

// One item of the monitor's status menu: its object name (which also names
// the command it sends), its tag (0 for none), title, states and submenu.
struct KavrinMonitorMenuEntry
{
    QString name;
    int tag = 0;
    QString title;
    bool enabled = true;
    bool visible = true;
    bool separator = false;
    // A switch: shown with a check mark while checked.
    bool checkable = false;
    bool checked = false;
    QList<KavrinMonitorMenuEntry> submenu;
};

// The status item as data: the menu's items, the tooltip and the name of the
// image the item shows. The tray draws it; tests read it without a tray.
// The set and order of the items are fixed when the model is made; the
// commands change titles, states, the tooltip and the image.
class KavrinMonitorMenuModel : public QObject
{
    Q_OBJECT
public:
    explicit KavrinMonitorMenuModel(QList<KavrinMonitorMenuEntry> items, QObject *parent = nullptr);

    const QList<KavrinMonitorMenuEntry> &items() const { return mItems; }
    // The item of that name or tag, at any depth; nullptr when none.
    const KavrinMonitorMenuEntry *entry(const QString &name) const;
    const KavrinMonitorMenuEntry *entryWithTag(int tag) const;

    QString toolTip() const { return mToolTip; }
    QString iconName() const { return mIconName; }

    // Each emits changed() (iconChanged() for the image) only when something
    // changed; names that the model does not hold are ignored.
    void setTitle(const QString &name, const QString &title);
    void setEnabled(const QString &name, bool enabled);
    void setVisible(const QString &name, bool visible);
    void setChecked(const QString &name, bool checked);
    void setToolTip(const QString &toolTip);
    void setIconName(const QString &iconName);

    // The visible items as indented text lines ("title [disabled]"), for
    // traces and test messages.
    QString describe() const;

signals:
    void changed();
    void iconChanged();

private:
    KavrinMonitorMenuEntry *find(const QString &name);
    QList<KavrinMonitorMenuEntry> mItems;
    QString mToolTip;
    QString mIconName;
};
