/*
 * Turns byte counts into short size texts, reads the system version from an os-release file and
 * tells whether windows can be placed. The two size methods share tenthsText but differ in
 * rounding: one rounds tenths up, the other to the nearest.
 */
#include "monitor/monitor/MonitorUtility.h"

#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>

#include <cmath>

namespace {

// Tenths written as "w" or "w.t".
QString tenthsText(quint64 tenths)
{
    const quint64 whole = tenths / 10;
    const quint64 tenth = tenths % 10;
    return tenth == 0 ? QString::number(whole) : QStringLiteral("%1.%2").arg(whole).arg(tenth);
}

// size / divisor in tenths, rounded up.
quint64 tenthsUp(quint64 size, quint64 divisor)
{
    // The 128-bit product keeps size * 10 from overflowing above about 1.8e18. Adding divisor - 1
    // rounds up: for 1025 bytes in KB, 11273 / 1024 gives 11 tenths, "1.1 KB".
    const unsigned __int128 scaled = static_cast<unsigned __int128>(size) * 10;
    return static_cast<quint64>((scaled + divisor - 1) / divisor);
}

quint64 tenthsUp(double size, double divisor)
{
    return static_cast<quint64>(std::ceil(size * 10.0 / divisor));
}

} // namespace

QString MonitorUtility::formatedFileSizeAsString(const QVariant &bytes)
{
    if (!bytes.isValid() || bytes.isNull())
        return QStringLiteral("0 bytes");
    struct Step
    {
        quint64 from;
        const char *unit;
    };
    // Largest first, so the first step that fits gives the unit.
    static const Step steps[] = {{1073741824ULL, "GB"}, {1048576ULL, "MB"}, {1024ULL, "KB"}};

    const bool real = bytes.typeId() == QMetaType::Double || bytes.typeId() == QMetaType::Float;
    if (real) {
        const double d = bytes.toDouble();
        // The negated test also catches NaN, which reads "0 bytes" like a negative value; 1023.9
        // is cut to "1023 bytes". From 1024 on, the loop below finds a step and returns.
        if (!(d >= 1024.0))
            return QStringLiteral("%1 bytes").arg(d > 0 ? static_cast<qint64>(d) : 0);
        for (const Step &s : steps) {
            if (d >= static_cast<double>(s.from))
                return tenthsText(tenthsUp(d, static_cast<double>(s.from))) + ' ' + QString::fromLatin1(s.unit);
        }
    }
    bool ok = false;
    quint64 size = 0;
    if (bytes.typeId() == QMetaType::ULongLong || bytes.typeId() == QMetaType::UInt) {
        size = bytes.toULongLong(&ok);
    } else {
        const qlonglong signedSize = bytes.toLongLong(&ok);
        // Negative sizes count as 0, and so does text that neither conversion can read.
        size = ok && signedSize > 0 ? static_cast<quint64>(signedSize) : 0;
        if (!ok) // a text may hold a number beyond the signed range
            size = bytes.toULongLong(&ok);
    }
    if (!ok)
        size = 0;
    // The unit is chosen before rounding, so 1048575 bytes read "1024 KB", not "1 MB".
    for (const Step &s : steps) {
        if (size >= s.from)
            return tenthsText(tenthsUp(size, s.from)) + ' ' + QString::fromLatin1(s.unit);
    }
    return QStringLiteral("%1 bytes").arg(size);
}

QString MonitorUtility::formatedFileSizeAsStringWithDecimalTruncated(const QVariant &bytes)
{
    if (!bytes.isValid() || bytes.isNull())
        return QStringLiteral("0 bytes");
    bool ok = false;
    const double value = bytes.toDouble(&ok);
    const quint64 size = ok && std::isfinite(value) && value > 0 ? static_cast<quint64>(value) : 0;
    auto nearest = [&](quint64 divisor, const char *unit) {
        // Half the divisor is added to round to the nearest tenth: 1560 bytes give 16112 / 1024,
        // 15 tenths, "1.5 KB", where the other method says "1.6 KB".
        const unsigned __int128 tenths = (static_cast<unsigned __int128>(size) * 10 + divisor / 2) / divisor;
        return tenthsText(static_cast<quint64>(tenths)) + ' ' + QString::fromLatin1(unit);
    };
    if (size < 1024ULL)
        return QStringLiteral("%1 bytes").arg(size);
    if (size < 1048576ULL)
        return nearest(1024ULL, "KB");
    // The division drops any part of a MiB. At 5000 MiB the test holds, and the smaller divisor
    // gives "5 GB" instead of "4.9 GB".
    const bool thousands = (size / 1048576ULL) % 1000 == 0;
    if (size < 1073741824ULL)
        return nearest(thousands ? 1024000ULL : 1048576ULL, "MB");
    if (size < 1073741824000ULL)
        return nearest(thousands ? 1048576000ULL : 1073741824ULL, "GB");
    return nearest(thousands ? 1048576000000ULL : 1073741824000ULL, "TB");
}

QString MonitorUtility::MacOSVersionWithBugfix(const QString &osReleasePath)
{
    // The zeros remain if the file cannot be opened or has no matching line.
    int parts[3] = {0, 0, 0};
    QFile file(osReleasePath);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        static const QRegularExpression line(QStringLiteral("^VERSION_ID=\"?([0-9.]*)"));
        while (!file.atEnd()) {
            const QRegularExpressionMatch m = line.match(QString::fromUtf8(file.readLine()).trimmed());
            if (!m.hasMatch())
                continue;
            const QStringList numbers = m.captured(1).split('.');
            // toInt drops leading zeros and parts after the third are ignored, so "22.04" becomes
            // "22.4.0".
            for (int i = 0; i < 3 && i < numbers.size(); ++i)
                parts[i] = numbers.at(i).toInt();
            break;
        }
    }
    return QStringLiteral("%1.%2.%3").arg(parts[0]).arg(parts[1]).arg(parts[2]);
}

bool MonitorUtility::canPlaceWindows()
{
    // The prefix test also covers platform names such as "wayland-egl".
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
