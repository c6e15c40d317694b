/*
 * Checks that the scheduling daemon refuses to run without its string table.
 */
#include "KWStartUpTable.h"

TEST(StartUpTable, TheSchedulingDaemonStopsWhenItsTableCannotBeRead)
{
    kwtest::expectStopsWithoutItsTable(kwtest::binDir() + "/kw-scheduling-daemon",
                                       kwtest::shareDir() + "/monitor/Localizable.plist");
}
