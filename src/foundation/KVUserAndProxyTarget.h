#pragma once

#include <QString>

class User;

// What the main controller's setUserAndProxyToObject() needs of an engine or
// storage operation controller: its own account record to fill, the proxy
// settings file to read and the storage utility (or rsync) to run.
class KVUserAndProxyTarget
{
public:
    virtual ~KVUserAndProxyTarget() = default;

    virtual User &userInfo() = 0;
    virtual void setProxyObjectWithSettingsFile(const QString &path) = 0;
    virtual void setExecutorPath(const QString &path) = 0;
};
