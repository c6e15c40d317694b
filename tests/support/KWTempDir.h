#pragma once

#include <QTemporaryDir>

namespace kwtest {

// A temporary folder that ends the test program when it cannot be made. A
// test must never go on with an empty folder path: its files, modes and
// removals would then land below "/" (seen on a full disk).
class TempDir : public QTemporaryDir
{
public:
    TempDir() { ensureMade(); }
    explicit TempDir(const QString &templatePath) : QTemporaryDir(templatePath) { ensureMade(); }

private:
    void ensureMade() const
    {
        if (!isValid())
            qFatal("cannot make a temporary folder: %s", qPrintable(errorString()));
    }
};

} // namespace kwtest
