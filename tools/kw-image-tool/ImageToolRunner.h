#pragma once

#include "ImageToolCommand.h"

#include <string>

// Carries out one command with libvips.
//
// The input is opened as a plain file and handed to the decoders as bytes, so
// nothing in its name (brackets, option suffixes, format prefixes) changes
// what is done with it; only the decoders of the image kinds that the
// backups' thumbnails take (JPEG, PNG, GIF, TIFF, JPEG 2000, and BMP, PSD and
// TGA through the general decoder) are allowed. The output is written to a
// temporary file beside it and renamed into place, so the input and the
// output may be the same file and a failed run leaves the old output as it
// was.
class ImageToolRunner
{
public:
    // Starts libvips; false when it cannot be started.
    static bool initialise(const char *argv0, std::string *error);
    static void shutdown();

    // True when the output was written; *error says why not otherwise.
    static bool run(const ImageToolCommand &command, std::string *error);
};
