/*
 * Fills the inherited version fields from key and value pairs. The size goes in as a number, and
 * text that is no number becomes 0.
 */
#include "catalogue/VersionData.h"

#include <QVariant>

void VersionData::ClearData()
{
    setFileName(QString());
    setLMD(QString());
    setSize(QString());
    setVersion(QString());
    setVersionID(QVariant());
    SetSizeinBytes(0);
}

void VersionData::Data(const QString &value, const QString &key)
{
    if (key == QLatin1String("mod_time"))
        setLMD(value);
    else if (key == QLatin1String("size"))
        SetSizeinBytes(value.toDouble());
    else if (key == QLatin1String("ver"))
        setVersion(value);
}
