/*
 * Pins down the texts SVUtility makes from sizes, rates, times and dates, and its answers about
 * strings, addresses, image names and snapshot lists. Most tests are tables of input and expected
 * result run through a loop that names the input when a row fails. The word for bytes depends on
 * the application kind held by SVConfigurationTable, so the fixture sets it to Main before and
 * after each test. The locale test changes process-wide settings as well and puts them back
 * itself.
 */
#include "foundation/SVUtility.h"

#include "foundation/SVLocalizedString.h"

#include "KWTestSupport.h"

#include <QLocale>
#include <QTimeZone>
#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

namespace {

// The 64-bit type matters: 1024 * GiB is 2 to the power of 40, which would overflow in int, and
// QVariant keeps the type it is given.
const qulonglong KiB = 1024, MiB = 1048576, GiB = 1073741824;

// A QVariant lets a row hold an integer, a floating-point number, a text or nothing, so the
// formatters meet each kind of value as it is.
struct SizeCase
{
    QVariant bytes;
    const char *text;
};

// Takes the formatter as a function pointer so that one loop serves the different size and rate
// formatters. The bytes are added to the message to tell which row failed.
void expectTexts(QString (*format)(const QVariant &), std::initializer_list<SizeCase> cases)
{
    for (const SizeCase &c : cases)
        EXPECT_EQ(format(c.bytes).toStdString(), c.text) << c.bytes.toString().toStdString();
}

class SVUtilityTextTest : public ::testing::Test
{
protected:
    // A test that leaves Monitor or Uninstaller set would turn "B" into "bytes" for the tests
    // after it.
    void SetUp() override { SVConfigurationTable::setApplication(SVConfigurationTable::Application::Main); }
    void TearDown() override { SVConfigurationTable::setApplication(SVConfigurationTable::Application::Main); }
};

TEST_F(SVUtilityTextTest, SizeTexts)
{
    // The unit is chosen from the exact size, before rounding: MiB - 1 is still below a megabyte,
    // and its 1023.999 KB rounds to "1024 KB", not "1 MB". Up to two decimals are shown, without
    // trailing zeros. GB is the largest unit, so 1024 * GiB stays "1024 GB". No value and negative
    // values give "0 B".
    expectTexts(&SVUtility::formatedFileSizeAsString, {
        {QVariant(), "0 B"},
        {0, "0 B"},
        {1023, "1023 B"},
        {KiB, "1 KB"},
        {1536, "1.5 KB"},
        {1029.12, "1.01 KB"}, // 1.005 KB exactly: a half rounds up
        {MiB - 1, "1024 KB"},
        {MiB, "1 MB"},
        {1.2345 * MiB, "1.23 MB"},
        {GiB - 1, "1024 MB"},
        {GiB, "1 GB"},
        {5 * GiB, "5 GB"},
        {1024 * GiB, "1024 GB"},
        {QVariant::fromValue<qulonglong>(18446744073709551615ULL), "17179869184 GB"},
        {-5, "0 B"},
        // Sizes as the progress figures hand them over, in floating point.
        {4096.0, "4 KB"},
        {1536.0, "1.5 KB"},
        {double(MiB - 1), "1024 KB"},
        {5.0 * GiB, "5 GB"},
        {9007199254740992.0, "8388608 GB"},
        {1e20, "93132257461.55 GB"},
    });
}

TEST_F(SVUtilityTextTest, RateTextsInBits)
{
    // The bytes are cut to a whole number, multiplied by 8 and then given a unit: 192 bytes are
    // 1536 bits, or "1.5 Kb", and 191.9 becomes 191, 1528 bits, "1.49 Kb". Zero and no value
    // differ here: zero shows as 51200 / 1024 = 50 Kb, no value as "1 B".
    expectTexts(&SVUtility::formatedFileSizeInBits, {
        {QVariant(), "1 B"},
        {0, "50 Kb"}, // no rate yet shows as 51200 bits
        {100, "800 B"},
        {127, "1016 B"},
        {128, "1 Kb"},
        {192, "1.5 Kb"},
        {MiB / 8, "1 Mb"},
        {GiB / 8, "1 Gb"},
        {191.9, "1.49 Kb"}, // whole bytes: 191
        {double(MiB) / 8, "1 Mb"},
    });
}

TEST_F(SVUtilityTextTest, TruncatedSizeTexts)
{
    // Sizes are rounded to whole units, and the larger units use mixed divisors. The last row
    // shows the one for GB: 1073741823999 / 1048576000 rounds to 1024, while a division by GiB
    // would give 1000. That row is also just below the size where TB begins.
    expectTexts(&SVUtility::formatedFileSizeAsStringWithDecimalTruncated, {
        {QVariant(), "0 B"},
        {500, "500 B"},
        {1536, "2 KB"},
        {MiB, "1 MB"},
        {MiB + 1, "1 MB"},        // divided by 1024000
        {3 * MiB / 2, "2 MB"},    // 1.536 rounded
        {GiB, "1 GB"},
        {1024 * GiB, "1 TB"},     // 1.024 rounded
        {1073741824000ULL - 1, "1024 GB"},
    });
}

TEST_F(SVUtilityTextTest, OutlineSizeTexts)
{
    // Two decimals are kept here, trailing zeros included, but bytes are rounded to a whole
    // number. The unit is chosen first, so 1023.6 gives "1024 B" and not "1.00 KB". A text that is
    // no number gives an empty text, unlike no value, which gives "0 B".
    expectTexts(&SVUtility::formatedFileSizeForOutlineView, {
        {QVariant(), "0 B"},
        {QVariant(QStringLiteral("many")), ""},
        {1023.6, "1024 B"},
        {1536, "1.50 KB"},
        {MiB, "1.00 MB"},
        {2.5 * GiB, "2.50 GB"},
    });
    // The fraction is dropped, not rounded: 1536.9 gives 1536.
    EXPECT_EQ(SVUtility::formatedFileSize(QVariant(1536.9)), 1536u);
}

TEST_F(SVUtilityTextTest, SizesOfOneTextStepHaveOneText)
{
    // Runs of whole byte counts across the rungs and the rounding of the
    // hundredths: a step is one text, and a new text is a new step.
    const quint64 starts[] = {0, 1000, KiB * 1024 - 3000, 5 * MiB - 6000, GiB - 12000, 3 * GiB + 5357000,
                              (1ULL << 50) - 30000};
    // Each run covers up to 30000 neighbouring sizes around a change. The run from 3 * GiB +
    // 5357000, for example, passes the half hundredth of a gigabyte at about 5368709 bytes, where
    // "3 GB" turns into "3.01 GB". The last run stops short of 2 to the power of 50, the end of
    // the range that has steps.
    for (quint64 start : starts) {
        // The mark for "no step" doubles as "no size seen yet in this run". That works because the
        // loop asserts that no size in it gets the mark.
        quint64 lastStep = SVUtility::kNoSizeTextStep;
        QString lastText;
        for (quint64 n = start; n < start + 30000 && n < (1ULL << 50); ++n) {
            const quint64 step = SVUtility::fileSizeTextStep(double(n));
            ASSERT_NE(step, SVUtility::kNoSizeTextStep) << n;
            // A change of step is never skipped. Skipping needs no update of lastStep and
            // lastText, since the step is the same and its text has to be the same.
            if (step == lastStep && n % 97 != 0)
                continue; // the text of every 97th number of a step is looked at too
            const QString text = SVUtility::formatedFileSizeAsString(double(n));
            // The formatter for whole numbers must agree with the general one.
            ASSERT_EQ(SVUtility::formatedWholeFileSize(n), text) << n;
            if (step == lastStep) {
                ASSERT_EQ(text, lastText) << n;
            } else if (lastStep != SVUtility::kNoSizeTextStep) {
                // A new step must bring a new text. The first size of a run has no text before it
                // and is not compared.
                ASSERT_NE(text, lastText) << n;
            }
            lastStep = step;
            lastText = text;
        }
    }
    // The largest values are passed as integers, because a double cannot hold 18446744073709551615
    // exactly.
    for (quint64 n : {0ULL, 1023ULL, 1ULL << 53, 18446744073709551615ULL})
        EXPECT_EQ(SVUtility::formatedWholeFileSize(n), SVUtility::formatedFileSizeAsString(QVariant::fromValue<quint64>(n)));
    // Only whole sizes from 0 to below 2 to the power of 50 have a step. Others share the mark, so
    // two equal marks do not mean equal texts: -1 and 1536.25 both get it.
    for (double bytes : {-1.0, 0.5, 1536.25, double(1ULL << 50), 1e300, std::nan("")})
        EXPECT_EQ(SVUtility::fileSizeTextStep(bytes), SVUtility::kNoSizeTextStep) << bytes;
}

TEST_F(SVUtilityTextTest, TextsDoNotFollowTheLocale)
{
    // Both locales are switched, the C library's and Qt's default, as number formatting can follow
    // either. German writes a decimal comma, so a formatter that followed one would give "1,5 KB".
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(SVUtility::formatedFileSizeAsString(1536), "1.5 KB");
    EXPECT_EQ(SVUtility::formatedFileSizeForOutlineView(1536), "1.50 KB");
    EXPECT_EQ(SVUtility::formatedFileSizeInBits(192), "1.5 Kb");
    const QDateTime at(QDate(2024, 3, 5), QTime(14, 5, 9));
    EXPECT_EQ(SVUtility::getSessionLogTime(at), "03/05/2024 14:05:09 PM");
    // The checks above use EXPECT, which goes on after a failure, so these two lines still run and
    // later tests do not inherit the German settings.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, "C");
}

TEST_F(SVUtilityTextTest, MonitorAndUninstallerWriteTheWordBytes)
{
    // Only the unit for plain bytes changes to the word, in the rate text as well; from KB upwards
    // the texts are the same as in the main application.
    for (auto app : {SVConfigurationTable::Application::Monitor, SVConfigurationTable::Application::Uninstaller}) {
        SVConfigurationTable::setApplication(app);
        EXPECT_EQ(SVUtility::formatedFileSizeAsString(QVariant()), "0 bytes");
        EXPECT_EQ(SVUtility::formatedFileSizeAsString(1023), "1023 bytes");
        EXPECT_EQ(SVUtility::formatedFileSizeInBits(QVariant()), "1 bytes");
        EXPECT_EQ(SVUtility::formatedFileSizeAsStringWithDecimalTruncated(12), "12 bytes");
        EXPECT_EQ(SVUtility::formatedFileSizeForOutlineView(1023.6), "1024 bytes");
        EXPECT_EQ(SVUtility::formatedFileSizeAsString(1536), "1.5 KB");
    }
}

TEST_F(SVUtilityTextTest, ElapsedTimeTexts)
{
    // Each part has at least two digits. Hours are not turned into days or cut: 100 hours stay
    // "100".
    const struct { int h, m, s; const char *text; } cases[] = {
        {0, 0, 0, "00:00:00"},
        {1, 5, 30, "01:05:30"},
        {9, 10, 59, "09:10:59"},
        {100, 0, 9, "100:00:09"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SVUtility::timeDisplayFormatHour(c.h, c.m, c.s).toStdString(), c.text);
}

TEST_F(SVUtilityTextTest, LogTimes)
{
    const QDateTime afternoon(QDate(2024, 3, 5), QTime(14, 5, 9));
    // The hour runs from 00 to 23 although AM or PM follows: 14 stays 14, and just after midnight
    // is "00", not "12".
    EXPECT_EQ(SVUtility::getSessionLogTime(afternoon), "03/05/2024 14:05:09 PM");
    EXPECT_EQ(SVUtility::getLogTime(afternoon), "03-05-2024-14-05-09");
    const QDateTime morning(QDate(2023, 12, 31), QTime(0, 0, 1));
    EXPECT_EQ(SVUtility::getSessionLogTime(morning), "12/31/2023 00:00:01 AM");
    EXPECT_EQ(SVUtility::getLogTime(morning), "12-31-2023-00-00-01");
}

TEST_F(SVUtilityTextTest, DatesReadByPosition)
{
    const QDateTime local(QDate(2024, 3, 5), QTime(14, 5, 9));
    // Fixed positions are read: the year from 0, the month from 5, the day from 8, the hour from
    // 11, the minute from 14 and the second from 17. So 19 characters are needed, and shorter
    // texts give an invalid date. A month of 13 runs over into January of the next year.
    const struct { QString text; QDateTime date; } cases[] = {
        {"2024-03-05 14:05:09", local},
        {"2024/03/05T14.05.09 and more", local}, // separators are not looked at
        {"2024-13-01 00:00:00", QDateTime(QDate(2025, 1, 1), QTime(0, 0))},
        {"2024-03-05 14:05:0", QDateTime()}, // 18 characters
        {"", QDateTime()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SVUtility::dateFromString(c.text), c.date) << c.text.toStdString();
    // The same text is taken as UTC here, while dateFromString takes it as local time.
    EXPECT_EQ(SVUtility::serverDateFromString("2024-03-05 14:05:09"),
              QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9), QTimeZone::utc()));
}

TEST_F(SVUtilityTextTest, DateComparedWithAFilesModificationTime)
{
    kwtest::TempHome home;
    const QString file = home.path() + "/f";
    ASSERT_TRUE(kwtest::writeFile(file, "x"));
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 5, 9));
    // Sets the access and modification times to a whole second, so that comparing with a text that
    // has no fractions can give equality.
    struct utimbuf times = {static_cast<time_t>(when.toSecsSinceEpoch()),
                            static_cast<time_t>(when.toSecsSinceEpoch())};
    ASSERT_EQ(::utime(QFile::encodeName(file).constData(), &times), 0);
    // The sign describes the text's date: -1 when it is earlier than the file's time, 1 when it is
    // later.
    EXPECT_EQ(SVUtility::compareDate("2024-03-05 14:05:08", file), -1);
    EXPECT_EQ(SVUtility::compareDate("2024-03-05 14:05:09", file), 0);
    EXPECT_EQ(SVUtility::compareDate("2024-03-05 14:05:10", file), 1);
    // A text too short to be a date gives 0 as well, so 0 alone does not prove that the times are
    // equal.
    EXPECT_EQ(SVUtility::compareDate("2024-03-05", file), 0);
}

