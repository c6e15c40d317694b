/*
 * Feeds single lines to SVSYNCParser and checks the pairs that reach a DataHandler. A line
 * starting with "[" is in the flat form, whose columns are named by the line type; one starting
 * with "<" is in the attribute form, which names its own fields. ParseLineStr() clears the handler
 * first and returns 0 for a parsed line, -1 for one it cannot use and -2 for text in neither form.
 * The writer tests go the other way: SVSYNCLineWriter builds lines that the parser must read back
 * unchanged.
 */
#include "foundation/DataHandler.h"
#include "foundation/SVSYNCLineWriter.h"
#include "foundation/SVSYNCParser.h"

#include <gtest/gtest.h>

#include <QList>
#include <QMap>
#include <QPair>

namespace {

// Keeps every value it is handed, in order, so a test sees both what was
// stored and whether ClearData came first.
class RecordingHandler : public DataHandler
{
public:
    void ClearData() override
    {
        calls.clear();
        cleared = true;
    }
    // The parser passes the value first and the key second; the pair is stored with the key first.
    void Data(const QString &value, const QString &key) override { calls.append({key, value}); }

    // Gives up order and repetition for an easy comparison: a key delivered twice keeps its last
    // value. Tests that care about order look at calls instead.
    QMap<QString, QString> fields() const
    {
        QMap<QString, QString> m;
        for (const auto &c : calls)
            m.insert(c.first, c.second);
        return m;
    }

    QList<QPair<QString, QString>> calls;
    bool cleared = false;
};

using Fields = QMap<QString, QString>;

// The angle brackets around each value make blanks at its ends and empty values visible in a
// failure message.
std::string show(const Fields &f)
{
    std::string s;
    for (auto it = f.begin(); it != f.end(); ++it)
        s += it.key().toStdString() + "=<" + it.value().toStdString() + "> ";
    return s;
}

// Names that stress both forms.
const QStringList kAwkwardNames = {
    QStringLiteral("/Users/ann/plain.txt"),
    QStringLiteral("/a/b]c.txt"),
    QStringLiteral("/a/x]]y"),
    QStringLiteral("/a/ends in]"),
    QStringLiteral("/a/[bracketed]"),
    QStringLiteral("]"),
    QStringLiteral("/a/say \"hi\" it's.txt"),
    QStringLiteral("/a/&amp; &#65; &lt;raw&gt;"),
    QStringLiteral("/a/ & ; &"),
    QStringLiteral("/a/k=\"v\" />x"),
    QStringLiteral("/a/two  blanks  "),
    QStringLiteral("/Users/jörg/Résumé – 履歴書.pdf"),
    QString::fromUtf8("/a/\xF0\x9F\x98\x80 smile.jpg"),
    QStringLiteral("/a/tab\there"),
    QString(),
};

} // namespace

TEST(SVSYNCParser, ResultByFirstCharacterAndLength)
{
    // Lines shorter than two characters give -1 whatever they start with. A leading blank is
    // enough to make a line plain text, so " [1][2]" gives -2. In the flat form -1 also covers a
    // type without columns (10, 11 or -1) and too few values, such as "[1]" for the two columns of
    // type 5.
    struct Case { const char *line; int type; int result; };
    const Case cases[] = {
        {"", 0, -1},
        {"<", 0, -1},
        {"[", 0, -1},
        {"x", 0, -1},
        {"ab", 0, -2},
        {" <item a=\"1\"/>", 0, -2},
        {" [1][2]", 5, -2},
        {"Backup completed", 0, -2},
        {"<a", 0, 0},
        {"<item/>", 10, 0},
        {"[1][2]", 5, 0},
        {"[1]", 5, -1},
        {"[1][2]", 10, -1},
        {"[1][2]", -1, -1},
        {"[1][2]", 11, -1},
    };
    for (const Case &c : cases) {
        RecordingHandler h;
        // The stale entry shows that the handler is cleared even when parsing fails, so a caller
        // never finds fields of an earlier line.
        h.calls.append({QStringLiteral("stale"), QStringLiteral("value")});
        EXPECT_EQ(SVSYNCParser::ParseLineStr(QString::fromUtf8(c.line), h, c.type), c.result)
            << c.line << " type " << c.type;
        EXPECT_TRUE(h.cleared);
        if (c.result != 0) {
            EXPECT_TRUE(h.calls.isEmpty()) << c.line;
        }
    }
}

