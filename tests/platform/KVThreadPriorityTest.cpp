#include "platform/KVThreadPriority.h"

#include <gtest/gtest.h>

#include <thread>

// Each scope lowers what it names, on the calling thread only.
TEST(KVThreadPriority, EachScopeLowersWhatItNamesOnItsOwnThread)
{
    const struct
    {
        KVLowThreadPriority::Scope scope;
        bool idleDisk;
    } cases[] = {{KVLowThreadPriority::Scope::DiskAndProcessor, true},
                 {KVLowThreadPriority::Scope::ProcessorOnly, false}};
    for (const auto &c : cases) {
        const int mainIo = KVLowThreadPriority::ioClass();
        const int mainNice = KVLowThreadPriority::niceValue();
        int ioBefore = -1, ioInside = -1, niceBefore = 0, niceInside = 0;
        std::thread([&] {
            ioBefore = KVLowThreadPriority::ioClass();
            niceBefore = KVLowThreadPriority::niceValue();
            KVLowThreadPriority low(c.scope);
            ioInside = KVLowThreadPriority::ioClass();
            niceInside = KVLowThreadPriority::niceValue();
        }).join();
        EXPECT_EQ(ioInside, c.idleDisk ? 3 : ioBefore) << int(c.idleDisk);
        EXPECT_EQ(niceInside, std::min(19, niceBefore + KVLowThreadPriority::kNiceIncrement));
        EXPECT_EQ(KVLowThreadPriority::ioClass(), mainIo);
        EXPECT_EQ(KVLowThreadPriority::niceValue(), mainNice);
    }
}
