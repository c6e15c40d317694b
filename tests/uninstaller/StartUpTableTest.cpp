/*
 * Checks that the uninstaller program stops when its Localizable.plist table cannot be read.
 */
#include "KWStartUpTable.h"

TEST(StartUpTable, TheUninstallerStopsWhenItsTableCannotBeRead)
{
    kwtest::expectStopsWithoutItsTable(kwtest::binDir() + "/kavrin-wanderly-uninstaller",
                                       kwtest::shareDir() + "/uninstaller/Localizable.plist");
}