TEST(SVSYNCParser, ColumnListsOfEveryType)
{
    const QMap<int, QStringList> expected = {
        {0, {"offset", "size", "tottrf_sz", "tot_sz", "cum_size", "per", "rate_trf",
             "remain_time", "trf_type", "fname"}},
        {1, {"mod_time", "size", "file_ver", "in_trash", "fname"}},
        {2, {"perm", "size", "file_ver", "mod_time", "fname"}},
        {3, {"mod_time", "size", "ver"}},
        {4, {"op", "fname"}},
        {5, {"quota_used", "files_count"}},
        {6, {"folder_size", "files_count"}},
        {7, {"offset", "size", "tottrf_sz", "tot_sz", "cum_size", "per", "rate_trf",
             "remain_time", "trf_type", "fname"}},
        {8, {"mod_time", "size", "file_ver", "in_trash", "fname", "index", "fnameOld"}},
        {9, {"perm", "size", "mod_time", "fname"}},
    };
    // The range goes past both ends of the known types 0 to 9, so that unknown numbers are seen to
    // give a null pointer. Callers have to check for it before they use the list.
    for (int type = -2; type <= 12; ++type) {
        const QStringList *list = SVSYNCParser::HeadderForType(type);
        if (expected.contains(type)) {
            ASSERT_NE(list, nullptr) << type;
            EXPECT_EQ(*list, expected.value(type)) << type;
            // Compares addresses, not contents: a second request must return the very same list.
            EXPECT_EQ(list, SVSYNCParser::HeadderForType(type)) << "one list per type";
        } else {
            EXPECT_EQ(list, nullptr) << type;
        }
    }
}

// Literal lines of each type in the flat form, as the storage utility
// writes them, with the fields they must give.
TEST(SVSYNCParser, FlatLinesOfEachType)
{
    // Every column but the last ends at its first "]". The last one takes the rest of the line up
    // to the final "]", which is how "[/r/x]y]" gives the name "/r/x]y".
    struct Case { int type; const char *line; Fields fields; };
    const Case cases[] = {
        {0, "[0][4096][4096][8192][4096][100][1.2 MB/s][00:00:01][U][/Users/ann/a.txt]",
         {{"offset", "0"}, {"size", "4096"}, {"tottrf_sz", "4096"}, {"tot_sz", "8192"},
          {"cum_size", "4096"}, {"per", "100"}, {"rate_trf", "1.2 MB/s"},
          {"remain_time", "00:00:01"}, {"trf_type", "U"}, {"fname", "/Users/ann/a.txt"}}},
        {7, "[0][10][10][10][10][100][10 B/s][00:00:00][D][/r/x]y]",
         {{"offset", "0"}, {"size", "10"}, {"tottrf_sz", "10"}, {"tot_sz", "10"},
          {"cum_size", "10"}, {"per", "100"}, {"rate_trf", "10 B/s"},
          {"remain_time", "00:00:00"}, {"trf_type", "D"}, {"fname", "/r/x]y"}}},
        {1, "[2024/01/02 03:04:05][12][3][0][/a/b c]",
         {{"mod_time", "2024/01/02 03:04:05"}, {"size", "12"}, {"file_ver", "3"},
          {"in_trash", "0"}, {"fname", "/a/b c"}}},
        {2, "[-rw-r--r--][5][1][2024/01/02 03:04:05][/a]",
         {{"perm", "-rw-r--r--"}, {"size", "5"}, {"file_ver", "1"},
          {"mod_time", "2024/01/02 03:04:05"}, {"fname", "/a"}}},
        {3, "[2024/01/02 03:04:05][99][2]",
         {{"mod_time", "2024/01/02 03:04:05"}, {"size", "99"}, {"ver", "2"}}},
        {4, "[D][/a/old]]name]", {{"op", "D"}, {"fname", "/a/old]]name"}}},
        {5, "[1048576][42]", {{"quota_used", "1048576"}, {"files_count", "42"}}},
        {6, "[2048][7]", {{"folder_size", "2048"}, {"files_count", "7"}}},
        {8, "[2024/01/02 03:04:05][1][1][0][/n][3][/o]",
         {{"mod_time", "2024/01/02 03:04:05"}, {"size", "1"}, {"file_ver", "1"},
          {"in_trash", "0"}, {"fname", "/n"}, {"index", "3"}, {"fnameOld", "/o"}}},
        {9, "[drwxr-xr-x][0][2024/01/02 03:04:05][/dir/]]",
         {{"perm", "drwxr-xr-x"}, {"size", "0"}, {"mod_time", "2024/01/02 03:04:05"},
          {"fname", "/dir/]"}}},
    };
    for (const Case &c : cases) {
        RecordingHandler h;
        ASSERT_EQ(SVSYNCParser::ParseLineStr(QString::fromUtf8(c.line), h, c.type), 0) << c.line;
        EXPECT_EQ(h.fields(), c.fields) << c.line << "\n got " << show(h.fields());
        // Has to be fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(h.calls.size(), SVSYNCParser::HeadderForType(c.type)->size());
        for (qsizetype i = 0; i < h.calls.size(); ++i)
            EXPECT_EQ(h.calls[i].first, SVSYNCParser::HeadderForType(c.type)->at(i))
                << "columns are handed over in list order";
    }
}

