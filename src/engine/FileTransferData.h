#pragma once

#include "foundation/DataHandler.h"

#include <QString>

// One progress line of the storage utility: what it says about the file it
// is working on and about the run so far. Every field is a text as the line
// gives it; a field the line lacks is null.
class FileTransferData : public DataHandler
{
public:
    void ClearData() override;
    void Data(const QString &value, const QString &key) override;

    void SetFile(const QString &v) { mFile = v; }
    void SetTransferType(const QString &v) { mTransferType = v; }
    void SetRemainingTime(const QString &v) { mRemainingTime = v; }
    void SetTransferRate(const QString &v) { mTransferRate = v; }
    void SetPercentage(const QString &v) { mPercentage = v; }
    void SetCumalativeSize(const QString &v) { mCumalativeSize = v; }
    void SetTotalSize(const QString &v) { mTotalSize = v; }
    void SetTotalTransfer(const QString &v) { mTotalTransfer = v; }
    void SetFileSize(const QString &v) { mFileSize = v; }
    void SetOffSet(const QString &v) { mOffSet = v; }

    // "fname": the file, without the leading "/" in a backup.
    QString File() const { return mFile; }
    // "trf_type": "FULL", "INCREMENTAL" or "FILE IN SYNC" (or the long forms).
    QString TransferType() const { return mTransferType; }
    QString RemainingTime() const { return mRemainingTime; }
    // "rate_trf": a number and a unit, "kB/s", "MB/s" or "GB/s".
    QString TransferRate() const { return mTransferRate; }
    // "per": percent of the current file, "100" once it is done.
    QString Percentage() const { return mPercentage; }
    // "cum_size": bytes of the run's files found in sync so far.
    QString CumalativeSize() const { return mCumalativeSize; }
    QString TotalSize() const { return mTotalSize; }
    // "tottrf_sz": bytes the run has transferred so far.
    QString TotalTransfer() const { return mTotalTransfer; }
    QString FileSize() const { return mFileSize; }
    QString OffSet() const { return mOffSet; }

private:
    QString mOffSet;
    QString mFileSize;
    QString mTotalTransfer;
    QString mTotalSize;
    QString mCumalativeSize;
    QString mPercentage;
    QString mTransferRate;
    QString mRemainingTime;
    QString mTransferType;
    QString mFile;
};
