// The image library first: its headers use "signals", a word Qt takes.
#include <vips/vips8>

#include "ImageToolCommand.h"

#include "KWTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include "KWTempDir.h"
#include <gtest/gtest.h>
#include <cmath>
#include <sys/stat.h>

using vips::VImage;

namespace {

// Cuts a command line at spaces; several spaces in a row count as one, and an empty line gives no
// words. There is no quoting, so a file name with a space in it cannot be written this way.
std::vector<std::string> split(const std::string &line)
{
    std::vector<std::string> out;
    std::string word;
    for (const char c : line) {
        if (c == ' ') {
            if (!word.empty())
                out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        out.push_back(word);
    return out;
}

// The two size options order their numbers differently: -c takes the height first, -Z the width.
// So "-c 80 120.4" gives a crop height of 80 and a width of 120 with the fraction dropped, while
// "-Z 1280.000000x960.000000" gives a box 1280 wide and 960 high.
TEST(ImageToolCommandTest, ReadsTheThreeFormsOfTheThumbnailer)
{
    const struct
    {
        const char *line;
        bool crop;
        int cropH, cropW;
        bool fit;
        int boxW, boxH;
        bool jpeg;
        // 75 is expected wherever the line sets no formatOptions.
        int quality;
    } cases[] = {
        {"-c 3000.000000 3000.000000 /p/a.jpg --out /w/a.jpg_THSML", true, 3000, 3000, false, 0, 0, false, 75},
        {"-s format jpeg -s formatOptions 62 /p/a.jpg --out /w/a.jpg_THINT", false, 0, 0, false, 0, 0, true, 62},
        {"-s format jpeg -s formatOptions 80 -Z 40.000000x40.000000 /w/a_THTIN --out /w/a_THTIN", false, 0, 0, true,
         40, 40, true, 80},
        {"-s format jpeg -s formatOptions 62 -Z 1280.000000x960.000000 /p/a.jpg --out /w/o", false, 0, 0, true, 1280,
         960, true, 62},
        {"-c 80 120.4 /p/a.png --out /w/o", true, 80, 120, false, 0, 0, false, 75},
    };
    for (const auto &c : cases) {
        // A new command for each line, so that no value is carried over from the line before.
        ImageToolCommand command;
        std::string error;
        ASSERT_TRUE(ImageToolCommand::parse(split(c.line), &command, &error)) << c.line << ": " << error;
        EXPECT_EQ(command.crop, c.crop) << c.line;
        EXPECT_EQ(command.cropHeight, c.cropH) << c.line;
        EXPECT_EQ(command.cropWidth, c.cropW) << c.line;
        EXPECT_EQ(command.fit, c.fit) << c.line;
        EXPECT_EQ(command.boxWidth, c.boxW) << c.line;
        EXPECT_EQ(command.boxHeight, c.boxH) << c.line;
        EXPECT_EQ(command.jpeg, c.jpeg) << c.line;
        EXPECT_EQ(command.quality, c.quality) << c.line;
    }
    ImageToolCommand command;
    std::string error;
    // Passed as ready-made words, because split would cut the names at their spaces.
    ASSERT_TRUE(ImageToolCommand::parse({"-c", "10", "10", "/p/a b.jpg", "--out", "/w/a b.jpg_THSML"}, &command, &error));
    EXPECT_EQ(command.input, "/p/a b.jpg");
    EXPECT_EQ(command.output, "/w/a b.jpg_THSML");
}

// Each line breaks a rule of the command line: a missing or repeated file, a missing, zero,
// negative or unreadable size, a box that is incomplete or too large, a quality outside 1 to 100,
// or an option or format that is not supported.
TEST(ImageToolCommandTest, RefusesWrongCommandLines)
{
    const char *const lines[] = {
        "",
        "/p/a.jpg",
        "--out /w/o",
        "/p/a.jpg --out",
        "/p/a.jpg /p/b.jpg --out /w/o",
        "-c 3000 /p/a.jpg --out /w/o",
        "-c 0 10 /p/a.jpg --out /w/o",
        "-c -5 10 /p/a.jpg --out /w/o",
        "-c nan 10 /p/a.jpg --out /w/o",
        "-Z 1280 /p/a.jpg --out /w/o",
        "-Z 1280x /p/a.jpg --out /w/o",
        "-Z 99999999x10 /p/a.jpg --out /w/o",
        "-s format png /p/a.jpg --out /w/o",
        "-s formatOptions 0 /p/a.jpg --out /w/o",
        "-s formatOptions 101 /p/a.jpg --out /w/o",
        "-s formatOptions high /p/a.jpg --out /w/o",
        "-s dpiWidth 72 /p/a.jpg --out /w/o",
        "-r 90 /p/a.jpg --out /w/o",
        "/p/a.jpg --out /w/o --out /w/p",
    };
    for (const char *line : lines) {
        ImageToolCommand command;
        std::string error;
        EXPECT_FALSE(ImageToolCommand::parse(split(line), &command, &error)) << line;
        // A refusal must also say why; an empty text would leave the user with nothing but an exit
        // status.
        EXPECT_FALSE(error.empty()) << line;
    }
}

// Runs the built kw-image-tool as a separate process and examines the files it leaves with libvips
// in the test process. Tool and test share nothing but the temporary folder and the exit status.
// Each test has a folder of its own, so names such as "out" or "old" can be used again.
class ImageToolRunTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // libvips has to be initialised before any picture is made, so this is done once, ahead of
        // the first test.
        ASSERT_EQ(VIPS_INIT("test"), 0);
        // With the operation cache off, nothing is answered from an earlier result, although the
        // tests use the same names again for other pictures.
        vips_cache_set_max(0);
    }

    // Runs the tool; answers its exit status (-1 when it did not run).
    int tool(const QStringList &arguments, QString *errorText = nullptr)
    {
        const kwtest::ProgramRun run = kwtest::runProgram(kwtest::binDir() + "/kw-image-tool", arguments, {}, 60000);
        // After a crash, a time-out or a failed start the caller's text stays as it was.
        if (errorText && run.status >= 0)
            *errorText = QString::fromUtf8(run.err);
        return run.status;
    }

    QString path(const QString &name) const { return mDir.filePath(name); }

    // A picture of the size with a colour gradient, saved in the kind of the name.
    void makeImage(const QString &name, int width, int height, int bands = 3)
    {
        // xyz gives a picture whose first band holds each pixel's x and whose second holds its y.
        VImage xy = VImage::xyz(width, height);
        // Scaled so that the ramp spans the byte range whatever the size: at a width of 300, x =
        // 100 gives 85 and x = 200 gives 170.
        VImage image = (xy[0] * (255.0 / width)).bandjoin(xy[1] * (255.0 / height));
        image = image.bandjoin(xy[0] * 0 + 128.0);
        // A fourth band of zeros is an alpha channel that makes the whole picture transparent.
        if (bands == 4)
            image = image.bandjoin(xy[0] * 0);
        // For "b.jpg[shrink=8]" the suffix is "jpg[shrink=8]"; cutting at the bracket leaves
        // "jpg", so the bracket does not reach libvips as an option.
        const QString suffix = "." + QFileInfo(name).suffix().section('[', 0, 0);
        void *bytes = nullptr;
        size_t length = 0;
        image.cast(VIPS_FORMAT_UCHAR).write_to_buffer(suffix.toUtf8().constData(), &bytes, &length);
        ASSERT_TRUE(kwtest::writeFile(path(name), QByteArray(static_cast<const char *>(bytes), qsizetype(length))));
        // write_to_buffer allocates the bytes and leaves them to the caller, who releases them
        // with g_free.
        g_free(bytes);
    }

    // Read from the bytes, so that no name is taken for options.
    VImage load(const QString &name)
    {
        // libvips reads from this memory without copying it and decodes only when pixels are asked
        // for, so the bytes are kept in a member. The next load replaces them; finish with one
        // loaded picture before loading another.
        mBytes = kwtest::readFile(path(name));
        return VImage::new_from_buffer(mBytes.constData(), size_t(mBytes.size()), "");
    }

    // What the tests ask of an output file. loader names the libvips reader that took the bytes,
    // which shows the real format even under a name such as "o1" that has no suffix.
    struct Header
    {
        int width = 0, height = 0, bands = 0;
        std::string loader;
    };
    Header header(const QString &name)
    {
        Header h;
        // A missing output gives zeros and an empty loader, so the comparison fails with readable
        // values instead of an exception.
        if (!QFile::exists(path(name)))
            return h;
        VImage image = load(name);
        h.width = image.width();
        h.height = image.height();
        h.bands = image.bands();
        h.loader = image.get_string("vips-loader");
        return h;
    }

    kwtest::TempDir mDir;
    QByteArray mBytes;
};

// Follows the steps of a thumbnailer on one photo: a large rendition straight from the source, and
// two small ones that are first cropped to a square and then shrunk in place.
TEST_F(ImageToolRunTest, MakesTheThreeRenditionsOfALargePhoto)
{
    makeImage("a.jpg", 4000, 3000);
    const QString a = path("a.jpg");
    const QString tint = path("a.jpg_THINT"), tsml = path("a.jpg_THSML"), ttin = path("a.jpg_THTIN");
    // The order matters. The shrinking steps read the file that the crop before them wrote and
    // name that same file as their output, so the tool has to cope with input and output being
    // one.
    const QList<QStringList> steps = {
        {"-s", "format", "jpeg", "-s", "formatOptions", "62", "-Z", "1280.000000x960.000000", a, "--out", tint},
        {"-c", "3000.000000", "3000.000000", a, "--out", tsml},
        {"-s", "format", "jpeg", "-s", "formatOptions", "62", "-Z", "135.000000x135.000000", tsml, "--out", tsml},
        {"-c", "3000.000000", "3000.000000", a, "--out", ttin},
        {"-s", "format", "jpeg", "-s", "formatOptions", "80", "-Z", "40.000000x40.000000", ttin, "--out", ttin},
    };
    for (const QStringList &step : steps) {
        QString err;
        ASSERT_EQ(tool(step, &err), 0) << step.join(' ').toStdString() << ": " << err.toStdString();
        // The crop is checked now, because the next step overwrites it with the thumbnail.
        if (step.first() == "-c") {
            const Header h = header(QFileInfo(step.last()).fileName());
            EXPECT_EQ(h.width, 3000);
            EXPECT_EQ(h.height, 3000);
        }
    }
    const struct
    {
        const char *name;
        int width, height;
    } expected[] = {{"a.jpg_THINT", 1280, 960}, {"a.jpg_THSML", 135, 135}, {"a.jpg_THTIN", 40, 40}};
    // The large one keeps the shape of the photo: 4000 x 3000 divided by 3.125 is 1280 x 960. The
    // squares fill their boxes.
    for (const auto &e : expected) {
        const Header h = header(e.name);
        EXPECT_EQ(h.width, e.width) << e.name;
        EXPECT_EQ(h.height, e.height) << e.name;
        EXPECT_EQ(h.loader, "jpegload_buffer") << e.name;
    }
    // Nothing but the renditions is left in the folder.
    EXPECT_EQ(QDir(mDir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

TEST_F(ImageToolRunTest, SizesKindsAndTheCentreOfTheCrop)
{
    makeImage("small.png", 100, 80);
    makeImage("alpha.png", 60, 40, 4);
    makeImage("wide.tif", 300, 100);
    // Sizes can be worked out by hand: 100 x 80 in a box of 50 x 50 is halved to 50 x 40, and "-c
    // 50 70" gives a picture 70 wide and 50 high. The last row shows that the crop comes before
    // the fit: 10 x 10 becomes 5 x 5, whereas the whole 300 x 100 picture fitted into that box
    // would not be square.
    const struct
    {
        QStringList arguments;
        const char *output;
        int width, height, bands;
        const char *loader;
    } cases[] = {
        // Converting keeps the size; fitting never enlarges.
        {{"-s", "format", "jpeg", "-s", "formatOptions", "62", path("small.png"), "--out", path("o1")}, "o1", 100, 80, 3,
         "jpegload_buffer"},
        {{"-s", "format", "jpeg", "-Z", "135.000000x135.000000", path("small.png"), "--out", path("o2")}, "o2", 100, 80,
         3, "jpegload_buffer"},
        {{"-s", "format", "jpeg", "-Z", "50x50", path("small.png"), "--out", path("o3")}, "o3", 50, 40, 3, "jpegload_buffer"},
        // A crop without a format keeps a lossless kind for other inputs.
        {{"-c", "80.000000", "80.000000", path("small.png"), "--out", path("o4")}, "o4", 80, 80, 3, "pngload_buffer"},
        {{"-c", "50", "70", path("small.png"), "--out", path("o5")}, "o5", 70, 50, 3, "pngload_buffer"},
        // Transparency is laid on white for a JPEG.
        {{"-s", "format", "jpeg", path("alpha.png"), "--out", path("o6")}, "o6", 60, 40, 3, "jpegload_buffer"},
        {{"-c", "100", "100", path("wide.tif"), "--out", path("o7")}, "o7", 100, 100, 3, "pngload_buffer"},
        {{"-c", "10", "10", "-Z", "5x5", "-s", "format", "jpeg", path("wide.tif"), "--out", path("o8")}, "o8", 5, 5, 3,
         "jpegload_buffer"},
    };
    for (const auto &c : cases) {
        QString err;
        ASSERT_EQ(tool(c.arguments, &err), 0) << c.output << ": " << err.toStdString();
        const Header h = header(c.output);
        EXPECT_EQ(h.width, c.width) << c.output;
        EXPECT_EQ(h.height, c.height) << c.output;
        // The alpha picture went in with four bands, so three here means that the transparency was
        // laid flat and not carried along.
        EXPECT_EQ(h.bands, c.bands) << c.output;
        EXPECT_EQ(h.loader, c.loader) << c.output;
    }
    // The transparent picture became white, not black.
    EXPECT_GT(load("o6").avg(), 250.0);
    // The crop of the 300 x 100 gradient is its middle third: the red ramp
    // runs from 85 to 170 there.
    VImage middle = load("o7")[0];
    // The crop starts at (300 - 100) / 2 = 100 and ends at x = 199, where the ramp gives 85 and
    // about 169. The output is a PNG, so no compression loss has to be allowed for; a crop taken
    // from the left edge would start at 0.
    EXPECT_NEAR(middle.min(), 85.0, 2.0);
    EXPECT_NEAR(middle.max(), 170.0, 2.0);
}

TEST_F(ImageToolRunTest, NamesAreFilesAndFailuresLeaveTheOutputAlone)
{
    // Brackets in a name are part of the name, never loader options.
    makeImage("b.jpg[shrink=8]", 400, 300);
    QString err;
    ASSERT_EQ(tool({"-s", "format", "jpeg", path("b.jpg[shrink=8]"), "--out", path("b_out")}, &err), 0)
        << err.toStdString();
    // Had the bracket been read as a loader option, the picture would have come out 50 wide, an
    // eighth of 400.
    EXPECT_EQ(header("b_out").width, 400);

    // This file is the output of the failing commands below that name it, and its text shows
    // whether one of them touched it.
    ASSERT_TRUE(kwtest::writeFile(path("old"), "previous output"));
    ASSERT_TRUE(kwtest::writeFile(path("text.jpg"), "this is not a picture"));
    // Starts like a JPEG but ends after four bytes, so a look at the first bytes alone would
    // accept it. The length is passed explicitly because the data is binary.
    ASSERT_TRUE(kwtest::writeFile(path("cut.jpg"), QByteArray("\xff\xd8\xff\xe0", 4)));
    // A PDF under a picture's name: the content has to decide, not the suffix.
    ASSERT_TRUE(kwtest::writeFile(path("page.jpg"), "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n"));
    ASSERT_TRUE(kwtest::writeFile(path("empty.jpg"), ""));
    ASSERT_TRUE(QDir().mkpath(path("folder.jpg")));
    makeImage("c.jpg", 50, 40);
    // Besides unreadable inputs, the list holds a crop of 60 x 60 from a picture of 50 x 40, which
    // is refused rather than cut down to fit, and an output in a folder that does not exist, which
    // the tool does not create.
    const QStringList failing[] = {
        {"-s", "format", "jpeg", path("missing.jpg"), "--out", path("old")},
        {"-s", "format", "jpeg", path("text.jpg"), "--out", path("old")},
        {"-s", "format", "jpeg", path("cut.jpg"), "--out", path("old")},
        {"-s", "format", "jpeg", path("page.jpg"), "--out", path("old")},
        {"-s", "format", "jpeg", path("empty.jpg"), "--out", path("old")},
        {"-s", "format", "jpeg", path("folder.jpg"), "--out", path("old")},
        {"-c", "60", "60", path("c.jpg"), "--out", path("old")},
        {"-s", "format", "jpeg", path("c.jpg"), "--out", path("no/such/folder/o")},
    };
    for (const QStringList &arguments : failing) {
        QString text;
        EXPECT_EQ(tool(arguments, &text), 1) << arguments.join(' ').toStdString();
        EXPECT_TRUE(text.contains("kw-image-tool: ")) << text.toStdString();
        // Checked after every command, so the first one to damage the output is the one reported.
        EXPECT_EQ(kwtest::readFile(path("old")), "previous output");
    }
    // A wrong command line ends with 2, a command that was understood but could not be carried out
    // with 1.
    EXPECT_EQ(tool({"-x", path("c.jpg"), "--out", path("old")}), 2);
    // No working file may stay behind after a failure. Such names begin with a dot, and entryList
    // passes over them unless QDir::Hidden is given.
    EXPECT_EQ(QDir(mDir.path()).entryList({".kw-image-tool-*"}, QDir::Files | QDir::Hidden).size(), 0);
}

TEST_F(ImageToolRunTest, ANameThatIsNoFileIsRefusedAtOnceAndOnlyPhotoFormatsAreRead)
{
    // Nobody writes to this FIFO, so a plain open for reading would block for good.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("x.jpg")).constData(), 0600), 0);
    // A well-formed bitmap under a JPEG name: it is refused for its format, not because it is
    // damaged.
    ASSERT_TRUE(QImage(QSize(40, 30), QImage::Format_RGB32).save(path("bitmap.jpg"), "BMP"));
    ASSERT_TRUE(kwtest::writeFile(path("old"), "previous output"));
    // /dev/zero can be opened and never ends, so reading it to the end would not finish; like the
    // FIFO it must be turned away before its content is read.
    const struct
    {
        QString input;
        const char *says;
    } cases[] = {
        {path("x.jpg"), "is not a file"},
        {"/dev/zero", "is not a file"},
        {path("bitmap.jpg"), "is not an image the tool can read"},
    };
    for (const auto &c : cases) {
        // Far less than the time-out of the thumbnailer: a FIFO must not hold the tool.
        const kwtest::ProgramRun run = kwtest::runProgram(
            kwtest::binDir() + "/kw-image-tool", {"-s", "format", "jpeg", c.input, "--out", path("old")}, {}, 20000);
        // A tool that hung would be reported as -1 after the 20 seconds, so 1 also proves that it
        // ended by itself.
        EXPECT_EQ(run.status, 1) << c.input.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_EQ(kwtest::readFile(path("old")), "previous output");
    }
}

} // namespace

// The second crop of the same picture comes from the bytes of the first; a
// picture changed in between, or another crop, is worked on anew.
TEST_F(ImageToolRunTest, ARepeatedCropIsTheSameAndAChangedPictureIsCroppedAnew)
{
    makeImage("photo.jpg", 400, 300);
    // The command without its last word; each run below adds its own output name.
    const QStringList crop = {"-c", "300", "300", path("photo.jpg"), "--out"};
    ASSERT_EQ(tool(crop + QStringList{path("a")}), 0);
    ASSERT_EQ(tool(crop + QStringList{path("b")}), 0);
    // The files are compared byte for byte, which is stricter than comparing size or look.
    EXPECT_EQ(kwtest::readFile(path("a")), kwtest::readFile(path("b")));
    EXPECT_EQ(header("b").width, 300);

    // Another picture under the same name: its own crop, not the kept one.
    VImage white = VImage::black(400, 300, VImage::option()->set("bands", 3)) + 255;
    void *bytes = nullptr;
    size_t length = 0;
    white.cast(VIPS_FORMAT_UCHAR).write_to_buffer(".jpg", &bytes, &length);
    ASSERT_TRUE(kwtest::writeFile(path("photo.jpg"), QByteArray(static_cast<const char *>(bytes), qsizetype(length))));
    g_free(bytes);
    ASSERT_EQ(tool(crop + QStringList{path("c")}), 0);
    // The gradient averages about 128, so a crop kept from the old picture would fall far below
    // 250.
    EXPECT_GT(load("c").avg(), 250.0);
    // The picture is unchanged since the last run but the size differs, so the kept 300 x 300 crop
    // must not be handed out.
    ASSERT_EQ(tool({"-c", "200", "200", path("photo.jpg"), "--out", path("d")}), 0);
    EXPECT_EQ(header("d").width, 200);
}

namespace {

// Peak signal-to-noise ratio of two pictures of one size, in dB; 99 when
// they are equal. On the noisy test pictures below a picture shifted by one
// pixel against the other scores near 25, the same crop through another
// decoder above 60, a thumbnail resampled by another filter about 40.
double psnr(VImage a, VImage b)
{
    // Both are turned into floating point first, so that negative differences and their squares
    // are not cut off at the limits of a byte.
    VImage d = a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT);
    const double mse = (d * d).avg();
    // The error is averaged over all pixels and bands. A mean square of 1 gives about 48 dB; the
    // limits used below, 60 and 38 dB, allow about 0.065 and 10.3. Equal pictures are handled
    // apart because the division would be by zero.
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// A ramp with noise on it, as costly and as sensitive to a shift as a photo.
VImage noisyPicture(int width, int height, int bands)
{
    VImage xy = VImage::xyz(width, height);
    // The first band reaches about 250 at most before the noise is added. Asked for one band, the
    // function returns this ramp alone, which makes a grey picture.
    VImage image = (xy[0] * (200.0 / width) + xy[1] * (50.0 / height));
    if (bands == 3)
        image = image.bandjoin(xy[1] * (255.0 / height)).bandjoin((xy[0] + xy[1]) * (255.0 / (width + height)));
    // The fixed seed gives the same noise for the same size each time, so the measured ratios can
    // be repeated. The noise has one band and is added alike to all bands of the picture.
    VImage noise = VImage::gaussnoise(width, height,
                                      VImage::option()->set("sigma", 20.0)->set("mean", 0.0)->set("seed", 7));
    // The noise can push values below 0 or above 255; the cast clips them to the range of a byte.
    return (image + noise).cast(VIPS_FORMAT_UCHAR);
}

// Encodes a picture as JPEG in memory and returns a copy of the bytes that Qt owns. Sources and
// references both come from here, so quality and chroma subsampling are under the test's control.
QByteArray jpegBytes(VImage image, int quality, bool subsample, const char *profile = nullptr)
{
    void *bytes = nullptr;
    size_t length = 0;
    // Subsampling is set outright both ways, so it does not depend on what libvips would choose
    // for the quality.
    auto options = VImage::option()->set("Q", quality)->set(
        "subsample_mode", subsample ? VIPS_FOREIGN_SUBSAMPLE_ON : VIPS_FOREIGN_SUBSAMPLE_OFF);
    if (profile)
        options->set("profile", profile);
    image.write_to_buffer(".jpg", &bytes, &length, options);
    QByteArray out(static_cast<const char *>(bytes), qsizetype(length));
    g_free(bytes);
    return out;
}

} // namespace

// JPEGs are worked on without the general image library; what comes out is
// what that library makes of the same command: the same part of the
// picture, the same size, the same look.
TEST_F(ImageToolRunTest, JpegsComeOutAsTheImageLibraryMakesThem)
{
    // Odd sizes leave incomplete blocks at the edges and make centring round, which is where two
    // decoders are likeliest to differ. The set covers colour with and without chroma subsampling,
    // both orientations, and a single grey band.
    const struct
    {
        const char *name;
        int width, height, bands;
        int quality;
        bool subsample;
    } sources[] = {
        {"wide420.jpg", 301, 203, 3, 85, true},
        {"tall444.jpg", 203, 301, 3, 95, false},
        {"grey.jpg", 301, 203, 1, 85, false},
    };
    for (const auto &s : sources) {
        const QByteArray source = jpegBytes(noisyPicture(s.width, s.height, s.bands), s.quality, s.subsample);
        ASSERT_TRUE(kwtest::writeFile(path(s.name), source));
        // Decoded from source, which has to stay alive as long as original and the pictures
        // derived from it are in use.
        VImage original = VImage::new_from_buffer(source.constData(), size_t(source.size()), "");
        // Fits the picture into a box of w x h and keeps its shape; VIPS_SIZE_DOWN stops it from
        // enlarging a picture that is smaller than the box.
        auto thumbnail = [&](VImage image, int w, int h) {
            return image.thumbnail_image(w, VImage::option()->set("height", h)->set("size", VIPS_SIZE_DOWN));
        };
        // The division rounds down: for 120 x 150 out of 301 x 203 the crop starts at x = 90 and y
        // = 26. A tool that rounded the other way would be one pixel off and miss the 60 dB limit.
        auto centre = [](VImage image, int w, int h) {
            return image.crop((image.width() - w) / 2, (image.height() - h) / 2, w, h);
        };
        const struct
        {
            // Here "-c" has the height first, while centre takes the width first, so "-c 150 120"
            // is paired with centre(original, 120, 150).
            QStringList arguments;
            VImage expected;
            // The quality the tool should have used, 75 where the command gives none. It also
            // picks the reference's chroma: subsampled below 90, full from 90 on.
            int quality;
            // High where pixels are only decoded and encoded again, lower where they are
            // resampled, since another filter changes them slightly.
            double atLeast; // dB
        } cases[] = {
            {{"-c", "150", "120"}, centre(original, 120, 150), 75, 60},
            {{"-c", "203", "203"}, centre(original, 203, 203), 75, 60},
            {{"-s", "format", "jpeg", "-s", "formatOptions", "90"}, original, 90, 60},
            {{"-s", "format", "jpeg", "-Z", "100x100"}, thumbnail(original, 100, 100), 75, 38},
            // Shrunk by the decoder first (by four), then resampled.
            {{"-s", "format", "jpeg", "-s", "formatOptions", "80", "-Z", "20.000000x20.000000"},
             thumbnail(original, 20, 20), 80, 38},
            {{"-s", "format", "jpeg", "-Z", "1000x1000"}, original, 75, 60},
            {{"-c", "150", "150", "-Z", "50x50", "-s", "format", "jpeg"}, thumbnail(centre(original, 150, 150), 50, 50),
             75, 38},
        };
        for (const auto &c : cases) {
            const QString what = QString(s.name) + " " + c.arguments.join(' ');
            QString err;
            ASSERT_EQ(tool(c.arguments + QStringList{path(s.name), "--out", path("out")}, &err), 0)
                << what.toStdString() << ": " << err.toStdString();
            const Header h = header("out");
            // The sizes are fatal checks because a pixel-by-pixel comparison means nothing between
            // pictures of different size.
            ASSERT_EQ(h.width, c.expected.width()) << what.toStdString();
            ASSERT_EQ(h.height, c.expected.height()) << what.toStdString();
            ASSERT_EQ(h.bands, s.bands) << what.toStdString();
            EXPECT_EQ(h.loader, "jpegload_buffer") << what.toStdString();
            // The expected picture through the same JPEG encoding.
            const QByteArray reference = jpegBytes(c.expected, c.quality, c.quality < 90);
            // With the same compression loss on both sides, the ratio shows what the decoding,
            // cropping and resampling did, not what the encoder took away.
            VImage expected = VImage::new_from_buffer(reference.constData(), size_t(reference.size()), "");
            EXPECT_GE(psnr(load("out"), expected), c.atLeast) << what.toStdString();
        }
    }

    // A photo cut short still gives its thumbnail, grey where the data ends.
    const QByteArray whole = kwtest::readFile(path("wide420.jpg"));
    // The size stands at the front of a JPEG, so half the file is enough to work out a thumbnail
    // 100 wide from the picture's 301.
    ASSERT_TRUE(kwtest::writeFile(path("cut.jpg"), whole.left(whole.size() / 2)));
    ASSERT_EQ(tool({"-s", "format", "jpeg", "-Z", "100x100", path("cut.jpg"), "--out", path("out")}), 0);
    EXPECT_EQ(header("out").width, 100);
}

// Exif (its orientation kept, its pixel size that of the output) and the
// colour profile go over into the output of a JPEG.
TEST_F(ImageToolRunTest, AJpegKeepsItsOrientationAndColourProfile)
{
    // A copy of its own, because the next line changes the picture's metadata.
    VImage picture = noisyPicture(400, 300, 3).copy();
    // Orientation 6 tells a viewer to turn the picture by 90 degrees; the stored pixels remain 400
    // x 300.
    picture.set("orientation", 6);
    ASSERT_TRUE(kwtest::writeFile(path("turned.jpg"), jpegBytes(picture, 80, true, "srgb")));
    VImage source = load("turned.jpg");
    // Makes sure that the source really carries a profile; without one the comparison below would
    // prove nothing.
    ASSERT_TRUE(source.get_typeof("icc-profile-data") != 0);
    size_t profileLength = 0;
    const void *profile = source.get_blob("icc-profile-data", &profileLength);
    // Copied out now, because loading the output replaces the bytes behind source, and
    // profileLength is used again for the kept profile.
    const QByteArray sourceProfile(static_cast<const char *>(profile), qsizetype(profileLength));

    const struct
    {
        QStringList arguments;
        // The start of the Exif text for the pixel width. The space belongs to it, so that "100 "
        // does not match a width of 1000.
        const char *width;
    } cases[] = {
        {{"-s", "format", "jpeg", "-Z", "100x100"}, "100 "},
        {{"-c", "300", "300"}, "300 "},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(tool(c.arguments + QStringList{path("turned.jpg"), "--out", path("out")}), 0);
        VImage out = load("out");
        // The value must stay 6 because the pixels are not turned. Fitted as stored, 400 x 300
        // becomes 100 x 75; had the tool turned it first, the width would be 75.
        EXPECT_EQ(out.get_int("orientation"), 6);
        // rfind with position 0 looks only at the start of the text, so a result of 0 means that
        // it begins with the expected width.
        EXPECT_EQ(std::string(out.get_string("exif-ifd2-PixelXDimension")).rfind(c.width, 0), 0u)
            << out.get_string("exif-ifd2-PixelXDimension");
        ASSERT_TRUE(out.get_typeof("icc-profile-data") != 0);
        const void *kept = out.get_blob("icc-profile-data", &profileLength);
        EXPECT_EQ(QByteArray(static_cast<const char *>(kept), qsizetype(profileLength)), sourceProfile);
    }
}

// A CMYK JPEG is one the JPEG road leaves to the general one; without the
// program of the general road such a picture fails with a clear message.
TEST_F(ImageToolRunTest, OtherPicturesGoToTheGeneralRoad)
{
    // Four bands within the range of a byte: the first two rise to 238 and 237, the others are
    // constant at 40 and 10.
    VImage xy = VImage::xyz(120, 80);
    VImage cmyk = (xy[0] * 2).bandjoin(xy[1] * 3).bandjoin(xy[0] * 0 + 40).bandjoin(xy[0] * 0 + 10);
    void *bytes = nullptr;
    size_t length = 0;
    // Without this mark libvips has no reason to treat the four bands as CMYK rather than as
    // colour with an alpha channel.
    cmyk.cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK))
        .write_to_buffer(".jpg", &bytes, &length);
    ASSERT_TRUE(kwtest::writeFile(path("cmyk.jpg"), QByteArray(static_cast<const char *>(bytes), qsizetype(length))));
    g_free(bytes);
    QString err;
    ASSERT_EQ(tool({"-s", "format", "jpeg", "-Z", "60x60", path("cmyk.jpg"), "--out", path("out")}, &err), 0)
        << err.toStdString();
    EXPECT_EQ(header("out").width, 60);
    // Three bands show that the colours were converted to RGB and not just passed on with four.
    EXPECT_EQ(header("out").bands, 3);

    // The copied tool stands alone in this folder, so whatever program it looks for beside itself
    // is not found.
    ASSERT_TRUE(QDir().mkpath(path("alone")));
    ASSERT_TRUE(QFile::copy(kwtest::binDir() + "/kw-image-tool", path("alone/kw-image-tool")));
    ASSERT_TRUE(QFile::setPermissions(path("alone/kw-image-tool"), QFile::ReadOwner | QFile::ExeOwner));
    makeImage("small.png", 100, 80);
    ASSERT_TRUE(kwtest::writeFile(path("old"), "previous output"));
    // A PNG does not take the JPEG road, so the lone tool has to start the other program and
    // fails. The output must survive this failure as well.
    const kwtest::ProgramRun run = kwtest::runProgram(
        path("alone/kw-image-tool"), {"-s", "format", "jpeg", path("small.png"), "--out", path("old")}, {}, 20000);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("kw-image-tool: cannot start")) << run.err.toStdString();
    EXPECT_EQ(kwtest::readFile(path("old")), "previous output");
    // The JPEG road itself needs nothing beside it.
    makeImage("photo.jpg", 100, 80);
    // The same lone copy succeeds with a JPEG, so the failure above came from the missing program
    // and not from the way the tool was copied.
    EXPECT_EQ(kwtest::runProgram(path("alone/kw-image-tool"),
                                 {"-s", "format", "jpeg", "-Z", "50x50", path("photo.jpg"), "--out", path("o")}, {}, 20000)
                  .status,
              0);
    // 100 x 80 halved to 50 x 40 shows that the picture was really worked on, beyond the exit
    // status of 0.
    EXPECT_EQ(header("o").width, 50);
}
