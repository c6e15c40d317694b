/*
 * Expects the main program's binary to stop when its table file is unreadable.
 */
#include "KWStartUpTable.h"

TEST(StartUpTable, TheMainApplicationStopsWhenItsTableCannotBeRead)
{
    kwtest::expectStopsWithoutItsTable(kwtest::binDir() + "/kavrin-wanderly",
                                       kwtest::shareDir() + "/main/Localizable.plist");
}