TEST(SVSYNCParser, FlatFormPiecesAndBrackets)
{
    // Every row is parsed as type 4, with the columns op and fname. In "[D][/a/[x]]y]]" op ends at
    // the first "]"; the name then loses its opening "[" and the very last "]", which leaves
    // "/a/[x]]y]".
    struct Case { const char *line; int result; Fields fields; };
    const Case cases[] = {
        // A piece without "[" is taken whole; "[]" is the empty string.
        {"[D]/a/b]", 0, {{"op", "D"}, {"fname", "/a/b"}}},
        {"[][]", 0, {{"op", ""}, {"fname", ""}}},
        // Text before the first "[" of a piece is dropped.
        {"[D]junk[/a]", 0, {{"op", "D"}, {"fname", "/a"}}},
        // Empty pieces between columns are skipped.
        {"[D]]][/a]", 0, {{"op", "D"}, {"fname", "/a"}}},
        // The name keeps "[", "]", "]]" and a final "]" as written.
        {"[D][/a/[x]]y]]", 0, {{"op", "D"}, {"fname", "/a/[x]]y]"}}},
        {"[D][]]", 0, {{"op", "D"}, {"fname", "]"}}},
        // No closing "]": the name runs to the end of the line.
        {"[D][/a", 0, {{"op", "D"}, {"fname", "/a"}}},
        // Too few columns: nothing stored.
        {"[D]", -1, {}},
        {"[D]]]]", -1, {}},
    };
    for (const Case &c : cases) {
        RecordingHandler h;
        EXPECT_EQ(SVSYNCParser::ParseLineStr(QString::fromUtf8(c.line), h, 4), c.result) << c.line;
        // For "[D]" the op value is there but the name is missing, and the expected fields are
        // still empty: columns are handed over once the line is known to be complete.
        EXPECT_EQ(h.fields(), c.fields) << c.line << "\n got " << show(h.fields());
    }
}

