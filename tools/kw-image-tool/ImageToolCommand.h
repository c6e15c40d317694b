#pragma once

#include <string>
#include <vector>

// One run of the image tool, as read from its command line:
//
//   kw-image-tool [-c HEIGHT WIDTH] [-s format jpeg] [-s formatOptions QUALITY]
//                 [-Z WIDTHxHEIGHT] IMAGE --out OUTPUT
//
// -c crops the centred HEIGHT x WIDTH rectangle; -Z fits the picture inside
// the box, keeping its proportions and never enlarging it; "-s format jpeg"
// writes a JPEG of the given quality (1 to 100). Without a format the output
// keeps the kind of the input where the tool can write it (JPEG, PNG, TIFF,
// GIF, WebP, JPEG 2000) and is a PNG otherwise. Sizes may carry decimals
// ("1280.000000x960.000000"); they are rounded to whole pixels.
struct ImageToolCommand
{
    std::string input;
    std::string output;

    bool crop = false;
    int cropHeight = 0;
    int cropWidth = 0;

    bool fit = false;
    int boxWidth = 0;
    int boxHeight = 0;

    bool jpeg = false; // "-s format jpeg"
    int quality = 75;  // "-s formatOptions N"

    // Reads the arguments (without the program name). On failure answers
    // false with a message for the user in *error.
    static bool parse(const std::vector<std::string> &arguments, ImageToolCommand *command, std::string *error);

    static const char *usage();

    // The command line of the program (argv[1] on): false, with the message
    // and the usage written to standard error, when it cannot be read.
    static bool fromCommandLine(int argc, char **argv, ImageToolCommand *command);
};
