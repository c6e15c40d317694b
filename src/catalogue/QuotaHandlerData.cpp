/*
 * Stores quota values as text and accepts two spellings for some keys: "quota_used" and
 * "usedquota" fill the same field, so the later one wins if both arrive.
 */
#include "catalogue/QuotaHandlerData.h"

void QuotaHandlerData::ClearData()
{
    mUsedQuota = QString();
    mTotalFilesCount = QString();
    mTotalQuota = QString();
}

void QuotaHandlerData::Data(const QString &value, const QString &key)
{
    if (key == QLatin1String("quota_used") || key == QLatin1String("usedquota"))
        mUsedQuota = value;
    else if (key == QLatin1String("files_count") || key == QLatin1String("filecount"))
        mTotalFilesCount = value;
    else if (key == QLatin1String("totalquota"))
        mTotalQuota = value;
}
