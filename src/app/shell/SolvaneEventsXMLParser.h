#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

class SolvaneEventsXMLParserDelegate
{
public:
    virtual ~SolvaneEventsXMLParserDelegate() = default;
    // The attributes of the reply's tree element, at its end.
    virtual void parsedData(const QVariantMap &data) = 0;
    virtual void parseError(const QString &description, const QByteArray &forData) = 0;
};

// Reads the XML reply of an account web call: the attributes of the tree
// element are handed on at its end; those of item elements are collected.
// A reply without a tree element gives no callback.
class SolvaneEventsXMLParser
{
public:
    void setDelegate(SolvaneEventsXMLParserDelegate *delegate) { mDelegate = delegate; }
    SolvaneEventsXMLParserDelegate *delegate() const { return mDelegate; }

    void parseXMLFile(const QByteArray &data);
    void resetArray() { mItem.clear(); }

    const QList<QVariantMap> &item() const { return mItem; }
    const QVariantMap &myData() const { return mMyData; }
    const QByteArray &parseData() const { return mParseData; }
    void setParseData(const QByteArray &data) { mParseData = data; }

private:
    QList<QVariantMap> mItem;
    QVariantMap mMyData;
    QByteArray mParseData;
    SolvaneEventsXMLParserDelegate *mDelegate = nullptr;
};
