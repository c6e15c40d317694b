#pragma once

#include "monitor/monitor/SVGradientSelectionTableView.h"

// A table of the exclusion pane: the delete keys ask the pane to remove the
// selected row.
class KeyDownInTableView : public SVGradientSelectionTableView
{
    Q_OBJECT

public:
    using SVGradientSelectionTableView::SVGradientSelectionTableView;

signals:
    void deleteItemFromTableView();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
