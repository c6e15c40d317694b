#pragma once

#include "catalogue/KVVersion.h"
#include "foundation/DataHandler.h"

#include <QString>

// One version line of the storage utility: modification time as printed,
// size in bytes and version number, kept in the fields of the version the
// version list shows.
class VersionData : public KVVersion, public DataHandler
{
public:
    void ClearData() override;
    void Data(const QString &value, const QString &key) override;
};
