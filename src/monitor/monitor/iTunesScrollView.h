#pragma once

#include <QScrollArea>

class iTunesScroller;

// A scroll view whose two scroll bars are the monitor's own.
class iTunesScrollView : public QScrollArea
{
    Q_OBJECT

public:
    explicit iTunesScrollView(QWidget *parent = nullptr);
    // Gives any scroll area (a table, a text view) the monitor's scroll bars.
    static void installScrollers(QAbstractScrollArea &area);
};
