/*
 * Holds the details of one file version as plain values; each setter stores its argument
 * unchecked, and nothing is derived from another field.
 */
#pragma once

#include <QString>
#include <QVariant>

// The version of a backed-up file that a single-version restore brings back,
// as the version list shows it.
class KVVersion
{
public:
    bool download() { return false; }
    bool restore() { return false; }

    void setVersionID(const QVariant &value) { mVersionID = value; }
    QVariant versionID() const { return mVersionID; }
    void setVersion(const QString &value) { mVersion = value; }
    QString version() const { return mVersion; }
    // Independent of setSize: the number and the text are stored separately, so a caller changing
    // one must set the other too.
    void SetSizeinBytes(double value) { mSizeinBytes = value; }
    double SizeinBytes() const { return mSizeinBytes; }
    void setSize(const QString &value) { mSize = value; }
    QString size() const { return mSize; }
    void setLMD(const QString &value) { mLMD = value; }
    QString LMD() const { return mLMD; }
    void setFileName(const QString &value) { mFileName = value; }
    QString fileName() const { return mFileName; }

private:
    QString mFileName = QStringLiteral("");
    QString mLMD = QStringLiteral("");
    QString mSize = QStringLiteral("");
    QString mVersion = QStringLiteral("");
    // Invalid until set, unlike the strings, which start empty but not null.
    QVariant mVersionID;
    double mSizeinBytes = 0;
};
