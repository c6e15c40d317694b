// kw-image-tool: crops, scales and converts one picture; the thumbnails of
// the backups are made with it. See ImageToolCommand.h for the arguments.
// Exit status 0 when the output was written, 1 when the picture could not be
// worked on, 2 for a wrong command line.
#include "ImageToolCommand.h"
#include "ImageToolRunner.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    ImageToolCommand command;
    std::string error;
    if (!ImageToolCommand::parse(arguments, &command, &error)) {
        std::fprintf(stderr, "kw-image-tool: %s\n%s", error.c_str(), ImageToolCommand::usage());
        return 2;
    }
    if (!ImageToolRunner::initialise(argv[0], &error)) {
        std::fprintf(stderr, "kw-image-tool: cannot start the image library: %s\n", error.c_str());
        return 1;
    }
    const bool ok = ImageToolRunner::run(command, &error);
    if (!ok)
        std::fprintf(stderr, "kw-image-tool: %s\n", error.c_str());
    ImageToolRunner::shutdown();
    return ok ? 0 : 1;
}
