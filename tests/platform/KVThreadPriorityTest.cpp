#include "platform/KVThreadPriority.h"

#include <gtest/gtest.h>

#include <thread>

// Each scope lowers what it names, on the calling thread only.
TEST(KVThreadPriority, EachScopeLowersWhatItNamesOnItsOwnThread)
{
    const struct
    {
        KVLowThreadPriority::Scope scope;
        bool lowDisk;
    } cases[] = {{KVLowThreadPriority::Scope::DiskAndProcessor, true},
                 {KVLowThreadPriority::Scope::ProcessorOnly, false}};
    for (const auto &c : cases) {
        const int mainIo = KVLowThreadPriority::ioClass();
        const int mainNice = KVLowThreadPriority::niceValue();
        int ioBefore = -1, ioInside = -1, levelBefore = -1, levelInside = -1, niceBefore = 0, niceInside = 0;
        std::thread([&] {
            ioBefore = KVLowThreadPriority::ioClass();
            levelBefore = KVLowThreadPriority::ioLevel();
            niceBefore = KVLowThreadPriority::niceValue();
            KVLowThreadPriority low(c.scope);
            ioInside = KVLowThreadPriority::ioClass();
            levelInside = KVLowThreadPriority::ioLevel();
            niceInside = KVLowThreadPriority::niceValue();
        }).join();
        // Best effort at its lowest level: never the idle class, which others'
        // steady use of the disk would starve.
        EXPECT_EQ(ioInside, c.lowDisk ? 2 : ioBefore) << int(c.lowDisk);
        EXPECT_EQ(levelInside, c.lowDisk ? 7 : levelBefore) << int(c.lowDisk);
        EXPECT_EQ(niceInside, std::min(19, niceBefore + KVLowThreadPriority::kNiceIncrement));
        EXPECT_EQ(KVLowThreadPriority::ioClass(), mainIo);
        EXPECT_EQ(KVLowThreadPriority::niceValue(), mainNice);
    }
}
