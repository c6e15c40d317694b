#pragma once

#include <QString>
#include <QStringView>

// A record filled from one line of the storage utility's output. The parser
// clears the record first, then hands it one value per attribute or column.
// Keys are compared exactly, case included; a record ignores keys it does
// not know.
class DataHandler
{
public:
    virtual ~DataHandler() = default;

    // Empties every field (each becomes no value).
    virtual void ClearData() = 0;

    // Stores the value in the field that the key names.
    virtual void Data(const QString &value, const QString &key) = 0;

    // The same for a value that is still part of the line: a record may copy
    // it into storage of its own.
    virtual void DataView(QStringView value, const QString &key) { Data(value.toString(), key); }
};
