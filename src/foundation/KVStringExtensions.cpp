/*
 * Text helpers that keep no state of their own and leave their input as it is. They cut and quote
 * by character, test paths as plain text, shift printable characters reversibly by position, and
 * produce number, percent-escaped and wildcard forms. The two shift directions share one
 * file-local function and so do the two percent variants, so each pair differs only in its
 * arguments. numberFormat() and the wildcard match also depend on the locale.
 */
#include "foundation/KVStringExtensions.h"

#include "platform/KVUtf8Locale.h"

#include <QLocale>
#include <QStringEncoder>
#include <cmath>
#include <fnmatch.h>

QString KVStringExtensions::escapeDoubleQuotes(const QString &s)
{
    QString out = s;
    out.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return out;
}

QString KVStringExtensions::removeLeadingCharacter(const QString &s)
{
    if (s.isEmpty())
        return s;
    // A character beyond U+FFFF is a pair of surrogates, and cutting one unit would leave half of
    // it. An unpaired surrogate goes as one unit.
    const int n = (s.size() >= 2 && s.at(0).isHighSurrogate() && s.at(1).isLowSurrogate()) ? 2 : 1;
    return s.mid(n);
}

QString KVStringExtensions::removeTrailingCharacter(const QString &s)
{
    if (s.isEmpty())
        return s;
    const qsizetype last = s.size() - 1;
    const int n = (s.size() >= 2 && s.at(last).isLowSurrogate() && s.at(last - 1).isHighSurrogate()) ? 2 : 1;
    return s.left(s.size() - n);
}

QString KVStringExtensions::trimFirstLastCharacters(const QString &s)
{
    const QString inner = removeLeadingCharacter(s);
    // Nothing left after the first cut means zero or one character; the result is then empty but
    // not null, even for a null input.
    if (inner.isEmpty())
        return QString(QLatin1String(""));
    return removeTrailingCharacter(inner);
}

bool KVStringExtensions::isChildOfFolder(const QString &folder, const QString &path)
{
    if (folder.isEmpty())
        return false;
    if (folder.endsWith(QLatin1Char('/')))
        return path.size() > folder.size() && path.startsWith(folder);
    // The size test keeps the index in range and turns down "/a/" for the folder "/a".
    return path.size() > folder.size() + 1 && path.startsWith(folder)
        && path.at(folder.size()) == QLatin1Char('/');
}

bool KVStringExtensions::isChildOfHiddenFolder(const QString &path)
{
    return path.contains(QLatin1String("/."));
}

namespace {

// Printable ASCII without the blank: '!' (0x21) to '~' (0x7e).
constexpr int kFirst = 0x21;
constexpr int kRange = 0x7e - 0x21 + 1; // 94

// The shift at a position: never 0 and never a whole turn, so no printable
// character stays in place.
int shiftAt(qsizetype i)
{
    // The remainder is 0 to 92 and the shift 1 to 93: position 0 gives 1 + 11 = 12, position 12
    // gives 1 + 95 % 93 = 3.
    return 1 + int((7 * (i % kRange) + 11) % (kRange - 1));
}

QString scramble(const QString &s, int direction)
{
    QString out = s;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t c = out.at(i).unicode();
        if (c < kFirst || c >= kFirst + kRange)
            continue;
        // Adding kRange keeps the sum from going negative, where % would give a negative
        // remainder. At position 0 'a' is 64, and 64 + 12 = 76 is 'm'; back, 76 - 12 is 64 again.
        // '~' is 93 and wraps: 105 % 94 = 11, which is ','.
        const int moved = ((c - kFirst) + direction * shiftAt(i) + kRange) % kRange;
        out[i] = QChar(char16_t(kFirst + moved));
    }
    return out;
}

} // namespace

QString KVStringExtensions::encryptedString(const QString &s)
{
    return scramble(s, +1);
}

QString KVStringExtensions::decryptedString(const QString &s)
{
    return scramble(s, -1);
}

