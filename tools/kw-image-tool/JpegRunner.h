#pragma once

#include "ImageToolCommand.h"

#include <cstddef>
#include <string>

// Carries out a command on a JPEG with the JPEG library alone, which is what
// nearly every photo is: the tool then starts without the general image
// library, which costs more at start than a thumbnail takes.
//
// Only the part of the picture a crop keeps is worked on (rows above it are
// skipped, columns beside it are not transformed, rows below it are not
// read); a fit is decoded at a reduced scale where the JPEG allows it and then
// resampled with a Lanczos-3 filter, row by row. The output is a JPEG of the
// command's quality with the input's Exif (its pixel size brought up to
// date), XMP and IPTC blocks and its colour profile.
//
// Pictures this road does not take (not a JPEG, or a JPEG of CMYK or another
// colour space) answer NotTaken and are left to the general road.
class JpegRunner
{
public:
    enum class Result { Written, Failed, NotTaken };

    static bool looksLikeJpeg(const unsigned char *data, size_t size);

    // The JPEG bytes of the output in *bytes when Written, the reason in
    // *error when Failed.
    static Result run(const ImageToolCommand &command, const unsigned char *data, size_t size, std::string *bytes,
                      std::string *error);
};
