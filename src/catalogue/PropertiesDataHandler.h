/*
 * Holds four properties of an item as plain text, filled pair by pair through Data() or directly
 * by the setters. Data() touches only the field its key names, so ClearData() has to run before a
 * new line, or a value missing there keeps its old content.
 */
#pragma once

#include "foundation/DataHandler.h"

#include <QString>

// The properties line of the storage utility for one backed-up item.
class PropertiesDataHandler : public DataHandler
{
public:
    void ClearData() override;
    void Data(const QString &value, const QString &key) override;

    void setFileSize(const QString &value) { mFileSize = value; }
    QString fileSize() const { return mFileSize; }
    void setAccessTime(const QString &value) { mAccessTime = value; }
    QString accessTime() const { return mAccessTime; }
    void setModificationTime(const QString &value) { mModificationTime = value; }
    QString modificationTime() const { return mModificationTime; }
    void setCreateTime(const QString &value) { mCreateTime = value; }
    QString createTime() const { return mCreateTime; }

private:
    QString mCreateTime;
    QString mModificationTime;
    QString mAccessTime;
    QString mFileSize;
};
