/*
 * Keeps one listed entry as plain text, filled by key through Data() or through the setters;
 * numbers, dates and flags are left for the reader to convert, and an unset field reads as an
 * empty string.
 */
#pragma once

#include "foundation/DataHandler.h"

#include <QString>

// One listing or search line of the storage utility or of rsync.
class SearchData : public DataHandler
{
public:
    void ClearData() override;
    // Changes at most one field per call, so a record that is not cleared in between mixes the
    // values of two lines.
    void Data(const QString &value, const QString &key) override;

    void SetFileFoundCount(const QString &v) { mFileFoundCount = v; }
    void SetFileIndex(const QString &v) { mFileIndex = v; }
    void SetFilePathOld(const QString &v) { mFilePathOld = v; }
    void SetFilePath(const QString &v) { mFilePath = v; }
    void SetInTrash(const QString &v) { mInTrash = v; }
    void SetFileVersion(const QString &v) { mFileVersion = v; }
    void SetFileSize(const QString &v) { mFileSize = v; }
    void SetModifiedTime(const QString &v) { mModifiedTime = v; }
    // Writes mPremissions, the same field that Data() fills for the key "perm".
    void SetPermissions(const QString &v) { mPremissions = v; }

    QString Permissions() const { return mPremissions; }
    QString FileFoundCount() const { return mFileFoundCount; }
    QString FileIndex() const { return mFileIndex; }
    QString FilePathOld() const { return mFilePathOld; }
    QString FilePath() const { return mFilePath; }
    QString InTrash() const { return mInTrash; }
    QString FileVersion() const { return mFileVersion; }
    QString FileSize() const { return mFileSize; }
    QString ModifiedTime() const { return mModifiedTime; }

private:
    QString mModifiedTime;
    QString mFileSize;
    QString mFileVersion;
    QString mInTrash;
    QString mFilePath;
    QString mPremissions;
    QString mFileIndex;
    QString mFilePathOld;
    QString mFileFoundCount;
};
