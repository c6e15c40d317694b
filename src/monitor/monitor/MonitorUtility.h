#pragma once

#include <QString>
#include <QVariant>

// The monitor's own forms of a few size and system texts.
class MonitorUtility
{
public:
    MonitorUtility() = delete;

    // "%d bytes" below 1024 (a missing size "0 bytes"), else KB, MB or GB
    // (binary steps) rounded up to one decimal, without a trailing ".0":
    // 1500 -> "1.5 KB", 1560 -> "1.6 KB", 2048 -> "2 KB".
    static QString formatedFileSizeAsString(const QVariant &bytes);

    // One decimal, rounded to the nearest: "%d bytes" below 1024, then KB,
    // MB, GB and TB. The MB, GB and TB divisors take their decimal-thousand
    // form (1,024,000 for MB) when the size in whole MiB is a multiple of
    // 1000: 1,048,576,000 bytes -> "1024 MB". A missing size "0 bytes".
    static QString formatedFileSizeAsStringWithDecimalTruncated(const QVariant &bytes);

    // The system's major, minor and bug-fix numbers, "%d.%d.%d", taken from
    // VERSION_ID of the os-release file; a number it lacks reads 0.
    // Whether the platform lets a program place its own windows; on Wayland
    // the compositor places them.
    static bool canPlaceWindows();

    static QString MacOSVersionWithBugfix(const QString &osReleasePath = QStringLiteral("/etc/os-release"));
};
