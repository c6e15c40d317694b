#pragma once

#include "foundation/DataHandler.h"

#include <QString>

// One progress line of the storage utility: what it says about the file it
// is working on and about the run so far. Every field is a text as the line
// gives it; a field the line lacks is null.
//
// One record serves line after line: a field's storage is kept from one line
// to the next, so that a line's values are copied without new allocations.
class FileTransferData : public DataHandler
{
public:
    void ClearData() override;
    void Data(const QString &value, const QString &key) override;
    void DataView(QStringView value, const QString &key) override;

    // The line as the utility writes its progress lines, read in one pass:
    // "<name", then " key=\"value\"" again and again, then "/>" at the end,
    // with no entity in any value. The record then holds what the parser
    // (SVSYNCParser::ParseLineStr) would have made of the line, and true is
    // answered; any other line answers false, and is the parser's to read.
    bool takeProgressLine(QStringView line);

    void SetFile(const QString &v) { set(File_, v); }
    void SetTransferType(const QString &v) { set(TransferType_, v); }
    void SetRemainingTime(const QString &v) { set(RemainingTime_, v); }
    void SetTransferRate(const QString &v) { set(TransferRate_, v); }
    void SetPercentage(const QString &v) { set(Percentage_, v); }
    void SetCumalativeSize(const QString &v) { set(CumalativeSize_, v); }
    void SetTotalSize(const QString &v) { set(TotalSize_, v); }
    void SetTotalTransfer(const QString &v) { set(TotalTransfer_, v); }
    void SetFileSize(const QString &v) { set(FileSize_, v); }
    void SetOffSet(const QString &v) { set(OffSet_, v); }

    // "fname": the file, without the leading "/" in a backup.
    QString File() const { return get(File_); }
    // "trf_type": "FULL", "INCREMENTAL" or "FILE IN SYNC" (or the long forms).
    QString TransferType() const { return get(TransferType_); }
    QString RemainingTime() const { return get(RemainingTime_); }
    // "rate_trf": a number and a unit, "kB/s", "MB/s" or "GB/s".
    QString TransferRate() const { return get(TransferRate_); }
    // "per": percent of the current file, "100" once it is done.
    QString Percentage() const { return get(Percentage_); }
    // "cum_size": bytes of the run's files found in sync so far.
    QString CumalativeSize() const { return get(CumalativeSize_); }
    QString TotalSize() const { return get(TotalSize_); }
    // "tottrf_sz": bytes the run has transferred so far.
    QString TotalTransfer() const { return get(TotalTransfer_); }
    QString FileSize() const { return get(FileSize_); }
    QString OffSet() const { return get(OffSet_); }

private:
    enum Field {
        OffSet_,
        FileSize_,
        TotalTransfer_,
        TotalSize_,
        CumalativeSize_,
        Percentage_,
        TransferRate_,
        RemainingTime_,
        TransferType_,
        File_,
        FieldCount_
    };
    // The field a key names, or -1.
    static int fieldOf(QStringView key);
    // The value, still part of the line, into the field.
    void take(int field, QStringView value);
    void set(Field f, const QString &v)
    {
        mValues[f] = v;
        mPresent |= 1u << f;
        if (v.isNull())
            mPresent &= ~(1u << f);
    }
    QString get(Field f) const { return (mPresent & (1u << f)) ? mValues[f] : QString(); }

    QString mValues[FieldCount_];
    // The fields the current line has set.
    unsigned mPresent = 0;
};
