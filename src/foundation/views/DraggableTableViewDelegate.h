#pragma once

#include <QList>

// Told by a DraggableTableView when the user presses Delete; rows is the
// selection in ascending order, empty when nothing is selected.
class DraggableTableViewDelegate
{
public:
    virtual ~DraggableTableViewDelegate() = default;
    virtual void deleteIndexes(const QList<int> &rows) = 0;
};
