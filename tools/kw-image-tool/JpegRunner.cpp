#include "JpegRunner.h"

#include "ImageResampler.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace {

// The blocks carried over into the output: Exif and XMP, the colour profile,
// IPTC.
const int kKeptMarkers[] = {JPEG_APP0 + 1, JPEG_APP0 + 2, JPEG_APP0 + 13};

// Errors of the JPEG library end the work through a jump back to run();
// warnings (a picture cut short, a bad block) do not stop it, as with the
// general road, which shows the rest of such a picture grey.
struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf *jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void errorExit(j_common_ptr info)
{
    ErrorManager *manager = reinterpret_cast<ErrorManager *>(info->err);
    info->err->format_message(info, manager->message);
    std::longjmp(*manager->jump, 1);
}

void ignoreMessage(j_common_ptr, int) {}

void useErrorManager(ErrorManager *manager, std::jmp_buf *jump)
{
    jpeg_std_error(&manager->base);
    manager->base.error_exit = errorExit;
    manager->base.emit_message = ignoreMessage;
    manager->jump = jump;
    manager->message[0] = 0;
}

// The pixel size in an Exif block ("Exif\0\0" and a TIFF structure), changed
// in place; a block that cannot be read is left as it is.
void updateExifSize(unsigned char *data, size_t size, unsigned width, unsigned height)
{
    if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0)
        return;
    unsigned char *tiff = data + 6;
    const size_t n = size - 6;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return;
    auto get16 = [&](size_t at) -> unsigned { return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1]; };
    auto get32 = [&](size_t at) -> unsigned long {
        return little ? (unsigned long)get16(at) | (unsigned long)get16(at + 2) << 16
                      : (unsigned long)get16(at) << 16 | get16(at + 2);
    };
    auto put16 = [&](size_t at, unsigned v) {
        tiff[at + (little ? 0 : 1)] = (unsigned char)(v & 0xff);
        tiff[at + (little ? 1 : 0)] = (unsigned char)(v >> 8 & 0xff);
    };
    auto put32 = [&](size_t at, unsigned long v) {
        put16(at + (little ? 0 : 2), unsigned(v & 0xffff));
        put16(at + (little ? 2 : 0), unsigned(v >> 16 & 0xffff));
    };
    // The entries of the folder at offset, each handed to visit.
    auto walk = [&](unsigned long offset, auto &&visit) {
        if (offset + 2 > n)
            return;
        const unsigned count = get16(size_t(offset));
        for (unsigned i = 0; i < count; ++i) {
            const size_t entry = size_t(offset) + 2 + size_t(i) * 12;
            if (entry + 12 > n)
                return;
            visit(entry);
        }
    };
    unsigned long exifFolder = 0;
    walk(get32(4), [&](size_t entry) {
        if (get16(entry) == 0x8769)
            exifFolder = get32(entry + 8);
    });
    if (exifFolder == 0)
        return;
    walk(exifFolder, [&](size_t entry) {
        const unsigned tag = get16(entry);
        if ((tag != 0xa002 && tag != 0xa003) || get32(entry + 4) != 1)
            return;
        const unsigned value = tag == 0xa002 ? width : height;
        if (get16(entry + 2) == 3 && value <= 0xffff)
            put16(entry + 8, value);
        else if (get16(entry + 2) == 4)
            put32(entry + 8, value);
    });
}

// How far the JPEG library shrinks while it decodes, for a picture that is to
// become shrink times smaller: down to a little above the target, leaving at
// least a factor of two to the resampling, which smooths where the decoder's
// shrink only drops detail.
int decodeShrink(double shrink)
{
    if (shrink >= 16)
        return 8;
    if (shrink >= 8)
        return 4;
    if (shrink >= 4)
        return 2;
    return 1;
}

// Everything one run holds; its members are plain or owned here, so that an
// error of the library may jump out of the middle of the work.
struct Job
{
    jpeg_decompress_struct in {};
    jpeg_compress_struct out {};
    ErrorManager inError {};
    ErrorManager outError {};
    std::jmp_buf jump;
    bool inMade = false;
    bool outMade = false;
    unsigned char *bytes = nullptr;
    unsigned long length = 0;

