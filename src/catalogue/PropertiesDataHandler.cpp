/*
 * Sorts key and value pairs into four text fields by key. An unknown key is dropped, and a key
 * that comes again overwrites the earlier value.
 */
#include "catalogue/PropertiesDataHandler.h"

void PropertiesDataHandler::ClearData()
{
    mCreateTime = QString();
    mModificationTime = QString();
    mAccessTime = QString();
    mFileSize = QString();
}

void PropertiesDataHandler::Data(const QString &value, const QString &key)
{
    if (key == QLatin1String("create_time"))
        mCreateTime = value;
    else if (key == QLatin1String("mod_time"))
        mModificationTime = value;
    else if (key == QLatin1String("access_time"))
        mAccessTime = value;
    else if (key == QLatin1String("size"))
        mFileSize = value;
}
