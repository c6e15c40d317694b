// kw-image-tool-vips: the image tool's road for the pictures that are not a
// plain JPEG (PNG, GIF, TIFF, JPEG 2000, CMYK JPEGs and the rest), over the
// general image library. kw-image-tool hands such pictures over to it with
// its own arguments; it takes the same arguments and answers the same way.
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
