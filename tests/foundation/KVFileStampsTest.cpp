/*
 * Checks the companion text that holds one file stamp per line of a path list. text() writes a
 * header tied to the list and then a line per path, and parse() gives the stamps back or, if
 * anything does not fit, an empty vector. parseFast() has to agree with parse() in each case, so
 * parse() serves as the reference for it.
 */
#include "foundation/KVFileStamps.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Three paths parted by newlines, with none after the last; the third has a non-ASCII letter and a
// space.
const QByteArray kList = "/home/ann/a.txt\n/home/ann/link\n/home/ann/\xc3\xbc b";

std::vector<std::optional<KVFileStamps::Stamp>> someStamps()
{
    // Covers a usual file, a path without a stamp, and a time before 1970, whose seconds are
    // negative.
    return {KVFileStamps::Stamp{0100644, 1000, 1700000000, 999999999, 4096}, std::nullopt,
            KVFileStamps::Stamp{0100600, 0, -5, 0, 0}};
}

bool same(const std::optional<KVFileStamps::Stamp> &a, const std::optional<KVFileStamps::Stamp> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    // Past the check above both are set or both are empty; two empty ones count as equal, and the
    // fields are read only if they exist.
    return !a
           || (a->mode == b->mode && a->uid == b->uid && a->mtimeSeconds == b->mtimeSeconds
               && a->mtimeNanoseconds == b->mtimeNanoseconds && a->size == b->size);
}

} // namespace

TEST(KVFileStampsTest, ACompanionGivesBackItsListsStampsLineForLine)
{
    const auto stamps = someStamps();
    const auto back = KVFileStamps::parse(kList, KVFileStamps::text(kList, stamps));
    ASSERT_EQ(back.size(), stamps.size());
    for (size_t i = 0; i < stamps.size(); ++i)
        EXPECT_TRUE(same(back[i], stamps[i])) << i;
    EXPECT_EQ(KVFileStamps::pathFor("/op/SourceA"), "/op/SourceA.stamps");
}

// Whatever does not fit its list line for line is not taken at all: the
// utility then looks at each file itself.
TEST(KVFileStampsTest, ACompanionThatIsNotTheListsIsNotTaken)
{
    const QByteArray good = KVFileStamps::text(kList, someStamps());
    // Starts at the newline that ends the header, so body.mid(1) below is the companion without
    // its first line.
    const QByteArray body = good.mid(good.indexOf('\n'));
    struct Case
    {
        const char *what;
        QByteArray list, companion;
    } cases[] = {
        {"another list", kList + "\n/home/ann/new", good},
        {"the same paths in another order", "/home/ann/link\n/home/ann/a.txt\n/home/ann/\xc3\xbc b", good},
        {"a line short", kList, good.left(good.lastIndexOf('\n', good.size() - 2) + 1)},
        {"a line too many", kList, good + "-\n"},
        {"no header", kList, body.mid(1)},
        {"a field missing", kList, KVFileStamps::text(kList, someStamps()).replace(" 4096\n", "\n")},
        {"a word for a number", kList, KVFileStamps::text(kList, someStamps()).replace(" 1000 ", " ann ")},
        {"nanoseconds of a second or more", kList,
         KVFileStamps::text(kList, {KVFileStamps::Stamp{0100644, 1, 2, 1000000000, 3}, std::nullopt, std::nullopt})},
        {"empty", kList, QByteArray()},
    };
    // An empty vector is the sign of refusal; one bad line rejects the whole companion, not just
    // its own stamp.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(KVFileStamps::parse(c.list, c.companion).empty());
    }
}

// The companion's bytes are what the storage utility reads: the header's
// hash of the list, then each field at its widest and narrowest.
TEST(KVFileStampsTest, ACompanionsBytesStayAsTheUtilityReadsThem)
{
    // Five paths to match the five stamps below, since the text has a line for each.
    const QByteArray list = kList + "\n/x\n/y";
    const std::vector<std::optional<KVFileStamps::Stamp>> stamps = {
        KVFileStamps::Stamp{0100644, 1000, 1700000000, 999999999, 4096},
        std::nullopt,
        KVFileStamps::Stamp{0100600, 0, -5, 0, 0},
        KVFileStamps::Stamp{0170777, 4294967295u, std::numeric_limits<qint64>::min(), 0, std::numeric_limits<quint64>::max()},
        KVFileStamps::Stamp{040755, 1, std::numeric_limits<qint64>::max(), 1, 1},
    };
    // The mode is written in octal without a leading zero, so 040755 becomes "40755", the other
    // fields in decimal, and a missing stamp as "-". The fourth stamp has the largest uid,
    // earliest time and largest size their types hold.
    EXPECT_EQ(KVFileStamps::text(list, stamps),
              QByteArray("stamps 1 229f87c3aca43ff9\n"
                         "100644 1000 1700000000 999999999 4096\n"
                         "-\n"
                         "100600 0 -5 0 0\n"
                         "170777 4294967295 -9223372036854775808 0 18446744073709551615\n"
                         "40755 1 9223372036854775807 1 1\n"));
    EXPECT_EQ(KVFileStamps::text("", {}), QByteArray("stamps 1 cbf29ce484222325\n"));
}

