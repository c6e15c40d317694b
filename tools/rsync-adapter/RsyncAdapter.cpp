/*
 * Runs rsync as a child in a process group of its own, passing its output through a converter to
 * standard output and its errors through a filter to standard error and, if named, a log. A plan
 * made from the arguments settles what is run; one poll loop then serves both pipes, the signals
 * and the cancel file. The loop normally ends when both pipes are closed and the child is reaped;
 * only then are the remainders flushed and the exit status chosen. A dry run also leaves two lists
 * and a byte total in files named by engine.
 */
#include "RsyncAdapter.h"

#include "RsyncErrorFilter.h"
#include "RsyncOutputConverter.h"
#include "platform/KVFileDescriptor.h"
#include "platform/KVTiming.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The handler writes to one end and the loop of run() polls the other, so the pipe must exist
// before the handlers are installed. It is non-blocking: a full pipe cannot stall the handler, and
// the reader can drain it until nothing is left.
int gSignalPipe[2] = {-1, -1};

void onSignal(int sig)
{
    const unsigned char s = static_cast<unsigned char>(sig);
    // The handler may interrupt code that has yet to look at its own errno, so the value is put
    // back after the write.
    const int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &s, 1);
    errno = saved;
}

using Clock = std::chrono::steady_clock;

bool cancelRequested(const QString &path)
{
    if (path.isEmpty())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Only a file holding exactly "3" asks for a stop: "3\n" does, "30" does not. An empty path or
    // a file that cannot be opened means carry on.
    return f.read(64).trimmed() == "3";
}

QByteArray envOr(const char *name, const char *fallback)
{
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? QByteArray(fallback) : v;
}

QString sizeFileEnv(const char *base, char engine, const char *fallback)
{
    // With base KW_RSYNC_LIST and engine 'A' this reads KW_RSYNC_LIST_A. If that is unset or
    // empty, the fallback is used with its '@' turned into 'A'; a value from the environment is
    // taken as it stands.
    const QByteArray name = QByteArray(base) + '_' + engine;
    const QByteArray v = qgetenv(name.constData());
    return QString::fromLocal8Bit(v.isEmpty() ? QByteArray(fallback).replace('@', engine) : v);
}

bool writeWhole(const QString &path, const QByteArray &data)
{
    // Written beside the target so that the rename stays within one file system and replaces the
    // old file in one step: a reader finds the old content or the new, not a part. The process id
    // keeps two adapters from sharing a temporary file.
    const QString tmp = path + QStringLiteral(".tmp-%1").arg(::getpid());
    QFile f(tmp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool ok = f.write(data) == data.size() && f.flush();
    f.close();
    if (!ok || ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(tmp);
        return false;
    }
    return true;
}

// The child's environment: the adapter's own, with numbers printed the same
// way whatever the user's locale (the client reads rates like "1.23MB/s").
QList<QByteArray> childEnvironment()
{
    QList<QByteArray> env;
    QByteArray lcAll;
    for (char **e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        // LC_ALL outranks every single category and would undo LC_NUMERIC=C, so it is dropped and
        // its value kept for characters only: LC_ALL=de_DE.UTF-8 becomes LC_CTYPE=de_DE.UTF-8 with
        // LC_NUMERIC=C.
        if (entry.startsWith("LC_ALL=")) {
            lcAll = entry.mid(7);
            continue;
        }
        if (entry.startsWith("LC_NUMERIC="))
            continue;
        if (!lcAll.isEmpty() && entry.startsWith("LC_CTYPE="))
            continue;
        env.append(entry);
    }
    if (!lcAll.isEmpty())
        env.append("LC_CTYPE=" + lcAll);
    env.append("LC_NUMERIC=C");
    return env;
}

} // namespace

QString RsyncAdapter::fullListPath(char engine)
{
    return sizeFileEnv("KW_RSYNC_LIST", engine, "/ApplicationFilePathInteractiveBackupList@.txt");
}

QString RsyncAdapter::incrementalListPath(char engine)
{
    return sizeFileEnv("KW_RSYNC_INCLIST", engine, "/ApplicationFilePathInteractiveBackupIncList@.txt");
}

QString RsyncAdapter::sizePath(char engine)
{
    return sizeFileEnv("KW_RSYNC_SIZE", engine, "/ApplicationFilePathInteractiveBackupSize@.txt");
}

