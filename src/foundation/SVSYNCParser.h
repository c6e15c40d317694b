#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

class DataHandler;

// Turns one line of the storage utility's output into the fields of a record.
//
// Two line forms:
//   attribute form  <element key="value" key2="value2"/>
//   flat form       [col1][col2]...[colN]   (columns named by a type number)
//
// Results: 0 parsed, -1 too short or too few columns, -2 not a data line.
// Stateless apart from the fixed column lists; safe to call from any thread.
class SVSYNCParser
{
public:
    // The column list of a type number (0 to 9), or nullptr for any other.
    static const QStringList *HeadderForType(int type);

    // Splits one attribute token (`key="value"` plus its closing character)
    // into key and raw value. 0 when both were set; -1 when the token holds
    // no "=" or is too short to hold a quoted value (the token is skipped).
    static int ExtractData(QStringView token, QString *key, QString *data);

    // The attribute tokenizer: -1 past the end, 0 at the end of the element,
    // else the index just behind the token that starts at position
    // (length + 1 when the token runs to the end of the line).
    static qsizetype LocateNextDataLocation(QStringView line, qsizetype position);

    // Attribute form of a web reply: -2 for its frame lines.
    static int xmlWebParseStringData(const QString &line, DataHandler &handler);

    // Attribute form; always 0.
    static int xmlParseStringData(const QString &line, DataHandler &handler);
    static int xmlParseStringData(QStringView line, DataHandler &handler);

    // Flat form with the given columns; 0, or -1 with nothing stored.
    static int FlatParseStringData(const QString &line, DataHandler &handler,
                                   const QStringList *columns);
    static int FlatParseStringData(QStringView line, DataHandler &handler,
                                   const QStringList *columns);

    // Entry point: clears the record, then parses by the first character.
    static int ParseLineStr(const QString &line, DataHandler &handler, int type);
    static int ParseLineStr(QStringView line, DataHandler &handler, int type);

    // Replaces the five named entities and decimal or hexadecimal character
    // references; anything that cannot be read is kept as written.
    static QString stringByDecodingXMLEntities(const QString &text);
};
