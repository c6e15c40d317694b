#pragma once

#include "foundation/DataHandler.h"

#include <QString>

// One line of the storage utility's answer to a move back to the original
// place: a moved item, or the summary of the run.
class PutBackData : public DataHandler
{
public:
    void ClearData() override;
    void Data(const QString &value, const QString &key) override;

    void setOpEnd(const QString &value) { mOpEnd = value; }
    QString opEnd() const { return mOpEnd; }
    void setTotItemsMoved(const QString &value) { mTotItemsMoved = value; }
    QString totItemsMoved() const { return mTotItemsMoved; }
    void setfname(const QString &value) { mFname = value; }
    QString fname() const { return mFname; }
    void setOp(const QString &value) { mOp = value; }
    QString op() const { return mOp; }

private:
    QString mOp;
    QString mFname;
    QString mTotItemsMoved;
    QString mOpEnd;
};
