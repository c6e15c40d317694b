#include "platform/KVForkServer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In the child of a run: where it tells the server its status, and its
// number there (-1 outside such a child).
int gReportFd = -1;
long gRunNumber = -1;

// What a child writes to the server when its run is over: small enough for
// one write that a pipe never splits.
struct Report
{
    long number;
    int status;
};

int threadCount()
{
    DIR *dir = ::opendir("/proc/self/task");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count;
}

class Server
{
public:
    // False when the process cannot serve.
    bool begin()
    {
        if (threadCount() != 1)
            return false;
        mPid = ::getpid();
        sigset_t child;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        if (::sigprocmask(SIG_BLOCK, &child, &mOriginalMask) != 0)
            return false;
        mChildEnds = ::signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK);
        if (mChildEnds < 0)
            return false;
        // Neither end blocks: a child whose word cannot go is still
        // collected by its end.
        if (::pipe2(mReports, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        // A caller gone away must not end the server while its runs go on.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &mOriginalPipe);
        reply("ready\n");
        return mOutputOpen;
    }

    // Serves until done (false) or in the child of a run (true).
    bool serve(std::vector<std::string> *arguments)
    {
        if (forkSpare(arguments))
            return true;
        while (mInputOpen || !mRuns.empty() || !mGoing.empty()) {
            pollfd fds[3] = {{mChildEnds, POLLIN, 0},
                             {mInputOpen ? STDIN_FILENO : -1, POLLIN, 0},
                             {mReports[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                // Nothing sensible is left to do but wait for the runs.
                closeInput();
                collectEnds(true);
                continue;
            }
            if (fds[2].revents)
                takeReports();
            if (fds[0].revents)
                collectEnds(false);
            if (fds[1].revents && readInput() && takeRequests(arguments))
                return true;
        }
        return false;
    }

private:
    void reply(const std::string &line)
    {
        const char *from = line.data();
        size_t left = line.size();
        while (mOutputOpen && left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, from, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                mOutputOpen = false; // the caller went away; the runs go on
                return;
            }
            from += n;
            left -= size_t(n);
        }
    }

    void collectEnds(bool wait)
    {
        signalfd_siginfo info;
        while (::read(mChildEnds, &info, sizeof info) == ssize_t(sizeof info)) {
        }
        int how = 0;
        pid_t pid;
        while ((pid = ::waitpid(-1, &how, wait ? 0 : WNOHANG)) > 0) {
            if (pid == mSpare.pid) // ended from outside before it had a run
                dropSpare();
            mGoing.erase(pid);
            for (auto it = mRuns.begin(); it != mRuns.end(); ++it) {
                if (it->second.pid != pid)
                    continue;
                if (it->second.reported) {
                    mRuns.erase(it);
                    break;
                }
                const std::string end = WIFSIGNALED(how) ? "signal " + std::to_string(WTERMSIG(how))
                                                         : "exit " + std::to_string(WEXITSTATUS(how));
                reply("ended " + std::to_string(it->first) + ' ' + end + '\n');
                mRuns.erase(it);
                break;
            }
            if (wait && mRuns.empty() && mGoing.empty())
                return;
        }
    }

    // A run that said its status is over for the caller at once; the
    // process is collected when its end comes.
    void takeReports()
    {
        Report report;
        while (::read(mReports[0], &report, sizeof report) == ssize_t(sizeof report)) {
            const auto run = mRuns.find(report.number);
            if (run == mRuns.end() || run->second.reported)
                continue;
            run->second.reported = true;
            reply("ended " + std::to_string(report.number) + " exit " + std::to_string(report.status & 0xff) + '\n');
        }
    }

    bool readInput()
    {
        char buffer[65536];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return false;
        if (n <= 0) {
            closeInput();
            return false;
        }
        mInput.append(buffer, size_t(n));
        return true;
    }

    // Handles each whole request that came; true in the child of a run.
    bool takeRequests(std::vector<std::string> *arguments)
    {
        for (;;) {
            const size_t lineEnd = mInput.find('\n');
            if (lineEnd == std::string::npos)
                return false;
            const std::string head = mInput.substr(0, lineEnd);
            if (head.rfind("kill ", 0) == 0) {
                mInput.erase(0, lineEnd + 1);
                const long number = std::strtol(head.c_str() + 5, nullptr, 10);
                const auto run = mRuns.find(number);
                // Not collected yet, so the process is still this run's.
                if (run != mRuns.end())
                    ::kill(run->second.pid, SIGKILL);
                continue;
            }
            if (head.rfind("run ", 0) != 0) {
                mInput.erase(0, lineEnd + 1);
                continue;
            }
            const long count = std::strtol(head.c_str() + 4, nullptr, 10);
            std::vector<std::string> words;
            size_t from = lineEnd + 1;
            while (long(words.size()) < count) {
                const size_t end = mInput.find('\0', from);
                if (end == std::string::npos)
                    return false; // the rest is still on its way
                words.push_back(mInput.substr(from, end - from));
                from = end + 1;
            }
            mInput.erase(0, from);
            const long number = mNextRun++;
            pid_t pid = handToSpare(number, words);
            if (pid == 0) {
                pid = ::fork();
                if (pid == 0) {
                    becomeRun(number);
                    *arguments = std::move(words);
                    return true;
                }
            }
            if (pid < 0) {
                reply("failed " + std::to_string(number) + ' ' + std::to_string(errno) + '\n');
                continue;
            }
            mRuns.emplace(number, Run{pid, false});
            reply("started " + std::to_string(number) + ' ' + std::to_string(pid) + '\n');
            // The next run's child is made while this one works.
            if (forkSpare(arguments))
                return true;
        }
    }

    // No more runs come: the spare child ends without one.
    void closeInput()
    {
        mInputOpen = false;
        dropSpare();
    }

    // A spare child made ahead of its run, waiting for the run's number and
    // arguments on a pipe of its own. True in that child once they came.
    bool forkSpare(std::vector<std::string> *arguments)
    {
        if (mSpare.pid > 0 || !mInputOpen)
            return false;
        int feed[2];
        if (::pipe2(feed, O_CLOEXEC) != 0)
            return false;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(feed[1]);
            return waitAsSpare(feed[0], arguments);
        }
        ::close(feed[0]);
        if (pid < 0) {
            ::close(feed[1]);
            return false;
        }
        mSpare = {pid, feed[1]};
        return false;
    }

    // Hands run `number` to the spare child: its pid, or 0 when there is
    // none to take it (it is then forked the usual way).
    pid_t handToSpare(long number, const std::vector<std::string> &words)
    {
        if (mSpare.pid <= 0)
            return 0;
        std::string message = std::to_string(number) + ' ' + std::to_string(words.size()) + '\n';
        for (const std::string &word : words) {
            message += word;
            message += '\0';
        }
        const char *from = message.data();
        size_t left = message.size();
        while (left > 0) {
            const ssize_t n = ::write(mSpare.feed, from, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            from += n;
            left -= size_t(n);
        }
        const pid_t pid = mSpare.pid;
        // Gone before it took the run (killed from outside): it has only to
        // be collected, and the run is forked anew.
        const bool taken = left == 0;
        ::close(mSpare.feed);
        mSpare = {};
        if (taken)
            return pid;
        mGoing.insert(pid);
        return 0;
    }

    // The spare child, if any, ends without a run; it is collected as it
    // ends.
    void dropSpare()
    {
        if (mSpare.pid <= 0)
            return;
        ::close(mSpare.feed);
        mGoing.insert(mSpare.pid);
        mSpare = {};
    }

    // In the spare child: as a run, then waits for its run. Ends without
    // running anything when the run does not come whole (its server took no
    // more runs, or was ended).
    bool waitAsSpare(int feed, std::vector<std::string> *arguments)
    {
        becomeRun(-1);
        std::string message;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(feed, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            message.append(buffer, size_t(n));
        }
        ::close(feed);
        if (::getppid() != mPid)
            ::_exit(0);
        const size_t lineEnd = message.find('\n');
        if (lineEnd == std::string::npos)
            ::_exit(0);
        char *end = nullptr;
        const long number = std::strtol(message.c_str(), &end, 10);
        const long count = std::strtol(end, nullptr, 10);
        std::vector<std::string> words;
        size_t from = lineEnd + 1;
        while (long(words.size()) < count) {
            const size_t wordEnd = message.find('\0', from);
            if (wordEnd == std::string::npos)
                ::_exit(0);
            words.push_back(message.substr(from, wordEnd - from));
            from = wordEnd + 1;
        }
        gRunNumber = number;
        *arguments = std::move(words);
        return true;
    }

    // In the child: what a run started directly would have.
    void becomeRun(long number)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != mPid)
            ::_exit(1); // the server was ended before this run could begin
        ::close(mChildEnds);
        ::close(mReports[0]);
        if (mSpare.feed >= 0)
            ::close(mSpare.feed);
        gReportFd = mReports[1];
        gRunNumber = number;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO)
                ::close(null);
        }
        ::sigaction(SIGPIPE, &mOriginalPipe, nullptr);
        ::sigprocmask(SIG_SETMASK, &mOriginalMask, nullptr);
        mRuns.clear();
        mGoing.clear();
        mSpare = {};
        mInput.clear();
    }

    pid_t mPid = 0;
    int mChildEnds = -1;
    sigset_t mOriginalMask;
    struct sigaction mOriginalPipe = {};
    bool mInputOpen = true;
    bool mOutputOpen = true;
    std::string mInput;
    int mReports[2] = {-1, -1};
    long mNextRun = 0;
    struct Run
    {
        pid_t pid;
        // Its status came as its word: its end only needs collecting.
        bool reported;
    };
    std::map<long, Run> mRuns;
    struct Spare
    {
        pid_t pid = 0;
        int feed = -1; // where its run's number and arguments go
    } mSpare;
    // Spare children told to end, not yet collected.
    std::set<pid_t> mGoing;
};

} // namespace

bool KVForkServer::serve(std::vector<std::string> *arguments, int *status, void (*onReady)())
{
    static Server server;
    *status = 1;
    if (!server.begin())
        return false;
    if (onReady)
        onReady();
    if (server.serve(arguments))
        return true;
    *status = 0;
    return false;
}

void KVForkServer::endRun(int status)
{
    if (gReportFd < 0)
        return;
    std::fflush(nullptr);
    // Nothing the run held (a lock among it) may outlast its word.
    if (gReportFd > STDERR_FILENO + 1)
        ::close_range(STDERR_FILENO + 1, unsigned(gReportFd - 1), 0);
    ::close_range(unsigned(gReportFd + 1), ~0U, 0);
    const Report report{gRunNumber, status};
    ssize_t written;
    do
        written = ::write(gReportFd, &report, sizeof report);
    while (written < 0 && errno == EINTR);
    ::_exit(status);
}
