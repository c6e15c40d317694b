/*
 * Checks the rewriting of rsync's standard output and error output in memory, without running
 * rsync. Both classes take text in pieces through feed() and hand out what is still held back in
 * finish(), which therefore comes last. The conversion of names and of single error lines is
 * tested on its own, through static functions and tables of input and expected output.
 */
#include "RsyncErrorFilter.h"
#include "RsyncOutputConverter.h"

#include "KWTestSupport.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

// The cuts are rising offsets at which the input is divided. For 8 bytes, cuts 2 and 5 feed pieces
// of 2, 3 and 3 bytes; with no cuts the whole input goes in at once.
QByteArray convert(RsyncAdapterPlan::Mode mode, const QByteArray &input, const QList<qsizetype> &cuts)
{
    RsyncOutputConverter converter(mode, "M|", "/");
    QByteArray out;
    qsizetype at = 0;
    for (qsizetype cut : cuts) {
        out += converter.feed(input.mid(at, cut - at));
        at = cut;
    }
    out += converter.feed(input.mid(at));
    return out + converter.finish();
}

// rsync's output arrives in pieces of any size: the lines come out the same.
TEST(RsyncOutputConverter, SameLinesWhateverTheReadBoundaries)
{
    for (const char *name : {"backup-first-block", "backup-later-block", "restore-block", "listing"}) {
        QByteArray input = kwtest::readFile(QStringLiteral(KW_TEST_SOURCE_DIR "/golden/") + name + "/stdout.in");
        ASSERT_FALSE(input.isEmpty()) << name;
        // The golden files hold a placeholder for the marker, and the converter recognises its
        // lines by the marker it was built with.
        input.replace("@M@", "M|");
        const auto mode = QByteArray(name) == "listing" ? RsyncAdapterPlan::Mode::Listing
                                                        : RsyncAdapterPlan::Mode::Transfer;
        const QByteArray whole = convert(mode, input, {});
        ASSERT_FALSE(whole.isEmpty()) << name;

        QList<qsizetype> everyByte;
        // Starting at 1 and stopping before the size makes each piece exactly one byte: 3 bytes
        // give the cuts 1 and 2.
        for (qsizetype i = 1; i < input.size(); ++i)
            everyByte.append(i);
        EXPECT_EQ(convert(mode, input, everyByte).toStdString(), whole.toStdString()) << name;

        QList<qsizetype> random;
        QRandomGenerator gen(42);
        // The upper bound is exclusive, so the steps are 1 to 39 bytes. The fixed seed makes a
        // failure repeatable.
        for (qsizetype i = gen.bounded(1, 40); i < input.size(); i += gen.bounded(1, 40))
            random.append(i);
        EXPECT_EQ(convert(mode, input, random).toStdString(), whole.toStdString()) << name;
    }
}

TEST(RsyncOutputConverter, EveryTransferLineIsLongEnoughAndEndsWithALineBreak)
{
    RsyncOutputConverter converter(RsyncAdapterPlan::Mode::Transfer, "M|");
    // File a is already in sync and gets no progress line; file b is sent, and its progress comes
    // in a later piece, beginning with a carriage return.
    QByteArray out = converter.feed("M|.f         |0|a\nM|<f+++++++++|0|b\n");
    out += converter.feed("\r              0 100%    0.00kB/s    0:00:00 (xfr#1, to-chk=0/2)\n");
    out += converter.finish();
    const QList<QByteArray> lines = out.split('\n');
    // Two lines that both end with a break split into three parts, the last one empty.
    ASSERT_EQ(lines.size(), 3) << out.toStdString();
    EXPECT_TRUE(lines.last().isEmpty());
    for (qsizetype i = 0; i < 2; ++i)
        EXPECT_GT(lines.at(i).size(), 75) << lines.at(i).toStdString();
}

TEST(RsyncOutputConverter, NamesComeBackAsTheirBytes)
{
    struct Case {
        const char *in;
        const char *out;
    };
    // An escape is \\# and three octal digits: 303 is 3 * 64 + 3 = 195, or 0xC3, and 251 is 0xA9,
    // together the UTF-8 bytes of one letter. Line breaks stay escaped because a name must not
    // divide its output line. Too few digits, or an 8 or 9 among them, leave the text as it is.
    const Case cases[] = {
        {"caf\\#303\\#251.txt", "caf\xc3\xa9.txt"},
        {"two\\#012lines", "two\\#012lines"},  // a line break stays escaped
        {"cr\\#015", "cr\\#015"},
        {"nul\\#000", "nul\\#000"},
        {"short\\#01", "short\\#01"},
        {"not octal\\#089", "not octal\\#089"},
        {"tab\\#011", "tab\t"},
        {"plain [x].txt", "plain [x].txt"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RsyncOutputConverter::unescapeName(c.in), QByteArray(c.out)) << c.in;
}

TEST(RsyncErrorFilter, PutsThisRsyncsPhrasesIntoTheClientsWords)
{
    struct Case {
        const char *in;
        const char *out;
    };
    // The client looks for fixed phrases, so rsync's own wording is replaced by them. The last two
    // lines need no change and must pass through untouched.
    const Case cases[] = {
        {"@ERROR: auth failed on module solvane", "@ERROR: password mismatch (auth failed on module solvane)"},
        {"rsync error: some files/attrs were not transferred (see previous errors) (code 23) at main.c(1394)",
         "rsync error: some files could not be transferred (see previous errors) (code 23) at main.c(1394)"},
        {"rsync warning: some files vanished before they could be transferred (code 24)",
         "rsync warning: some files could not be transferred (vanished) (code 24)"},
        {"file has vanished: \"/a b\"", "file has vanished: \"/a b\" failed: No such file or directory"},
        {"@ERROR: account has been cancelled", "@ERROR: account has been cancelled"},
        {"rsync: [sender] link_stat \"/x\" failed: No such file or directory (2)",
         "rsync: [sender] link_stat \"/x\" failed: No such file or directory (2)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RsyncErrorFilter::normaliseLine(c.in), QByteArray(c.out)) << c.in;

    RsyncErrorFilter filter;
    // The empty line is dropped and "\\r\\n" becomes a plain line break. "sec" has no end yet, so
    // it is held until finish(), which adds the break.
    EXPECT_EQ(filter.feed("\nfirst\r\nsec"), QByteArray("first\n"));
    EXPECT_EQ(filter.finish(), QByteArray("sec\n"));
}

} // namespace
