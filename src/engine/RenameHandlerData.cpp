/*
 * Stores the fields of one rename result from key and value pairs; an unknown key changes nothing,
 * and ClearData() sets all four fields back to null strings.
 */
#include "engine/RenameHandlerData.h"

void RenameHandlerData::ClearData()
{
    mOperationStatus = QString();
    mNewName = QString();
    mOldName = QString();
    mErrDesc = QString();
}

void RenameHandlerData::Data(const QString &value, const QString &key)
{
    if (key == QLatin1String("op_status"))
        mOperationStatus = value;
    else if (key == QLatin1String("newname"))
        mNewName = value;
    else if (key == QLatin1String("oldname"))
        mOldName = value;
    else if (key == QLatin1String("desc"))
        mErrDesc = value;
}
