/*
 * Stores one listing entry key by key: Data puts a value into the field its key names, and
 * ClearData empties those fields so that nothing of one file shows up in the next.
 */
#include "app/shell/RestFileListHandler.h"

void RestFileListHandler::ClearData()
{
    mFileType.clear();
    mFileSize.clear();
    mFileVersion.clear();
    mThumbnail.clear();
    mFileName.clear();
    mModificationTime.clear();
    mInTrash.clear();
}

void RestFileListHandler::Data(const QString &value, const QString &key)
{
    // A key outside this list is ignored, and a repeated key overwrites the earlier value.
    if (key == QLatin1String("resname"))
        mFileName = value;
    else if (key == QLatin1String("restype"))
        mFileType = value;
    else if (key == QLatin1String("size"))
        mFileSize = value;
    else if (key == QLatin1String("ver"))
        mFileVersion = value;
    else if (key == QLatin1String("lmd"))
        mModificationTime = value;
    else if (key == QLatin1String("thumb"))
        mThumbnail = value;
    else if (key == QLatin1String("in_trash"))
        mInTrash = value;
}