int RsyncAdapter::run(const QList<QByteArray> &args)
{
    ::signal(SIGPIPE, SIG_IGN);

    const QByteArray marker = "KW" + QByteArray::number(QRandomGenerator::system()->generate64(), 16) + "|";
    const RsyncAdapterPlan plan = RsyncAdapterPlan::fromArguments(args, marker);
    if (!plan.error.isEmpty()) {
        KVFileDescriptor::writeAll(2, "kw-rsync-adapter: " + plan.error.toUtf8() + "\n");
        return 1;
    }

    int errorLog = -1;
    if (!plan.errorLogPath.isEmpty()) {
        errorLog = ::open(QFile::encodeName(plan.errorLogPath).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // A log that cannot be opened does not end the run; errors then go to standard error
        // alone.
        if (errorLog < 0)
            KVFileDescriptor::writeAll(2, "kw-rsync-adapter: cannot write the error log " + plan.errorLogPath.toUtf8()
                                              + ": " + std::strerror(errno) + "\n");
    }
    auto emitError = [&](const QByteArray &text) {
        if (text.isEmpty())
            return;
        KVFileDescriptor::writeAll(2, text);
        if (errorLog >= 0)
            KVFileDescriptor::writeAll(errorLog, text);
    };

    if (cancelRequested(plan.cancelPath)) {
        emitError("kw-rsync-adapter: stopped on request before the start\n");
        return kCancelledStatus;
    }

    const QByteArray program = envOr("KW_RSYNC_PROGRAM", "/usr/bin/rsync");
    QList<QByteArray> argv = {program};
    argv.append(plan.rsyncArguments);
    const QList<QByteArray> env = childEnvironment();
    // These pointers reach into the byte arrays of argv and env, which must stay alive and
    // unchanged until execve. Building them before the fork spares the child the allocations.
    std::vector<char *> cargv;
    for (const QByteArray &a : argv)
        cargv.push_back(const_cast<char *>(a.constData()));
    cargv.push_back(nullptr);
    std::vector<char *> cenv;
    for (const QByteArray &e : env)
        cenv.push_back(const_cast<char *>(e.constData()));
    cenv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0
        || ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        emitError(QByteArray("kw-rsync-adapter: cannot make a pipe: ") + std::strerror(errno) + "\n");
        return 1;
    }

    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGTSTP, SIGCONT})
        ::sigaction(sig, &sa, nullptr);

    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        emitError(QByteArray("kw-rsync-adapter: cannot start rsync: ") + std::strerror(errno) + "\n");
        return 1;
    }
    if (child == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. If it died between fork and
        // there, the parent id has changed and the child leaves by itself.
        if (::getppid() != parent)
            ::_exit(1);
        // An ignored SIGPIPE would be inherited through execve, so rsync gets the default back.
        // Resetting the others also stops the child from writing into the signal pipe it shares
        // with the adapter.
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGTSTP, SIGCONT})
            ::sigaction(sig, &dfl, nullptr);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::execve(program.constData(), cargv.data(), cenv.data());
        // Reached only when execve failed. Descriptor 2 is already the error pipe, so the message
        // takes the same way as rsync's own errors.
        const QByteArray msg = "kw-rsync-adapter: cannot run " + program + ": " + std::strerror(errno) + "\n";
        [[maybe_unused]] ssize_t n = ::write(2, msg.constData(), msg.size());
        ::_exit(127);
    }
    ::setpgid(child, child);
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    RsyncOutputConverter converter(plan.mode, plan.itemMarker, plan.sourceRoot);
    RsyncErrorFilter errors;

    const int pollMs = qMax(10, KVTiming::milliseconds("RsyncAdapterCancelPoll", 0.5));
    const auto grace = KVTiming::duration("RsyncAdapterStopGrace", 2.0);
    bool outOpen = true;
    bool errOpen = true;
    bool stopping = false;
    bool killed = false;
    bool cancelled = false;
    bool held = false;
    int endSignal = 0;
    Clock::time_point killAt;
    Clock::time_point nextCancelCheck = Clock::now() + std::chrono::milliseconds(pollMs);

    // Only the first call acts, so further requests do not extend the grace period. The negative
    // id addresses the whole group, helpers of rsync included.
    auto stopChild = [&]() {
        if (stopping)
            return;
        stopping = true;
        ::kill(-child, SIGTERM);
        // A held rsync must run again to act on its end.
        if (held) {
            held = false;
            ::kill(-child, SIGCONT);
        }
        killAt = Clock::now() + grace;
    };

    int status = 0;
    bool reaped = false;
    while (outOpen || errOpen || !reaped) {
        if (!outOpen && !errOpen) {
            // While stopping, the wait must not block, or the kill deadline would go unchecked.
            // Otherwise it may block: a handled signal interrupts it with EINTR, and the poll
            // below then picks the signal up.
            const pid_t r = ::waitpid(child, &status, stopping ? WNOHANG : 0);
            if (r == child) {
                reaped = true;
                break;
            }
            if (r < 0 && errno != EINTR)
                break;
        }
        // poll() passes over a negative descriptor, so a stream that has ended does not wake the
        // loop again and again.
        pollfd fds[3] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                         {errOpen ? errPipe[0] : -1, POLLIN, 0},
                         {gSignalPipe[0], POLLIN, 0}};
        const int n = ::poll(fds, 3, pollMs);
        if (n < 0 && errno != EINTR)
            break;
        char buf[65536];
        if (fds[0].revents) {
            const ssize_t r = ::read(outPipe[0], buf, sizeof buf);
            // A reader that has gone loses the text only: rsync still runs and is reaped.
            if (r > 0)
                KVFileDescriptor::writeAll(1, converter.feed(QByteArray(buf, r)));
            else if (r == 0 || errno != EINTR)
                outOpen = false;
        }
        if (fds[1].revents) {
            const ssize_t r = ::read(errPipe[0], buf, sizeof buf);
            if (r > 0)
                emitError(errors.feed(QByteArray(buf, r)));
            else if (r == 0 || errno != EINTR)
                errOpen = false;
        }
        if (fds[2].revents) {
            unsigned char s = 0;
            bool end = false;
            while (::read(gSignalPipe[0], &s, 1) == 1) {
                if (s == SIGTSTP || s == SIGCONT) {
                    // A hold stops rsync where it is (its connection stays
                    // open, nothing is sent); a release lets it go on from
                    // there. The adapter itself goes on watching the cancel
                    // file and its own end.
                    const bool hold = s == SIGTSTP;
                    // A repeated hold or release changes nothing, and once stopping has begun a
                    // hold is ignored, as it would keep rsync from ending.
                    if (!stopping && hold != held) {
                        held = hold;
                        ::kill(-child, hold ? SIGSTOP : SIGCONT);
                    }
                    continue;
                }
                endSignal = s;
                end = true;
            }
            if (end)
                stopChild();
        }
        const auto now = Clock::now();
        if (!stopping && now >= nextCancelCheck) {
            nextCancelCheck = now + std::chrono::milliseconds(pollMs);
            if (cancelRequested(plan.cancelPath)) {
                cancelled = true;
                stopChild();
            }
        }
        if (stopping && !killed && now >= killAt) {
            killed = true;
            ::kill(-child, SIGKILL);
        }
    }
    if (!reaped)
        ::waitpid(child, &status, 0);

    KVFileDescriptor::writeAll(1, converter.finish());
    emitError(errors.finish());

    // A death by signal is reported as a shell does: SIGKILL (9) gives 137.
    const int rsyncStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    int result = rsyncStatus;
    // A stop through the cancel file outranks an end signal, and both outrank rsync's own status,
    // which after a stop tells only how it was ended.
    if (cancelled) {
        emitError("kw-rsync-adapter: stopped on request\n");
        result = kCancelledStatus;
    } else if (endSignal) {
        result = 128 + endSignal;
    } else if (plan.mode == RsyncAdapterPlan::Mode::DryRun
               && (rsyncStatus == 0 || rsyncStatus == 23 || rsyncStatus == 24)) {
        // Statuses 23 and 24 mean that some files could not be read or vanished; the lists are
        // still written, and the status is passed on unchanged.
        const char e = plan.engine;
        const bool ok = writeWhole(fullListPath(e), converter.fullList().join('\r'))
            && writeWhole(incrementalListPath(e), converter.incrementalList().join('\r'))
            && writeWhole(sizePath(e), QByteArray::number(converter.bytesToSend()));
        if (!ok) {
            // The client would go on with sizes of an earlier run.
            emitError("kw-rsync-adapter: cannot write the size files of engine " + QByteArray(1, e) + "\n");
            result = kSizeFilesStatus;
        }
    } else if (plan.mode == RsyncAdapterPlan::Mode::Listing && rsyncStatus != 0) {
        // Only adds a line to the errors; the caller still gets rsync's status.
        emitError("kvodx error: the listing failed (rsync ended with code " + QByteArray::number(rsyncStatus)
                  + ")\n");
    }
    if (errorLog >= 0)
        ::close(errorLog);
    return result;
}
