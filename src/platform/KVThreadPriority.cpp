/*
 * Lowers the calling thread's I/O priority and raises its nice value in the constructor, and the
 * destructor puts back what was changed. The calls name the thread by its kernel id, so the object
 * must be destroyed on the thread that made it.
 */
#include "platform/KVThreadPriority.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kWhoProcess = 1; // with a thread id: that thread alone
constexpr int kClassShift = 13;
constexpr int kClassBestEffort = 2;
constexpr int kClassIdle = 3;
constexpr int kLowestLevel = 7;
constexpr int kLevelMask = (1 << kClassShift) - 1;

int threadId() { return int(::syscall(SYS_gettid)); }

int getIo() { return int(::syscall(SYS_ioprio_get, kWhoProcess, threadId())); }

bool setIo(int value) { return ::syscall(SYS_ioprio_set, kWhoProcess, threadId(), value) == 0; }

} // namespace

KVLowThreadPriority::KVLowThreadPriority(Scope scope)
{
    mSavedIo = scope == Scope::ProcessorOnly ? -1 : getIo();
    // Class 2 shifted by 13 plus level 7 is 16391; shifting back gives 2, and masking with 8191
    // gives 7.
    const int lowered = (kClassBestEffort << kClassShift) | kLowestLevel;
    // A thread that is already idle, or at the lowest level, stays as it is.
    if (mSavedIo >= 0 && (mSavedIo >> kClassShift) != kClassIdle && mSavedIo != lowered)
        setIo(lowered);
    else
        mSavedIo = -1;
    // -1 is a valid nice value, so only errno tells a failure from an answer.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(threadId()));
    if (errno == 0) {
        mSavedNice = nice;
        // The result is capped at 19, the highest nice value: 5 becomes 15, 12 becomes 19.
        mNiceChanged = ::setpriority(PRIO_PROCESS, id_t(threadId()), nice + kNiceIncrement > 19 ? 19 : nice + kNiceIncrement) == 0;
    }
}

KVLowThreadPriority::~KVLowThreadPriority()
{
    if (mSavedIo >= 0)
        setIo(mSavedIo);
    if (mNiceChanged)
        ::setpriority(PRIO_PROCESS, id_t(threadId()), mSavedNice);
}

int KVLowThreadPriority::ioClass()
{
    const int value = getIo();
    return value < 0 ? 0 : value >> kClassShift;
}

int KVLowThreadPriority::ioLevel()
{
    const int value = getIo();
    return value < 0 ? 0 : value & kLevelMask;
}

int KVLowThreadPriority::niceValue()
{
    return ::getpriority(PRIO_PROCESS, id_t(threadId()));
}
