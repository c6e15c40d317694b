#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <functional>

// Running work on the main (GUI) thread from any thread.
namespace KVMainThread {

inline bool isMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Queues fn for the main thread's event loop and returns at once.
inline void post(std::function<void()> fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// Runs fn on the main thread and waits for it; called on the main thread it
// runs fn directly (a blocking queued call from there would never return).
inline void run(const std::function<void()> &fn)
{
    if (isMainThread() || !QCoreApplication::instance()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
}

} // namespace KVMainThread
