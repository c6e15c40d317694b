/*
 * Keeps the values of one listing entry as the texts they arrived in, written through the two
 * overrides and read through getters that return copies.
 */
#pragma once

#include "foundation/DataHandler.h"

#include <QString>

// One file of a REST listing, filled value by value from the listing's keys.
class RestFileListHandler : public DataHandler
{
public:
    // Empties the seven listing fields only; message status and error description stay until their
    // setters change them.
    void ClearData() override;
    void Data(const QString &value, const QString &key) override;

    QString fileType() const { return mFileType; }
    // Empty when the listing gave no size, so check before converting to a number.
    QString fileSize() const { return mFileSize; }
    QString fileVersion() const { return mFileVersion; }
    QString thumbnail() const { return mThumbnail; }
    QString fileName() const { return mFileName; }
    QString modificationTime() const { return mModificationTime; }
    QString inTrash() const { return mInTrash; }

    QString messageStatus() const { return mMessageStatus; }
    void setMessageStatus(const QString &status) { mMessageStatus = status; }
    QString errorDescription() const { return mErrorDescription; }
    void setErrorDescription(const QString &description) { mErrorDescription = description; }

private:
    QString mFileType, mFileSize, mFileVersion, mThumbnail, mFileName, mModificationTime, mInTrash;
    QString mMessageStatus, mErrorDescription;
};
