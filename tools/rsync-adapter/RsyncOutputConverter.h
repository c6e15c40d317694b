#pragma once

#include "RsyncAdapterPlan.h"

#include <QByteArray>
#include <QList>

// Turns rsync's standard output into the lines the client reads.
//
// Transfer mode: one bracketed line per progress update of a file,
//   [offset][size][tottrf_sz][tot_sz][cum_size][per][rate_trf][remain_time][trf_type][fname]
// with the byte fields zero-padded to 12 digits (every line is longer than
// 75 characters), "per" exactly "100" on the one line that ends a file and
// at most 99 before it, trf_type "FULL" (a file the other side did not have),
// "INCREMENTAL" (a delta transfer against the other side's copy) or
// "FILE IN SYNC" (nothing to send), fname as rsync names it. tottrf_sz counts
// the bytes of this run's files handled so far, in-sync files included;
// tot_sz the bytes of the files named so far; cum_size stays 0, because rsync
// names the bytes a delta transfer saved only in its closing totals.
//
// Listing mode: one line [perm][size][mod_time][fname] per entry (a link by
// its own name, without " -> target").
//
// DryRun mode: nothing per item; the files that would be sent are collected
// for the size files.
//
// Lines of rsync that are none of these pass through unchanged; counters that
// rsync rewrites in place with "\r" are dropped. Every line written ends with
// "\n". Names that rsync printed with "\#ooo" escapes come back as their
// bytes, except line breaks and NUL, which keep their escape.
class RsyncOutputConverter
{
public:
    RsyncOutputConverter(RsyncAdapterPlan::Mode mode, const QByteArray &itemMarker,
                         const QByteArray &sourceRoot = QByteArray());

    QByteArray feed(const QByteArray &data);
    QByteArray finish();

    // DryRun results.
    const QList<QByteArray> &fullList() const { return mFullList; }
    const QList<QByteArray> &incrementalList() const { return mIncrementalList; }
    qint64 bytesToSend() const { return mBytesToSend; }

    static QByteArray unescapeName(const QByteArray &name);

private:
    QByteArray segment(const QByteArray &text, char terminator);
    QByteArray itemLine(const QByteArray &item);
    QByteArray progressLine(const QByteArray &text, bool final);
    QByteArray listingLine(const QByteArray &text);
    QByteArray transferLine(qint64 offset, int percent, const QByteArray &rate,
                            const QByteArray &remaining, const QByteArray &type);

    RsyncAdapterPlan::Mode mMode;
    QByteArray mMarker;
    QByteArray mSourceRoot;
    QByteArray mPending;

    // Transfer state.
    bool mInFile = false;
    QByteArray mName;
    qint64 mSize = 0;
    QByteArray mType;
    qint64 mDoneBytes = 0;
    qint64 mNamedBytes = 0;

    QList<QByteArray> mFullList;
    QList<QByteArray> mIncrementalList;
    qint64 mBytesToSend = 0;
};
