/*
 * Holds the status menu as a tree of entries, which the lookups and the setters search with the
 * same depth-first walk. A setter finds its entry, compares, stores and then emits, so a slot
 * already reads the new value and an unchanged one causes no signal. describe() walks the tree
 * separately to print it.
 */
#include "monitor/monitor/KavrinMonitorMenuModel.h"

#include <functional>

namespace {

// An item is tested before its submenu, and the first match wins when a name or tag occurs twice.
// Ptr follows the constness of the list: entry() gets a pointer to const, find() one it can write
// through.
template <typename List, typename Pred>
auto *findIn(List &items, const Pred &pred)
{
    using Ptr = decltype(&items.front());
    for (auto &item : items) {
        // This return must stay ahead of the recursive call: it settles the deduced return type,
        // which the call needs to compile.
        if (pred(item))
            return Ptr(&item);
        if (Ptr inner = findIn(item.submenu, pred))
            return inner;
    }
    return Ptr(nullptr);
}

void describeInto(const QList<KavrinMonitorMenuEntry> &items, int depth, QString *out)
{
    for (const KavrinMonitorMenuEntry &item : items) {
        // A hidden item takes its whole submenu with it, even entries that are visible themselves.
        if (!item.visible)
            continue;
        out->append(QString(depth * 2, QLatin1Char(' ')));
        if (item.separator) {
            out->append(QStringLiteral("---\n"));
            continue;
        }
        out->append(item.title);
        // A checked, disabled switch titled "Pause" at depth 1 prints as "  Pause [on]
        // [disabled]".
        if (item.checkable && item.checked)
            out->append(QStringLiteral(" [on]"));
        if (!item.enabled)
            out->append(QStringLiteral(" [disabled]"));
        out->append(QLatin1Char('\n'));
        describeInto(item.submenu, depth + 1, out);
    }
}

} // namespace

KavrinMonitorMenuModel::KavrinMonitorMenuModel(QList<KavrinMonitorMenuEntry> items, QObject *parent)
    : QObject(parent), mItems(std::move(items))
{
}

const KavrinMonitorMenuEntry *KavrinMonitorMenuModel::entry(const QString &name) const
{
    // Entries have an empty name by default, so an empty search would match the first unnamed one.
    if (name.isEmpty())
        return nullptr;
    return findIn(mItems, [&](const KavrinMonitorMenuEntry &e) { return e.name == name; });
}

const KavrinMonitorMenuEntry *KavrinMonitorMenuModel::entryWithTag(int tag) const
{
    if (tag == 0)
        return nullptr;
    return findIn(mItems, [&](const KavrinMonitorMenuEntry &e) { return e.tag == tag; });
}

KavrinMonitorMenuEntry *KavrinMonitorMenuModel::find(const QString &name)
{
    if (name.isEmpty())
        return nullptr;
    return findIn(mItems, [&](const KavrinMonitorMenuEntry &e) { return e.name == name; });
}

void KavrinMonitorMenuModel::setTitle(const QString &name, const QString &title)
{
    KavrinMonitorMenuEntry *e = find(name);
    if (!e || e->title == title)
        return;
    e->title = title;
    emit changed();
}

void KavrinMonitorMenuModel::setEnabled(const QString &name, bool enabled)
{
    KavrinMonitorMenuEntry *e = find(name);
    if (!e || e->enabled == enabled)
        return;
    e->enabled = enabled;
    emit changed();
}

void KavrinMonitorMenuModel::setVisible(const QString &name, bool visible)
{
    KavrinMonitorMenuEntry *e = find(name);
    if (!e || e->visible == visible)
        return;
    e->visible = visible;
    emit changed();
}

void KavrinMonitorMenuModel::setChecked(const QString &name, bool checked)
{
    KavrinMonitorMenuEntry *e = find(name);
    if (!e || e->checked == checked)
        return;
    e->checked = checked;
    emit changed();
}

void KavrinMonitorMenuModel::setToolTip(const QString &toolTip)
{
    if (mToolTip == toolTip)
        return;
    mToolTip = toolTip;
    emit changed();
}

void KavrinMonitorMenuModel::setIconName(const QString &iconName)
{
    if (mIconName == iconName)
        return;
    mIconName = iconName;
    // The image has its own signal; a listener to changed() alone does not hear of it.
    emit iconChanged();
}

QString KavrinMonitorMenuModel::describe() const
{
    QString out;
    describeInto(mItems, 0, &out);
    return out;
}
