// A child for the runner's tests. Run as "kw_runner_test_child OUT ERR
// WORD...", it writes one line to OUT: whether it was forked by a resident
// one, the value of KW_RUNNER_TEST_VALUE and its words joined by "|".
// Started as "kw_runner_test_child --resident", it serves runs as the
// storage utility does; with KW_RUNNER_TEST_PIDS naming a folder it then
// leaves a file named after its process number there once it said "ready",
// and with KW_RUNNER_TEST_RUNS naming a folder each run it forked leaves one
// there as it begins.
//
// Some words make a run do more, after its line:
//   exit=N     end with status N
//   crash      end by signal 6
//   sleep      write "pid=PID" as a second line and wait (for a stop)
//   report     say its status to its resident (when it has one) as the
//              storage utility does, rather than leave it to its end
//   streams    add " streams=null" when its standard streams are the null
//              device, and " signals=default" when no signal is blocked or
//              ignored (else "other" for either)
#include "platform/KVForkServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void leaveMarker(const char *variable)
{
    if (const char *pids = std::getenv(variable)) {
        const std::string marker = std::string(pids) + "/" + std::to_string(::getpid());
        if (FILE *f = std::fopen(marker.c_str(), "w"))
            std::fclose(f);
    }
}

bool streamsAreNull()
{
    struct stat null;
    if (::stat("/dev/null", &null) != 0)
        return false;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat s;
        if (::fstat(fd, &s) != 0 || s.st_rdev != null.st_rdev || !S_ISCHR(s.st_mode))
            return false;
    }
    return true;
}

bool signalsAreDefault()
{
    sigset_t blocked;
    if (::sigprocmask(SIG_SETMASK, nullptr, &blocked) != 0)
        return false;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&blocked, sig) == 1)
            return false;
        struct sigaction action;
        if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            return false;
    }
    return true;
}

void leaveReadyMarker()
{
    leaveMarker("KW_RUNNER_TEST_PIDS");
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool held = false;
    if (args.size() == 1 && args[0] == "--resident") {
        int status = 0;
        if (!KVForkServer::serve(&args, &status, leaveReadyMarker))
            return status;
        held = true;
        leaveMarker("KW_RUNNER_TEST_RUNS");
    }
    if (args.size() < 2)
        return 2;
    std::string line = std::string("held=") + (held ? "1" : "0") + " value=";
    if (const char *value = std::getenv("KW_RUNNER_TEST_VALUE"))
        line += value;
    line += " words=";
    int status = 0;
    bool crash = false, sleep = false, report = false;
    for (size_t i = 2; i < args.size(); ++i) {
        line += (i > 2 ? "|" : "") + args[i];
        if (args[i].rfind("exit=", 0) == 0)
            status = std::atoi(args[i].c_str() + 5);
        crash = crash || args[i] == "crash";
        sleep = sleep || args[i] == "sleep";
        report = report || args[i] == "report";
    }
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "streams") {
            line += std::string(" streams=") + (streamsAreNull() ? "null" : "other");
            line += std::string(" signals=") + (signalsAreDefault() ? "default" : "other");
        }
    }
    FILE *out = std::fopen(args[0].c_str(), "w");
    if (!out)
        return 3;
    std::fprintf(out, "%s\n", line.c_str());
    if (sleep) {
        std::fprintf(out, "pid=%d\n", int(::getpid()));
        std::fflush(out);
        ::sleep(30);
    }
    if (std::fclose(out) != 0)
        return 3;
    if (crash)
        std::abort();
    if (report)
        KVForkServer::endRun(status);
    return status;
}
