#pragma once

#include "foundation/DataHandler.h"

#include <QString>

// One progress line of the storage utility: what it says about the file it
// is working on and about the run so far. Every field is a text as the line
// gives it; a field the line lacks is null.
//
// One record serves line after line. A line read in one pass
// (takeProgressLine()) is not copied: its fields are views of the line, which
// the caller keeps unchanged until the record is read; the getters copy.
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
    // The record's fields then refer to the line itself.
    bool takeProgressLine(QStringView line);
    // The line that begins at from in a text of lines, read in one pass
    // when it is exactly as the utility writes its progress lines (its keys
    // in its order, no entity, no line break in a value), as
    // takeProgressLine() reads it; *lineEnd is then the index of the "\n"
    // that ends it, or the text's size. Any other line answers false with the
    // record unchanged: its end is the caller's to find.
    bool takeUsualLineAt(QStringView text, qsizetype from, qsizetype *lineEnd);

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

    // The same fields without a copy (a null view for a field the line
    // lacks), valid while the line and the record stay as they are.
    QStringView FileView() const { return view(File_); }
    QStringView TransferTypeView() const { return view(TransferType_); }
    QStringView TransferRateView() const { return view(TransferRate_); }
    QStringView PercentageView() const { return view(Percentage_); }
    QStringView CumalativeSizeView() const { return view(CumalativeSize_); }
    QStringView TotalTransferView() const { return view(TotalTransfer_); }
    QStringView FileSizeView() const { return view(FileSize_); }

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
    // The value, copied into the field's own storage (the parser's values
    // need not outlive its call).
    void copy(int field, QStringView value);
    // The value, a part of the line, as the field: a view.
    void take(int field, QStringView value)
    {
        mViews[field] = value;
        mPresent |= 1u << field;
        mViewed |= 1u << field;
    }
    void set(Field f, const QString &v)
    {
        mValues[f] = v;
        mPresent |= 1u << f;
        mViewed &= ~(1u << f);
        if (v.isNull())
            mPresent &= ~(1u << f);
    }
    QString get(Field f) const
    {
        if (!(mPresent & (1u << f)))
            return QString();
        // A view of a line is never null: an empty value stays an empty text.
        return (mViewed & (1u << f)) ? QString(mViews[f].data(), mViews[f].size()) : mValues[f];
    }
    QStringView view(Field f) const
    {
        if (!(mPresent & (1u << f)))
            return QStringView();
        return (mViewed & (1u << f)) ? mViews[f] : QStringView(mValues[f]);
    }

    QString mValues[FieldCount_];
    QStringView mViews[FieldCount_];
    // The fields the current line has set, and those of them that are
    // views of the line.
    unsigned mPresent = 0;
    unsigned mViewed = 0;
};
