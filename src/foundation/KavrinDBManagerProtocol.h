#pragma once

#include <QString>

// The recording side of the catalogue manager of the current login, as the
// engines and views reach it through the main controller's dbManager().
class KavrinDBManagerProtocol
{
public:
    virtual ~KavrinDBManagerProtocol() = default;

    // A file that reached the backup.
    virtual void addBackedUpFile(const QString &path) = 0;
    // An item deleted from the backup.
    virtual void addFileToDelete(const QString &path) = 0;
};
