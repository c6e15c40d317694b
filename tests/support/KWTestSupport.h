#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>

class QWidget;

namespace kwtest {

// Gives the test its own HOME and XDG folders below a temporary folder, so
// every per-user file of the system lands there; restores the old values on
// destruction.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    QString path() const { return mDir.path(); }
    QString configDir() const;
    QString dataDir() const;

private:
    QTemporaryDir mDir;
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

// Runs the Qt event loop until pred() holds or timeoutMs pass; returns pred().
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 20000);

} // namespace kwtest
