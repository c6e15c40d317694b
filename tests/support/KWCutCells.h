/*
 * Finds cells whose text is cut off by asking each cell's delegate for the width it would like and
 * comparing that with the width the view gives it. It goes down through the expanded rows of a
 * tree, while other views are checked at the top level alone.
 */
#pragma once

// Whether a list or tree shows the texts of its rows whole.

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QSet>
#include <QStringList>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include <functional>

namespace kwtest {

// The cells of the listed rows whose contents need more width than the view
// gives them, as "row text | column: needed > given".
inline QStringList cutCells(QAbstractItemView *view, const QSet<int> &pathColumns)
{
    QStringList cut;
    QAbstractItemModel *model = view->model();
    auto *tree = qobject_cast<QTreeView *>(view);
    // A std::function, because the lambda calls itself for child rows.
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int r = 0; r < model->rowCount(parent); ++r) {
            for (int c = 0; c < model->columnCount(parent); ++c) {
                const QModelIndex index = model->index(r, c, parent);
                const QRect cell = view->visualRect(index);
                // Passes over columns the caller exempts, cells without a visible area and cells
                // without text.
                if (pathColumns.contains(c) || cell.isEmpty() || index.data().toString().isEmpty())
                    continue;
                // Built by hand with the view's font and icon size, since the size hint depends on
                // them.
                QStyleOptionViewItem option;
                option.initFrom(view->viewport());
                option.font = view->font();
                option.fontMetrics = view->fontMetrics();
                option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
                option.rect = cell;
                const int needed = view->itemDelegateForIndex(index)->sizeHint(option, index).width();
                if (needed > cell.width())
                    cut << QString("%1 | %2: %3 > %4")
                               .arg(index.data().toString(), model->headerData(c, Qt::Horizontal).toString())
                               .arg(needed)
                               .arg(cell.width());
            }
            // Children hang from column 0, so that index is the one to test and descend into.
            const QModelIndex row = model->index(r, 0, parent);
            if (tree && tree->isExpanded(row))
                walk(row);
        }
    };
    walk(QModelIndex());
    return cut;
}

} // namespace kwtest
