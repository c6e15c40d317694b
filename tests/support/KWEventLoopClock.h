#pragma once

// For benchmarks: how long work on the main thread's event loop takes to be
// done, and how late the loop gets meanwhile (a 10 ms timer timing its own
// lateness).

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace kwtest {

struct LoopRun
{
    qint64 fillMs = 0;
    qint64 longestStallMs = 0;
};

// Runs the event loop from start() until done() holds (and at least
// atLeastMs); answers the span until done() first held and the longest
// lateness of the timer.
inline LoopRun measureLoop(const std::function<void()> &start, const std::function<bool()> &done,
                           qint64 atLeastMs = 0)
{
    LoopRun run;
    QElapsedTimer clock, span;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 late = clock.restart() - 10;
        run.longestStallMs = std::max(run.longestStallMs, late);
        if (!finished && done()) {
            finished = true;
            run.fillMs = span.elapsed();
        }
        if (finished && span.elapsed() >= atLeastMs)
            loop.quit();
    });
    tick.start(10);
    clock.start();
    span.start();
    start();
    loop.exec();
    return run;
}

inline qint64 median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace kwtest
