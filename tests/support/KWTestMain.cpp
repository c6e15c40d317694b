#include <QApplication>
#include <gmock/gmock.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t ownBus = -1;

void endOwnBus()
{
    if (ownBus <= 0)
        return;
    ::kill(ownBus, SIGTERM);
    while (::waitpid(ownBus, nullptr, 0) < 0 && errno == EINTR) {
    }
    ownBus = -1;
}

// A session bus of this test program's own. ctest runs many test programs
// at once under one session bus, and the programs' notifications go to every
// process listening on it: one test's "preferences enabled" would reach the
// monitor of another. With a bus of its own, a test hears only itself and
// the programs it starts. The bus ends with the test program. Where no
// dbus-daemon can be started the bus the program was given stays.
void startOwnBus()
{
    if (qEnvironmentVariableIntValue("KW_TEST_SHARED_BUS") == 1)
        return;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return;
    }
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
        if (pipeFds[1] == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(pipeFds[1], 3); // the copy is kept open across the exec
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0)
            ::dup2(null, STDIN_FILENO);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=3",
                 static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string address;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1 || c == '\n')
            break;
        address += c;
    }
    ::close(pipeFds[0]);
    if (address.empty()) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
        return;
    }
    ownBus = child;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    std::atexit(endOwnBus);
}

} // namespace

// Every test program runs with a QApplication on the offscreen platform, so
// widgets, timers and queued calls work without a display.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Listing the tests needs no bus.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::string(argv[i]) == "--gtest_list_tests";
    if (!listing)
        startOwnBus();
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleMock(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    endOwnBus();
    return status;
}
