#include "engine/FileTransferData.h"
#include "foundation/SVSYNCLineWriter.h"
#include "foundation/SVSYNCParser.h"

#include <gtest/gtest.h>

// One record reads line after line: each line's fields are its own, also
// where the line before had a field this one lacks, and a value taken from
// an earlier line stays as it was.
TEST(FileTransferDataTest, EachLineReplacesTheFieldsOfTheOneBefore)
{
    FileTransferData record;
    const QString first = SVSYNCLineWriter::attributeLine(
        "prog", {{"size", "4096"}, {"per", "100"}, {"rate_trf", "12.00 kB/s"}, {"trf_type", "FULL"},
                 {"fname", "home/ann/a rather long name of a first file.txt"}});
    ASSERT_EQ(SVSYNCParser::ParseLineStr(first, record, 0), 0);
    const QString firstName = record.File();
    const QString firstSize = record.FileSize();
    EXPECT_EQ(firstName, "home/ann/a rather long name of a first file.txt");
    EXPECT_EQ(record.TransferRate(), "12.00 kB/s");

    const QString second = SVSYNCLineWriter::attributeLine(
        "prog", {{"size", "7"}, {"per", ""}, {"trf_type", "FILE IN SYNC"}, {"fname", "b & c.txt"}});
    ASSERT_EQ(SVSYNCParser::ParseLineStr(second, record, 0), 0);
    EXPECT_EQ(record.File(), "b & c.txt");
    EXPECT_EQ(record.FileSize(), "7");
    EXPECT_EQ(record.TransferType(), "FILE IN SYNC");
    EXPECT_TRUE(record.TransferRate().isNull());
    EXPECT_TRUE(record.OffSet().isNull());
    EXPECT_TRUE(record.Percentage().isEmpty());
    EXPECT_FALSE(record.Percentage().isNull());
    EXPECT_EQ(firstName, "home/ann/a rather long name of a first file.txt");
    EXPECT_EQ(firstSize, "4096");

    // The flat form, and a line that is no data line, which clears the record.
    const QString flat = SVSYNCLineWriter::flatLine(
        0, {{"offset", "1"}, {"size", "22"}, {"per", "50"}, {"trf_type", "FULL"}, {"fname", "d]e.txt"}});
    ASSERT_EQ(SVSYNCParser::ParseLineStr(flat, record, 0), 0);
    EXPECT_EQ(record.File(), "d]e.txt");
    EXPECT_EQ(record.FileSize(), "22");
    EXPECT_EQ(record.OffSet(), "1");
    EXPECT_EQ(SVSYNCParser::ParseLineStr(QStringLiteral("sending incremental file list"), record, 0), -2);
    EXPECT_TRUE(record.File().isNull());
    EXPECT_TRUE(record.FileSize().isNull());
}
