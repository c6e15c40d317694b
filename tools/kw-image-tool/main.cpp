// kw-image-tool: crops, scales and converts one picture; the thumbnails of
// the backups are made with it. See ImageToolCommand.h for the arguments.
// Exit status 0 when the output was written, 1 when the picture could not be
// worked on, 2 for a wrong command line.
//
// JPEGs are worked on here with the JPEG library alone; every other picture
// goes to kw-image-tool-vips beside this program, which runs in place of this
// one with the same arguments.
#include "ImageToolCommand.h"
#include "ImageToolFiles.h"
#include "JpegRunner.h"
#include "platform/KVCommandLineInfo.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int fail(const std::string &error)
{
    std::fprintf(stderr, "kw-image-tool: %s\n", error.c_str());
    return 1;
}

// Hands the run over to the general road; returns only when it cannot start.
int runGeneralRoad(char **argv)
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return fail(std::string("cannot find the program's own folder: ") + std::strerror(errno));
    std::string path(self, size_t(n));
    path = path.substr(0, path.rfind('/') + 1) + "kw-image-tool-vips";
    argv[0] = path.data();
    ::execv(path.c_str(), argv);
    return fail("cannot start " + path + ": " + std::strerror(errno));
}

} // namespace

namespace {

const KVCommandLineInfo::Program kInfo{
    "kw-image-tool", "[-s format FORMAT] [-Z SIZE] [-c HEIGHT WIDTH] IMAGE --out OUTPUT",
    "Crops, scales and converts one picture, for the thumbnails of the backups.\n"
    "Started by the applications.",
    "", KW_VERSION};

} // namespace

int main(int argc, char **argv)
{
    if (const int answered = KVCommandLineInfo::answerAlone(argc, argv, kInfo); answered >= 0)
        return answered;
    ImageToolCommand command;
    if (!ImageToolCommand::fromCommandLine(argc, argv, &command))
        return 2;
    std::string error;
    {
        MappedInput input;
        if (!input.open(command.input, &error))
            return fail(error);
        if (JpegRunner::looksLikeJpeg(input.data(), input.size())) {
            const bool cropOnly = command.crop && !command.fit;
            std::optional<CropCache> cache;
            std::string bytes;
            if (cropOnly)
                cache.emplace(input.status(), command, true);
            if (cache && cache->find(&bytes))
                return replaceFile(command.output, bytes.data(), bytes.size(), &error) ? 0 : fail(error);
            switch (JpegRunner::run(command, input.data(), input.size(), &bytes, &error)) {
            case JpegRunner::Result::Written:
                if (!replaceFile(command.output, bytes.data(), bytes.size(), &error))
                    return fail(error);
                if (cache)
                    cache->keep(bytes.data(), bytes.size());
                return 0;
            case JpegRunner::Result::Failed:
                return fail(error);
            case JpegRunner::Result::NotTaken:
                break;
            }
        }
    }
    return runGeneralRoad(argv);
}
