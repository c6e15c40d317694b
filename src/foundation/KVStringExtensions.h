#pragma once

#include <QString>
#include <QStringConverter>

// Helpers on texts: path rules, quoting, the stored-secret scramble, number
// text, percent escapes for the web services and the user's wildcard and
// exclusion patterns.
class KVStringExtensions
{
public:
    // Every double quote doubled, for text placed between double quotes in
    // statement text.
    static QString escapeDoubleQuotes(const QString &s);

    // Without the first / last character (a character made of two UTF-16
    // units goes whole); an empty text comes back unchanged.
    static QString removeLeadingCharacter(const QString &s);
    static QString removeTrailingCharacter(const QString &s);
    // Without the first and the last character; "" for a text shorter than two.
    static QString trimFirstLastCharacters(const QString &s);

    // folder: a folder path. True when path lies below it ("/a/b" is inside
    // "/a", "/ab" and "/a" itself are not). A folder written with a trailing
    // "/", "/" itself among them, takes every longer path behind it.
    static bool isChildOfFolder(const QString &folder, const QString &path);
    // True when some component of the path begins with a dot ("/.").
    static bool isChildOfHiddenFolder(const QString &path);

    // The reversible scramble of stored secrets (passwords, keys, quota
    // figures, the proxy password). One character out for each character in;
    // printable ASCII other than the blank is moved within that range by an
    // amount that depends on the position, every other character (blank, line
    // breaks, letters beyond ASCII) stays as it is, so the scrambled text is
    // as storable as the clear one. This hides a secret from a glance, no
    // more: what protects it is the mode of the file that holds it.
    static QString encryptedString(const QString &s);
    static QString decryptedString(const QString &s);

    // The numeric value of the text (its leading number, as "12abc" gives 12)
    // as a whole number grouped in thousands in the default locale's way;
    // "0" for a value of 0 or less or for a text without a number.
    static QString numberFormat(const QString &s);

    // Percent escapes of the text's bytes in the given encoding (upper-case
    // hex). ForKey, for values put into web queries and forms, leaves only
    // letters, digits and "-", ".", "_", "*" as they are. The plain variant,
    // for paths, also keeps "!", "'", "(", ")", "~" and "/".
    static QString stringByAddingRFC3875PercentEscapesUsingEncodingForKey(
        const QString &s, QStringConverter::Encoding encoding = QStringConverter::Utf8);
    static QString stringByAddingRFC3875PercentEscapesUsingEncoding(
        const QString &s, QStringConverter::Encoding encoding = QStringConverter::Utf8);

    // The user's search expression against a path or name, ignoring case:
    // "*" any run of characters, "?" one character, everything else literal.
    // A word without wildcards matches wherever it occurs; "?" alone matches
    // only one-character names; an empty expression matches everything; a
    // null expression (no expression at all) matches nothing.
    static bool isStringMatchesExpression(const QString &s, const QString &expression);

    // Turns the user's partial-name exclusion into a shell wildcard pattern
    // that matches it anywhere in a path: wrapped in stars (a star already at
    // an end is not doubled), "?" widened to "*", and backslash, "|", "_",
    // "[" and "]" escaped so they match themselves.
    static QString escapedPattern(const QString &s);
};
