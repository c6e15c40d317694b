/*
 * Hands the monitor's program and its table to the shared start-up check.
 */
#include "KWStartUpTable.h"

TEST(StartUpTable, TheMonitorStopsWhenItsTableCannotBeRead)
{
    kwtest::expectStopsWithoutItsTable(kwtest::binDir() + "/kavrin-wanderly-monitor",
                                       kwtest::shareDir() + "/monitor/Localizable.plist");
}
