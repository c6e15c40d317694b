#include "catalogue/VersionData.h"

void VersionData::ClearData()
{
    mFileName = QString();
    mLMD = QString();
    mSize = QString();
    mVersion = QString();
    mVersionID = QVariant();
    mSizeinBytes = 0;
}

void VersionData::Data(const QString &value, const QString &key)
{
    if (key == QLatin1String("mod_time"))
        mLMD = value;
    else if (key == QLatin1String("size"))
        mSizeinBytes = value.toDouble();
    else if (key == QLatin1String("ver"))
        mVersion = value;
}
