#pragma once

#include <QString>

// Helpers on the file system.
class KVFileManagerExtensions
{
public:
    // Creates the folder and every missing parent with default attributes.
    // True when it exists afterwards (also when it was there already); false
    // on failure, a file in the way among them.
    static bool createDirectoryHierarchyAtPath(const QString &path);
};
