#include "platform/KVThreadPriority.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kWhoProcess = 1; // with a thread id: that thread alone
constexpr int kClassShift = 13;
constexpr int kClassIdle = 3;

int threadId() { return int(::syscall(SYS_gettid)); }

int getIo() { return int(::syscall(SYS_ioprio_get, kWhoProcess, threadId())); }

bool setIo(int value) { return ::syscall(SYS_ioprio_set, kWhoProcess, threadId(), value) == 0; }

} // namespace

KVLowThreadPriority::KVLowThreadPriority(Scope scope)
{
    mSavedIo = scope == Scope::ProcessorOnly ? -1 : getIo();
    if (mSavedIo >= 0 && (mSavedIo >> kClassShift) != kClassIdle)
        setIo(kClassIdle << kClassShift);
    else
        mSavedIo = -1;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(threadId()));
    if (errno == 0) {
        mSavedNice = nice;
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

int KVLowThreadPriority::niceValue()
{
    return ::getpriority(PRIO_PROCESS, id_t(threadId()));
}
