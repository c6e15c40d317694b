/*
 * Gives tests a home folder of their own, file helpers, a wait that keeps Qt events running, and
 * child programs that are run to their end or left running. TempHome changes the environment of
 * the whole process, and runProgram passes that environment on through environmentWith, so a
 * TempHome has to exist before the program is run. Where two TempHome objects overlap, the later
 * one must go first, or the wrong values are restored.
 */
#include "KWTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QProcess>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

namespace kwtest {

static const char *const kHomeVars[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                        "XDG_CACHE_HOME", "XDG_STATE_HOME"};

TempHome::TempHome()
{
    useAsHome();
}

TempHome::TempHome(const QString &templatePath) : mDir(templatePath)
{
    useAsHome();
}

void TempHome::useAsHome()
{
    for (const char *name : kHomeVars)
        mSaved.append({name, qgetenv(name)});
    const QString home = mDir.path();
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (home + "/.cache").toUtf8());
    qputenv("XDG_STATE_HOME", (home + "/.local/state").toUtf8());
    QDir().mkpath(configDir());
    QDir().mkpath(dataDir());
}

TempHome::~TempHome()
{
    for (const auto &saved : mSaved) {
        // A variable that was unset was saved as a null array; it is removed again, not set to an
        // empty text.
        if (saved.second.isNull())
            qunsetenv(saved.first.constData());
        else
            qputenv(saved.first.constData(), saved.second);
    }
}

QString TempHome::configDir() const { return mDir.path() + "/.config"; }
QString TempHome::dataDir() const { return mDir.path() + "/.local/share"; }

QString outputDir()
{
    const QString dir = QStringLiteral(KW_BIN_DIR) + "/../test-output";
    QDir().mkpath(dir);
    // canonicalPath is empty for a folder that does not exist, so mkpath has to come first.
    return QDir(dir).canonicalPath();
}

QString saveScreenshot(QWidget *widget, const QString &name)
{
    if (!widget)
        return QString();
    const QPixmap shot = widget->grab();
    const QString path = outputDir() + "/" + name + ".png";
    if (shot.isNull() || !shot.save(path, "PNG"))
        return QString();
    return path;
}

QString binDir() { return QStringLiteral(KW_BIN_DIR); }
QString shareDir() { return QStringLiteral(KW_SHARE_DIR); }

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // One last look, since pred may have come true after the loop tested it.
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; the pause keeps the loop from
        // using a whole processor.
        QThread::msleep(2);
    }
    return true;
}

QProcessEnvironment environmentWith(const QStringList &env)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Only the first "=" divides: "A=b=c" sets A to "b=c".
    for (const QString &entry : env)
        e.insert(entry.section('=', 0, 0), entry.section('=', 1));
    return e;
}

ProgramRun runProgram(const QString &program, const QStringList &args, const QStringList &env, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(environmentWith(env));
    p.start(program, args);
    ProgramRun r;
    // Also false when the program could not start. The result then keeps status -1 and empty
    // texts, even if something was written.
    if (!p.waitForFinished(timeoutMs))
        return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

ChildProcesses::ChildProcesses() = default;

ChildProcesses::~ChildProcesses()
{
    for (const auto &p : mStarted) {
        p->kill();
        p->waitForFinished(5000);
    }
}

QProcess *ChildProcesses::start(const QString &program, const QStringList &args)
{
    // Held by pointer, so the address handed out stays valid when the vector grows; the caller
    // must not delete it.
    mStarted.push_back(std::make_unique<QProcess>());
    QProcess *p = mStarted.back().get();
    p->start(program, args);
    EXPECT_TRUE(p->waitForStarted(5000)) << program.toStdString();
    return p;
}

} // namespace kwtest