namespace {

// The leading number of a text, read the same in every locale: blanks, a
// sign, digits, a fraction and an exponent. 0 when there is none.
double leadingNumber(const QString &s)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && s.at(i).isSpace())
        ++i;
    const qsizetype start = i;
    auto digits = [&] {
        const qsizetype from = i;
        while (i < n && s.at(i) >= QLatin1Char('0') && s.at(i) <= QLatin1Char('9'))
            ++i;
        return i - from;
    };
    if (i < n && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
        ++i;
    qsizetype count = digits();
    if (i < n && s.at(i) == QLatin1Char('.')) {
        ++i;
        count += digits();
    }
    if (count == 0)
        return 0;
    // An exponent counts only if digits follow: "3e+" reads as 3, "1.5e3x" as 1500.
    qsizetype end = i;
    if (i < n && (s.at(i) == QLatin1Char('e') || s.at(i) == QLatin1Char('E'))) {
        ++i;
        if (i < n && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
            ++i;
        if (digits() > 0)
            end = i;
    }
    bool ok = false;
    const double v = s.mid(start, end - start).toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0;
}

} // namespace

QString KVStringExtensions::numberFormat(const QString &s)
{
    const double v = std::round(leadingNumber(s));
    if (!(v > 0))
        return QStringLiteral("0");
    QLocale loc;
    // Grouping is switched on even where the default locale has it off.
    loc.setNumberOptions(loc.numberOptions() & ~QLocale::OmitGroupSeparator);
    return loc.toString(v, 'f', 0);
}

namespace {

QString percentEscaped(const QString &s, QStringConverter::Encoding encoding,
                       const QByteArray &keep, const QByteArray &alsoEscape)
{
    QStringEncoder encoder(encoding);
    const QByteArray bytes = encoder.encode(s);
    // toPercentEncoding() itself keeps letters, digits, "-", ".", "_" and "~", so "~" must be
    // named in alsoEscape to be escaped. "a b/~" becomes "a%20b%2F%7E" for a key and "a%20b/~" for
    // a path.
    return QString::fromLatin1(bytes.toPercentEncoding(keep, alsoEscape));
}

} // namespace

QString KVStringExtensions::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(
    const QString &s, QStringConverter::Encoding encoding)
{
    return percentEscaped(s, encoding, "*", "~");
}

QString KVStringExtensions::stringByAddingRFC3875PercentEscapesUsingEncoding(
    const QString &s, QStringConverter::Encoding encoding)
{
    return percentEscaped(s, encoding, "!'()*/", "");
}

bool KVStringExtensions::isStringMatchesExpression(const QString &s, const QString &expression)
{
    if (expression.isNull())
        return false;
    QString pattern = expression;
    if (!pattern.contains(QLatin1Char('*')) && !pattern.contains(QLatin1Char('?')))
        pattern = QLatin1Char('*') + pattern + QLatin1Char('*');
    // With wildcards the start is open but the end is fixed: "a?c" becomes "*a?c", which matches
    // "xabc" and not "abcd". A lone "?" gets no star, or it would match every text that is not
    // empty.
    if (expression != QLatin1String("?"))
        pattern.prepend(QLatin1Char('*'));
    // Backslashes go first, or the ones added for "[" would be doubled too.
    pattern.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    // Only "*" and "?" are wildcards here; a bracket is an ordinary character.
    pattern.replace(QLatin1String("["), QLatin1String("\\["));

    KVUtf8Locale utf8;
    return fnmatch(pattern.toUtf8().constData(), s.toUtf8().constData(), FNM_CASEFOLD) == 0;
}

QString KVStringExtensions::escapedPattern(const QString &s)
{
    QString p = QLatin1Char('*') + s + QLatin1Char('*');
    p.replace(QLatin1String("**"), QLatin1String("*"));
    // Coming after the star clean-up, this can leave two stars at an end, which match the same as
    // one: "a_b?" ends as "*a\_b**".
    p.replace(QLatin1Char('?'), QLatin1Char('*'));
    p.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    p.replace(QLatin1String("|"), QLatin1String("\\|"));
    p.replace(QLatin1String("_"), QLatin1String("\\_"));
    p.replace(QLatin1String("["), QLatin1String("\\["));
    p.replace(QLatin1String("]"), QLatin1String("\\]"));
    return p;
}
