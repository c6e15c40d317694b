#include "catalogue/FileSystemNode.h"

#include <gtest/gtest.h>

TEST(FileSystemNodeTest, KeepsTheTextsAndTakesTheLastComponentAsName)
{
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
    node.setSizeInBytes(QVariant::fromValue<qlonglong>(1288490188));
    EXPECT_EQ(node.sizeInBytes().toLongLong(), 1288490188);
}
