#pragma once
// The --help and --version answers of the installed programs, given before a
// program sets anything up (a window program must answer them without a
// display, and no program may start its work for them).
#include <cstdio>
#include <cstring>

namespace KVCommandLineInfo {

// What a program says of itself.
struct Program
{
    const char *name;     // the executable's name
    const char *synopsis; // the arguments after the name, "" for none
    const char *summary;  // one or two lines of what it does
    const char *options;  // its own options, one "  --x  text\n" line each, or ""
    const char *version;
};

inline bool isHelp(const char *a) { return std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0; }
inline bool isVersion(const char *a) { return std::strcmp(a, "--version") == 0 || std::strcmp(a, "-v") == 0; }

// Answers a command line that asks for help or the version: prints on
// standard output and returns 0. Returns -1 for any other command line.
inline int answer(int argc, char **argv, const Program &p)
{
    for (int i = 1; i < argc; ++i) {
        if (isHelp(argv[i])) {
            std::printf("Usage: %s%s%s\n%s\n\nOptions:\n%s  -h, --help     print this text and exit\n"
                        "  -v, --version  print the version and exit\n",
                        p.name, *p.synopsis ? " " : "", p.synopsis, p.summary, p.options);
            return 0;
        }
        if (isVersion(argv[i])) {
            std::printf("%s %s\n", p.name, p.version);
            return 0;
        }
    }
    return -1;
}

// For a program whose arguments are another program's (a tool started by
// the applications): only --help or --version given alone is answered.
inline int answerAlone(int argc, char **argv, const Program &p)
{
    return argc == 2 && (isHelp(argv[1]) || isVersion(argv[1])) ? answer(argc, argv, p) : -1;
}

// For a program that takes no arguments but those its toolkit consumed:
// names the first one left on standard error and returns 2, else -1.
inline int refuseArguments(int argc, char **argv, const Program &p)
{
    if (argc < 2)
        return -1;
    std::fprintf(stderr, "%s: %s '%s'\nTry '%s --help' for more information.\n", p.name,
                 argv[1][0] == '-' ? "unknown option" : "unexpected argument", argv[1], p.name);
    return 2;
}

} // namespace KVCommandLineInfo
