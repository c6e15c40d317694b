/*
 * Holds the texts of one rename result, filled by key or through the setters and read back
 * unconverted through the getters.
 */
#pragma once

#include "foundation/DataHandler.h"

#include <QString>

// One result line of a rename by the storage utility.
class RenameHandlerData : public DataHandler
{
public:
    void ClearData() override;
    // A repeated key overwrites the earlier value; a key that does not come leaves its field as it
    // was.
    void Data(const QString &value, const QString &key) override;

    void setOperationStatus(const QString &v) { mOperationStatus = v; }
    QString operationStatus() const { return mOperationStatus; }
    void setErrorDesc(const QString &v) { mErrDesc = v; }
    QString errDesc() const { return mErrDesc; }
    void setOldName(const QString &v) { mOldName = v; }
    QString oldName() const { return mOldName; }
    void setNewName(const QString &v) { mNewName = v; }
    QString newName() const { return mNewName; }

private:
    QString mOperationStatus;
    QString mNewName;
    QString mOldName;
    QString mErrDesc;
};
