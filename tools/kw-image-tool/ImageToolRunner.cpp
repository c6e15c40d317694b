#include "ImageToolRunner.h"

#include <vips/vips8>

#include <cerrno>
#include <dlfcn.h>
#include <gmodule.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using vips::VError;
using vips::VImage;

namespace {

// The decoders the tool may use, those of the photo formats the thumbnails
// are made of; every other one (the general-purpose one among them) is
// switched off.
const char *const kAllowedLoaders[] = {
    "VipsForeignLoadJpeg", "VipsForeignLoadPng",  "VipsForeignLoadNsgif",
    "VipsForeignLoadTiff", "VipsForeignLoadJp2k",
};

std::string systemError(const std::string &what, const std::string &path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// The input file, mapped read-only for as long as the object lives.
class MappedInput
{
public:
    ~MappedInput()
    {
        if (mData)
            ::munmap(mData, mSize);
        if (mFd >= 0)
            ::close(mFd);
    }

    bool open(const std::string &path, std::string *error)
    {
        // What the name is comes first: opening a FIFO or a device may block
        // or act. The open itself never waits, and the opened file is
        // checked again below.
        struct stat named;
        if (::stat(path.c_str(), &named) != 0) {
            *error = systemError("cannot open", path);
            return false;
        }
        if (!S_ISREG(named.st_mode)) {
            *error = path + " is not a file";
            return false;
        }
        mFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (mFd < 0) {
            *error = systemError("cannot open", path);
            return false;
        }
        struct stat &st = mStatus;
        if (::fstat(mFd, &st) != 0) {
            *error = systemError("cannot read", path);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *error = path + " is not a file";
            return false;
        }
        if (st.st_size == 0) {
            *error = path + " is empty";
            return false;
        }
        mSize = size_t(st.st_size);
        void *data = ::mmap(nullptr, mSize, PROT_READ, MAP_PRIVATE, mFd, 0);
        if (data == MAP_FAILED) {
            *error = systemError("cannot read", path);
            return false;
        }
        mData = data;
        return true;
    }

    const void *data() const { return mData; }
    size_t size() const { return mSize; }
    const struct stat &status() const { return mStatus; }

private:
    int mFd = -1;
    void *mData = nullptr;
    size_t mSize = 0;
    struct stat mStatus {};
};

// Writes the bytes to a new file beside path and renames it over path.
bool replaceFile(const std::string &path, const void *data, size_t size, std::string *error)
{
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string temp = folder + "/.kw-image-tool-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = systemError("cannot write into", folder);
        return false;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);

    const char *p = static_cast<const char *>(data);
    size_t left = size;
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    if (!ok) {
        *error = systemError("cannot write", path);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        *error = systemError("cannot write", path);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// The last crop, kept so that the same crop of the same picture is written
// again from its bytes: the thumbnails make one full-size square per size,
// the same square each time, and decoding and encoding it is most of the
// work. It lives in a folder of the user's own that nobody else may enter;
// its first line names the picture (device, file number, size and times, so a
// changed file never matches) and the crop.
class CropCache
{
public:
    CropCache(const struct stat &input, const ImageToolCommand &command, bool jpegOut)
    {
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string base = runtime && runtime[0] == '/' ? runtime : "/tmp";
        const std::string folder = base + "/kw-image-tool-" + std::to_string(::getuid());
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return;
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
            || (st.st_mode & 077) != 0)
            return;
        mPath = folder + "/last-crop";
        mKey = "kw-image-tool crop 1 " + std::to_string(input.st_dev) + " " + std::to_string(input.st_ino) + " "
               + std::to_string(input.st_size) + " " + std::to_string(input.st_mtim.tv_sec) + "."
               + std::to_string(input.st_mtim.tv_nsec) + " " + std::to_string(input.st_ctim.tv_sec) + "."
               + std::to_string(input.st_ctim.tv_nsec) + " " + std::to_string(command.cropWidth) + "x"
               + std::to_string(command.cropHeight) + " " + std::to_string(command.quality)
               + (jpegOut ? " jpeg\n" : " png\n");
    }

    // The kept bytes of this crop, or nothing.
    bool find(std::string *bytes) const
    {
        if (mPath.empty())
            return false;
        const int fd = ::open(mPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return false;
        struct stat st;
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()
                  && size_t(st.st_size) > mKey.size();
        std::string all;
        if (ok) {
            all.resize(size_t(st.st_size));
            size_t got = 0;
            while (got < all.size()) {
                const ssize_t n = ::read(fd, all.data() + got, all.size() - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            ok = got == all.size() && all.compare(0, mKey.size(), mKey) == 0;
        }
        ::close(fd);
        if (!ok)
            return false;
        *bytes = all.substr(mKey.size());
        return true;
    }

    void keep(const void *data, size_t size) const
    {
        if (mPath.empty())
            return;
        std::string all = mKey;
        all.append(static_cast<const char *>(data), size);
        std::string ignored;
        replaceFile(mPath, all.data(), all.size(), &ignored);
    }

private:
    std::string mPath;
    std::string mKey;
};

// Loader names come as class names ("VipsForeignLoadJpegBuffer") or as
// nicknames ("jpegload_buffer").
bool isAllowedLoader(const char *loader)
{
    static const char *const kNicknames[] = {"jpegload", "pngload", "gifload", "tiffload", "jp2kload"};
    for (const char *name : kAllowedLoaders)
        if (std::strncmp(loader, name, std::strlen(name)) == 0)
            return true;
    for (const char *name : kNicknames)
        if (std::strncmp(loader, name, std::strlen(name)) == 0)
            return true;
    return false;
}

bool isJpegLoader(const char *loader)
{
    return std::strncmp(loader, "jpegload", 8) == 0 || std::strncmp(loader, "VipsForeignLoadJpeg", 19) == 0;
}

} // namespace

namespace {

// The folder of the library's loadable modules, found beside the library
// itself.
std::string gModuleFolder;
bool gModulesLoaded = false;

void allowOnlyTheToolsLoaders()
{
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char *name : kAllowedLoaders)
        vips_operation_block_set(name, FALSE);
}

// The library's modules bring the decoders of rarer formats and many
// libraries with them, which costs more time at start than a thumbnail of a
// JPEG takes: they are loaded only for a picture the built-in decoders
// cannot read. Of them the tool uses only the one its allowed list names.
bool loadModules()
{
    if (gModulesLoaded || gModuleFolder.empty())
        return false;
    gModulesLoaded = true;
    const std::string path = gModuleFolder + "/vips-magick.so";
    GModule *module = g_module_open(path.c_str(), GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
    if (!module)
        return false;
    g_module_make_resident(module);
    allowOnlyTheToolsLoaders();
    return true;
}

} // namespace

bool ImageToolRunner::initialise(const char *argv0, std::string *error)
{
    Dl_info self {};
    if (::dladdr(reinterpret_cast<void *>(&vips_init), &self) && self.dli_fname) {
        std::string library = self.dli_fname;
        const std::string::size_type slash = library.rfind('/');
        if (slash != std::string::npos)
            gModuleFolder = library.substr(0, slash) + "/vips-modules-" + std::to_string(VIPS_MAJOR_VERSION) + "."
                            + std::to_string(VIPS_MINOR_VERSION);
    }
    // The library looks for its modules below VIPSHOME: a place that cannot
    // hold any, for the start only.
    const char *home = std::getenv("VIPSHOME");
    const std::string savedHome = home ? home : "";
    ::setenv("VIPSHOME", "/dev/null", 1);
    const bool failed = VIPS_INIT(argv0);
    if (home)
        ::setenv("VIPSHOME", savedHome.c_str(), 1);
    else
        ::unsetenv("VIPSHOME");
    if (failed) {
        *error = vips_error_buffer();
        return false;
    }
    allowOnlyTheToolsLoaders();
    // One picture per run: nothing to gain from keeping results.
    vips_cache_set_max(0);
    return true;
}

void ImageToolRunner::shutdown()
{
    vips_shutdown();
}

bool ImageToolRunner::run(const ImageToolCommand &command, std::string *error)
{
    MappedInput input;
    if (!input.open(command.input, error))
        return false;
    const char *loader = vips_foreign_find_load_buffer(input.data(), input.size());
    if (!loader && loadModules()) {
        vips_error_clear();
        loader = vips_foreign_find_load_buffer(input.data(), input.size());
    }
    if (!loader || !isAllowedLoader(loader)) {
        vips_error_clear();
        *error = command.input + " is not an image the tool can read";
        return false;
    }
    const bool jpegOut = command.jpeg || isJpegLoader(loader);
    std::unique_ptr<CropCache> cropCache;
    if (command.crop && !command.fit) {
        cropCache = std::make_unique<CropCache>(input.status(), command, jpegOut);
        std::string kept;
        if (cropCache->find(&kept))
            return replaceFile(command.output, kept.data(), kept.size(), error);
    }

    void *bytes = nullptr;
    size_t length = 0;
    try {
        VImage image;
        if (command.fit && !command.crop) {
            // Straight from the encoded bytes, so that JPEGs are shrunk while
            // they are decoded.
            VipsBlob *blob = vips_blob_new(nullptr, input.data(), input.size());
            try {
                image = VImage::thumbnail_buffer(blob, command.boxWidth,
                                                 VImage::option()
                                                     ->set("height", command.boxHeight)
                                                     ->set("size", VIPS_SIZE_DOWN)
                                                     ->set("no_rotate", true));
            } catch (...) {
                vips_area_unref(VIPS_AREA(blob));
                throw;
            }
            vips_area_unref(VIPS_AREA(blob));
        } else {
            image = VImage::new_from_buffer(input.data(), input.size(), "",
                                            VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
            if (command.crop) {
                const int w = image.width();
                const int h = image.height();
                if (command.cropWidth > w || command.cropHeight > h) {
                    *error = "the crop " + std::to_string(command.cropHeight) + " x " + std::to_string(command.cropWidth)
                             + " (height x width) is larger than the image (" + std::to_string(w) + " x "
                             + std::to_string(h) + ")";
                    return false;
                }
                image = image.crop((w - command.cropWidth) / 2, (h - command.cropHeight) / 2, command.cropWidth,
                                   command.cropHeight);
            }
            if (command.fit)
                image = image.thumbnail_image(command.boxWidth, VImage::option()
                                                                    ->set("height", command.boxHeight)
                                                                    ->set("size", VIPS_SIZE_DOWN)
                                                                    ->set("no_rotate", true));
        }

        if (jpegOut) {
            if (image.has_alpha())
                image = image.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
            image.write_to_buffer(".jpg", &bytes, &length, VImage::option()->set("Q", command.quality));
        } else {
            image.write_to_buffer(".png", &bytes, &length, VImage::option()->set("compression", 1));
        }
    } catch (const VError &e) {
        std::string message = e.what();
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        *error = command.input + ": " + message;
        vips_error_clear();
        return false;
    }

    const bool written = replaceFile(command.output, bytes, length, error);
    if (written && cropCache)
        cropCache->keep(bytes, length);
    g_free(bytes);
    return written;
}
