/*
 * Runs SVRegExpMatcher on extended patterns that match UTF-8 text without regard to case. A
 * matcher compiles its pattern when it is built and throws SVRegExpException if that fails;
 * afterwards it can be asked for a yes or no, for the first match or for its groups. A search
 * without a match gives std::nullopt, which differs from an empty text.
 */
#include "foundation/SVRegExpMatcher.h"

#include <clocale>
#include <gtest/gtest.h>

TEST(SVRegExpMatcher, MatchesExtendedAndCaseFolded)
{
    // The process may run in the plain C locale; texts are still UTF-8.
    setlocale(LC_ALL, "C");
    struct Case { QString pattern, text; bool match; };
    const Case cases[] = {
        {"^ab+c$", "ABBC", true},
        {"colou?r", "The COLOR red", true},
        {"x{2}", "x", false},
        {"(jpe?g|png)$", "/x/Photo.PNG", true},
        {"(jpe?g|png)$", "/x/photo.png.txt", false},
        {"^.$", QString::fromUtf8("é"), true},
        {QString::fromUtf8("straße"), QString::fromUtf8("STRAßE"), true},
        {QString::fromUtf8("ä"), QString::fromUtf8("xÄy"), true},
        {"", "anything", true},
    };
    for (const Case &c : cases) {
        SVRegExpMatcher m(c.pattern);
        EXPECT_EQ(m.matchesString(c.text), c.match) << c.pattern.toStdString() << " ~ " << c.text.toStdString();
        // Without groups recorded the answer is the same.
        EXPECT_EQ(SVRegExpMatcher::regexWithPattern(c.pattern, REG_NOSUB)->matchesString(c.text), c.match);
    }
}

TEST(SVRegExpMatcher, MatchedAndCapturedSubstrings)
{
    auto m = SVRegExpMatcher::regexWithPattern("[0-9]+");
    EXPECT_EQ(m->matchedSubstringOfString("abc 123 def 45"), QString("123"));
    EXPECT_EQ(m->matchedSubstringOfString("none here"), std::nullopt);
    // Case is ignored in the search only: the result is cut from the original text and keeps its
    // capital letter.
    EXPECT_EQ(SVRegExpMatcher("ü+").matchedSubstringOfString(QString::fromUtf8("grÜüße")), QString::fromUtf8("Üü"));

    SVRegExpMatcher mail("([a-z]+)@([a-z]+)\\.com");
    // Entry 0 is the whole match and the groups follow in pattern order.
    EXPECT_EQ(mail.capturedSubstringsOfString("Mail JO@EXAMPLE.com now"),
              QStringList({"JO@EXAMPLE.com", "JO", "EXAMPLE"}));
    EXPECT_EQ(mail.capturedSubstringsOfString("no address"), std::nullopt);

    // A group that took no part gives the shared empty text.
    const auto groups = SVRegExpMatcher("(a)|(b)").capturedSubstringsOfString("b");
    // Reading an empty optional is undefined, so the test has to stop here if nothing matched.
    ASSERT_TRUE(groups);
    EXPECT_EQ(*groups, QStringList({"b", "", "b"}));
    EXPECT_TRUE(SVRegExpMatcher::null().isEmpty());
    EXPECT_FALSE(SVRegExpMatcher::null().isNull());
}

TEST(SVRegExpMatcher, PatternThatDoesNotCompileRaises)
{
    for (const QString &bad : {QString("a("), QString("[z-a]"), QString("*x")}) {
        try {
            SVRegExpMatcher m(bad);
            ADD_FAILURE() << "compiled: " << bad.toStdString();
        } catch (const SVRegExpException &e) {
            EXPECT_STREQ(SVRegExpException::name(), "SVRegExpMatcher");
            EXPECT_TRUE(e.reason().startsWith(QStringLiteral("Could not compile SVRegExp \"%1\": ").arg(bad)))
                << e.what();
            // The reason must be longer than its fixed beginning, so an explanation of the error
            // has to follow the pattern.
            EXPECT_GT(e.reason().size(), QStringLiteral("Could not compile SVRegExp \"%1\": ").arg(bad).size());
        }
    }
}
