#pragma once

#include "foundation/DataHandler.h"

#include <QString>

// One line of the storage utility's transfer-rate test: the direction and
// the rate it measured.
class FileTransferRateData : public DataHandler
{
public:
    void ClearData() override;
    void Data(const QString &value, const QString &key) override;

    void setFileTransferRate(const QString &v) { mFileTransferRate = v; }
    QString FileTransferRate() const { return mFileTransferRate; }
    void setFileTransferType(const QString &v) { mFileTransferType = v; }
    QString FileTransferType() const { return mFileTransferType; }

private:
    QString mFileTransferType; // "trf_type"
    QString mFileTransferRate; // "trf_rate"
};
