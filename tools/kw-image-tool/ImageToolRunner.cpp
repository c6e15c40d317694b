#include "ImageToolRunner.h"

#include "ImageToolFiles.h"

#include <vips/vips8>

#include <dlfcn.h>
#include <gmodule.h>
#include <cstdlib>
#include <cstring>
#include <memory>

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
