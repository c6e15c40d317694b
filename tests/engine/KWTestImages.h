#pragma once

// The image library before any Qt header: its headers use "signals", a word
// Qt takes for itself.
#include <vips/vips8>

#include "KWTestSupport.h"

#include <QByteArray>
#include <QString>

namespace kwtest {

inline void startImageLibrary()
{
    static const bool started = [] {
        const bool ok = VIPS_INIT("test") == 0;
        vips_cache_set_max(0);
        return ok;
    }();
    (void)started;
}

// A colour-gradient picture of the size, encoded as the suffix says
// (".jpg", ".png"), written to path without the library reading the name.
inline bool writeTestImage(const QString &path, int width, int height, const char *suffix = ".jpg")
{
    startImageLibrary();
    vips::VImage xy = vips::VImage::xyz(width, height);
    vips::VImage image = (xy[0] * (255.0 / width)).bandjoin(xy[1] * (255.0 / height)).bandjoin(xy[0] * 0 + 90.0);
    void *bytes = nullptr;
    size_t length = 0;
    image.cast(VIPS_FORMAT_UCHAR).write_to_buffer(suffix, &bytes, &length);
    const bool ok = writeFile(path, QByteArray(static_cast<const char *>(bytes), qsizetype(length)));
    g_free(bytes);
    return ok;
}

struct ImageSize
{
    int width = 0;
    int height = 0;
    bool operator==(const ImageSize &o) const { return width == o.width && height == o.height; }
};

// The size of the picture in the file; 0 x 0 when it cannot be read.
inline ImageSize imageSizeOf(const QString &path)
{
    startImageLibrary();
    const QByteArray bytes = readFile(path);
    if (bytes.isEmpty())
        return {};
    try {
        vips::VImage image = vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "");
        return {image.width(), image.height()};
    } catch (const vips::VError &) {
        return {};
    }
}

} // namespace kwtest
