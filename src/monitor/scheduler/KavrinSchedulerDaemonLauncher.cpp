/*
 * Tries the ways to get the daemon running in order: find it already running, have systemctl
 * enable and start its unit, or start the program itself. The systemctl answer, its failure to
 * start and a time limit compete as event-loop callbacks, and each of the latter two falls back to
 * the direct start. All paths end in finish(), where mFinished lets only the first outcome be
 * reported before the launcher is deleted.
 */
#include "monitor/scheduler/KavrinSchedulerDaemonLauncher.h"

#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "platform/KVProcesses.h"
#include "platform/KVTiming.h"
#include "platform/KVWholeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

KavrinSchedulerDaemonLauncher::KavrinSchedulerDaemonLauncher(QObject *parent) : QObject(parent)
{
}

// Running from a zero timer lets the caller connect to done() first; called directly, run() could
// report "already running" before the pointer was returned. The calling thread needs an event
// loop, and the pointer must not be used once the launcher has deleted itself after done().
KavrinSchedulerDaemonLauncher *KavrinSchedulerDaemonLauncher::startIfNotRunning(QObject *parent)
{
    auto *launcher = new KavrinSchedulerDaemonLauncher(parent);
    QTimer::singleShot(0, launcher, [launcher] { launcher->run(); });
    return launcher;
}

// With KW_BRANDING set to X and the program /p, the Exec line becomes "env KW_BRANDING=X /p", so a
// daemon started at login gets the same branding as this process.
QString KavrinSchedulerDaemonLauncher::autostartEntry(const QString &program)
{
    const QString branding = qEnvironmentVariable("KW_BRANDING");
    const QString exec = branding.isEmpty() ? program : QStringLiteral("env KW_BRANDING=%1 %2").arg(branding, program);
    // The last two keys keep systemd-managed sessions from starting this entry. The two-argument
    // arg() fills both placeholders in one pass, so a "%1" inside the program path would not be
    // replaced again.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1 scheduled backups\n"
                          "Comment=Runs the scheduled backups of %1\n"
                          "Exec=%2\n"
                          "NoDisplay=true\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n"
                          "X-GNOME-HiddenUnderSystemd=true\n"
                          "X-systemd-skip=true\n")
        .arg(SVLocalizedString(QStringLiteral("ApplicationName")), exec);
}

void KavrinSchedulerDaemonLauncher::finish(Outcome outcome, const QString &detail)
{
    if (mFinished)
        return;
    // Set before the signal goes out, so a slot that leads back here finds the work finished.
    mFinished = true;
    SVLogger::logMonitorTrace(QStringLiteral("Scheduling daemon: %1").arg(detail));
    emit done(outcome, detail);
    // Deferred deletion, because this often runs inside a signal handler of mSystemctl, a child
    // that is destroyed with the launcher.
    deleteLater();
}

void KavrinSchedulerDaemonLauncher::run()
{
    mProgram = SVLocalizedString(QStringLiteral("SchedulingDaemonExecPath"));
    if (!mProgram.startsWith(QLatin1Char('/'))) {
        finish(Outcome::Failed, QStringLiteral("the configuration names no scheduling daemon"));
        return;
    }
    if (KVProcesses::isRunning(mProgram, ::getuid())) {
        finish(Outcome::AlreadyRunning, QStringLiteral("already running"));
        return;
    }
    const QString systemctl = SVLocalizedString(QStringLiteral("SystemctlPath"));
    const QString unit = SVLocalizedString(QStringLiteral("SchedulingDaemonUnit"));
    if (!systemctl.startsWith(QLatin1Char('/')) || !QFileInfo(systemctl).isExecutable() || unit.isEmpty()) {
        startDirectly(QStringLiteral("no user manager to start it"));
        return;
    }
    mSystemctl = new QProcess(this);
    // Error output joins standard output, so readAll() below can put systemctl's complaint into
    // the detail text.
    mSystemctl->setProcessChannelMode(QProcess::MergedChannels);
    connect(mSystemctl, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        // The exit code means something only after a normal exit, so both are checked.
        if (status == QProcess::NormalExit && code == 0)
            finish(Outcome::StartedByUserManager, QStringLiteral("started by the user manager"));
        else
            startDirectly(QStringLiteral("the user manager did not start it: %1")
                              .arg(QString::fromLocal8Bit(mSystemctl->readAll()).trimmed()));
    });
    // QProcess emits no finished() when the program cannot be started, so that case needs its own
    // way to the fallback. Other errors are ignored here; a crash still arrives through
    // finished().
    connect(mSystemctl, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            startDirectly(QStringLiteral("the user manager cannot be asked: %1").arg(mSystemctl->errorString()));
    });
    auto *limit = new QTimer(this);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, [this] {
        // Killing the process makes finished() arrive later with a crash status; the mFinished
        // test in startDirectly() then stops a second start.
        mSystemctl->kill();
        startDirectly(QStringLiteral("the user manager did not answer"));
    });
    limit->start(KVTiming::milliseconds("SchedulingDaemonStartWait", 15.0));
    mSystemctl->start(systemctl, {QStringLiteral("--user"), QStringLiteral("enable"), QStringLiteral("--now"), unit});
}

void KavrinSchedulerDaemonLauncher::startDirectly(const QString &why)
{
    if (mFinished)
        return;
    if (!QFileInfo(mProgram).isExecutable()) {
        finish(Outcome::Failed, QStringLiteral("%1, and %2 cannot be run").arg(why, mProgram));
        return;
    }
    // The next logins start it through the autostart entry.
    const QString entry = KVSupportFileManager::standardizedPath(SVLocalizedString(QStringLiteral("SchedulingDaemonAutostartEntry")));
    // An existing entry is left alone, so changes made to it are kept.
    if (entry.startsWith(QLatin1Char('/')) && !QFileInfo::exists(entry)) {
        QDir().mkpath(QFileInfo(entry).path());
        KVWholeFile::writeText(entry, autostartEntry(mProgram));
    }
    // Detached, so the daemon outlives this process.
    if (!QProcess::startDetached(mProgram, {})) {
        finish(Outcome::Failed, QStringLiteral("%1, and %2 did not start").arg(why, mProgram));
        return;
    }
    finish(Outcome::StartedDirectly, QStringLiteral("%1; started directly").arg(why));
}
