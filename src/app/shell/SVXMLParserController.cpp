/*
 * Walks the stored reply with a pull reader and appends one map for each start element that has
 * attributes.
 */
#include "app/shell/SVXMLParserController.h"

#include <QXmlStreamReader>

SVXMLParserController::SVXMLParserController(const QByteArray &data) : mData(data) {}

void SVXMLParserController::parseXML()
{
    // Reading starts at the beginning each time, so a second call without resetItems adds the same
    // entries again.
    QXmlStreamReader reader(mData);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        QVariantMap attributes;
        for (const QXmlStreamAttribute &attribute : reader.attributes())
            attributes.insert(attribute.qualifiedName().toString(), attribute.value().toString());
        if (!attributes.isEmpty())
            mItemArray.append(attributes);
    }
}
