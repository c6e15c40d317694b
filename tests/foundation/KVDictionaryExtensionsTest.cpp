/*
 * Checks the recording of sizes by path, which also feeds a running total, and the filter that
 * drops unselected entries from a map. The total belongs to the class, not to a map, so each test
 * that uses it sets its start value first.
 */
#include "foundation/KVDictionaryExtensions.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using D = KVDictionaryExtensions;

TEST(KVDictionaryExtensions, EveryKeyCountsOnce)
{
    D::setTotalSizeValue(100.0);
    QVariantMap list;
    D::setSizeObject(list, qlonglong(4096), "/a");
    D::setSizeObject(list, qlonglong(4096), "/a");
    D::setSizeObject(list, 512.5, "/b");
    D::setSizeObject(list, qlonglong(1), "/b");
    // The first value for a key wins: the second 4096 for "/a" and the 1 for "/b" change neither
    // map nor total, which stays at 4708.5.
    EXPECT_DOUBLE_EQ(D::totalSizeValue(), 100.0 + 4096 + 512.5);
    EXPECT_EQ(list.value("/a").toLongLong(), 4096);
    EXPECT_DOUBLE_EQ(list.value("/b").toDouble(), 512.5);

    // A key already in the list, put there some other way, adds nothing.
    QVariantMap other{{"/c", 7}};
    D::setSizeObject(other, 9, "/c");
    EXPECT_DOUBLE_EQ(D::totalSizeValue(), 100.0 + 4096 + 512.5);
    EXPECT_EQ(other.value("/c").toInt(), 7);

    // The same for the engine's table of sizes.
    QHash<QString, double> sizes{{"/c", 7}};
    D::setSizeObject(sizes, 4096, "/d");
    D::setSizeObject(sizes, 1, "/d");
    D::setSizeObject(sizes, 9, "/c");
    EXPECT_DOUBLE_EQ(D::totalSizeValue(), 100.0 + 4096 + 512.5 + 4096);
    EXPECT_EQ(sizes.size(), 2);
    EXPECT_DOUBLE_EQ(sizes.value("/d"), 4096);
    EXPECT_DOUBLE_EQ(sizes.value("/c"), 7);

    D::setTotalSizeValue(0);
    EXPECT_DOUBLE_EQ(D::totalSizeValue(), 0.0);
}

TEST(KVDictionaryExtensions, TotalKeepsEveryAdditionFromManyThreads)
{
    D::setTotalSizeValue(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // Each thread fills a map of its own, so the total is the only thing they share. All
            // keys are new, so each of the 40000 calls must add its 2, and sums of 2.0 are exact
            // in a double.
            QVariantMap own;
            for (int i = 0; i < 5000; ++i)
                D::setSizeObject(own, 2.0, QStringLiteral("/%1/%2").arg(t).arg(i));
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_DOUBLE_EQ(D::totalSizeValue(), 8 * 5000 * 2.0);
}

TEST(KVDictionaryExtensions, FilterUnselectedEntries)
{
    QVariantMap m{
        {"on", true}, {"off", false}, {"one", 1}, {"zero", 0}, {"real", 0.5}, {"realZero", 0.0},
        {"yes", "YES"}, {"no", "NO"}, {"true", "true"}, {"textOne", "1"}, {"textZero", "0"},
        {"padded", "  007"}, {"empty", ""}, {"missing", QVariant()}, {"list", QVariantList{1}},
    };
    D::filterUnselectedEntries(m);
    // Non-zero numbers stay, even 0.5, and so does text that reads as yes, true or a non-zero
    // number: "  007" passes despite blanks and zeros. Invalid values and lists go. keys() returns
    // them sorted.
    EXPECT_EQ(m.keys(), QStringList({"on", "one", "padded", "real", "textOne", "true", "yes"}));
}
