/*
 * Checks the row object of a file listing: it keeps the texts it is given, derives a display name
 * from the path, and orders files before folders. The tick state and the size in bytes start out
 * unset and are filled in later through setters.
 */
#include "catalogue/FileSystemNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

TEST(FileSystemNodeTest, KeepsTheTextsAndTakesTheLastComponentAsName)
{
    // A trailing slash is ignored when the name is taken, so "/Docs/Photos/" gives "Photos", while
    // the root has no component to offer and stays "/".
    const struct
    {
        const char *path;
        const char *name;
    } cases[] = {
        {"/Docs/a.txt", "a.txt"}, {"/Docs/Photos/", "Photos"}, {"plain", "plain"},
        {"/", "/"},               {"/a b/ü ñ.txt", "ü ñ.txt"},
    };
    for (const auto &c : cases) {
        const FileSystemNode node(QString::fromUtf8(c.path), "1.2 MB", "03/04/2024 10:11:12", true, "7");
        EXPECT_EQ(node.relativePath(), QString::fromUtf8(c.name)) << c.path;
        EXPECT_EQ(node.fullPath(), QString::fromUtf8(c.path));
    }

    FileSystemNode node("/Docs/a.txt", "1.2 MB", "03/04/2024 10:11:12", false, "7");
    EXPECT_EQ(node.fileSize(), "1.2 MB");
    EXPECT_EQ(node.modificationDate(), "03/04/2024 10:11:12");
    EXPECT_EQ(node.fileVersion(), "7");
    EXPECT_FALSE(node.isAFile());
    EXPECT_FALSE(node.sizeInBytes().isValid());
    // This count is far above what the text "1.2 MB" stands for, so the two are held independently
    // and neither is derived from the other.
    node.setSizeInBytes(QVariant::fromValue<qlonglong>(1288490188));
    EXPECT_EQ(node.sizeInBytes().toLongLong(), 1288490188);
}

TEST(FileSystemNodeTest, StartsUntickedAndSortsFilesBeforeFolders)
{
    std::vector<FileSystemNode> rows = {
        {"/a/dir1", "-", "", false, ""}, {"/a/f1", "1 KB", "", true, "1"}, {"/a/dir2", "-", "", false, ""},
        {"/a/f2", "2 KB", "", true, "1"}, {"/a/f3", "3 KB", "", true, "1"}};
    EXPECT_EQ(rows[0].checkBoxState(), 0);
    rows[0].setCheckBoxState(1);
    EXPECT_EQ(rows[0].checkBoxState(), 1);
    EXPECT_EQ(rows[1].compare(rows[0]), -1);
    EXPECT_EQ(rows[0].compare(rows[1]), 1);
    EXPECT_EQ(rows[1].compare(rows[3]), 0);
    // compare() looks at the kind alone and returns 0 for two files, which gives the sort a
    // consistent order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const FileSystemNode &a, const FileSystemNode &b) { return a.compare(b) < 0; });
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(rows[size_t(i)].isAFile()) << i;
    EXPECT_FALSE(rows[3].isAFile());
    EXPECT_FALSE(rows[4].isAFile());
}
