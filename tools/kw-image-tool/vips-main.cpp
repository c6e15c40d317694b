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
    ImageToolCommand command;
    if (!ImageToolCommand::fromCommandLine(argc, argv, &command))
        return 2;
    std::string error;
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
