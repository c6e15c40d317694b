/*
 * Keeps the values of the two keys it compares for exactly; a value under another key is dropped.
 */
#include "engine/FileTransferRateData.h"

void FileTransferRateData::ClearData()
{
    mFileTransferType = QString();
    mFileTransferRate = QString();
}

void FileTransferRateData::Data(const QString &value, const QString &key)
{
    if (key == QLatin1String("trf_type"))
        mFileTransferType = value;
    else if (key == QLatin1String("trf_rate"))
        mFileTransferRate = value;
}
