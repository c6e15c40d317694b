#pragma once

#include "foundation/DataHandler.h"

#include <QString>
#include <QVariant>

// One version line of the storage utility: modification time as printed,
// size in bytes and version number.
class VersionData : public DataHandler
{
public:
    void ClearData() override;
    void Data(const QString &value, const QString &key) override;

    void setVersionID(const QVariant &value) { mVersionID = value; }
    QVariant versionID() const { return mVersionID; }
    void setVersion(const QString &value) { mVersion = value; }
    QString version() const { return mVersion; }
    void SetSizeinBytes(double value) { mSizeinBytes = value; }
    double SizeinBytes() const { return mSizeinBytes; }
    void setSize(const QString &value) { mSize = value; }
    QString size() const { return mSize; }
    void setLMD(const QString &value) { mLMD = value; }
    QString LMD() const { return mLMD; }
    void setFileName(const QString &value) { mFileName = value; }
    QString fileName() const { return mFileName; }

private:
    QString mFileName;
    QString mLMD;
    QString mSize;
    QString mVersion;
    QVariant mVersionID;
    double mSizeinBytes = 0;
};
