/*
 * Turns the words of a command line into an ImageToolCommand. fromCommandLine() drops the program
 * name and calls parse(), which goes through the words once, left to right, each option taking the
 * values behind it and the small readers checking them. parse() fills a local command and copies
 * it out only when image and output are both known, so a failed run leaves the caller's command as
 * it was. A repeated option overwrites the earlier one, but a second image or a second --out is
 * refused.
 */
#include "ImageToolCommand.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Largest side the tool accepts in a size argument.
constexpr double kMaxSide = 1 << 20;

// The range is tested after rounding and before the conversion to int, so the conversion cannot
// overflow. "1280.000000" gives 1280, "0.5" rounds up to 1 and is taken, "0.4" becomes 0 and is
// refused.
bool readSize(const std::string &text, int *value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it; a value left from an earlier call
    // would make a good number fail.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text must be the number: "12px" stops at the p and is refused. strtod also reads
    // "inf" and "nan", which the last test turns away.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v))
        return false;
    const double rounded = std::round(v);
    if (rounded < 1 || rounded > kMaxSide)
        return false;
    *value = int(rounded);
    return true;
}

// Splits at the first x: "1280x960" gives 1280 and 960. "100x" leaves an empty height and "1x2x3"
// the height "2x3"; readSize refuses both. The width may be written although the height fails,
// which does no harm because parse() then drops its local command.
bool readBox(const std::string &text, int *width, int *height)
{
    const std::string::size_type x = text.find('x');
    if (x == std::string::npos)
        return false;
    return readSize(text.substr(0, x), width) && readSize(text.substr(x + 1), height);
}

bool readQuality(const std::string &text, int *quality)
{
    // Three digits at most keep q within 999, so the sum below cannot overflow.
    if (text.empty() || text.size() > 3)
        return false;
    int q = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        // "85" goes 8, then 8 * 10 + 5 = 85. Signs and decimals are refused, leading zeros are
        // not: "007" is 7.
        q = q * 10 + (c - '0');
    }
    if (q < 1 || q > 100)
        return false;
    *quality = q;
    return true;
}

} // namespace

const char *ImageToolCommand::usage()
{
    return "usage: kw-image-tool [-c HEIGHT WIDTH] [-s format jpeg] [-s formatOptions QUALITY]\n"
           "                     [-Z WIDTHxHEIGHT] IMAGE --out OUTPUT\n";
}

bool ImageToolCommand::parse(const std::vector<std::string> &arguments, ImageToolCommand *command, std::string *error)
{
    ImageToolCommand c;
    bool haveInput = false;
    bool haveOutput = false;
    const std::size_t n = arguments.size();
    auto need = [&](std::size_t i, std::size_t count, const std::string &option) {
        // The last value sits at i + count and must lie below n: with three words and "-c" at
        // index 1, 1 + 2 >= 3 fails.
        if (i + count >= n) {
            *error = option + " needs " + std::to_string(count) + (count == 1 ? " value" : " values");
            return false;
        }
        return true;
    };

    for (std::size_t i = 0; i < n; ++i) {
        const std::string &a = arguments[i];
        if (a == "-c") {
            if (!need(i, 2, a))
                return false;
            // Height comes first here, whereas the box of -Z starts with the width.
            if (!readSize(arguments[i + 1], &c.cropHeight) || !readSize(arguments[i + 2], &c.cropWidth)) {
                *error = "-c needs two sizes in pixels, not \"" + arguments[i + 1] + "\" \"" + arguments[i + 2] + "\"";
                return false;
            }
            c.crop = true;
            // Skips the values only; the loop's own step passes the option.
            i += 2;
        } else if (a == "-Z") {
            if (!need(i, 1, a))
                return false;
            if (!readBox(arguments[i + 1], &c.boxWidth, &c.boxHeight)) {
                *error = "-Z needs a box WIDTHxHEIGHT, not \"" + arguments[i + 1] + "\"";
                return false;
            }
            c.fit = true;
            i += 1;
        } else if (a == "-s") {
            if (!need(i, 2, a))
                return false;
            const std::string &key = arguments[i + 1];
            const std::string &value = arguments[i + 2];
            if (key == "format") {
                if (value != "jpeg") {
                    *error = "the only output format is jpeg, not \"" + value + "\"";
                    return false;
                }
                c.jpeg = true;
            } else if (key == "formatOptions") {
                // Sets the quality alone; the output becomes a JPEG only through "format jpeg".
                if (!readQuality(value, &c.quality)) {
                    *error = "formatOptions needs a quality from 1 to 100, not \"" + value + "\"";
                    return false;
                }
            } else {
                *error = "unknown property \"" + key + "\"";
                return false;
            }
            i += 2;
        } else if (a == "--out") {
            if (!need(i, 1, a))
                return false;
            if (haveOutput) {
                *error = "--out given twice";
                return false;
            }
            c.output = arguments[i + 1];
            haveOutput = !c.output.empty();
            if (!haveOutput) {
                *error = "--out needs a path";
                return false;
            }
            i += 1;
        } else if (!a.empty() && a[0] == '-') {
            *error = "unknown option \"" + a + "\"";
            // An image whose name starts with a dash can be given as "./-name". Values taken by an
            // option never reach this test.
            return false;
        } else {
            if (haveInput) {
                *error = "one image at a time: \"" + c.input + "\" and \"" + a + "\"";
                return false;
            }
            if (a.empty()) {
                *error = "the image path is empty";
                return false;
            }
            c.input = a;
            haveInput = true;
        }
    }
    // Tested after the last word, so image and options may come in any order.
    if (!haveInput) {
        *error = "no image given";
        return false;
    }
    if (!haveOutput) {
        *error = "no --out given";
        return false;
    }
    *command = c;
    return true;
}

bool ImageToolCommand::fromCommandLine(int argc, char **argv, ImageToolCommand *command)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string error;
    if (parse(arguments, command, &error))
        return true;
    std::fprintf(stderr, "kw-image-tool: %s\n%s", error.c_str(), usage());
    return false;
}
