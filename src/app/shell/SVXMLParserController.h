#pragma once

#include <QByteArray>
#include <QList>
#include <QVariantMap>

// Reads an XML reply and collects, element by element in document order, the
// attributes of every element that has any (names and values as texts).
// Text and element ends are ignored. A reply that is not well-formed keeps
// what was collected before the fault.
class SVXMLParserController
{
public:
    explicit SVXMLParserController(const QByteArray &data);

    void parseXML();
    const QList<QVariantMap> &iTemArray() const { return mItemArray; }
    void resetItems() { mItemArray.clear(); }

private:
    QByteArray mData;
    QList<QVariantMap> mItemArray;
};
