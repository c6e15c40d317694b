#pragma once

#include <QString>
#include <QTemporaryDir>

// A folder only its owner can enter (mode 0700, in the temporary folder),
// holding files only their owner can read (mode 0600): the way secrets reach
// a child process without appearing on its command line. The folder and
// everything in it are removed when the object goes.
class KVPrivateFiles
{
public:
    KVPrivateFiles();
    KVPrivateFiles(const KVPrivateFiles &) = delete;
    KVPrivateFiles &operator=(const KVPrivateFiles &) = delete;

    bool isValid() const { return mDir.isValid(); }
    // Writes text into a new file of that name (a single path component) and
    // answers its path; "" when it could not be written.
    QString write(const QString &name, const QString &text);

private:
    QTemporaryDir mDir;
};
