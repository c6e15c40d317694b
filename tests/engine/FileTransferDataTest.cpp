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

namespace {

// Every field with whether it is set, as one text to compare.
QString fieldsOf(const FileTransferData &r)
{
    QString all;
    for (const QString &v : {r.OffSet(), r.FileSize(), r.TotalTransfer(), r.TotalSize(), r.CumalativeSize(),
                             r.Percentage(), r.TransferRate(), r.RemainingTime(), r.TransferType(), r.File()})
        all += (v.isNull() ? QStringLiteral("<none>") : QStringLiteral("[") + v + QStringLiteral("]")) + u'|';
    return all;
}

// The same through the views the engine reads, where it has one; the
// other fields as the getters give them.
QString viewsOf(const FileTransferData &r)
{
    const auto text = [](QStringView v) { return v.isNull() ? QString() : v.toString(); };
    QString all;
    for (const QString &v : {r.OffSet(), text(r.FileSizeView()), text(r.TotalTransferView()), r.TotalSize(),
                             text(r.CumalativeSizeView()), text(r.PercentageView()), text(r.TransferRateView()),
                             r.RemainingTime(), text(r.TransferTypeView()), text(r.FileView())})
        all += (v.isNull() ? QStringLiteral("<none>") : QStringLiteral("[") + v + QStringLiteral("]")) + u'|';
    return all;
}

} // namespace

// The one-pass reading of a progress line gives the parser's record for every
// line it takes, and leaves the others (entities, other forms, broken lines)
// to the parser; a line taken after another keeps nothing of it.
TEST(FileTransferDataTest, AProgressLineReadInOnePassGivesTheParsersRecord)
{
    const QString inSync = QStringLiteral(
        "<prog offset=\"4096\" size=\"4096\" tottrf_sz=\"0\" tot_sz=\"8192\" cum_size=\"8192\" per=\"100\" "
        "rate_trf=\"0.00 kB/s\" remain_time=\"00:00:00\" trf_type=\"FILE IN SYNC\" fname=\"home/ann/d1/f 2.txt\"/>");
    // The utility's own layout, then the same but for one thing each.
    const auto usual = [](const char *per, const char *tail) {
        return QStringLiteral("<prog offset=\"0\" size=\"12\" tottrf_sz=\"4096\" tot_sz=\"4108\" cum_size=\"12\" "
                              "per=\"%1\" rate_trf=\"1.50 MB/s\" remain_time=\"00:01:02\" trf_type=\"FULL\" "
                              "fname=\"d/e f.txt\"%2")
            .arg(QLatin1String(per), QLatin1String(tail));
    };
    const struct
    {
        QString line;
        bool taken;
    } cases[] = {
        {inSync, true},
        {usual("", "/>"), true},
        {usual("7", " size=\"99\"/>"), true},
        {usual("7", "/>").replace(QStringLiteral(" size="), QStringLiteral(" tot_sz=")), true},
        {usual("7", "\"/>"), false},
        {usual("7", "/>").remove(QStringLiteral(" offset=\"0\"")), true},
        {QStringLiteral("<prog size=\"7\" per=\"\" trf_type=\"FULL\" fname=\"a/b > c/d.txt\"/>"), true},
        {SVSYNCLineWriter::attributeLine("prog", {{"per", "100"}, {"fname", "<b> & 'c'.txt"}}), false},
        {QStringLiteral("<prog fname=\"x/y\" unknown=\"1\" size=\"3\" size=\"5\" per=\"10\"/>"), true},
        {QStringLiteral("<prog/>"), true},
        {QStringLiteral("<prog per=\"100\" fname=\"b &amp; c.txt\"/>"), false},
        {QStringLiteral("<prog per=\"100\"  fname=\"two spaces\"/>"), false},
        {QStringLiteral("<prog per=100 fname=\"unquoted\"/>"), false},
        {QStringLiteral("<prog per=\"100\" fname=\"unclosed/>"), false},
        {QStringLiteral("<prog per=\"100\" fname=\"no end\">"), false},
        {QStringLiteral("<prog per=\"100\" fname=\"after the end\"/> more"), false},
        {QStringLiteral("[0][1][22][50][FULL][d]e.txt]"), false},
        {QStringLiteral("sending incremental file list"), false},
    };
    FileTransferData oneByOne; // reads every line of the table in turn
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        FileTransferData parsed;
        SVSYNCParser::ParseLineStr(c.line, parsed, 0);
        FileTransferData fresh;
        EXPECT_EQ(fresh.takeProgressLine(c.line), c.taken);
        const bool taken = oneByOne.takeProgressLine(c.line);
        if (!taken)
            SVSYNCParser::ParseLineStr(c.line, oneByOne, 0);
        EXPECT_EQ(fieldsOf(oneByOne), fieldsOf(parsed));
        EXPECT_EQ(viewsOf(oneByOne), fieldsOf(parsed));
        if (c.taken) {
            EXPECT_EQ(fieldsOf(fresh), fieldsOf(parsed));
            EXPECT_EQ(viewsOf(fresh), fieldsOf(parsed));
        }
    }
    FileTransferData record;
    ASSERT_TRUE(record.takeProgressLine(inSync));
    EXPECT_EQ(record.File(), "home/ann/d1/f 2.txt");
    EXPECT_EQ(record.TransferType(), "FILE IN SYNC");
    EXPECT_EQ(record.CumalativeSize(), "8192");
}

