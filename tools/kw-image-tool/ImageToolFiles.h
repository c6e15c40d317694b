#pragma once

#include "ImageToolCommand.h"

#include <cstddef>
#include <string>
#include <sys/stat.h>

// The input file, mapped read-only for as long as the object lives. Only a
// regular file is opened, and the open never waits (a FIFO or a device under
// an image's name is refused before it could block or act).
class MappedInput
{
public:
    MappedInput() = default;
    ~MappedInput();
    MappedInput(const MappedInput &) = delete;
    MappedInput &operator=(const MappedInput &) = delete;

    bool open(const std::string &path, std::string *error);

    const unsigned char *data() const { return static_cast<const unsigned char *>(mData); }
    size_t size() const { return mSize; }
    const struct stat &status() const { return mStatus; }

private:
    int mFd = -1;
    void *mData = nullptr;
    size_t mSize = 0;
    struct stat mStatus {};
};

// Writes the bytes to a new file beside path and renames it over path, so
// that a failed run leaves the old file as it was.
bool replaceFile(const std::string &path, const void *data, size_t size, std::string *error);

// The last crop, kept so that the same crop of the same picture is written
// again from its bytes: the thumbnails make one full-size square per size,
// the same square each time, and decoding and encoding it is most of the
// work. It lives in the product's folder of the user's cache ($XDG_CACHE_HOME,
// else ~/.cache), which nobody else may enter;
// its first line names the picture (device, file number, size and times, so a
// changed file never matches) and the crop.
class CropCache
{
public:
    CropCache(const struct stat &input, const ImageToolCommand &command, bool jpegOut);

    // The kept bytes of this crop, or nothing.
    bool find(std::string *bytes) const;
    void keep(const void *data, size_t size) const;

private:
    std::string mPath;
    std::string mKey;
};
