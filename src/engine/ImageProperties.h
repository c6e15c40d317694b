#pragma once

#include <QDateTime>
#include <QSize>
#include <QString>
#include <QVariantMap>

// Readers of a photo's EXIF, TIFF and GPS entries. Each call reads the file
// anew; a file that cannot be read has no entries.
class ImageProperties
{
public:
    // "2012:05:13 10:20:30" -> "2012/05/13 10:20:30"; "" for a text without
    // a blank.
    static QString convertToAuthDateFormat(const QString &exifDate);

    // The camera model; "" when absent.
    static QString getImageCapturedDeviceInfo(const QString &path);
    // When the photo has GPS entries: its latitude and longitude in decimal
    // degrees, negative south of the equator and west of Greenwich ("" for
    // a value it lacks). Otherwise both stay as they were.
    static void getGPSLocation(const QString &path, QString *latitude, QString *longitude);
    // The GPS area information; "" when absent.
    static QString getImageCapturedLocation(const QString &path);
    // The digitized and the original time in the form above; "" when absent.
    static QString getImageDigitizedTime(const QString &path);
    static QString getImageCapturedTime(const QString &path);
    // The pixel size; empty when it cannot be read.
    static QSize getImageDimention(const QString &path);

    // The entries of each kind by tag name ("Model", "GPSLatitude",
    // "DateTimeDigitized"), as text; empty when the photo has none.
    static QVariantMap getTiffPropertiesFor(const QString &path);
    static QVariantMap getGPSPropertiesFor(const QString &path);
    static QVariantMap getExifPropertiesFor(const QString &path);

    // "yyyy/MM/dd HH:mm:ss" and back.
    static QDateTime ConvertToDate(const QString &text);
    static QString ConvertToString(const QDateTime &date);

    // Degrees, minutes and seconds as EXIF writes them ("37/1 46/1 2997/100")
    // in decimal degrees, the shortest text that reads back as the same
    // number; "" when the text is not three rationals.
    static QString decimalDegrees(const QString &rationals, bool negative);
};
