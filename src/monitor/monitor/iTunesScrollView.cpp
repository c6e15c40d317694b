/*
 * Replaces both scroll bars of a scroll area with iTunesScroller objects, either in the
 * constructor or through installScrollers().
 */
#include "monitor/monitor/iTunesScrollView.h"

#include "monitor/monitor/iTunesScroller.h"

iTunesScrollView::iTunesScrollView(QWidget *parent) : QScrollArea(parent)
{
    installScrollers(*this);
}

void iTunesScrollView::installScrollers(QAbstractScrollArea &area)
{
    // The area takes ownership of each new bar and deletes the one it replaces.
    area.setVerticalScrollBar(new iTunesScroller(Qt::Vertical, &area));
    area.setHorizontalScrollBar(new iTunesScroller(Qt::Horizontal, &area));
}
