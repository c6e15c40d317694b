#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Writes the two line forms that SVSYNCParser reads, so that whatever writes
// them and whatever reads them share one grammar.
class SVSYNCLineWriter
{
public:
    using Attributes = QList<QPair<QString, QString>>;

    // <element key="value" key2="value2"/>: every attribute is closed by a
    // blank or by "/>", values are entity-encoded. Keys are fixed names (no
    // blank, "=", quote, "/" or ">"); an empty element name becomes "item".
    static QString attributeLine(const QString &element, const Attributes &attributes);

    // [v1][v2]...[vN]. Every value but the last must be free of "]"; no value
    // may hold a line break. An empty string when either is broken (such a
    // line would be read back wrong) or when values is empty.
    static QString flatLine(const QStringList &values);

    // The flat line of a type number, its columns taken from the parser's own
    // list; a column missing from values is written empty. An empty string
    // for a type without a list or for values flatLine refuses.
    static QString flatLine(int type, const QHash<QString, QString> &values);

    // "&", "<", ">", double and single quote as named entities; other control
    // characters as decimal character references.
    static QString encodeXMLEntities(const QString &text);
};
