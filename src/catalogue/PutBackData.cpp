/*
 * Keeps four values of an answer by their keys. Data() leaves the other fields alone, so values of
 * an earlier line stay until ClearData() nulls them.
 */
#include "catalogue/PutBackData.h"

void PutBackData::ClearData()
{
    mOp = QString();
    mFname = QString();
    mTotItemsMoved = QString();
    mOpEnd = QString();
}

void PutBackData::Data(const QString &value, const QString &key)
{
    if (key == QLatin1String("op"))
        mOp = value;
    else if (key == QLatin1String("fname"))
        mFname = value;
    else if (key == QLatin1String("tot_items_moved"))
        mTotItemsMoved = value;
    else if (key == QLatin1String("op_end"))
        mOpEnd = value;
}