// A text of lines read line by line in one pass where a line is the
// utility's own: each line so taken ends where its "\n" is and holds what the
// parser makes of that line alone; a line not taken leaves the record as it was.
TEST(FileTransferDataTest, ALineOfATextIsTakenUpToItsOwnEnd)
{
    const QString usual = QStringLiteral(
        "<prog offset=\"0\" size=\"12\" tottrf_sz=\"4096\" tot_sz=\"4108\" cum_size=\"12\" per=\"100\" "
        "rate_trf=\"1.50 MB/s\" remain_time=\"00:01:02\" trf_type=\"FILE IN SYNC\" fname=\"d/e f.txt\"/>");
    QString withBreak = usual;
    withBreak.insert(withBreak.indexOf(QStringLiteral("e f.txt")), u'\n'); // a break inside the name
    const struct
    {
        QString text;
        QList<bool> taken; // for each of the text's lines
    } cases[] = {
        {usual + '\n' + usual + '\n', {true, true}},
        {usual + '\n' + usual, {true, true}},
        {usual + "\r\n" + usual, {false, true}},
        {usual + "x\n" + usual, {false, true}},
        {QString(usual).replace(QStringLiteral("d/e"), QStringLiteral("d&amp;e")) + '\n' + usual, {false, true}},
        {withBreak + '\n' + usual, {false, false, true}},
        {usual.left(usual.size() - 1) + '\n' + usual, {false, true}},
        {usual.left(40), {false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QStringList lines = c.text.split(u'\n');
        FileTransferData record;
        qsizetype from = 0;
        for (qsizetype l = 0; l < c.taken.size(); ++l) {
            SCOPED_TRACE(l);
            const QString before = fieldsOf(record);
            qsizetype end = -1;
            ASSERT_EQ(record.takeUsualLineAt(c.text, from, &end), c.taken[l]);
            if (c.taken[l]) {
                EXPECT_EQ(end, from + lines[l].size());
                FileTransferData parsed;
                SVSYNCParser::ParseLineStr(lines[l], parsed, 0);
                EXPECT_EQ(fieldsOf(record), fieldsOf(parsed));
                EXPECT_EQ(viewsOf(record), fieldsOf(parsed));
            } else {
                EXPECT_EQ(fieldsOf(record), before);
            }
            from += lines[l].size() + 1;
        }
    }
}
