// A child for the runner's tests. Run as "kw_runner_test_child OUT ERR
// WORD...", it writes one line to OUT: whether it was started ahead, the
// value of KW_RUNNER_TEST_VALUE and its words joined by "|". Started as
// "kw_runner_test_child --standby", it says "ready" and takes those
// arguments from its input (each ended by a NUL byte), as the storage
// utility does; with KW_RUNNER_TEST_PIDS naming a folder it then leaves a
// file named after its process number there.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool held = false;
    if (args.size() == 1 && args[0] == "--standby") {
        if (::write(STDOUT_FILENO, "ready\n", 6) != 6)
            return 1;
        if (const char *pids = std::getenv("KW_RUNNER_TEST_PIDS")) {
            const std::string marker = std::string(pids) + "/" + std::to_string(::getpid());
            if (FILE *f = std::fopen(marker.c_str(), "w"))
                std::fclose(f);
        }
        std::string input;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0)
            input.append(buffer, size_t(n));
        args.clear();
        for (size_t from = 0, end; (end = input.find('\0', from)) != std::string::npos; from = end + 1)
            args.push_back(input.substr(from, end - from));
        if (args.empty())
            return 0;
        held = true;
    }
    if (args.size() < 2)
        return 2;
    std::string line = std::string("held=") + (held ? "1" : "0") + " value=";
    if (const char *value = std::getenv("KW_RUNNER_TEST_VALUE"))
        line += value;
    line += " words=";
    for (size_t i = 2; i < args.size(); ++i)
        line += (i > 2 ? "|" : "") + args[i];
    FILE *out = std::fopen(args[0].c_str(), "w");
    if (!out)
        return 3;
    std::fprintf(out, "%s\n", line.c_str());
    return std::fclose(out) == 0 ? 0 : 3;
}
