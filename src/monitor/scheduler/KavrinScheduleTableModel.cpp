/*
 * Presents the scheduler controller's loaded jobs as a read-only Qt table. The model keeps no copy
 * of the jobs: each call reads the controller's configuredSchedules by row number. A replacement
 * of that list therefore has to be enclosed by the controller's will-change and did-change
 * signals, which become a model reset here and make the views and the sorting proxy drop their old
 * indexes.
 */
#include "monitor/scheduler/KavrinScheduleTableModel.h"
#include "foundation/views/KVDrawing.h"

#include <QGuiApplication>

#include "monitor/scheduler/KavrinSchedulerController.h"

#include <QBrush>
#include <QColor>

KavrinScheduleTableModel::KavrinScheduleTableModel(KavrinSchedulerController *controller, QObject *parent)
    : QAbstractTableModel(parent), mController(controller)
{
    // beginResetModel has to run before the list changes and endResetModel after it, so the two
    // signals must come in pairs.
    connect(controller, &KavrinSchedulerController::configuredSchedulesWillChange, this, [this] { beginResetModel(); });
    connect(controller, &KavrinSchedulerController::configuredSchedulesDidChange, this, [this] { endResetModel(); });
}

int KavrinScheduleTableModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no child rows.
    return parent.isValid() ? 0 : int(mController->configuredSchedules.size());
}

int KavrinScheduleTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant KavrinScheduleTableModel::data(const QModelIndex &index, int role) const
{
    // The row is checked against the list as it is now, which may be shorter than when the index
    // was made.
    if (!index.isValid() || index.row() >= mController->configuredSchedules.size())
        return QVariant();
    const KavrinScheduleItem &job = mController->configuredSchedules.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == SortRole) {
        switch (index.column()) {
        case AccountColumn: return job.kavrinUserName;
        case FrequencyColumn: return job.frequencyString().trimmed();
        // Sorting gets the QDateTime itself, so starts order by time and not by the letters of
        // their text; likewise the status sorts by its number, 0 to 3.
        case StartColumn: return role == SortRole ? QVariant(job.scheduleTime) : QVariant(job.scheduleTimeString());
        case StatusColumn: return role == SortRole ? QVariant(job.status) : QVariant(job.statusString());
        case DestinationColumn: return job.destination;
        default: return QVariant();
        }
    }
    if (role == Qt::ForegroundRole && index.column() == StatusColumn) {
        // The palette is fetched on each call, so a changed colour scheme counts at the next
        // repaint.
        const QPalette palette = QGuiApplication::palette();
        switch (job.status) {
        case KavrinScheduleItem::InProgress: return QBrush(KVDrawing::readable(palette, QColor(0x1a, 0x6f, 0xc4)));
        case KavrinScheduleItem::Canceled: return QBrush(KVDrawing::readable(palette, QColor(0xb0, 0x3a, 0x2e)));
        case KavrinScheduleItem::Completed: return QBrush(KVDrawing::readable(palette, QColor(0x2e, 0x7d, 0x32)));
        default: return QVariant();
        }
    }
    return QVariant();
}

QVariant KavrinScheduleTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case AccountColumn: return tr("Account");
    case FrequencyColumn: return tr("Frequency");
    case StartColumn: return tr("Next start");
    case StatusColumn: return tr("Status");
    case DestinationColumn: return tr("Destination");
    default: return QVariant();
    }
}
