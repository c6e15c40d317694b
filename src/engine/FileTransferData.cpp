#include "engine/FileTransferData.h"

#include <cstring>

void FileTransferData::ClearData()
{
    mPresent = 0;
}

int FileTransferData::fieldOf(const QString &key)
{
    // The caller has matched the length.
    const auto is = [&key](const char *name) {
        const QChar *k = key.constData();
        for (qsizetype i = 0; name[i]; ++i)
            if (k[i].unicode() != char16_t(name[i]))
                return false;
        return true;
    };
    switch (key.size()) {
    case 3:
        return is("per") ? Percentage_ : -1;
    case 4:
        return is("size") ? FileSize_ : -1;
    case 5:
        return is("fname") ? File_ : -1;
    case 6:
        return is("offset") ? OffSet_ : is("tot_sz") ? TotalSize_ : -1;
    case 8:
        return is("cum_size") ? CumalativeSize_ : is("rate_trf") ? TransferRate_ : is("trf_type") ? TransferType_ : -1;
    case 9:
        return is("tottrf_sz") ? TotalTransfer_ : -1;
    case 11:
        return is("remain_time") ? RemainingTime_ : -1;
    default:
        return -1;
    }
}

void FileTransferData::Data(const QString &value, const QString &key)
{
    const int f = fieldOf(key);
    if (f >= 0)
        set(Field(f), value);
}

void FileTransferData::DataView(QStringView value, const QString &key)
{
    const int f = fieldOf(key);
    if (f < 0)
        return;
    QString &field = mValues[f];
    // Copied into the field's own storage when nobody else holds it and it
    // has room; an empty value is taken as the line gives it.
    if (!value.isEmpty() && !field.isNull() && field.isDetached() && field.capacity() >= value.size()) {
        field.resize(value.size());
        std::memcpy(field.data(), value.data(), size_t(value.size()) * sizeof(QChar));
    } else {
        field = value.toString();
    }
    mPresent |= 1u << f;
    if (field.isNull())
        mPresent &= ~(1u << f);
}
