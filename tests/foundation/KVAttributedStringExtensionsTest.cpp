/*
 * Renders the HTML made from a text and an address in a QTextDocument and checks the text, link
 * and colour that come out.
 */
#include "foundation/KVAttributedStringExtensions.h"

#include <QColor>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

TEST(KVAttributedStringExtensions, WholeTextIsOneBlueLink)
{
    const QUrl url("http://www.example.com/sign-up?a=1&b=\"2\"");
    const QString text = "www.example.com <new> & more";
    QTextDocument doc;
    doc.setHtml(KVAttributedStringExtensions::hyperlinkFromString(text, url));

    EXPECT_EQ(doc.toPlainText(), text);
    int fragments = 0;
    // Text with differing formats is split into several fragments, so exactly one means the link
    // covers it all.
    for (auto it = doc.begin().begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        ++fragments;
        EXPECT_TRUE(f.charFormat().isAnchor());
        EXPECT_EQ(QUrl(f.charFormat().anchorHref()), url);
        EXPECT_EQ(f.charFormat().foreground().color(), QColor(Qt::blue));
    }
    EXPECT_EQ(fragments, 1);
}
