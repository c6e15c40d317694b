#include "platform/KVTiming.h"

#include <gtest/gtest.h>

TEST(KVTiming, DefaultThenOverrideThenCleared)
{
    EXPECT_DOUBLE_EQ(KVTiming::seconds("TestPause", 2.5), 2.5);
    KVTiming::set("TestPause", 0.01);
    EXPECT_DOUBLE_EQ(KVTiming::seconds("TestPause", 2.5), 0.01);
    EXPECT_EQ(KVTiming::milliseconds("TestPause", 2.5), 10);
    EXPECT_DOUBLE_EQ(KVTiming::seconds("OtherPause", 1.0), 1.0);
    KVTiming::clear();
    EXPECT_EQ(KVTiming::duration("TestPause", 2.5).count(), 2500);
}
