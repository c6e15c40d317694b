#pragma once

#include "foundation/DataHandler.h"

#include <QString>

// One quota line of the storage utility: space used, number of files and
// total space, each as the utility printed it.
class QuotaHandlerData : public DataHandler
{
public:
    void ClearData() override;
    void Data(const QString &value, const QString &key) override;

    void setTotalFilesCount(const QString &value) { mTotalFilesCount = value; }
    QString totalFilesCount() const { return mTotalFilesCount; }
    void setTotalQuota(const QString &value) { mTotalQuota = value; }
    QString totalQuota() const { return mTotalQuota; }
    void setUsedQuota(const QString &value) { mUsedQuota = value; }
    QString usedQuota() const { return mUsedQuota; }

private:
    QString mUsedQuota;
    QString mTotalFilesCount;
    QString mTotalQuota;
};