    int channels = 0;
    int columnOffset = 0; // of the kept part within a decoded row, in pixels
    std::vector<unsigned char> row;
    std::vector<float> ring; // decoded rows, for the resampling
    std::vector<const float *> window;
    std::vector<float> sums;
    std::vector<float> spread;
    std::vector<unsigned char> outRow;
    std::unique_ptr<AxisFilter> across;
    std::unique_ptr<AxisFilter> down;

    ~Job()
    {
        if (inMade)
            jpeg_destroy_decompress(&in);
        if (outMade)
            jpeg_destroy_compress(&out);
        std::free(bytes);
    }

    // The next decoded row into target; the kept part of it.
    const unsigned char *readRow(unsigned char *target)
    {
        JSAMPROW rows = target;
        jpeg_read_scanlines(&in, &rows, 1);
        return target + size_t(columnOffset) * size_t(channels);
    }

    void writeRow(const unsigned char *pixels)
    {
        JSAMPROW source = const_cast<JSAMPROW>(pixels);
        jpeg_write_scanlines(&out, &source, 1);
    }

    void copyRows(int rows)
    {
        row.assign(size_t(in.output_width) * size_t(channels), 0);
        for (int y = 0; y < rows; ++y)
            writeRow(readRow(row.data()));
    }

    // Output rows of the resampled picture from rows of the decoded one.
    void resampleRows(int inWidth, int inHeight, int outWidth, int outHeight)
    {
        across = std::make_unique<AxisFilter>(inWidth, outWidth);
        down = std::make_unique<AxisFilter>(inHeight, outHeight);
        const int taps = down->taps();
        const size_t decoded = size_t(in.output_width) * size_t(channels);
        const size_t width = size_t(inWidth) * size_t(channels);
        row.assign(decoded, 0);
        ring.assign(width * size_t(taps), 0.0f);
        window.assign(size_t(taps), nullptr);
        sums.assign(width, 0.0f);
        outRow.assign(size_t(outWidth) * size_t(channels), 0);
        int loaded = 0;
        for (int y = 0; y < outHeight; ++y) {
            const int first = down->first(y);
            for (; loaded < first + taps; ++loaded)
                toFloats(readRow(row.data()), int(width), &ring[size_t(loaded % taps) * width]);
            for (int k = 0; k < taps; ++k)
                window[size_t(k)] = &ring[size_t((first + k) % taps) * width];
            combineDown(window.data(), down->weights(y), taps, int(sums.size()), sums.data());
            filterAcross(sums.data(), inWidth, channels, *across, &spread, outRow.data());
            writeRow(outRow.data());
        }
    }

    void writeKeptMarkers(unsigned outWidth, unsigned outHeight)
    {
        for (jpeg_saved_marker_ptr m = in.marker_list; m; m = m->next) {
            if (m->marker == JPEG_APP0 + 1)
                updateExifSize(m->data, m->data_length, outWidth, outHeight);
            jpeg_write_marker(&out, m->marker, m->data, m->data_length);
        }
    }
};

} // namespace

bool JpegRunner::looksLikeJpeg(const unsigned char *data, size_t size)
{
    return size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff;
}