TEST_F(SVUtilityTextTest, StringTests)
{
    EXPECT_FALSE(SVUtility::isStringContainsKeyString(QString(), "a"));
    // An empty key is not found in anything, unlike with QString::contains, which says true for
    // it.
    EXPECT_FALSE(SVUtility::isStringContainsKeyString("abc", ""));
    EXPECT_TRUE(SVUtility::isStringContainsKeyString("abc", "bc"));
    EXPECT_FALSE(SVUtility::isStringContainsKeyString("abc", "BC"));

    EXPECT_EQ(SVUtility::LocateCharecter("a/b/c", '/'), 1);
    EXPECT_EQ(SVUtility::LocateCharecter("abc", '/'), -1);

    // Flag 0 ignores case and 1 respects it. The last three pairs differ by 0x20, just as a
    // capital differs from its small letter ('0' is 0x30, 'P' is 0x50), so ignoring case by
    // dropping that bit would wrongly make them equal.
    const struct { QString a, b; int flag; bool same; } compares[] = {
        {"Kavrin", "kavrin", 0, true},
        {"Kavrin", "kavrin", 1, false},
        {"", "", 1, true},
        {"abc", "abcd", 0, false},
        {"0", "P", 0, false}, // not letters: no case to ignore
        {"[", "{", 0, false},
        {"@", "`", 0, false},
    };
    for (const auto &c : compares)
        EXPECT_EQ(SVUtility::CompareString(c.a, c.b, c.flag), c.same) << c.a.toStdString() << " " << c.b.toStdString();

    // Case is ignored, and "*" also matches slashes and a leading dot. A backslash makes the next
    // character literal: a\*c matches "a*c" but not "abc".
    const struct { QString s, pattern; bool match; } patterns[] = {
        {"Photo.JPG", "*.jpg", true},
        {"a/b/c.txt", "*.txt", true},
        {".hidden", "*hidden", true},
        {"abc", "a?c", true},
        {"a*c", "a\\*c", true},
        {"abc", "a\\*c", false},
        {"abc", "*.txt", false},
    };
    for (const auto &p : patterns)
        EXPECT_EQ(SVUtility::isStringMatchesPattern(p.s, p.pattern), p.match) << p.s.toStdString();
}

