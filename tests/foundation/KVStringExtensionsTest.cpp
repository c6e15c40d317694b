#include "foundation/KVStringExtensions.h"

#include <QLocale>
#include <QRandomGenerator>
#include <clocale>
#include <fnmatch.h>
#include <gtest/gtest.h>

using S = KVStringExtensions;

TEST(KVStringExtensions, TrimmingAndQuoting)
{
    struct Case { QString in, leading, trailing, firstLast; };
    const Case cases[] = {
        {"", "", "", ""},
        {"a", "", "", ""},
        {"/", "", "", ""},
        {"ab", "b", "a", ""},
        {"/Mac1/Users/jo/", "Mac1/Users/jo/", "/Mac1/Users/jo", "Mac1/Users/jo"},
        // A character outside the basic plane goes whole, never half of it.
        {QString::fromUtf8("\xF0\x9F\x98\x80x\xF0\x9F\x98\x80"), QString::fromUtf8("x\xF0\x9F\x98\x80"),
         QString::fromUtf8("\xF0\x9F\x98\x80x"), "x"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(S::removeLeadingCharacter(c.in), c.leading) << c.in.toStdString();
        EXPECT_EQ(S::removeTrailingCharacter(c.in), c.trailing) << c.in.toStdString();
        EXPECT_EQ(S::trimFirstLastCharacters(c.in), c.firstLast) << c.in.toStdString();
    }

    EXPECT_EQ(S::escapeDoubleQuotes(R"(say "hi" "")"), R"(say ""hi"" """")");
    EXPECT_EQ(S::escapeDoubleQuotes("plain"), "plain");
}

TEST(KVStringExtensions, ChildAndHiddenPaths)
{
    struct Case { QString folder, path; bool child; };
    const Case cases[] = {
        {"/Users/jo", "/Users/jo/a", true},
        {"/Users/jo", "/Users/jo/a/b/c", true},
        {"/Users/jo", "/Users/joe/a", false},
        {"/Users/jo", "/Users/jo", false},
        {"/Users/jo", "/Users/jo/", false},
        {"/Users/jo", "/Users", false},
        {"/", "/etc", true},
        {"/", "/", false},
        {"/Users/jo/", "/Users/jo/a", true},
        {"", "/a", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(S::isChildOfFolder(c.folder, c.path), c.child)
            << c.folder.toStdString() << " / " << c.path.toStdString();

    struct Hidden { QString path; bool hidden; };
    const Hidden hidden[] = {
        {"/home/jo/.cache/x", true},
        {"/home/jo/.bashrc", true},
        {"/home/jo/report.v2.pdf", false},
        {"/home/jo/a.b/c", false},
        {"relative/name", false},
    };
    for (const Hidden &h : hidden)
        EXPECT_EQ(S::isChildOfHiddenFolder(h.path), h.hidden) << h.path.toStdString();
}

TEST(KVStringExtensions, ScrambleRoundTrip)
{
    const QString examples[] = {
        "",
        "secret",
        "p@ss w0rd!\"'\\~",
        "1073741824",
        "-----BEGIN RSA PRIVATE KEY-----\nMIIEow==\n-----END RSA PRIVATE KEY-----\n",
        QString::fromUtf8("Grüße, 日本語 \xF0\x9F\x98\x80"),
    };
    for (const QString &clear : examples) {
        const QString scrambled = S::encryptedString(clear);
        EXPECT_EQ(scrambled.size(), clear.size());
        EXPECT_EQ(S::decryptedString(scrambled), clear) << clear.toStdString();
        if (!clear.isEmpty()) {
            EXPECT_NE(scrambled, clear);
        }
        // Storable wherever the clear text was: no new blanks or control
        // characters, line breaks kept where they were.
        for (qsizetype i = 0; i < clear.size(); ++i) {
            if (clear.at(i).unicode() <= 0x20 || clear.at(i).unicode() > 0x7e)
                EXPECT_EQ(scrambled.at(i), clear.at(i));
            else
                EXPECT_TRUE(scrambled.at(i).unicode() > 0x20 && scrambled.at(i).unicode() <= 0x7e);
        }
    }

    // Files written by earlier runs must stay readable: the transform is fixed.
    EXPECT_EQ(S::encryptedString("secret"), "!x}5/E");

    // Any text, including lone surrogates and control characters.
    QRandomGenerator rng(20240611);
    for (int round = 0; round < 200; ++round) {
        QString s;
        const int len = rng.bounded(40);
        for (int i = 0; i < len; ++i)
            s.append(QChar(char16_t(rng.bounded(i % 3 == 0 ? 0x10000 : 0x80))));
        ASSERT_EQ(S::decryptedString(S::encryptedString(s)), s);
    }
}

TEST(KVStringExtensions, NumberFormat)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case { QString in, out; };
    const Case cases[] = {
        {"1234567", "1,234,567"}, {"999", "999"}, {"1000", "1,000"},
        {"0", "0"}, {"-5", "0"}, {"", "0"}, {"abc", "0"},
        {"12abc", "12"}, {"  42", "42"}, {"1234.6", "1,235"}, {"2e3", "2,000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(S::numberFormat(c.in), c.out) << c.in.toStdString();

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(S::numberFormat("1234567"), "1.234.567");
    // The number in the text is read the same whatever the locale.
    EXPECT_EQ(S::numberFormat("1234.6"), "1.235");
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(S::numberFormat("1234567"), "1,234,567");
}

TEST(KVStringExtensions, PercentEscapes)
{
    struct Case { QString in, forKey, plain; };
    const Case cases[] = {
        {"abcXYZ019-._*", "abcXYZ019-._*", "abcXYZ019-._*"},
        {"a b", "a%20b", "a%20b"},
        {"~!'()", "%7E%21%27%28%29", "~!'()"},
        {"/Users/jo/a.txt", "%2FUsers%2Fjo%2Fa.txt", "/Users/jo/a.txt"},
        {";?:@&=$+,", "%3B%3F%3A%40%26%3D%24%2B%2C", "%3B%3F%3A%40%26%3D%24%2B%2C"},
        {"{}<>", "%7B%7D%3C%3E", "%7B%7D%3C%3E"},
        {"%#[]\"", "%25%23%5B%5D%22", "%25%23%5B%5D%22"},
        {"100%25", "100%2525", "100%2525"},
        {"\\|^`", "%5C%7C%5E%60", "%5C%7C%5E%60"},
        {QString::fromUtf8("é/日"), "%C3%A9%2F%E6%97%A5", "%C3%A9/%E6%97%A5"},
        {"line\nbreak", "line%0Abreak", "line%0Abreak"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(S::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(c.in), c.forKey) << c.in.toStdString();
        EXPECT_EQ(S::stringByAddingRFC3875PercentEscapesUsingEncoding(c.in), c.plain) << c.in.toStdString();
    }
    // Another encoding escapes that encoding's bytes.
    EXPECT_EQ(S::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(QString::fromUtf8("é"), QStringConverter::Latin1),
              "%E9");
}

TEST(KVStringExtensions, WildcardExpression)
{
    // The process may run in the plain C locale; names are still UTF-8.
    setlocale(LC_ALL, "C");
    struct Case { QString path; QString expression; bool match; };
    const Case cases[] = {
        {"/Users/jo/Report.PDF", "report", true},
        {"/Users/jo/notes.txt", "REPORT", false},
        {"/Users/jo/REPORTS/x", "Report", true},
        {"a", "?", true},
        {QString::fromUtf8("é"), "?", true},
        {"ab", "?", false},
        {"/a", "?", false},
        {"/x/photo1.jpg", "photo?.jpg", true},
        {"/x/photo12.jpg", "photo?.jpg", false},
        {"/x/a.JPG", "*.jpg", true},
        {"/x/a.jpg.bak", "*.jpg", false},
        {"/x/file[1].txt", "[1]", true},
        {"/x/file1.txt", "[1]", false},
        {"C:\\dir\\f", "\\dir", true},
        {"/dir/f", "\\dir", false},
        {QString::fromUtf8("/x/ÄRGER.txt"), QString::fromUtf8("ärger"), true},
        {"/any/path", "", true},
        {"", "", true},
        {"/any/path", QString(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(S::isStringMatchesExpression(c.path, c.expression), c.match)
            << c.path.toStdString() << " ~ " << c.expression.toStdString();
}

TEST(KVStringExtensions, ExclusionPattern)
{
    struct Case { QString in, pattern; };
    const Case cases[] = {
        {"temp", "*temp*"},
        {"a?b", "*a*b*"},
        {"my_file", "*my\\_file*"},
        {"*a*", "*a*"},
        {"*.tmp", "*.tmp*"},
        {"a|b", "*a\\|b*"},
        {"a\\b", "*a\\\\b*"},
        {"a[1]", "*a\\[1\\]*"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(S::escapedPattern(c.in), c.pattern) << c.in.toStdString();

    // As the exclusion matcher uses them: shell wildcards, case folded, "*"
    // crossing "/".
    struct Use { QString entry, path; bool excluded; };
    const Use uses[] = {
        {"my_file", "/home/jo/MY_FILE.txt", true},
        {"my_file", "/home/jo/myXfile.txt", false},
        {"a[1]", "/home/jo/a[1].txt", true},
        {"a[1]", "/home/jo/a1.txt", false},
        {"a|b", "/home/jo/a|b", true},
        {"cache", "/home/jo/.Cache/deep/file", true},
        {"a?c", "/home/jo/abbbc", true},
    };
    for (const Use &u : uses) {
        const QByteArray p = S::escapedPattern(u.entry).toUtf8();
        EXPECT_EQ(fnmatch(p.constData(), u.path.toUtf8().constData(), FNM_CASEFOLD) == 0, u.excluded)
            << u.entry.toStdString() << " on " << u.path.toStdString();
    }
}
