#include "engine/FileTransferData.h"

void FileTransferData::ClearData()
{
    mOffSet = QString();
    mFileSize = QString();
    mTotalTransfer = QString();
    mTotalSize = QString();
    mCumalativeSize = QString();
    mPercentage = QString();
    mTransferRate = QString();
    mRemainingTime = QString();
    mTransferType = QString();
    mFile = QString();
}

void FileTransferData::Data(const QString &value, const QString &key)
{
    if (key == QLatin1String("offset"))
        mOffSet = value;
    else if (key == QLatin1String("size"))
        mFileSize = value;
    else if (key == QLatin1String("tottrf_sz"))
        mTotalTransfer = value;
    else if (key == QLatin1String("tot_sz"))
        mTotalSize = value;
    else if (key == QLatin1String("cum_size"))
        mCumalativeSize = value;
    else if (key == QLatin1String("per"))
        mPercentage = value;
    else if (key == QLatin1String("rate_trf"))
        mTransferRate = value;
    else if (key == QLatin1String("remain_time"))
        mRemainingTime = value;
    else if (key == QLatin1String("trf_type"))
        mTransferType = value;
    else if (key == QLatin1String("fname"))
        mFile = value;
}