// The quicker reading of a companion takes and refuses exactly what the
// plain one does: each field at its limits and one past them, signs, and
// damaged lines.
TEST(KVFileStampsTest, TheQuickReadingGivesWhatThePlainOneGives)
{
    const QByteArray list = "/a\n/b";
    const QByteArray whole = KVFileStamps::text(list, {std::nullopt, std::nullopt});
    // The header depends on the list, not on the stamps, so it can be put in front of lines made
    // by hand that text() would never write.
    const QByteArray header = whole.left(whole.indexOf('\n'));
    const char *const lines[] = {
        "100644 1000 1700000000 999999999 4096",
        "170777 4294967295 -9223372036854775808 0 18446744073709551615",
        "37777777777 0 9223372036854775807 1 1",
        "40000000000 0 0 0 0",                  // mode past 32 bits
        "100644 4294967296 0 0 0",              // uid past 32 bits
        "100644 0 9223372036854775808 0 0",     // seconds past the widest
        "100644 0 -9223372036854775809 0 0",    // and the narrowest
        "100644 0 0 4294967296 0",              // nanoseconds past 32 bits
        "100644 0 0 1000000000 0",
        "100644 0 0 0 18446744073709551616",    // size past 64 bits
        "100644 0 0 0 99999999999999999999999", // far past
        "100648 0 0 0 0",                       // not octal
        "100644 0 -0 0 7",
        "100644 0 - 0 0",
        "100644 0 --5 0 0",
        "100644 0 +5 0 0",
        "100644 -1 0 0 0",
        "-100644 0 0 0 0",
        "100644 0 0 0 0 ",
        "100644  0 0 0 0",
        "100644 0 0 0",
        "100644 0 0 0 0x",
        "0644 007 0000000005 000 0012",
        "-",
        "--",
        "",
        "a 0 0 0 0",
    };
    for (const char *first : lines) {
        // Pairs each first line with an absent, a valid and an overflowing second one, so that a
        // fault is met in either place, also after a line that was read well.
        for (const char *second : {"-", "100600 0 -5 0 0", "100644 0 0 0 99999999999999999999"}) {
            const QByteArray companion = header + '\n' + first + '\n' + second + '\n';
            SCOPED_TRACE(companion.toStdString());
            const auto plain = KVFileStamps::parse(list, companion);
            const auto quick = KVFileStamps::parseFast(list, companion);
            // The sizes must match before the loop, which indexes both results by the length of
            // the plain one.
            ASSERT_EQ(quick.size(), plain.size());
            for (size_t i = 0; i < plain.size(); ++i)
                EXPECT_TRUE(same(quick[i], plain[i])) << i;
        }
    }
    // The whole-file checks: another list, a short or long companion, no header.
    const QByteArray good = KVFileStamps::text(list, {KVFileStamps::Stamp{0100644, 1, 2, 3, 4}, std::nullopt});
    // Each pair goes through both readers and only their agreement is checked. Cutting two bytes
    // off good removes its last "-" line, while mid(1) and toUpper() damage the header.
    for (const auto &[l, c] : std::initializer_list<std::pair<QByteArray, QByteArray>>{
             {list, good},
             {list + "\n", good},
             {list + "\n/c", good},
             {"/b\n/a", good},
             {list, good + "-\n"},
             {list, good.left(good.size() - 2)},
             {list, good.mid(1)},
             {list, good.toUpper()},
             {"", KVFileStamps::text("", {})},
             {"", KVFileStamps::text("", {std::nullopt})},
             {list, QByteArray()}}) {
        SCOPED_TRACE((l + " / " + c).toStdString());
        const auto plain = KVFileStamps::parse(l, c);
        const auto quick = KVFileStamps::parseFast(l, c);
        ASSERT_EQ(quick.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i)
            EXPECT_TRUE(same(quick[i], plain[i])) << i;
    }
    EXPECT_EQ(KVFileStamps::parseFast(list, good).size(), 2u); // the table holds taken companions too
}
