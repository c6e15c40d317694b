#pragma once

#include <QObject>
#include <QString>

class QProcess;

// Starts the user's scheduling daemon when none runs. Where a user manager
// runs, the daemon's unit is enabled and started (it then starts at every
// login and again after a failure); elsewhere the daemon is started directly
// and an autostart entry starts it at the next logins. Never waits: the
// answer comes through done() from the event loop, and the launcher then
// deletes itself.
class KavrinSchedulerDaemonLauncher : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { AlreadyRunning, StartedByUserManager, StartedDirectly, Failed };
    Q_ENUM(Outcome)

    static KavrinSchedulerDaemonLauncher *startIfNotRunning(QObject *parent = nullptr);

    // The autostart entry's text for the daemon program.
    static QString autostartEntry(const QString &program);

signals:
    void done(KavrinSchedulerDaemonLauncher::Outcome outcome, const QString &detail);

private:
    explicit KavrinSchedulerDaemonLauncher(QObject *parent);
    void run();
    void startDirectly(const QString &why);
    void finish(Outcome outcome, const QString &detail);

    QString mProgram;
    QProcess *mSystemctl = nullptr;
    bool mFinished = false;
};