JpegRunner::Result JpegRunner::run(const ImageToolCommand &command, const unsigned char *data, size_t size,
                                   std::string *bytes, std::string *error)
{
    if (!looksLikeJpeg(data, size))
        return Result::NotTaken;
    Job job;
    useErrorManager(&job.inError, &job.jump);
    useErrorManager(&job.outError, &job.jump);
    job.in.err = &job.inError.base;
    job.out.err = &job.outError.base;
    if (setjmp(job.jump)) {
        const char *message = job.inError.message[0] ? job.inError.message : job.outError.message;
        *error = command.input + ": " + message;
        return Result::Failed;
    }

    jpeg_create_decompress(&job.in);
    job.inMade = true;
    jpeg_mem_src(&job.in, data, (unsigned long)size);
    for (const int marker : kKeptMarkers)
        jpeg_save_markers(&job.in, marker, 0xffff);
    jpeg_read_header(&job.in, TRUE);
    switch (job.in.jpeg_color_space) {
    case JCS_GRAYSCALE:
        job.in.out_color_space = JCS_GRAYSCALE;
        job.channels = 1;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        job.in.out_color_space = JCS_RGB;
        job.channels = 3;
        break;
    default:
        return Result::NotTaken;
    }

    const int width = int(job.in.image_width);
    const int height = int(job.in.image_height);
    // The part of the picture kept, in its own pixels.
    int left = 0, top = 0, keptWidth = width, keptHeight = height;
    if (command.crop) {
        if (command.cropWidth > width || command.cropHeight > height) {
            *error = "the crop " + std::to_string(command.cropHeight) + " x " + std::to_string(command.cropWidth)
                     + " (height x width) is larger than the image (" + std::to_string(width) + " x "
                     + std::to_string(height) + ")";
            return Result::Failed;
        }
        left = (width - command.cropWidth) / 2;
        top = (height - command.cropHeight) / 2;
        keptWidth = command.cropWidth;
        keptHeight = command.cropHeight;
    }
    // The size of the output: the kept part fitted into the box, never
    // enlarged.
    int outWidth = keptWidth, outHeight = keptHeight;
    double shrink = 1.0;
    if (command.fit) {
        shrink = std::max({1.0, double(keptWidth) / command.boxWidth, double(keptHeight) / command.boxHeight});
        outWidth = std::max(1, int(std::lround(keptWidth / shrink)));
        outHeight = std::max(1, int(std::lround(keptHeight / shrink)));
    }
    if (!command.crop) {
        job.in.scale_num = 1;
        job.in.scale_denom = unsigned(decodeShrink(shrink));
    }

    jpeg_start_decompress(&job.in);
    if (command.crop && keptWidth < width) {
        JDIMENSION x = JDIMENSION(left);
        JDIMENSION w = JDIMENSION(keptWidth);
        jpeg_crop_scanline(&job.in, &x, &w);
        job.columnOffset = left - int(x);
    }
    if (top > 0)
        jpeg_skip_scanlines(&job.in, JDIMENSION(top));
    const int decodedWidth = command.crop ? keptWidth : int(job.in.output_width);
    const int decodedHeight = command.crop ? keptHeight : int(job.in.output_height);

    jpeg_create_compress(&job.out);
    job.outMade = true;
    jpeg_mem_dest(&job.out, &job.bytes, &job.length);
    job.out.image_width = JDIMENSION(outWidth);
    job.out.image_height = JDIMENSION(outHeight);
    job.out.input_components = job.channels;
    job.out.in_color_space = job.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&job.out);
    jpeg_set_quality(&job.out, command.quality, TRUE);
    // Colour at full resolution from quality 90 up, halved both ways below.
    if (job.channels == 3 && command.quality >= 90) {
        job.out.comp_info[0].h_samp_factor = 1;
        job.out.comp_info[0].v_samp_factor = 1;
    }
    // A JFIF header (and its pixel density) where the input had one.
    job.out.write_JFIF_header = job.in.saw_JFIF_marker;
    if (job.in.saw_JFIF_marker) {
        job.out.density_unit = job.in.density_unit;
        job.out.X_density = job.in.X_density;
        job.out.Y_density = job.in.Y_density;
    }
    jpeg_start_compress(&job.out, TRUE);
    job.writeKeptMarkers(unsigned(outWidth), unsigned(outHeight));

    if (outWidth == decodedWidth && outHeight == decodedHeight)
        job.copyRows(outHeight);
    else
        job.resampleRows(decodedWidth, decodedHeight, outWidth, outHeight);
    jpeg_finish_compress(&job.out);
    // The rows below a crop are never read.
    jpeg_abort_decompress(&job.in);

    bytes->assign(reinterpret_cast<const char *>(job.bytes), size_t(job.length));
    return Result::Written;
}
