#pragma once

#include "monitor/scheduler/KavrinScheduleItem.h"

#include <QAbstractTableModel>
#include <QList>

class KavrinSchedulerController;

// The rows of the schedule summary table: the scheduler's loaded jobs in
// archive order, one column per text form of a job. The table sorts them
// through a proxy; row numbers here are indices into the loaded list.
class KavrinScheduleTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { AccountColumn, FrequencyColumn, StartColumn, StatusColumn, DestinationColumn, ColumnCount };
    // The value a column sorts by (the start time as a date, not its text).
    static constexpr int SortRole = Qt::UserRole + 1;

    explicit KavrinScheduleTableModel(KavrinSchedulerController *controller, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    KavrinSchedulerController *mController;
};
