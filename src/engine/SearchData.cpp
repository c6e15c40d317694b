/*
 * Sorts the key and value pairs of one listing line into text fields, without conversion or
 * checks; an unknown key changes nothing.
 */
#include "engine/SearchData.h"

void SearchData::ClearData()
{
    // The list holds pointers, so the loop clears the members themselves. A new field has to be
    // added here too, or its old value outlives the clearing.
    for (QString *field : {&mModifiedTime, &mFileSize, &mFileVersion, &mInTrash, &mFilePath, &mPremissions, &mFileIndex,
                           &mFilePathOld, &mFileFoundCount})
        *field = QString();
}

void SearchData::Data(const QString &value, const QString &key)
{
    if (key == QLatin1String("mod_time"))
        mModifiedTime = value;
    else if (key == QLatin1String("size"))
        mFileSize = value;
    else if (key == QLatin1String("file_ver"))
        mFileVersion = value;
    else if (key == QLatin1String("in_trash"))
        mInTrash = value;
    else if (key == QLatin1String("fname"))
        mFilePath = value;
    else if (key == QLatin1String("perm"))
        mPremissions = value;
    else if (key == QLatin1String("index"))
        mFileIndex = value;
    else if (key == QLatin1String("fnameold"))
        mFilePathOld = value;
    else if (key == QLatin1String("files_found"))
        mFileFoundCount = value;
}
