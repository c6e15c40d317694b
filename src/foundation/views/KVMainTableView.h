#pragma once

#include <QListWidget>

// The side table of sections: no background of its own, and a selected row
// framed and filled pale instead of the platform's highlight.
class KVMainTableView : public QListWidget
{
    Q_OBJECT

public:
    explicit KVMainTableView(QWidget *parent = nullptr);

    // Whether rows can be chosen; redrawn at once.
    void setEnabled(bool enabled);
};