TEST(SVSYNCParser, Tokenizer)
{
    // The result is the index where the next token starts, one past the delimiter. From 3 the
    // token is b="1"/ and the answer is 9. Zero means that the element has ended, -1 that the
    // start lies outside the line, and length + 1 that no delimiter was found, as if one stood
    // behind the last character.
    struct Case { const char *line; qsizetype from; qsizetype next; };
    const Case cases[] = {
        {"<a b=\"1\"/>", 0, 3},     // element name closed by a blank
        {"<a b=\"1\"/>", 3, 9},     // "/>" ends the token at the ">"
        {"<a b=\"1\"/>", 9, 0},     // ">" ends the element
        {"<a b=\"1\"/>", 8, 0},     // "/" followed by ">" ends it too
        {"<a b=\"1\"/>", 10, -1},   // past the end
        {"<a b=\"1\"/>", -3, -1},
        {"<a b=\"x y/>z\" c", 3, 14}, // blanks and "/>" inside quotes do not count
        {"<a b=\"1\">", 3, 10},     // runs to the end: length + 1
        {"<a b/", 3, 6},            // a final "/" is ordinary
        {"<a  b", 2, 3},            // a lone blank is a token of its own
    };
    for (const Case &c : cases)
        EXPECT_EQ(SVSYNCParser::LocateNextDataLocation(QString::fromUtf8(c.line), c.from), c.next)
            << c.line << " from " << c.from;
}

TEST(SVSYNCParser, ExtractDataFromTokens)
{
    // Tokens still carry the delimiter that ended them, a blank or "/". The key ends at the first
    // "=", so later ones belong to the value. The shortest token with a quoted value has five
    // characters: key, "=", two quotes and the delimiter.
    struct Case { const char *token; int result; const char *key; const char *value; };
    const Case cases[] = {
        {"name=\"abc\" ", 0, "name", "abc"},
        {"name=\"abc\"/", 0, "name", "abc"},
        {"k=\"a=b=c\" ", 0, "k", "a=b=c"},
        {"k=\"\" ", 0, "k", ""},
        {"<item ", -1, "", ""},
        {"k= ", -1, "", ""},   // too short to hold a quoted value: skipped
        {"k=x ", -1, "", ""},
    };
    for (const Case &c : cases) {
        QString key, value;
        EXPECT_EQ(SVSYNCParser::ExtractData(QString::fromUtf8(c.token), &key, &value), c.result)
            << c.token;
        // Key and value are compared on success only; after -1 the test expects nothing of them.
        if (c.result == 0) {
            EXPECT_EQ(key, QString::fromUtf8(c.key));
            EXPECT_EQ(value, QString::fromUtf8(c.value));
        }
    }
}

TEST(SVSYNCParser, AttributeForm)
{
    // In the row with the unclosed quote the second quote mark closes the value and the third
    // opens a new one, so the closing "/>" counts as quoted text and no token ends properly. An
    // attribute without a value, such as k=, is skipped and the ones after it are still delivered.
    struct Case { const char *line; Fields fields; };
    const Case cases[] = {
        {"<item a=\"1\" b=\"two\"/>", {{"a", "1"}, {"b", "two"}}},
        {"<item a=\"1\" b=\"2\" />", {{"a", "1"}, {"b", "2"}}},
        // Written directly before ">", the last attribute runs to the end of
        // the line and is not delivered.
        {"<item a=\"1\" b=\"2\">", {{"a", "1"}}},
        {"<item a=\"1\">", {}},
        {"<item v=\"x y  z\" w=\"p=q\" u=\"a/>b\"/>",
         {{"v", "x y  z"}, {"w", "p=q"}, {"u", "a/>b"}}},
        {"<item k= m=\"1\"/>", {{"m", "1"}}},
        {"<item fname=\"caf&#233; &amp; &quot;q&quot; &lt;&gt; it&apos;s\"/>",
         {{"fname", "café & \"q\" <> it's"}}},
        {"<item fname=\"\xE6\x97\xA5\xE6\x9C\xAC]\" size=\"3\"/>",
         {{"fname", "日本]"}, {"size", "3"}}},
        // An unclosed quote swallows the rest of the line.
        {"<item a=\"1 b=\"2\"/>", {}},
        {"<item/>", {}},
    };
    for (const Case &c : cases) {
        RecordingHandler h;
        // Type 10 has no column list, so a result of 0 shows that the type does not matter for
        // this form. A line without a single usable attribute is a success as well.
        ASSERT_EQ(SVSYNCParser::ParseLineStr(QString::fromUtf8(c.line), h, 10), 0) << c.line;
        EXPECT_EQ(h.fields(), c.fields) << c.line << "\n got " << show(h.fields());
    }
}

