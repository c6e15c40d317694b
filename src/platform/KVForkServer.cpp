#include "platform/KVForkServer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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
        while (mInputOpen || !mRuns.empty()) {
            pollfd fds[2] = {{mChildEnds, POLLIN, 0}, {mInputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                // Nothing sensible is left to do but wait for the runs.
                mInputOpen = false;
                collectEnds(true);
                continue;
            }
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
            for (auto it = mRuns.begin(); it != mRuns.end(); ++it) {
                if (it->second != pid)
                    continue;
                const std::string end = WIFSIGNALED(how) ? "signal " + std::to_string(WTERMSIG(how))
                                                         : "exit " + std::to_string(WEXITSTATUS(how));
                reply("ended " + std::to_string(it->first) + ' ' + end + '\n');
                mRuns.erase(it);
                break;
            }
            if (wait && mRuns.empty())
                return;
        }
    }

    bool readInput()
    {
        char buffer[65536];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return false;
        if (n <= 0) {
            mInputOpen = false;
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
                    ::kill(run->second, SIGKILL);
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
            const pid_t pid = ::fork();
            if (pid == 0) {
                becomeRun();
                *arguments = std::move(words);
                return true;
            }
            if (pid < 0) {
                reply("failed " + std::to_string(number) + ' ' + std::to_string(errno) + '\n');
                continue;
            }
            mRuns.emplace(number, pid);
            reply("started " + std::to_string(number) + ' ' + std::to_string(pid) + '\n');
        }
    }

    // In the child: what a run started directly would have.
    void becomeRun()
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != mPid)
            ::_exit(1); // the server was ended before this run could begin
        ::close(mChildEnds);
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
        mInput.clear();
    }

    pid_t mPid = 0;
    int mChildEnds = -1;
    sigset_t mOriginalMask;
    struct sigaction mOriginalPipe = {};
    bool mInputOpen = true;
    bool mOutputOpen = true;
    std::string mInput;
    long mNextRun = 0;
    std::map<long, pid_t> mRuns;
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
