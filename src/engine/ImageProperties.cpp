/*
 * Reads photo metadata through Exiv2 and turns it into plain texts, decimal coordinates and dates.
 * The readers that take a path go through readExif(), which answers a failed read with an empty
 * set, so callers cannot tell an unreadable photo from one without the entry. Single values are
 * then picked by key and whole groups by group name, while the date and degree converters work on
 * text alone.
 */
#include "engine/ImageProperties.h"

#include <QFile>
#include <QLocale>

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <memory>
#include <mutex>

namespace {

void prepareExiv2()
{
    // Exiv2's XMP parser has to be set up before several threads use the library, and reads can
    // come from an upload's thread; call_once makes other callers wait until that is done.
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

// The EXIF entries of the file; empty when it has none or cannot be read.
Exiv2::ExifData readExif(const QString &path, QSize *size = nullptr)
{
    prepareExiv2();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        if (!image.get())
            return {};
        image->readMetadata();
        // Known only once readMetadata() has run; when that throws, the caller's size stays as it
        // was.
        if (size)
            *size = QSize(image->pixelWidth(), image->pixelHeight());
        // Copied out, as the image and its entries go with the pointer at the end of the block.
        return image->exifData();
    } catch (const Exiv2::AnyError &) {
    } catch (const std::exception &) {
    }
    return {};
}

QString text(const Exiv2::ExifData &exif, const char *key)
{
    // ExifKey throws on a key it does not know; that answers like an absent entry.
    try {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it == exif.end())
            return QString();
        return QString::fromStdString(it->toString()).trimmed();
    } catch (const Exiv2::AnyError &) {
        return QString();
    }
}

QVariantMap group(const QString &path, const char *groupName)
{
    QVariantMap entries;
    const Exiv2::ExifData exif = readExif(path);
    for (const Exiv2::Exifdatum &datum : exif) {
        // A tag that occurs twice keeps its later value.
        if (datum.groupName() == groupName)
            entries.insert(QString::fromStdString(datum.tagName()), QString::fromStdString(datum.toString()));
    }
    return entries;
}

bool hasGpsEntries(const Exiv2::ExifData &exif)
{
    for (const Exiv2::Exifdatum &datum : exif) {
        if (datum.groupName() == "GPSInfo")
            return true;
    }
    return false;
}

} // namespace

QString ImageProperties::convertToAuthDateFormat(const QString &exifDate)
{
    // Only the date's colons change; whatever follows a second blank is dropped.
    const QStringList parts = exifDate.split(QLatin1Char(' '));
    if (parts.size() < 2)
        return QString();
    QString day = parts.at(0);
    day.replace(QLatin1Char(':'), QLatin1Char('/'));
    return QStringLiteral("%1 %2").arg(day, parts.at(1));
}

QString ImageProperties::getImageCapturedDeviceInfo(const QString &path)
{
    return text(readExif(path), "Exif.Image.Model");
}

QString ImageProperties::decimalDegrees(const QString &rationals, bool negative)
{
    const QStringList parts = rationals.simplified().split(QLatin1Char(' '));
    if (parts.size() != 3)
        return QString();
    // Degrees, minutes and seconds summed as one fraction of whole numbers and
    // divided once, so that 151 deg 12' 36" gives 151.21 and not a neighbour.
    static const __int128 units[3] = {3600, 60, 1};
    // numerator / denominator is the sum so far, in seconds.
    __int128 numerator = 0;
    __int128 denominator = 1;
    for (int i = 0; i < 3; ++i) {
        const QStringList fraction = parts.at(i).split(QLatin1Char('/'));
        if (fraction.size() > 2)
            return QString();
        bool okNumerator = false, okDenominator = true;
        const qulonglong n = fraction.at(0).toULongLong(&okNumerator);
        const qulonglong d = fraction.size() == 2 ? fraction.at(1).toULongLong(&okDenominator) : 1;
        // A zero denominator has no value. The 32-bit limit keeps the sums exact: numerator stays
        // below 2^110 and denominator below 2^108, within __int128.
        if (!okNumerator || !okDenominator || d == 0 || n > 0xFFFFFFFFull || d > 0xFFFFFFFFull)
            return QString();
        // "37/1 46/1 2997/100" gives 133200/1, 135960/1 and 13598997/100 seconds in turn; divided
        // by 3600 that is about 37.77499 degrees.
        numerator = numerator * __int128(d) + __int128(n) * units[i] * denominator;
        denominator *= __int128(d);
    }
    denominator *= 3600;
    const long double value = static_cast<long double>(numerator) / static_cast<long double>(denominator);
    const double degrees = static_cast<double>(value);
    if (!std::isfinite(degrees))
        return QString();
    // Zero gets no sign, so a southern or western reference does not make it "-0".
    return QString::number(negative && degrees != 0 ? -degrees : degrees, 'g', QLocale::FloatingPointShortest);
}

