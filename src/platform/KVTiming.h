#pragma once

#include <QString>
#include <chrono>

// The one table of delays: retry pauses, polling periods, waits. Each delay
// is named where it is used, with its normal value; the table lets tests and
// the demo shorten them without touching the code that waits.
//
// Overrides, strongest first:
//   KVTiming::set("name", seconds)           (tests)
//   KW_TIMING="name=seconds,name2=seconds"   (environment)
//   KW_TIMING_SCALE=factor                   (every delay multiplied)
class KVTiming
{
public:
    static double seconds(const char *name, double defaultSeconds);
    static int milliseconds(const char *name, double defaultSeconds);
    static std::chrono::milliseconds duration(const char *name, double defaultSeconds);

    static void set(const QString &name, double seconds);
    static void clear();
};
