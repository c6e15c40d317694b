#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>

// The monitor's preferences file (exclusions per account, the hidden-file
// switches), which the main application rewrites too, and the other
// dictionaries the preferences panes share with other programs. Each
// rewrite reads the file, changes it and writes it whole under the lock
// "<path>.lock" that every writer takes.
class KavrinMonitorPreferencesFile
{
public:
    static QString path();
    // The file's dictionary; empty when it is missing or cannot be read.
    static QVariantMap read();
    // Rewrites the monitor's preferences under their lock.
    static bool update(const std::function<void(QVariantMap &)> &change);

    // The same for any dictionary file of the panes: a missing or unreadable
    // file starts as an empty dictionary. False when it cannot be written.
    static bool updatePlist(const QString &path, const std::function<void(QVariantMap &)> &change);
};
