/*
 * Checks the Mac Roman decoder against known characters, and the strict UTF-8 decoder on whole and
 * broken input.
 */
#include "platform/KVMacRoman.h"

#include <gtest/gtest.h>

TEST(KVMacRoman, UpperHalfAndAsciiDecode)
{
    struct Case
    {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"plain", QStringLiteral("plain")},
        {"\x80\x8A\x9F", QString::fromUtf8("Ääü")},
        {"\xA5 \xDB \xC9", QString::fromUtf8("• € …")},
        {"\xCA", QString(QChar(0x00A0))},
        {"\xF0\xFF", QString::fromUtf16(u"\uF8FF\u02C7")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KVMacRoman::decode(c.bytes), c.text) << c.bytes.toHex().constData();
}

TEST(KVMacRoman, StrictUtf8RefusesBrokenAndSplitSequences)
{
    QString text = QStringLiteral("kept");
    EXPECT_FALSE(KVMacRoman::decodeUtf8(QByteArray("ab\xE2\x82"), &text)); // "€" cut after two bytes
    // 0x80 can only continue a sequence, so it is invalid as a first byte.
    EXPECT_FALSE(KVMacRoman::decodeUtf8(QByteArray("\x80z"), &text));
    // Both refusals must leave the caller's string as it was, without the valid "ab" in front of
    // the cut.
    EXPECT_EQ(text, QStringLiteral("kept"));
    ASSERT_TRUE(KVMacRoman::decodeUtf8(QByteArray("ab\xE2\x82\xAC"), &text));
    EXPECT_EQ(text, QString::fromUtf8("ab€"));
}
