/*
 * Checks that hasPrefix is true when at least one member of the set begins with the given text,
 * compared as plain characters with case counting.
 */
#include "foundation/KVSetExtensions.h"

#include <gtest/gtest.h>

TEST(KVSetExtensions, HasPrefix)
{
    const QSet<QString> paths{"/home/ann/Documents/report.odt", "/home/ann/Music", "/srv/data"};
    // Folder borders play no part: "/srv" matches through "/srv/data".
    const struct
    {
        QString prefix;
        bool expected;
    } cases[] = {
        {"/home/ann/", true},
        {"/home/ann/Music", true},
        {"/srv", true},
        {"/home/ann/Music/", false}, // longer than the member
        {"/home/Ann", false},        // case counts
        {"home", false},             // only at the start
        {"", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KVSetExtensions::hasPrefix(paths, c.prefix), c.expected) << c.prefix.toStdString();
    // An empty prefix fits any member, but an empty set has no member to fit, so the answer is
    // false even for "".
    EXPECT_FALSE(KVSetExtensions::hasPrefix({}, ""));
    EXPECT_FALSE(KVSetExtensions::hasPrefix({}, "/home"));
}