void ImageProperties::getGPSLocation(const QString &path, QString *latitude, QString *longitude)
{
    const Exiv2::ExifData exif = readExif(path);
    if (!hasGpsEntries(exif))
        return;
    auto rationals = [&exif](const char *key) {
        try {
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            // A value without exactly three parts counts as absent; the null text then makes
            // decimalDegrees() answer "" for this axis alone.
            if (it == exif.end() || it->count() != 3)
                return QString();
            QStringList parts;
            for (long i = 0; i < 3; ++i) {
                const Exiv2::Rational r = it->toRational(i);
                parts << QStringLiteral("%1/%2").arg(r.first).arg(r.second);
            }
            return parts.join(QLatin1Char(' '));
        } catch (const Exiv2::AnyError &) {
            return QString();
        }
    };
    *latitude = decimalDegrees(rationals("Exif.GPSInfo.GPSLatitude"),
                               text(exif, "Exif.GPSInfo.GPSLatitudeRef").startsWith(QLatin1Char('S')));
    *longitude = decimalDegrees(rationals("Exif.GPSInfo.GPSLongitude"),
                                text(exif, "Exif.GPSInfo.GPSLongitudeRef").startsWith(QLatin1Char('W')));
}

QString ImageProperties::getImageCapturedLocation(const QString &path)
{
    const Exiv2::ExifData exif = readExif(path);
    try {
        const auto it = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSAreaInformation"));
        if (it == exif.end())
            return QString();
        // The tag holds raw bytes, so they are copied as they are and no byte order applies.
        // "ASCII\0\0\0Sydney\0" has 15 bytes: 7 are left once the prefix is cut, 6 after the
        // closing zero.
        std::string bytes(size_t(it->size()), '\0');
        it->copy(reinterpret_cast<Exiv2::byte *>(bytes.data()), Exiv2::invalidByteOrder);
        // An 8-byte character-code prefix ("ASCII\0\0\0") comes first.
        if (bytes.size() >= 8 && bytes.compare(0, 5, "ASCII") == 0)
            bytes.erase(0, 8);
        while (!bytes.empty() && bytes.back() == '\0')
            bytes.pop_back();
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    } catch (const Exiv2::AnyError &) {
        return QString();
    }
}

QString ImageProperties::getImageDigitizedTime(const QString &path)
{
    const QString value = text(readExif(path), "Exif.Photo.DateTimeDigitized");
    return value.isEmpty() ? QString() : convertToAuthDateFormat(value);
}

QString ImageProperties::getImageCapturedTime(const QString &path)
{
    const QString value = text(readExif(path), "Exif.Photo.DateTimeOriginal");
    return value.isEmpty() ? QString() : convertToAuthDateFormat(value);
}

QSize ImageProperties::getImageDimention(const QString &path)
{
    // Starts invalid and stays so when the read fails; a reported width or height of zero is
    // turned into the same answer.
    QSize size;
    readExif(path, &size);
    return size.width() > 0 && size.height() > 0 ? size : QSize();
}

QVariantMap ImageProperties::getTiffPropertiesFor(const QString &path)
{
    return group(path, "Image");
}

QVariantMap ImageProperties::getGPSPropertiesFor(const QString &path)
{
    return group(path, "GPSInfo");
}

QVariantMap ImageProperties::getExifPropertiesFor(const QString &path)
{
    // Exiv2 files the entries of the Exif sub-directory under the group name Photo.
    return group(path, "Photo");
}

QDateTime ImageProperties::ConvertToDate(const QString &text)
{
    // A text in another form gives an invalid date, and ConvertToString() turns an invalid date
    // into an empty text.
    return QDateTime::fromString(text, QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

QString ImageProperties::ConvertToString(const QDateTime &date)
{
    return date.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}