TEST(SVSYNCParser, WebFrameLinesAreNoData)
{
    // The XML declaration and the opening and closing tree tags surround the items of a listing.
    // They give -2, the result for lines without data, even though they start with "<".
    struct Case { const char *line; int result; };
    const Case cases[] = {
        {"<?xml version=\"1.0\"?>", -2},
        {"<tree name=\"x\">", -2},
        {"</tree>", -2},
        {"<item a=\"1\"/>", 0},
    };
    for (const Case &c : cases) {
        RecordingHandler h;
        EXPECT_EQ(SVSYNCParser::xmlWebParseStringData(QString::fromUtf8(c.line), h), c.result)
            << c.line;
        EXPECT_EQ(h.calls.isEmpty(), c.result != 0) << c.line;
    }
}

TEST(SVSYNCParser, EntityDecoding)
{
    // Decoding makes one pass, so "&amp;lt;" becomes "&lt;" and is not decoded again. Unknown
    // names, bad digits and a missing ";" leave the text as it is, and decoding goes on behind
    // them. 1114112 is 0x110000, one more than the highest Unicode code point; 0xD800 is half of a
    // surrogate pair; and the number with twenty digits does not fit into 64 bits.
    struct Case { const char *in; const char *out; };
    const Case cases[] = {
        {"plain", "plain"},
        {"&amp;", "&"},
        {"&amp;lt;", "&lt;"},
        {"&apos;&quot;&lt;&gt;", "'\"<>"},
        {"&#65;", "A"},
        {"&#x41;", "A"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#128512;", "\xF0\x9F\x98\x80"},
        {"&#233;t&#xe9;", "\xC3\xA9t\xC3\xA9"},
        {"&nbsp;x", "&nbsp;x"},
        {"&#abc;", "&#abc;"},
        {"&#xzz;", "&#xzz;"},
        {"&#65", "&#65"},
        {"&#;", "&#;"},
        // Codes no text may hold are kept as written.
        {"&#0;", "&#0;"},
        {"&#xD800;", "&#xD800;"},
        {"&#1114112;", "&#1114112;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"a & b", "a & b"},
        {"a &b; &amp;", "a &b; &"},
        {"trailing &", "trailing &"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SVSYNCParser::stringByDecodingXMLEntities(QString::fromUtf8(c.in)),
                  QString::fromUtf8(c.out))
            << c.in;
}

TEST(SVSYNCParser, MalformedLinesNeverCrash)
{
    // Open quotes, stray brackets, cut-off entities and repeated endings, each of which could lead
    // a scan past the end of the line or keep it from moving on.
    const char *lines[] = {
        "<", "<<<<", "<\"", "<a \"", "<a =", "<a = = =", "<a b=\"", "<a b=\"\"", "<a /", "</>",
        "<a b=\"&#\"/>", "<a b=\"&#x\"/>", "<a b=\"&\"/>", "<a\"b=\"c\"/>", "[", "[[[[", "]]]]",
        "[]]]][", "[a]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]][b]", "<a b=\"1\"/>/>/>/>", "\"<a\"",
    };
    for (const char *line : lines) {
        // Each line is tried with all ten known types and one unknown type on either side, since
        // the columns decide how far a flat line is read.
        for (int type = -1; type <= 11; ++type) {
            RecordingHandler h;
            const int r = SVSYNCParser::ParseLineStr(QString::fromUtf8(line), h, type);
            // The exact result depends on line and type, so just the set of allowed values is
            // checked, along with the rule that a failed line delivers nothing.
            EXPECT_TRUE(r == 0 || r == -1 || r == -2) << line << " gave " << r;
            if (r != 0) {
                EXPECT_TRUE(h.calls.isEmpty());
            }
        }
    }
}

TEST(SVSYNCLineWriter, EncodedLinesReadBackInBothForms)
{
    for (int type = 0; type <= 9; ++type) {
        // The list can be used without a null check because the loop stays within 0 to 9, the
        // types that have one.
        const QStringList &columns = *SVSYNCParser::HeadderForType(type);
        for (const QString &name : kAwkwardNames) {
            // A hash keeps no order, so flatLine() has to take the order of the columns from the
            // type. The attribute list below keeps the order in which it is filled.
            QHash<QString, QString> values;
            SVSYNCLineWriter::Attributes attributes;
            for (qsizetype i = 0; i < columns.size(); ++i) {
                const bool last = i + 1 == columns.size();
                // The awkward name goes into the last column, whatever that column is called,
                // since no other may contain "]" in the flat form. The others get values like "v0
                // [x", which keep the blank and the "[" but lose the "]".
                const QString v = last ? name : QStringLiteral("v%1 [x]").arg(i).remove(u']');
                values.insert(columns[i], v);
                attributes.append({columns[i], v});
            }
            Fields expected;
            for (auto it = values.begin(); it != values.end(); ++it)
                expected.insert(it.key(), it.value());

            const QString flat = SVSYNCLineWriter::flatLine(type, values);
            RecordingHandler h;
            ASSERT_EQ(SVSYNCParser::ParseLineStr(flat, h, type), 0) << flat.toStdString();
            EXPECT_EQ(h.fields(), expected) << flat.toStdString();

            const QString attr = SVSYNCLineWriter::attributeLine(QStringLiteral("item"), attributes);
            // The handler still holds the fields of the flat line; the parser clears it first, so
            // the comparison below sees the attribute line alone.
            ASSERT_EQ(SVSYNCParser::ParseLineStr(attr, h, type), 0) << attr.toStdString();
            EXPECT_EQ(h.fields(), expected) << attr.toStdString();
        }
    }
}

TEST(SVSYNCLineWriter, AttributeValuesWithLineBreaksStayOnOneLine)
{
    // Holds a line feed, a carriage return and a delete character. The line breaks must not appear
    // raw in the written line, yet the parser has to give back the exact value.
    const QString value = QStringLiteral("first\nsecond\r\x7f");
    const QString line = SVSYNCLineWriter::attributeLine(QStringLiteral("item"), {{"fname", value}});
    EXPECT_FALSE(line.contains(u'\n'));
    EXPECT_FALSE(line.contains(u'\r'));
    RecordingHandler h;
    ASSERT_EQ(SVSYNCParser::ParseLineStr(line, h, 10), 0);
    EXPECT_EQ(h.fields().value("fname"), value);
}

TEST(SVSYNCLineWriter, RefusesFlatValuesThatWouldReadBackWrong)
{
    // An empty result means that the line was refused. A "]" is accepted in the last value, where
    // the parser keeps it, but in an earlier one it would end the column too soon. Line breaks are
    // refused in any position, and so is an empty list.
    struct Case { QStringList values; bool ok; };
    const QList<Case> cases = {
        {{"D", "/a]b"}, true},
        {{"D]", "/a"}, false},
        {{"D", "/a\nb"}, false},
        {{"D\r", "/a"}, false},
        {{}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!SVSYNCLineWriter::flatLine(c.values).isEmpty(), c.ok) << c.values.join('|').toStdString();
    // Type 10 has no columns to arrange the values by, so there is no line to build.
    EXPECT_TRUE(SVSYNCLineWriter::flatLine(10, {{"op", "D"}}).isEmpty());
    // A column without a value is written as an empty pair of brackets and not left out, because
    // the parser finds columns by position: without "[]" the 3 would be read as quota_used.
    EXPECT_EQ(SVSYNCLineWriter::flatLine(5, {{"files_count", "3"}}), QStringLiteral("[][3]"));
}
