/*
 * Walks through an XML reply token by token, keeps the attributes of its tree and item elements,
 * and tells the delegate about a finished tree or a syntax error.
 */
#include "app/shell/SolvaneEventsXMLParser.h"

#include <QXmlStreamReader>

namespace {
QVariantMap attributesOf(const QXmlStreamReader &reader)
{
    QVariantMap map;
    for (const QXmlStreamAttribute &a : reader.attributes())
        map.insert(a.qualifiedName().toString(), a.value().toString());
    return map;
}
} // namespace

void SolvaneEventsXMLParser::parseXMLFile(const QByteArray &data)
{
    setParseData(data);
    mMyData.clear();
    bool haveTree = false;
    QXmlStreamReader addressParser(mParseData);
    while (!addressParser.atEnd()) {
        const QXmlStreamReader::TokenType token = addressParser.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (addressParser.name() == QLatin1String("tree")) {
                mMyData = attributesOf(addressParser);
                haveTree = true;
            } else if (addressParser.name() == QLatin1String("item")) {
                // Items add to those of earlier parses until resetArray is called, whereas mMyData
                // starts empty each time.
                mItem.append(attributesOf(addressParser));
            }
        } else if (token == QXmlStreamReader::EndElement && addressParser.name() == QLatin1String("tree")) {
            if (haveTree && mDelegate)
                mDelegate->parsedData(mMyData);
        }
    }
    // Checked after the loop, so a reply with a complete tree followed by stray text gives
    // parsedData first and then parseError.
    if (addressParser.hasError() && mDelegate)
        mDelegate->parseError(addressParser.errorString(), mParseData);
}
