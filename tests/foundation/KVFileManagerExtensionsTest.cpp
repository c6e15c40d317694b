/*
 * Checks that a folder is created along with its missing parents, and when that is refused.
 */
#include "foundation/KVFileManagerExtensions.h"
#include "KWTestSupport.h"

#include <QFileInfo>
#include "KWTempDir.h"
#include <gtest/gtest.h>

TEST(KVFileManagerExtensions, CreatesEveryMissingParent)
{
    kwtest::TempDir dir;
    const QString deep = dir.path() + "/a/b/c";
    EXPECT_TRUE(KVFileManagerExtensions::createDirectoryHierarchyAtPath(deep));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    // A folder that already exists counts as success, so callers may repeat the call.
    EXPECT_TRUE(KVFileManagerExtensions::createDirectoryHierarchyAtPath(deep));

    ASSERT_TRUE(kwtest::writeFile(dir.path() + "/file", "x"));
    EXPECT_FALSE(KVFileManagerExtensions::createDirectoryHierarchyAtPath(dir.path() + "/file"));
    // A file in the place of a parent blocks the path too.
    EXPECT_FALSE(KVFileManagerExtensions::createDirectoryHierarchyAtPath(dir.path() + "/file/sub"));
    EXPECT_FALSE(KVFileManagerExtensions::createDirectoryHierarchyAtPath(""));
}
