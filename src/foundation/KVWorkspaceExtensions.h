#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <memory>
#include <sys/types.h>

// What the desktop does for us: open a web page or a file in the user's
// chosen program, start an application. Tests put a recording opener in
// place of the desktop's.
class KVOpener
{
public:
    virtual ~KVOpener() = default;
    virtual bool openURL(const QUrl &url) = 0;
    virtual bool openFile(const QString &path) = 0;
    // Starts the program at the path, detached, without arguments.
    virtual bool launchApplication(const QString &executablePath) = 0;
};

// Process look-up and the desktop opener.
class KVWorkspaceExtensions
{
public:
    // The ids of the current user's processes that run the program called
    // name: a name with a "/" is the executable's exact path, a bare name its
    // file name. In ascending order; the calling process never among them.
    static QList<pid_t> getAllProcessIDsWithName(const QString &name);

    // Stops each process of getAllProcessIDsWithName(name): SIGTERM, then
    // SIGKILL after the grace period, waiting for each; one that cannot be
    // stopped does not hold up the next. Answers the ids found.
    static QList<pid_t> killAllProcessesWithName(const QString &name);

    // The opener in use: the desktop's unless a test set another.
    static std::shared_ptr<KVOpener> opener();
    // Puts another opener in place (nullptr: back to the desktop's).
    static void setOpener(std::shared_ptr<KVOpener> opener);

    // Through the opener. openFile and launchApplication answer false at
    // once for a path that does not exist, without asking the opener.
    static bool openURL(const QUrl &url);
    static bool openFile(const QString &path);
    static bool launchApplication(const QString &executablePath);
};
