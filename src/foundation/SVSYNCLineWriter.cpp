/*
 * Builds single lines in two forms: an element with quoted attributes, and a row of values in
 * square brackets. Attribute values are escaped. The bracket form has no escapes, so it refuses
 * values that would make the line ambiguous and returns a null text instead.
 */
#include "foundation/SVSYNCLineWriter.h"

#include "foundation/SVSYNCParser.h"

QString SVSYNCLineWriter::encodeXMLEntities(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&apos;"); break;
        default:
            // Control characters become decimal references, so a line feed is written as number 10
            // and cannot break the line in two.
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
                out += QLatin1String("&#") + QString::number(c.unicode()) + u';';
            } else {
                out += c;
            }
        }
    }
    return out;
}

QString SVSYNCLineWriter::attributeLine(const QString &element, const Attributes &attributes)
{
    QString line;
    line.reserve(32 + attributes.size() * 24);
    line += u'<';
    line += element.isEmpty() ? QStringLiteral("item") : element;
    for (const auto &[key, value] : attributes) {
        // Keys are written without escaping, so they must be plain names; the assertion checks
        // this in debug builds only.
        Q_ASSERT(!key.isEmpty() && !key.contains(u' ') && !key.contains(u'=')
                 && !key.contains(u'"') && !key.contains(u'/') && !key.contains(u'>'));
        line += u' ';
        line += key;
        line += QLatin1String("=\"");
        line += encodeXMLEntities(value);
        line += u'"';
    }
    line += QLatin1String("/>");
    return line;
}

QString SVSYNCLineWriter::flatLine(const QStringList &values)
{
    if (values.isEmpty())
        return QString();
    QString line;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QString &v = values.at(i);
        if (v.contains(u'\n') || v.contains(u'\r'))
            return QString();
        // Only the last value may hold "]", as the line's end closes it: "a", "b]c" gives
        // [a][b]c], but "a]b", "c" gives a null text.
        if (i + 1 < values.size() && v.contains(u']'))
            return QString();
        line += u'[';
        line += v;
        line += u']';
    }
    return line;
}

QString SVSYNCLineWriter::flatLine(int type, const QHash<QString, QString> &values)
{
    const QStringList *columns = SVSYNCParser::HeadderForType(type);
    if (!columns)
        return QString();
    QStringList ordered;
    ordered.reserve(columns->size());
    // A column without a value becomes an empty pair of brackets, which keeps later columns in
    // place; keys that name no column are dropped.
    for (const QString &column : *columns)
        ordered << values.value(column);
    return flatLine(ordered);
}