TEST_F(SVUtilityTextTest, EmailAddresses)
{
    // isEmailID looks at the shape: one "@" and a domain with a dot that does not begin it.
    // isValidEmailID also limits the characters, so the two rows with a plus sign pass the first
    // test and fail the second.
    const struct { QString text; bool email; bool valid; } cases[] = {
        {"ann@example.org", true, true},
        {"ann_b-c.d@mail.example.org", true, true},
        {"@example.org", true, true},
        {"ann@example", false, false},
        {"ann@.org", false, false},
        {"ann@b@example.org", false, false},
        {"ann+tag@example.org", true, false},
        {"ann@exam+ple.org", true, false},
        {"", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SVUtility::isEmailID(c.text), c.email) << c.text.toStdString();
        EXPECT_EQ(SVUtility::isValidEmailID(c.text), c.valid) << c.text.toStdString();
    }
}

TEST_F(SVUtilityTextTest, ImageNames)
{
    EXPECT_TRUE(SVUtility::isSupportedImage("/a/b/Photo.JPEG"));
    EXPECT_TRUE(SVUtility::isSupportedImage("x.tga"));
    EXPECT_FALSE(SVUtility::isSupportedImage("/a/b/notes.txt"));
    // Only what follows a dot counts as an extension, so a file simply named "png" is no image.
    EXPECT_FALSE(SVUtility::isSupportedImage("/a/png"));
    EXPECT_TRUE(SVUtility::isSupportedImageFile("/a/Clip.MOV", {"mov", "mp4"}));
    // The file's extension is made lower case but the list is not, so the list must be given in
    // lower case to match.
    EXPECT_FALSE(SVUtility::isSupportedImageFile("/a/Clip.MOV", {"MOV"}));
}

TEST_F(SVUtilityTextTest, SnapshotListsOrdered)
{
    // Builds a list in the form the sorting functions take: one map for each name, with the name
    // under "filePath".
    auto entries = [](std::initializer_list<const char *> names) {
        QVariantList list;
        for (const char *n : names)
            list.append(QVariantMap{{"filePath", QString::fromLatin1(n)}});
        return list;
    };
    QVariantList list = entries({"A_MAC", "BackUp_nightly.2", "x", "BackUp_nightly.1"});
    SVUtility::moveSnapshotFoldersToTop(list);
    // The backup folders move to the front without being sorted: .2 stays before .1 as in the
    // input, and the others keep their order as well.
    EXPECT_EQ(list, entries({"BackUp_nightly.2", "BackUp_nightly.1", "A_MAC", "x"}));

    QVariantList macs = entries({"x", "A_MAC", "y", "B_MAC"});
    // The function sorts the list it is given and returns a reference to that same list, hence the
    // comparison of addresses.
    EXPECT_EQ(&SVUtility::sortMacFoldersInSnapshots(macs), &macs);
    EXPECT_EQ(macs, entries({"A_MAC", "B_MAC", "x", "y"}));
}

} // namespace
