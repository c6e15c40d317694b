/*
 * Feeds listing replies to SVUtility::parseOutput and compares the resulting items, in order, with
 * the expected name, size, date and type. Records end in "||" and hold four fields split by "|".
 */
#include "foundation/KVUserDefaults.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"

#include "KWTestSupport.h"

#include <gtest/gtest.h>

namespace {

QStringList names(const QVariantList &items)
{
    QStringList out;
    for (const QVariant &v : items) {
        const QVariantMap m = v.toMap();
        out << QStringList{m.value("FileName").toString(), m.value("FileSize").toString(),
                           m.value("FileModificationDate").toString(), m.value("FileType").toString()}
                   .join(',');
    }
    return out;
}

} // namespace

// The last field decides the type: 4 and 40755 give D, 1 and 100644 give F. Malformed records and
// names that are not one path component are dropped without stopping the rest.
TEST(SVUtilityListingReply, RecordsBecomeItemsInTheReplysOrder)
{
    kwtest::TempHome home;
    SVConfigurationTable::reset();
    const struct
    {
        QString reply;
        QStringList items;
    } cases[] = {
        {"", {}},
        {"drwx//a|1|d|4||", {"a,1,d,D"}},
        {"x//a|1|d|4|5||", {}},                          // five fields
        {"no separator here|1|d|4||", {}},               // no "//"
        {"p//b.txt|20|01/02/2024 10:00:00|100644||p//sub/c|3|d|40755//ignored||",
         {"b.txt,20,01/02/2024 10:00:00,F", "c,3,d,D"}}, // last component; text after a second "//"
        {"p//.hidden|1|d|1||p//filelist.ldb|1|d|1||p//x.idxlist|1|d|1||p//Encrypted_Data|1|d|4||p//k|1|d|1||",
         {"k,1,d,F"}},
        {"p//..|1|d|4||p//|1|d|4||p//a\nb|1|d|1||", {}}, // no single path component
    };
    for (const auto &c : cases)
        EXPECT_EQ(names(SVUtility::parseOutput(c.reply)), c.items) << c.reply.toStdString();

    // With the switch on, ".hidden" appears, but "filelist.ldb" is still left out.
    ASSERT_TRUE(KVUserDefaults::standardUserDefaults().setBool(true, "ShowHiddenFilesKey "));
    EXPECT_EQ(names(SVUtility::parseOutput("p//.hidden|1|d|1||p//filelist.ldb|1|d|1||")),
              QStringList({".hidden,1,d,F"}));
}
