#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include "KWTempDir.h"
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

class QProcess;
class QWidget;

// Readable texts in failure messages.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace kwtest {

// Gives the test its own HOME and XDG folders below a temporary folder, so
// every per-user file of the system lands there; restores the old values on
// destruction.
class TempHome
{
public:
    TempHome();
    // The home made from a kwtest::TempDir template of one's own (a folder
    // outside /tmp, for trees that a /tmp exclusion would hide).
    explicit TempHome(const QString &templatePath);
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    QString path() const { return mDir.path(); }
    QString configDir() const;
    QString dataDir() const;

private:
    void useAsHome();

    kwtest::TempDir mDir;
    QList<QPair<QByteArray, QByteArray>> mSaved;
};

// Folder for files the tests leave for people to look at (screenshots).
QString outputDir();

// Draws the widget as it stands (offscreen too) into "<outputDir>/<name>.png";
// answers the file's path, or an empty string when nothing could be saved.
QString saveScreenshot(QWidget *widget, const QString &name);

// Folder of the build tree's programs and of the generated configuration tables.
QString binDir();
QString shareDir();

// Writes text into a file, creating its folders; returns false on failure.
bool writeFile(const QString &path, const QByteArray &data);
QByteArray readFile(const QString &path);

// The environment of the test with the "NAME=value" entries of env added.
QProcessEnvironment environmentWith(const QStringList &env);

// A program run to its end: its exit code (-1 when it crashed or did not end
// in time) and what it wrote.
struct ProgramRun
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program in the environment of environmentWith(env) and waits for
// it to end.
ProgramRun runProgram(const QString &program, const QStringList &args, const QStringList &env = {},
                      int timeoutMs = 120000);

// Programs a test starts and leaves running; each is killed and reaped when
// the object goes.
class ChildProcesses
{
public:
    ChildProcesses();
    ~ChildProcesses();
    ChildProcesses(const ChildProcesses &) = delete;
    ChildProcesses &operator=(const ChildProcesses &) = delete;

    // Starts the program; the test fails when it does not start.
    QProcess *start(const QString &program, const QStringList &args);

private:
    std::vector<std::unique_ptr<QProcess>> mStarted;
};

// Runs the Qt event loop until pred() holds or timeoutMs pass; returns pred().
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 20000);

} // namespace kwtest
