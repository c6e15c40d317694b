/*
 * Looks up named delays in one process-wide table under a mutex. seconds() tries the values given
 * to set(), then those from the environment, then the caller's default times the scale; the other
 * getters convert its result.
 */
#include "platform/KVTiming.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <cmath>

namespace {

struct TimingTable
{
    QMutex lock;
    QHash<QString, double> overrides;
    bool envLoaded = false;
    QHash<QString, double> fromEnv;
    double scale = 1.0;

    void loadEnv()
    {
        // The environment is read once, at the first lookup; changing the variables later has no
        // effect.
        if (envLoaded)
            return;
        envLoaded = true;
        const QString list = qEnvironmentVariable("KW_TIMING");
        for (const QString &item : list.split(',', Qt::SkipEmptyParts)) {
            const int eq = item.indexOf('=');
            if (eq <= 0)
                continue;
            bool ok = false;
            const double v = item.mid(eq + 1).trimmed().toDouble(&ok);
            // Zero is allowed and means no wait; negative or unreadable values are dropped. A name
            // listed twice keeps its last value.
            if (ok && v >= 0)
                fromEnv.insert(item.left(eq).trimmed(), v);
        }
        bool ok = false;
        const double s = qEnvironmentVariable("KW_TIMING_SCALE").toDouble(&ok);
        if (ok && s >= 0)
            scale = s;
    }
};

TimingTable &table()
{
    static TimingTable t;
    return t;
}

} // namespace

double KVTiming::seconds(const char *name, double defaultSeconds)
{
    TimingTable &t = table();
    QMutexLocker locker(&t.lock);
    t.loadEnv();
    const QString key = QString::fromLatin1(name);
    if (auto it = t.overrides.constFind(key); it != t.overrides.constEnd())
        return *it;
    if (auto it = t.fromEnv.constFind(key); it != t.fromEnv.constEnd())
        return *it;
    // The scale touches defaults only: with 0.1 a default of 60 becomes 6, while an explicit
    // override of 2 stays 2.
    return defaultSeconds * t.scale;
}

int KVTiming::milliseconds(const char *name, double defaultSeconds)
{
    return static_cast<int>(std::lround(seconds(name, defaultSeconds) * 1000.0));
}

std::chrono::milliseconds KVTiming::duration(const char *name, double defaultSeconds)
{
    return std::chrono::milliseconds(milliseconds(name, defaultSeconds));
}

void KVTiming::set(const QString &name, double seconds)
{
    TimingTable &t = table();
    QMutexLocker locker(&t.lock);
    t.overrides.insert(name, seconds);
}

void KVTiming::clear()
{
    TimingTable &t = table();
    QMutexLocker locker(&t.lock);
    // Values from the environment and the scale stay in force.
    t.overrides.clear();
}
